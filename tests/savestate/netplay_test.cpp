// The netplay facade: the configuration record's defaults and environment,
// pad normalisation, the lobby address, the Start traces, and every inactive
// operation with the answer callers rely on.

#include <cstdlib>
#include <cstring>
#include <string>

#include "savestate/netplay.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Sets the variables of one case and clears them at the end of its scope.
class Env {
public:
    // Keeps the name pointers, not copies, so names must outlive the object; string literals do.
    // Values need not, because setenv copies them.
    explicit Env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        for (auto& [name, value] : vars) {
            names_.push_back(name);
            setenv(name, value, 1);
        }
    }
    ~Env()
    {
        for (const char* n : names_)
            unsetenv(n);
    }

private:
    std::vector<const char*> names_;
};

// The record is first filled with 0x5A, so a field that the defaults miss shows up as garbage
// instead of a lucky zero. Defaults must come before the environment, which changes only the
// fields whose variables say something.
PsxNetplayConfig config_from_env()
{
    PsxNetplayConfig c;
    std::memset(&c, 0x5A, sizeof c);
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

TEST(NetplayConfig, DefaultsWithNoEnvironment)
{
    const PsxNetplayConfig c = config_from_env();
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slot, 0);
    EXPECT_EQ(c.slots, 2);
    // An OR is zero only if every operand is zero, so one check covers all three fields.
    EXPECT_EQ(c.reserved0 | c.reserved1 | c.reserved2, 0);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.force_turn | c.transport | c.mode, 0);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    // Both functions must accept a null record and simply return.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayConfig, EnvironmentOverlays)
{
    // Must outlive the table below, which holds a pointer to its characters.
    const std::string long_bind(100, 'b');
    struct Case {
        std::initializer_list<std::pair<const char*, const char*>> vars;
        std::function<void(const PsxNetplayConfig&)> check;
    };
    // Spellings are matched in all lower or all upper case: "Lan" and "Rollback" are no match and
    // leave the default 0. Transport 1 is ice and 2 is lan. PSX_NETPLAY counts as on for "yes",
    // but not for "0" or an empty value.
    const Case cases[] = {
        {{{"PSX_NET_MODE", "rb"}}, [](auto& c) { EXPECT_EQ(c.mode, 1); }},
        {{{"PSX_NET_MODE", "rollback"}}, [](auto& c) { EXPECT_EQ(c.mode, 1); }},
        {{{"PSX_NET_MODE", "Rollback"}}, [](auto& c) { EXPECT_EQ(c.mode, 0); }},
        {{{"PSX_NET_TRANSPORT", "Lan"}}, [](auto& c) { EXPECT_EQ(c.transport, 0); }},
        {{{"PSX_NET_TRANSPORT", "ICE"}}, [](auto& c) { EXPECT_EQ(c.transport, 1); }},
        {{{"PSX_NET_TRANSPORT", "lan"}}, [](auto& c) { EXPECT_EQ(c.transport, 2); }},
        {{{"PSX_NETPLAY", "0"}}, [](auto& c) { EXPECT_EQ(c.enabled, 0); }},
        {{{"PSX_NETPLAY", ""}}, [](auto& c) { EXPECT_EQ(c.enabled, 0); }},
        {{{"PSX_NETPLAY", "yes"}, {"PSX_NET_FORCE_TURN", "1"}},
         [](auto& c) { EXPECT_EQ(c.enabled + c.force_turn, 2); }},
        {{{"PSX_NET_BIND", long_bind.c_str()}, {"PSX_NET_PEER", "10.0.0.2:9000"}},
         [&](auto& c) {
             // Of the 100 characters 63 are kept, and the result still ends in a terminator.
             EXPECT_EQ(std::string(c.bind), long_bind.substr(0, 63));
             EXPECT_STREQ(c.peer, "10.0.0.2:9000");
         }},
        // Leading decimal text, no range check.
        {{{"PSX_NET_SLOT", "3x"}, {"PSX_NET_SLOTS", "-4"}, {"PSX_NET_DELAY", "99"}, {"PSX_NET_PREDICTION", "7"},
          {"PSX_NET_INPUT_PLAYER", "1"}, {"PSX_NET_SESSION_ID", "4000000000"}},
         [](auto& c) {
             // Reading stops at the first character that is not a digit, so "3x" gives 3.
             EXPECT_EQ(c.slot, 3);
             EXPECT_EQ(c.slots, -4);
             EXPECT_EQ(c.delay, 99);
             EXPECT_EQ(c.prediction, 7);
             EXPECT_EQ(c.input_player, 1);
             // 4000000000 is above the largest 32-bit signed value, 2147483647, so the id has to
             // be read as unsigned.
             EXPECT_EQ(c.session_id, 4000000000u);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.vars.begin()->first);
        // Lives for one pass of the loop, so no case sees the variables of the one before.
        Env env(k.vars);
        k.check(config_from_env());
    }
}

// Over a record that already holds choices: each spelling sets its value, any
// other text leaves the field as it was, and a leading '0' sets nothing.
TEST(NetplayConfig, EnvironmentOverAChosenRecord)
{
    // Each row gives all three fields, which also shows that a variable leaves the fields of the
    // others alone.
    const struct {
        const char* name;
        const char* value;
        int transport, mode, force_turn;
    } cases[] = {
        {"PSX_NET_TRANSPORT", "ice", 1, 1, 0},        {"PSX_NET_TRANSPORT", "ICE", 1, 1, 0},
        {"PSX_NET_TRANSPORT", "lan", 2, 1, 0},        {"PSX_NET_TRANSPORT", "LAN", 2, 1, 0},
        {"PSX_NET_TRANSPORT", "Ice", 3, 1, 0},        {"PSX_NET_MODE", "delay", 3, 0, 0},
        {"PSX_NET_MODE", "delay-sync", 3, 0, 0},      {"PSX_NET_MODE", "sync", 3, 1, 0},
        {"PSX_NET_FORCE_TURN", "0", 3, 1, 0},         {"PSX_NET_FORCE_TURN", "01", 3, 1, 0},
        {"PSX_NET_FORCE_TURN", "true", 3, 1, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + "=" + k.value);
        Env env({{k.name, k.value}});
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.transport = 3; // no transport has this number: it shows what was left alone
        // The default is 0, so starting from 1 makes it visible that "delay" and "delay-sync"
        // really write 0, while the unknown "sync" writes nothing.
        c.mode = 1;
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.transport, k.transport);
        EXPECT_EQ(c.mode, k.mode);
        EXPECT_EQ(c.force_turn, k.force_turn);
    }
}

