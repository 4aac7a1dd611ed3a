// The inactive netplay session, rollback, admission scheduler and lobby:
// every operation ignores its arguments and answers that there is no
// session, no lobby and nothing to wait for.

#include "savestate/netplay.h"

#include <cstdio>
#include <cstring>

// Supplies netplay, rollback, scheduler and lobby calls that do no networking. Actions return
// without effect, state queries mostly answer 0, and lobby requests mostly answer -1. A few
// functions fill their out parameters when the pointers are given, while others, such as
// psx_lobby_list_get, leave them untouched, so the result must be checked before the output is
// read. The record getters return pointers to static constant objects. No call changes state that
// another one reads, so they may come in any order.
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_diag_tick(void) {}
void psx_netplay_stage_local(const PsxNetplayPad*) {}
void psx_netplay_pad_trace_dev(const char*) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
void psx_netplay_wait_recv(u32) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, u32) {}
void psx_netplay_rb_bind(CPUState*) {}
void psx_netplay_rb_start(void) {}
void psx_netplay_rb_shutdown(void) {}
void psx_netplay_rb_cold_reset(void) {}
void psx_netplay_rb_poll(CPUState*, u32) {}
void psx_netplay_rb_flush_resume(void) {}
void psx_netplay_rb_request_snap(void) {}
void psx_netplay_rb_clear_fmv_desync_hold(void) {}
void psx_netplay_rb_request_post_fmv_heal_kf(void) {}
void psx_netplay_rb_poll_replay_stall(void) {}
void psx_netplay_rb_pump(void) {}
void psx_netplay_rb_boot_dig0_note_local(u32) {}
void psx_netplay_rb_boot_dig0_note_peer(u32) {}
void psx_netplay_rb_tip_hold_block_quiet(void) {}
void psx_netplay_rb_finish_frame(void) {}
void psx_netplay_rb_ownership_step(void) {}
void np_sched_bind(void) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(u32) {}
void np_sched_post_admit(u32) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(u32) {}
void np_sched_note_episode_boundary(u32) {}
void np_sched_arm_absurd_invent_catchup(void) {}
void psx_netplay_timesync_on_episode_boundary(u32) {}
int psx_netplay_active(void) { return 0; }
int psx_netplay_is_running(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
int psx_netplay_input_player(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }
int psx_netplay_input_desync(void) { return 0; }
int psx_netplay_peer_disconnected(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
u32 psx_netplay_resolved_through(void) { return 0; }
u32 psx_netplay_hash_confirm_through(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_rb_top_level_resume_active(void) { return 0; }
// Neither argument is touched, so after the 0 the caller's u32 still holds whatever it held before
// the call.
int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }
int psx_netplay_rb_begin_rewind(u32) { return 0; }
int psx_netplay_rb_tip_extend(void) { return 0; }
int psx_netplay_rb_rewind_suppressed(void) { return 0; }
int psx_netplay_rb_fmv_defer_rewind(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible(void) { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(void) { return 0; }
int psx_netplay_rb_media_kf_probe_match(void) { return 0; }
int psx_netplay_rb_media_kf_on_ready(void) { return 0; }
int psx_netplay_rb_media_kf_busy(void) { return 0; }
int psx_netplay_rb_take_promote_sweep(void) { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
int psx_netplay_rb_active(void) { return 0; }
int psx_netplay_rb_is_resimulating(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
u32 psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_tip_hold_invent_slack(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return 0; }
u32 psx_netplay_rb_tip_hold_rereplay_from(void) { return 0; }
int psx_netplay_rb_tip_runway(void) { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit(u32) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(void) { return 0; }
int psx_netplay_rb_load_pending(void) { return 0; }
int psx_netplay_rb_baseline_fork_cap(void) { return 0; }
int psx_netplay_rb_try_admit(void) { return 0; }
u32 psx_netplay_rb_confirmed_frontier(void) { return 0; }
int psx_netplay_rb_confirmed_remaining(void) { return 0; }
u32 psx_netplay_rb_episode_count(void) { return 0; }
u32 psx_netplay_rb_take_replay_ticks(void) { return 0; }
u32 psx_netplay_rb_replay_ticks_total(void) { return 0; }
int psx_netplay_rb_phase(void) { return 0; }
u32 psx_netplay_rb_snap_count(void) { return 0; }
u32 psx_netplay_rb_sticky_bb_pc(void) { return 0; }
u32 psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
int np_sched_pre_admit(u32) { return 0; }
// Fails without reading the configuration, so even a config with enabled set to 1 gets -1.
int psx_netplay_start(PsxNetplayConfig*) { return -1; }
// -1 rather than 0, because 0 is a valid slot number.
int psx_netplay_local_slot(void) { return -1; }
// 1, unlike the 0 of the queries above: a caller that repeats the call until the answer is nonzero
// goes on after the first one.
int psx_netplay_poll_admit(void) { return 1; }
int np_sched_real_delay_enabled(void) { return 1; }
// A string literal, as are the other strings returned here: the pointer stays valid for the whole
// run and must not be freed or written through.
const char* psx_netplay_transport_name(void) { return "none"; }
u32 psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
// The same 2 that psx_netplay_config_defaults puts in delay, but a constant: a delay taken from
// PSX_NETPLAY_DELAY does not change it.
int psx_netplay_input_delay(void) { return 2; }
const char* np_sched_admit_stall_tag(void) { return ""; }
// The identity: tick 120 gives 120, without adding the 2 that psx_netplay_input_delay reports.
u32 np_sched_wire_for_sim(u32 tick) { return tick; }
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer*) {}
void psx_lobby_clear_launch_pending(void) {}
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
// The room record is not written. psx_lobby_list_count answers 0 too, so a loop bounded by it
// never reads a record.
int psx_lobby_list_get(int, PsxLobbyRoom*) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_member_count(void) { return 0; }
int psx_lobby_member_get(int, PsxLobbyMember*) { return 0; }
int psx_lobby_member_is_host(int) { return 0; }
// The buffer is not even terminated, so its contents mean nothing after this 0.
int psx_lobby_poll_signal(char*, size_t) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }
// From here on requests answer -1, which keeps a refused action apart from the 0 that
// psx_lobby_settle_session_bios returns on success.
int psx_lobby_connect(const char*) { return -1; }
int psx_lobby_create(const char*, int) { return -1; }
int psx_lobby_join(const char*) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
// A negative value cannot be mistaken for a measured latency of 0 ms.
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_signal(const char*, const char*) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_request_start(void) { return -1; }
// Empty but not null, so the result can go straight to string functions.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_game_version(void) { return "0.0.0"; }

int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count)
{
    // snprintf needs a real buffer once the size is nonzero, hence both tests. A short buffer gets
    // a cut but terminated text: size 3 gives "of".
    if (arch && arch_size > 0)
        std::snprintf(arch, arch_size, "off");
    // The two counts are tested separately, so a caller may pass null for the one it does not
    // want.
    if (max_players)
        *max_players = 0;
    if (player_count)
        *player_count = 0;
    return 0;
}

void psx_netplay_admit_wait_info(char* buf, size_t size, int* out_a, int* out_b)
{
    if (buf && size) {
        // Terminated first, so that a buffer of one byte, which skips the snprintf below, still
        // holds a valid empty string.
        buf[0] = 0;
        if (size > 1)
            std::snprintf(buf, size, "off");
    }
    if (out_a)
        *out_a = 0;
    if (out_b)
        *out_b = 0;
}

int psx_netplay_live_pad_buttons(u16* out_buttons)
{
    // A pressed button reads as a 0 bit in the PlayStation pad word, so all ones means that
    // nothing is held; a 0 here would read as every button down.
    if (out_buttons)
        *out_buttons = 0xFFFF;
    return 0;
}

void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src)
{
    // With either pointer null, dst keeps its old contents; there is no result to tell the caller
    // so.
    if (!dst || !src)
        return;
    *dst = *src;
    // This has to follow the copy, which would bring the pc back. Two states that differ only in
    // pc come out equal in dst, while src keeps its own pc.
    dst->pc = 0;
}

int np_sched_on_remote_miss(u32, int, u16, u16, const char** out_tag)
{
    // The tag is a literal, so the caller has nothing to free. The 1 is returned whether or not a
    // tag was asked for.
    if (out_tag)
        *out_tag = "stub";
    return 1;
}

const PsxLobbyJoinInfo* psx_lobby_join_info(void)
{
    // Static, so the address stays valid after the return and is the same for every caller. The
    // object is const and value-initialised, and nothing here fills it in later.
    static const PsxLobbyJoinInfo none{};
    return &none;
}

const PsxLobbyMatchCaps* psx_lobby_match_caps(void)
{
    // The pointer is not null, so a caller can read the fields without a test and finds their
    // value-initialised contents.
    static const PsxLobbyMatchCaps none{};
    return &none;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void)
{
    static const PsxLobbyTurnCredentials none{};
    return &none;
}

const PsxLobbyBiosOffer* psx_lobby_bios_offer(void)
{
    // The const object has no link to psx_lobby_set_bios_offer, which discards its argument: an
    // offer set there does not show up here.
    static const PsxLobbyBiosOffer none{};
    return &none;
}

int psx_lobby_settle_session_bios(char* buf, size_t size)
{
    // The name takes 8 characters and a terminator, so 9 bytes is the smallest size accepted. With
    // 8 it would be cut to "openbio"; the call fails instead and leaves buf unwritten.
    if (!buf || size <= 8)
        return -1;
    std::snprintf(buf, size, "openbios");
    return 0;
}
