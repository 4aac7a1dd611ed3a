// The netplay and lobby facade. The rest of the system is written against a
// netplay interface (session, rollback, admission scheduler, lobby client)
// that is inactive in this build: every session operation reports that no
// session exists, so callers take their single-player paths. What runs is
// the configuration record the launcher reads, pad normalisation, the lobby
// address and two developer traces of the Start button.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Netplay parameters from the environment and the command line.
typedef struct PsxNetplayConfig {
    int enabled;
    int slot;         // local player slot
    int slots;        // player slots, 2
    int reserved0;
    int reserved1;
    int input_player; // local pad feeding the session, -1 not chosen
    int delay;        // input delay, 2
    int prediction;   // rollback prediction depth, 4
    int reserved2;
    int force_turn;   // relayed transport
    int transport;    // 0 none chosen, 1 ICE, 2 LAN
    int mode;         // 0 delay-sync, 1 rollback
    u32 session_id;   // 1
    char bind[64];    // "0.0.0.0:7777"; at most 63 characters
    char peer[64];
} PsxNetplayConfig;

// A staged pad: buttons (active low), four stick axes (0x80 centred), analog flag, present flag.
typedef struct PsxNetplayPad {
    u16 buttons;
    u8 axes[4];
    u8 analog;
    u8 present;
} PsxNetplayPad;

// The lobby's records; the facade hands out only zeroed ones.
typedef struct PsxLobbyRoom {
    char id[64];
    char name[64];
    int members, max_slots;
} PsxLobbyRoom;
typedef struct PsxLobbyMember {
    char player_id[64];
    char display_name[64];
    int slot, is_host, ready, latency_ms;
} PsxLobbyMember;
typedef struct PsxLobbyJoinInfo {
    char room_id[64];
    char host_address[64];
    u32 session_id;
    int slot;
} PsxLobbyJoinInfo;
typedef struct PsxLobbyMatchCaps {
    int max_slots;
    int rollback;
    int transports;
} PsxLobbyMatchCaps;
typedef struct PsxLobbyTurnCredentials {
    char url[128];
    char username[64];
    char credential[64];
    u32 ttl_s;
} PsxLobbyTurnCredentials;
typedef struct PsxLobbyBiosOffer {
    char token[32];
    u32 word_sum;
    u32 size;
} PsxLobbyBiosOffer;

// ---- configuration ----

// Zeroes the record and sets the defaults; null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY, PSX_NET_SLOT, PSX_NET_SLOTS, PSX_NET_INPUT_PLAYER, PSX_NET_DELAY,
// PSX_NET_PREDICTION, PSX_NET_SESSION_ID, PSX_NET_BIND, PSX_NET_PEER,
// PSX_NET_TRANSPORT, PSX_NET_FORCE_TURN, PSX_NET_MODE over the record; null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

// ---- pads and the lobby address ----

// Marks the pad present, centres sticks within 105..151, all four when digital.
void psx_netplay_normalize_pad(PsxNetplayPad* pad);
// The serial port's session pads back to idle.
void psx_netplay_release_pads(void);
// PSX_NET_LOBBY_URL, else the built-in WebSocket address.
const char* psx_lobby_default_url(void);

// ---- developer traces of the Start button (each on only for exactly "1") ----

int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
// One line per Start sample; negative samples print "na".
void psx_start_bisect_log(const char* path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
u32 psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int resim, u32 sim, u16 buttons);

// ---- session, rollback, scheduler: no session exists ----

void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_diag_tick(void);
void psx_netplay_stage_local(const PsxNetplayPad* pad);
void psx_netplay_pad_trace_dev(const char* tag);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(u32 timeout_ms);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_poll_snap(CPUState* cpu, u32 resume_pc);
void psx_netplay_rb_bind(CPUState* cpu);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState* cpu, u32 resume_pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(u32 digest);
void psx_netplay_rb_boot_dig0_note_peer(u32 digest);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(u32 tick);
void np_sched_post_admit(u32 tick);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(u32 tick);
void np_sched_note_episode_boundary(u32 tick);
void np_sched_arm_absurd_invent_catchup(void);
void psx_netplay_timesync_on_episode_boundary(u32 tick);

int psx_netplay_active(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
u32 psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(void);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
u32 psx_netplay_resolved_through(void);
u32 psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_rb_top_level_resume_active(void);
// No pc is ever supplied: always 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, u32* pc_out);
int psx_netplay_rb_begin_rewind(u32 tick);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
u32 psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
u32 psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(u32 tick);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
u32 psx_netplay_rb_confirmed_frontier(void);
int psx_netplay_rb_confirmed_remaining(void);
u32 psx_netplay_rb_episode_count(void);
u32 psx_netplay_rb_take_replay_ticks(void);
u32 psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
u32 psx_netplay_rb_snap_count(void);
// The rollback's sticky basic-block pc; 0 without a rollback.
u32 psx_netplay_rb_sticky_bb_pc(void);
u32 psx_netplay_rb_rtt_estimate_ms(void);
int np_sched_pre_admit(u32 tick);

int psx_netplay_start(PsxNetplayConfig* cfg); // -1: no session can start
int psx_netplay_local_slot(void);             // -1
int psx_netplay_poll_admit(void);             // 1: the next frame may always run
int np_sched_real_delay_enabled(void);        // 1
const char* psx_netplay_transport_name(void); // "none"
u32 psx_netplay_running_liveness_timeout_ms(void); // 1500
int psx_netplay_input_delay(void);            // 2
const char* np_sched_admit_stall_tag(void);   // ""
u32 np_sched_wire_for_sim(u32 tick);          // the tick
// "off" into buf, both counters 0; returns 0.
int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count);
// buf cleared, "off" when it holds more than one character; both counters 0.
void psx_netplay_admit_wait_info(char* buf, size_t size, int* out_a, int* out_b);
// 0xFFFF (all released) into *out_buttons; returns 0.
int psx_netplay_live_pad_buttons(u16* out_buttons);
// A copy of src with its pc cleared.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
// "stub" into *out_tag; returns 1.
int np_sched_on_remote_miss(u32 tick, int slot, u16 predicted, u16 actual, const char** out_tag);

// ---- lobby: never connected ----

void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game_id, const char* version);
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
void psx_lobby_clear_launch_pending(void);
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(int index, PsxLobbyRoom* out);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_member_is_host(int index);
int psx_lobby_poll_signal(char* buf, size_t size);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_launch_pending(void);
int psx_lobby_connect(const char* url); // -1 from here on
int psx_lobby_create(const char* room_name, int max_slots);
int psx_lobby_join(const char* room_id);
int psx_lobby_leave(void);
int psx_lobby_kick(int member);
int psx_lobby_move_member(int member, int slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_latency_ms(int member);
int psx_lobby_send_signal(const char* to, const char* payload);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(void);
const char* psx_lobby_display_name(void); // "" from here on
const char* psx_lobby_player_id(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_game_version(void); // "0.0.0"
// Static all-zero records.
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);
// "openbios" into buf and 0 when it holds more than 8 bytes; else -1.
int psx_lobby_settle_session_bios(char* buf, size_t size);

#ifdef __cplusplus
}
#endif