// An axis less than 24 from the centre 128 snaps to it: 105 and 151 become 128, while 104 and 152
// are kept. A digital pad has no usable axes, so all four are centred however far out they are.
TEST(NetplayPads, DeadZoneAndDigitalPadsCentre)
{
    PsxNetplayPad digital{0xFFFF, {10, 200, 130, 128}, 0, 0};
    psx_netplay_normalize_pad(&digital);
    EXPECT_EQ(std::vector<u8>(digital.axes, digital.axes + 4), (std::vector<u8>{0x80, 0x80, 0x80, 0x80}));
    // Both trailing members were given as 0, so normalising itself marks the pad as present.
    EXPECT_EQ(digital.present, 1);
    PsxNetplayPad analog{0xFFFF, {10, 200, 130, 128}, 1, 0};
    psx_netplay_normalize_pad(&analog);
    EXPECT_EQ(std::vector<u8>(analog.axes, analog.axes + 4), (std::vector<u8>{10, 200, 128, 128}));
    PsxNetplayPad edges{0xFFFF, {104, 105, 151, 152}, 1, 0};
    psx_netplay_normalize_pad(&edges);
    EXPECT_EQ(std::vector<u8>(edges.axes, edges.axes + 4), (std::vector<u8>{104, 128, 128, 152}));
    psx_netplay_normalize_pad(nullptr);
    psx_netplay_release_pads();
}

TEST(NetplayLobby, AddressFromTheEnvironmentOrBuiltIn)
{
    // Needs the variable to be unset. The second call in the same process gives the new address,
    // so the environment is read again and not remembered from the first call.
    EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:8765");
    Env env({{"PSX_NET_LOBBY_URL", "ws://lobby.example:9"}});
    EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.example:9");
}

TEST(NetplayTraces, OnlyExactlyOneSwitchesThemOn)
{
    // Runs in its own process because the variables are set without being cleared, and because the
    // traces number their lines from the start of a process.
    expect_in_own_process([] {
        // "11" starts with the right digit but is not exactly "1", so the trace stays off.
        setenv("PSX_START_BISECT", "11", 1);
        setenv("PSX_START_CONSUMER", "0", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), 0);
        EXPECT_EQ(psx_start_consumer_enabled(), 0);
        // With the trace off the frame counter stays at 0; switched on, it counts from 1.
        EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
        psx_start_bisect_log("offline", 1, 1, 1, 1, 1, 0, 0, 0);
        psx_start_consumer_note(0, 1, 0xFFF7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    });
}

TEST(NetplayTraces, BisectLinesFormatEachSample)
{
    expect_in_own_process([] {
        setenv("PSX_START_BISECT", "1", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), 1);
        // Covers the odd inputs in one call: a null path prints as "?", -1 as "na", and any other
        // non-zero flag as 1, here 7 for deb and 3 for latch.
        psx_start_bisect_log(nullptr, 42, -1, 0, 7, 1, 3, 0, 1);
        const std::string err = testing::internal::GetCapturedStderr();
        // The banner is the first line on stderr, so everything up to the first newline is
        // compared with it and the sample line follows.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                  "quorvalin: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start "
                  "1s offline + online; compare streams)\n");
        const std::string line = err.substr(err.find('\n') + 1);
        // rfind with position 0 is a test for a prefix. The line is checked in two pieces because
        // the wall_ms value between them changes from run to run.
        EXPECT_EQ(line.rfind("quorvalin: start-bisect n=1 mode=offline path=? wall_ms=", 0), 0u) << line;
        EXPECT_NE(line.find(" sim=42 sdl=na cap=0 deb=1 sio=1 latch=1 tip_hold=0 resim=1\n"), std::string::npos)
            << line;
    });
}

TEST(NetplayTraces, ConsumerPrintsEdgesOfStart)
{
    expect_in_own_process([] {
        setenv("PSX_START_CONSUMER", "1", 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_consumer_enabled(), 1);
        EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
        EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
        // Buttons are active low: Start is bit 3, so 0xFFF7 means held and 0xFFFF means nothing is
        // pressed. A line is printed for the first note, for a new tick and for a change within a
        // tick. These six calls therefore print four lines.
        psx_start_consumer_note(0, 1, 0xFFFF); // first: "-"
        psx_start_consumer_note(0, 1, 0xFFFF); // same tick, no change: nothing
        psx_start_consumer_note(0, 1, 0xFFF7); // pressed on the same tick
        psx_start_consumer_note(0, 2, 0xFFF7); // new tick, unchanged
        psx_start_consumer_note(1, 3, 0xFFFF); // resimulation: ignored
        psx_start_consumer_note(0, 3, 0xFFFF); // released
        std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> edges;
        // Cuts out the text between " edge=", six bytes long, and the next space. Ending at the
        // space and not after one byte matters, since the arrows take several bytes in UTF-8.
        for (size_t at = 0; (at = err.find(" edge=", at)) != std::string::npos; at++)
            edges.push_back(err.substr(at + 6, err.find(' ', at + 6) - at - 6));
        EXPECT_EQ(edges, (std::vector<std::string>{"-", "↓", "-", "↑"}));
        // The press is the third call but carries n=2, so a note that prints nothing does not use
        // up a number.
        EXPECT_NE(err.find("quorvalin: start-consumer n=2 mode=offline sim=1 slot=0 start=1 edge=↓ buttons=fff7 "
                           "wall_ms="),
                  std::string::npos)
            << err;
    });
}

// Callers use this interface without asking first whether a session exists, so each answer is part
// of the contract. Functions are grouped by signature and expected answer; a new one belongs in
// the group whose answer keeps an offline caller going. The setters run before the getters, which
// shows that nothing they were given is kept.
TEST(NetplayInactive, EveryOperationAnswersThatNoSessionExists)
{
    CPUState cpu{};
    PsxNetplayPad pad{};
    PsxNetplayConfig cfg{};
    // These have nothing to return, so the check is that each can be called with no session, in
    // this order, and comes back.
    for (void (*f)(void) :
         {psx_netplay_shutdown, psx_netplay_cold_reset, psx_netplay_diag_tick, psx_netplay_on_rb_snap_loaded,
          psx_netplay_hc_fork_recovery_restart, psx_netplay_hc_fork_recovery_clear, psx_netplay_cd_bisect_arm,
          psx_netplay_touch_peer_liveness, psx_netplay_bind_guest_saves, psx_netplay_pump, psx_netplay_finish_frame,
          psx_netplay_catchup_consume_frame, psx_netplay_rb_start, psx_netplay_rb_shutdown, psx_netplay_rb_cold_reset,
          psx_netplay_rb_flush_resume, psx_netplay_rb_request_snap, psx_netplay_rb_clear_fmv_desync_hold,
          psx_netplay_rb_request_post_fmv_heal_kf, psx_netplay_rb_poll_replay_stall, psx_netplay_rb_pump,
          psx_netplay_rb_tip_hold_block_quiet, psx_netplay_rb_finish_frame, psx_netplay_rb_ownership_step,
          np_sched_bind, np_sched_reset_session, np_sched_sync_delay_from_session, np_sched_clear_admit_stall,
          np_sched_arm_absurd_invent_catchup, psx_lobby_disconnect, psx_lobby_pump, psx_lobby_request_list,
          psx_lobby_resume_waiting_room_rtt, psx_lobby_clear_signals, psx_lobby_clear_launch_pending})
        f();
    for (void (*f)(u32) : {psx_netplay_wait_recv, psx_netplay_rb_boot_dig0_note_local,
                           psx_netplay_rb_boot_dig0_note_peer, np_sched_note_remote_hit, np_sched_post_admit,
                           np_sched_note_mispredict, np_sched_note_episode_boundary,
                           psx_netplay_timesync_on_episode_boundary})
        f(7);
    psx_netplay_stage_local(&pad);
    psx_netplay_pad_trace_dev("t");
    psx_netplay_bind_cpu(&cpu);
    psx_netplay_poll_snap(&cpu, 0x80010000u);
    psx_netplay_rb_bind(&cpu);
    psx_netplay_rb_poll(&cpu, 0x80010000u);
    np_sched_set_admit_stall("t");
    psx_lobby_set_display_name("n");
    psx_lobby_set_game_identity("g", "1");
    psx_lobby_set_disc_fp("f");
    psx_lobby_set_max_slots(4);
    psx_lobby_set_ice_signal_accept(1);
    // Hands the function its own record back, so source and destination may be the same object.
    psx_lobby_set_bios_offer(psx_lobby_bios_offer());

    // Zero reads as "no", "none" or "not now" for all of these. It includes
    // psx_netplay_input_player, although the configuration's own input_player defaults to -1.
    for (int (*f)(void) :
         {psx_netplay_active, psx_netplay_is_running, psx_netplay_ice_failed, psx_netplay_input_player,
          psx_netplay_cd_bisect_active, psx_netplay_needs_local_sample, psx_netplay_input_desync,
          psx_netplay_peer_disconnected, psx_netplay_is_host, psx_netplay_in_load_barrier,
          psx_netplay_consume_load_apply_failed, psx_netplay_remote_lead, psx_netplay_catchup_budget,
          psx_netplay_rollback_mode, psx_netplay_is_resimulating, psx_netplay_rb_top_level_resume_active,
          psx_netplay_rb_tip_extend, psx_netplay_rb_rewind_suppressed, psx_netplay_rb_fmv_defer_rewind,
          psx_netplay_rb_fmv_media_active, psx_netplay_rb_lockstep_no_invent, psx_netplay_rb_fmv_settle_active,
          psx_netplay_rb_fmv_desync_hold, psx_netplay_rb_post_fmv_heal_eligible, psx_netplay_rb_fmv_episode_unsafe,
          psx_netplay_rb_media_kf_probe_match, psx_netplay_rb_media_kf_on_ready, psx_netplay_rb_media_kf_busy,
          psx_netplay_rb_take_promote_sweep, psx_netplay_rb_fmv_unlock_grace_active, psx_netplay_rb_boot_dig0_gate,
          psx_netplay_rb_active, psx_netplay_rb_is_resimulating, psx_netplay_rb_tip_holding,
          psx_netplay_rb_tip_hold_invent_slack, psx_netplay_rb_tip_hold_rereplay_pending, psx_netplay_rb_tip_runway,
          psx_netplay_rb_abort_resim_core_mismatch, psx_netplay_rb_load_pending, psx_netplay_rb_baseline_fork_cap,
          psx_netplay_rb_try_admit, psx_netplay_rb_confirmed_remaining, psx_netplay_rb_phase, psx_lobby_connected,
          psx_lobby_connecting, psx_lobby_list_count, psx_lobby_in_lobby, psx_lobby_is_host, psx_lobby_member_count,
          psx_lobby_local_ready, psx_lobby_all_ready, psx_lobby_launch_pending})
        EXPECT_EQ(f(), 0);
    for (u32 (*f)(void) :
         {psx_netplay_sim_tick, psx_netplay_resolved_through, psx_netplay_hash_confirm_through,
          psx_netplay_rb_episode_target, psx_netplay_rb_tip_hold_rereplay_from, psx_netplay_rb_confirmed_frontier,
          psx_netplay_rb_episode_count, psx_netplay_rb_take_replay_ticks, psx_netplay_rb_replay_ticks_total,
          psx_netplay_rb_snap_count, psx_netplay_rb_sticky_bb_pc, psx_netplay_rb_rtt_estimate_ms})
        EXPECT_EQ(f(), 0u);
    u32 pc = 0x1234;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
    // No recovery took place, so the caller's pc must be left as it was.
    EXPECT_EQ(pc, 0x1234u);
    EXPECT_EQ(psx_netplay_request_save(1) | psx_netplay_request_load(1), 0);
    // Joined with OR, so the result is 0 only if each call answered 0.
    EXPECT_EQ(psx_netplay_rb_begin_rewind(3) | psx_netplay_rb_ignore_peer_frame_commit(3) | np_sched_pre_admit(3), 0);
    PsxLobbyRoom room{};
    PsxLobbyMember member{};
    char buf[32] = "x";
    EXPECT_EQ(psx_lobby_list_get(0, &room) | psx_lobby_member_get(0, &member) | psx_lobby_member_is_host(0) |
                  psx_lobby_poll_signal(buf, sizeof buf),
              0);

    // From here to psx_lobby_set_ready the answer is -1: requests that fail for want of a session,
    // and values for which 0 could be taken as real, such as a slot or a latency.
    for (int (*f)(void) : {psx_netplay_local_slot, psx_lobby_leave, psx_lobby_request_turn_credentials,
                           psx_lobby_request_start})
        EXPECT_EQ(f(), -1);
    EXPECT_EQ(psx_netplay_start(&cfg), -1);
    EXPECT_EQ(psx_lobby_connect("ws://x"), -1);
    EXPECT_EQ(psx_lobby_create("r", 2), -1);
    EXPECT_EQ(psx_lobby_join("r"), -1);
    EXPECT_EQ(psx_lobby_kick(1), -1);
    EXPECT_EQ(psx_lobby_move_member(1, 2), -1);
    EXPECT_EQ(psx_lobby_set_match_caps(psx_lobby_match_caps()), -1);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
    EXPECT_EQ(psx_lobby_send_signal("a", "b"), -1);
    EXPECT_EQ(psx_lobby_set_ready(1), -1);

    // These answers are neither 0 nor -1, so they are checked one by one. The admit poll answers 1
    // even with no session.
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    // The same value as the delay in the default configuration.
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");
    // With no session the wire tick equals the simulation tick.
    EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
    // The display name was set to "n" and the disc fingerprint to "f" above, yet both read back
    // empty.
    for (const char* (*f)(void) : {psx_lobby_display_name, psx_lobby_player_id, psx_lobby_host_player_id,
                                   psx_lobby_disc_fp})
        EXPECT_STREQ(f(), "");
    EXPECT_STREQ(psx_lobby_game_version(), "0.0.0");
    // Looks at every byte of a record, padding included, so the pointers must be valid and the
    // whole object zeroed, not just its named fields.
    const auto zero = [](const void* p, size_t n) {
        return std::all_of((const u8*)p, (const u8*)p + n, [](u8 b) { return b == 0; });
    };
    EXPECT_TRUE(zero(psx_lobby_join_info(), sizeof(PsxLobbyJoinInfo)));
    EXPECT_TRUE(zero(psx_lobby_match_caps(), sizeof(PsxLobbyMatchCaps)));
    EXPECT_TRUE(zero(psx_lobby_turn_credentials(), sizeof(PsxLobbyTurnCredentials)));
    EXPECT_TRUE(zero(psx_lobby_bios_offer(), sizeof(PsxLobbyBiosOffer)));

    // Start values other than 0 show that the call really writes both outputs.
    int a = 5, b = 6;
    EXPECT_EQ(psx_netplay_diag_snapshot(buf, sizeof buf, &a, &b), 0);
    EXPECT_STREQ(buf, "off");
    EXPECT_EQ(a + b, 0);
    a = b = 6;
    // Overwrites the "off" left by the call before, so the next check cannot pass on old text.
    std::strcpy(buf, "zzzz");
    // A size of 3 leaves room for two characters and the terminator, so "off" is cut to "of". A
    // size of 1 leaves only the terminator, and there null counters are accepted as well.
    psx_netplay_admit_wait_info(buf, 3, &a, &b);
    EXPECT_STREQ(buf, "of");
    EXPECT_EQ(a + b, 0);
    psx_netplay_admit_wait_info(buf, 1, nullptr, nullptr);
    EXPECT_STREQ(buf, "");
    // Starts at 0, which would mean every button held. The call answers 0 for no live pad but
    // still writes 0xFFFF, nothing pressed.
    u16 buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
    CPUState src{}, dst{};
    src.pc = 0x80010000u;
    src.gpr[4] = 9;
    // The registers are copied but pc is not carried over: it is 0 in the result although the
    // source holds 0x80010000.
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    EXPECT_EQ(dst.pc, 0u);
    EXPECT_EQ(dst.gpr[4], 9u);
    const char* tag = nullptr;
    // A miss is answered with 1 and a tag for the caller, here "stub"; the tag starts as null to
    // show that it was set.
    EXPECT_EQ(np_sched_on_remote_miss(1, 0, 0xFFFF, 0xFFF7, &tag), 1);
    EXPECT_STREQ(tag, "stub");
    char bios[16];
    // "openbios" needs nine bytes with its terminator. Sixteen are enough, while a size of 8 is
    // refused with -1 instead of cutting the name, as is a null buffer.
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, sizeof bios), 0);
    EXPECT_STREQ(bios, "openbios");
    EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16), -1);
}

} // namespace
