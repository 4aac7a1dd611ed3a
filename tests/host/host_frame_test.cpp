// The host frame over many vblanks, with its neighbours replaced at link
// time: the debug server's pad word, the CD's load flag and the MDEC's decode
// count are the test's, and every pad word the frame stores is recorded.
// Then fast forward, the mod setters, the netplay view, the post-load probe,
// and the hotkeys on a real window under Xvfb.

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_interp.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/audio_out.h"
#include "host/boot_settings.h"
#include "host/fast_forward.h"
#include "host/frame_input.h"
#include "host/frame_pacer.h"
#include "host/frontend_hooks.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/netplay_hooks.h"
#include "host/pad_input.h"
#include "host/post_load_probe.h"
#include "host/psx_keybinds.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "host/savestate_menu.h"
#include "host/window.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_hooks.h"
#include "runtime/bios_backend.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/fakegen/fakegen.h"
#include "tests/host/mesa_leaks.h"
#include "tests/host/xvfb.h"

namespace {
int s_override = -1;
int s_loading = 0;
int s_xa = 0;
u32 s_mdec_count = 0;
u64 s_recorded_frames = 0;
std::vector<std::pair<int, u16>> s_slot_words;
} // namespace

extern "C" {
void __real___wrap_sio_set_pad_state_slot(int slot, u16 word);
void __wrap___wrap_sio_set_pad_state_slot(int slot, u16 word)
{
    s_slot_words.emplace_back(slot, word);
    __real___wrap_sio_set_pad_state_slot(slot, word);
}
int __wrap_debug_server_get_input_override(void) { return s_override; }
int __wrap_cdrom_load_in_progress(void) { return s_loading; }
u32 __wrap_mdec_get_decode_count(void) { return s_mdec_count; }
int __wrap_cdrom_xa_stream_active(void) { return s_xa; }
void __real_debug_server_record_frame(void);
void __wrap_debug_server_record_frame(void)
{
    s_recorded_frames++;
    __real_debug_server_record_frame();
}
}

namespace {

// A pacer clock that only moves when the pacer sleeps (10 MHz).
u64 s_now;
u64 fake_counter() { return ++s_now; }
u64 fake_frequency() { return 10000000; }
void fake_sleep(u32 ms) { s_now += (u64)ms * 10000; }
const FramePacerClock k_fake_clock = {fake_counter, fake_frequency, fake_sleep};

char s_keys[512];

class HostFrame : public ::testing::Test {
protected:
    int headless = 0;
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        headless = g_headless;
        launcher_settings_reset();
        boot_settings_reset();
        host_keymap_load(nullptr);
        host_frame_reset_for_boot();
        fast_forward_reset_for_tests();
        post_load_probe_reset_for_tests();
        frontend_hooks_reset();
        fntrace_set_game_range(0, 0);
        sio_init();
        s_override = -1;
        s_loading = 0;
        s_xa = 0;
        s_mdec_count = 0;
        s_slot_words.clear();
        s_now = 1000000;
        frame_pacer_set_clock(&k_fake_clock);
        std::fill(std::begin(s_keys), std::end(s_keys), 0);
        pad_input_set_keyboard_state(s_keys);
        g_players[0] = PlayerInput{};
        // A menu closed by an earlier case leaves the pad's guard armed.
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        psx_keybinds_reset_player(1);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        unsetenv("PSX_POST_LOAD_PROBE");
    }
    void TearDown() override
    {
        g_headless = headless;
        if (sdl_window)
            window_tear_down();
        pad_input_set_keyboard_state(nullptr);
        frame_pacer_set_clock(nullptr);
        fntrace_set_game_range(0, 0);
        unsetenv("PSX_FAST_FORWARD_SPEED");
        unsetenv("PSX_POST_LOAD_PROBE");
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // A windowed, unpaced game in the middle of a load, with the load turbo on.
    static void begin_turbo_load()
    {
        g_headless = 0;
        g_frame_period_ms = 0.0;
        g_turbo_loads_enabled = 1;
        g_turbo_load_release_frames = 6;
        fntrace_mark_game_started(nullptr);
        s_loading = 1;
    }
    // Runs n vblanks; the 1-based numbers of those that presented.
    static std::vector<int> run(int n)
    {
        std::vector<int> shown;
        for (int i = 1; i <= n; i++) {
            const u64 before = present_ring_total();
            sdl_vblank_present();
            if (present_ring_total() != before)
                shown.push_back(i);
        }
        return shown;
    }
    static std::vector<int> every(int first, int step, int last)
    {
        std::vector<int> v;
        for (int i = first; i <= last; i += step)
            v.push_back(i);
        return v;
    }
};

using HostFrameHeadless = HostFrame;

TEST_F(HostFrameHeadless, OverrideWordsReachTheSerialPortElseBothSlotsAreReleased)
{
    g_headless = 1;
    const u64 presents = present_ring_total(), frames = s_recorded_frames;
    for (int i = 0; i < 300; i++) {
        s_slot_words.clear();
        const bool injected = i % 3 == 0;
        const u16 word = (u16)(0xFFFF ^ (1u << (i % 16)));
        s_override = injected ? word : -1;
        sdl_vblank_present();
        if (injected) {
            EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF0000u | word) << i;
            // Only port 1's word, and through the mouse layer like every other.
            EXPECT_EQ(s_slot_words, (std::vector<std::pair<int, u16>>{{0, word}})) << i;
        } else {
            EXPECT_EQ(s_slot_words, (std::vector<std::pair<int, u16>>{{0, 0xFFFF}, {1, 0xFFFF}})) << i;
            EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFFFFFu) << i;
        }
    }
    EXPECT_EQ(present_ring_total(), presents) << "headless never presents";
    EXPECT_EQ(s_recorded_frames - frames, 300u) << "every vblank is offered to the frame recorder";
    EXPECT_EQ(s_now, 1000000u) << "headless never paces";
}

// Without a window the frame still decides and counts every present.
TEST_F(HostFrame, LoadTurboPresentsEvery30thVblankAndReleasesAfterTheLoad)
{
    begin_turbo_load();
    // Vblanks 1-3 are not yet a load; from the 4th every 30th presents.
    std::vector<int> want = {1, 2, 3};
    for (int v : every(33, 30, 273))
        want.push_back(v);
    EXPECT_EQ(run(300), want);
    const u64 transitions = load_transition_total();
    // The load ends: six release frames stay in turbo, then every vblank presents.
    s_loading = 0;
    // The release frames continue the count (297 turbo vblanks so far): the 3rd of them is a 30th.
    EXPECT_EQ(run(10), (std::vector<int>{3, 7, 8, 9, 10}));
    EXPECT_EQ(load_transition_total(), transitions + 2) << "load off, then turbo off";
}

// Telemetry counts every pacer wait: held fast forward, the load turbo's
// wall-clock wait and the plain one. The pacer's clock here burns a host tick
// a sleep, so each wait takes measurable time.
u64 s_slow_now;
u64 slow_counter() { return ++s_slow_now; }
void slow_sleep(u32 ms)
{
    s_slow_now += (u64)ms * 10000;
    for (const u64 t = psx_host_counter(); psx_host_counter() == t;) {
    }
}
const FramePacerClock k_slow_clock = {slow_counter, fake_frequency, slow_sleep};

TEST_F(HostFrame, TelemetryCountsEveryPacerWait)
{
    g_headless = 0;
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    testing::internal::CaptureStdout();
    runtime_perf_frame_begin();
    testing::internal::GetCapturedStdout();
    frame_pacer_set_clock(&k_slow_clock);
    const double period = g_frame_period_ms;
    const auto waited = [](int frames) {
        const u64 before = *runtime_perf_pacer_ticks();
        run(frames);
        return *runtime_perf_pacer_ticks() - before;
    };
    s_slow_now = 1000000;
    run(1); // the pacer takes its first deadline
    EXPECT_GT(waited(3), 0u) << "plain pacing";
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = 2;
    g_turbo_load_release_frames = 6;
    fntrace_mark_game_started(nullptr);
    s_loading = 1;
    run(4); // from the 4th vblank the load turbo is on
    const u64 t0 = s_slow_now;
    EXPECT_GT(waited(3), 0u) << "the load turbo's wait";
    EXPECT_NEAR((double)(s_slow_now - t0) / 10000.0, 3 * period / 2, 1.0) << "each a half period";
    s_loading = 0;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 0;
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    fast_forward_reset_for_tests();
}

TEST_F(HostFrame, FmvSkipWritesTheMoviesEndOrPressesStart)
{
    g_headless = 1;
    g_auto_skip_fmv = 1;
    g_fmv_skip_no_xa = 1;
    const u32 table = 0x80010000u, id_at = 0x80010100u;
    g_fmv_skip_total_table = (int)table;
    g_fmv_skip_movie_id = (int)id_at;
    psx_write_byte(id_at, 3);
    psx_write_half(table + 6, 0x1234);
    sdl_vblank_present(); // the count is unchanged: nothing to skip
    EXPECT_EQ(psx_read_half(table + 6), 0x1234u);
    s_mdec_count++;
    sdl_vblank_present();
    EXPECT_EQ(psx_read_half(table + 6), 3u) << "the end total at table + 2 x movie id";

    g_fmv_skip_total_table = 0;
    s_mdec_count++;
    s_slot_words.clear();
    sdl_vblank_present();
    EXPECT_EQ(s_slot_words.back(), (std::pair<int, u16>{0, 0xFFF7}));
    // The hold runs out three vblanks after the last decode.
    int starts = 0;
    for (int i = 0; i < 6; i++) {
        s_slot_words.clear();
        sdl_vblank_present();
        starts += s_slot_words.back().second == 0xFFF7;
    }
    EXPECT_EQ(starts, 3);
}

// With an XA stream the hold is 4: Start is pressed at the decode and for the
// three vblanks after it. Once the stream stops, a hold left over presses
// nothing unless no-XA skipping is on.
TEST_F(HostFrame, FmvSkipHoldsStartFourVblanksWhileXaPlays)
{
    g_headless = 1;
    g_auto_skip_fmv = 1;
    g_fmv_skip_total_table = 0;
    const struct {
        const char* what;
        int no_xa;
        std::vector<int> xa; // the stream's state at each vblank; the decode count moves at the first
        std::vector<int> pressed;
    } cases[] = {
        {"XA throughout", 0, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 0}},
        {"XA ends after the decode", 0, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
        {"XA ends, no-XA skipping on", 1, {1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_frame_reset_for_boot();
        g_fmv_skip_no_xa = c.no_xa;
        s_mdec_count++;
        std::vector<int> pressed;
        for (int x : c.xa) {
            s_xa = x;
            s_slot_words.clear();
            sdl_vblank_present();
            pressed.push_back(!s_slot_words.empty() && s_slot_words.back() == std::pair<int, u16>{0, 0xFFF7});
        }
        EXPECT_EQ(pressed, c.pressed);
    }
    s_xa = 0;
    g_auto_skip_fmv = 0;
    g_fmv_skip_no_xa = 0;
}

TEST_F(HostFrame, SpeedSettingGivesTheMultiplier)
{
    const struct {
        const char* value;
        int multiplier;
    } cases[] = {{nullptr, 4}, {"", 4}, {"1", 4}, {"17", 4}, {"abc", 4}, {"2", 2}, {"16", 16},
                 {"8", 8},     {"0", -1}, {"max", -1}, {"MAX", -1}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
        else
            unsetenv("PSX_FAST_FORWARD_SPEED");
        fast_forward_reset_for_tests();
        EXPECT_EQ(fast_forward_multiplier(), c.multiplier) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(HostFrame, HeldTurboWaitsAFractionAndPresentsEvery2ndOr4thVblank)
{
    g_headless = 0;
    const double period = g_frame_period_ms;
    const struct {
        const char* speed;
        int m, step;
    } cases[] = {{"4", 4, 2}, {"8", 8, 4}, {"3", 3, 2}, {"2", 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        fast_forward_reset_for_tests();
        host_frame_reset_for_boot();
        s_keys[SDL_SCANCODE_TAB] = 1;
        run(1); // the pacer takes its first deadline
        const u64 t0 = s_now;
        EXPECT_EQ(run(120), every(c.step - 1, c.step, 120));
        EXPECT_EQ(std::string(host_osd_last_text()), "Fast forward: " + std::to_string(c.m) + "x");
        const double waited_ms = (double)(s_now - t0) / 10000.0;
        EXPECT_NEAR(waited_ms, 120 * period / c.m, 1.0) << "one wait of period / m per vblank";
        // Released: the divider resets and every vblank presents at the normal period.
        s_keys[SDL_SCANCODE_TAB] = 0;
        const u64 t1 = s_now;
        EXPECT_EQ(run(4), every(1, 1, 4));
        // The first wait ends at the deadline fast forward set; later ones a period apart.
        EXPECT_NEAR((double)(s_now - t1) / 10000.0, period / c.m + 3 * period, 1.0);
        // A press of one vblank, released for one: the next press starts the divider over.
        s_keys[SDL_SCANCODE_TAB] = 1;
        EXPECT_EQ(run(1), std::vector<int>{});
        s_keys[SDL_SCANCODE_TAB] = 0;
        run(1);
        s_keys[SDL_SCANCODE_TAB] = 1;
        EXPECT_EQ(run(c.step), std::vector<int>{c.step});
        s_keys[SDL_SCANCODE_TAB] = 0;
        run(1);
    }
    // Unlimited: no waiting at all, and every 4th vblank presents.
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    fast_forward_reset_for_tests();
    host_frame_reset_for_boot();
    s_keys[SDL_SCANCODE_TAB] = 1;
    run(1);
    const u64 t_max = s_now;
    EXPECT_EQ(run(12), every(3, 4, 12));
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: max");
    EXPECT_LT((double)(s_now - t_max) / 10000.0, 1.0);
    s_keys[SDL_SCANCODE_TAB] = 0;
    run(1);
    // The latch holds fast forward without the key, and says so once.
    setenv("PSX_FAST_FORWARD_SPEED", "4", 1);
    fast_forward_reset_for_tests();
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: 4x (locked)");
    EXPECT_EQ(run(6), every(2, 2, 6));
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: 4x (locked)");
    fast_forward_toggle_flip();
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: off");
    EXPECT_EQ(run(3), every(1, 1, 3));
}

// A Turbo key bound with a modifier is held while the combination is: the
// pad never sees its key, but fast forward tests the keyboard as it is.
TEST_F(HostFrame, TurboBoundWithAModifierFastForwards)
{
    g_headless = 0;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("[KeyMap]\nTurbo = Ctrl+T\n", f);
    std::rewind(f);
    host_keymap_load_stream(f);
    std::fclose(f);
    setenv("PSX_FAST_FORWARD_SPEED", "4", 1);
    fast_forward_reset_for_tests();
    s_keys[SDL_SCANCODE_T] = 1;
    SDL_SetModState(KMOD_LCTRL);
    run(1);
    EXPECT_EQ(run(8), every(1, 2, 8)) << "every 2nd vblank presents";
    EXPECT_EQ(std::string(host_osd_last_text()), "Fast forward: 4x");
    EXPECT_EQ(pad_input_keyboard_state()[SDL_SCANCODE_T], 0) << "T stays hidden from the pad";
    SDL_SetModState(KMOD_NONE);
    s_keys[SDL_SCANCODE_T] = 0;
    host_keymap_load(nullptr);
}

TEST_F(HostFrame, ModSettersCheckTheirRanges)
{
    struct Case {
        const char* what;
        int (*call)(u32, u32);
        u32 a, b;
        int ok;
    };
    const Case cases[] = {
        {"aspect", psx_mod_set_fixed_display_aspect, 4, 3, 1},
        {"aspect", psx_mod_set_fixed_display_aspect, 32, 9, 1},
        {"aspect", psx_mod_set_fixed_display_aspect, 33, 9, 0},
        {"aspect", psx_mod_set_fixed_display_aspect, 5, 4, 0},
        {"aspect", psx_mod_set_fixed_display_aspect, 100, 9, 0},
        {"adaptive", psx_mod_set_adaptive_display_aspect, 21, 9, 1},
        {"adaptive", psx_mod_set_adaptive_display_aspect, 0, 9, 0},
        {"disc", psx_mod_set_disc_speed, 0, 257, 0},
        {"disc", psx_mod_set_disc_speed, 0, 0, 0},
        {"disc", psx_mod_set_disc_speed, 0, 1, 1},
        {"disc", psx_mod_set_disc_speed, 1025, 0, 0},
        {"disc", psx_mod_set_disc_speed, 1024, 0, 1},
        {"load", psx_mod_set_load_acceleration, 0, 0, 1},
        {"load", psx_mod_set_load_acceleration, 1025, 0, 0},
        {"load", psx_mod_set_load_acceleration, 4, 61, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.a) + ":" + std::to_string(c.b));
        const int num = g_video_aspect_num, den = g_video_aspect_den, adaptive = g_ws_adaptive_view;
        const int divisor = g_mod_disc_speed_divisor, rate = g_mod_disc_instant_rate;
        const int mult = g_mod_load_wall_multiplier;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(c.a, c.b), c.ok);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.ok) {
            EXPECT_NE(err.find("quorvalin: mod rejected"), std::string::npos) << err;
            EXPECT_EQ(g_video_aspect_num, num);
            EXPECT_EQ(g_video_aspect_den, den);
            EXPECT_EQ(g_ws_adaptive_view, adaptive);
            EXPECT_EQ(g_mod_disc_speed_divisor, divisor);
            EXPECT_EQ(g_mod_disc_instant_rate, rate);
            EXPECT_EQ(g_mod_load_wall_multiplier, mult);
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_EQ(g_mod_disc_speed_divisor, 1024);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
    EXPECT_EQ(g_ws_adaptive_max_num, 21u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
    g_video_vsync = 1;
    EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
    EXPECT_EQ(g_video_vsync, 1) << "60 keeps vsync";
    EXPECT_NEAR(g_frame_period_ms, 16.6667, 1e-4);
    EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_NEAR(g_frame_period_ms, 8.3333, 1e-4);
    EXPECT_EQ(psx_mod_set_frame_interpolation(59), 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation(1001), 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation(0), 1);
    EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
    EXPECT_EQ(psx_mod_set_bezel_artwork(nullptr), 0);
    EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quorvalin: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"),
              std::string::npos);
    EXPECT_NE(out.find("display-refresh presentation-only temporal blending"), std::string::npos);
}

TEST_F(HostFrame, TelemetrySettingsAreCheckedOnce)
{
    const struct {
        const char *ms, *bench, *out, *err;
    } cases[] = {
        {"100", nullptr, "interval=250 ms\n", ""},
        {"700000", nullptr, "interval=600000 ms\n", ""},
        {"99999999999999999999", nullptr, "interval=600000 ms\n", ""}, // past 64 bits: still clamped
        {"5s", nullptr, "interval=5000 ms\n", "quorvalin: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='5s'\n"},
        {nullptr, "10:20", "interval=5000 ms, bench=10:20\n", ""},
        {nullptr, "10:10", "interval=5000 ms\n", "PSX_BENCH_WINDOW='10:10'"},
        {nullptr, "0:5", "interval=5000 ms\n", "PSX_BENCH_WINDOW='0:5'"},
        {nullptr, "5:", "interval=5000 ms\n", "PSX_BENCH_WINDOW='5:'"},
    };
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ms ? c.ms : "-") + " " + (c.bench ? c.bench : "-"));
        c.ms ? setenv("PSX_RUNTIME_PERF_DIAG_MS", c.ms, 1) : unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
        c.bench ? setenv("PSX_BENCH_WINDOW", c.bench, 1) : unsetenv("PSX_BENCH_WINDOW");
        fast_forward_reset_for_tests();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        runtime_perf_frame_begin();
        runtime_perf_frame_begin(); // read once: no second line
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("quorvalin: runtime perf diagnostics enabled: ") + c.out);
        if (*c.err)
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    unsetenv("PSX_BENCH_WINDOW");
    fast_forward_reset_for_tests();
    testing::internal::CaptureStdout();
    runtime_perf_frame_begin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "off without the switch";
}

TEST_F(HostFrame, NoticesAndDebugAccessors)
{
    const struct {
        int is_load;
        unsigned slot;
        int ok;
        const char* text;
    } notes[] = {{0, 2, 0, "Save failed slot 3"}, {0, 0, 1, "Saved slot 1"}, {1, 11, 1, "Loaded slot 12"},
                 {1, 4, 0, "Load failed slot 5"}};
    for (const auto& n : notes) {
        psx_frontend_on_savestate_notify(n.is_load, n.slot, n.ok);
        EXPECT_STREQ(host_osd_last_text(), n.text);
        EXPECT_EQ(host_osd_last_ms(), 2000);
    }
    EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "a good load arms the input guard";

    psx_video_set_scanlines(1, 0.25f);
    float strength = 0;
    EXPECT_EQ(psx_video_get_scanlines(&strength), 1);
    EXPECT_EQ(strength, 0.25f);
    for (float bad : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        psx_video_set_scanlines(0, bad);
        EXPECT_EQ(psx_video_get_scanlines(&strength), 0);
        EXPECT_EQ(strength, 0.25f) << bad;
    }

    fps_readout_toggle();
    EXPECT_STREQ(host_osd_last_text(), "FPS readout on");
    fps_readout_toggle();
    EXPECT_STREQ(host_osd_last_text(), "FPS readout off");

    u32 skip = 9, table = 9, id = 9, hold = 9;
    const char* path = nullptr;
    debug_get_fmv_config(&skip, &table, &id, &hold, &path);
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(hold, 4u);
    EXPECT_STREQ(path, "(null)");
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(HostFrameRules, RumbleCallsFollowTheMotorLevels)
{
    const struct {
        bool driven;
        u8 last_small, last_large, small, large;
        RumbleCall want;
    } cases[] = {
        {false, 0, 0, 0, 0, {false, 0, 0, 0}},          // first values, both off: no call
        {false, 0, 0, 1, 0, {true, 0, 0xFFFF, 100}},    // the small motor is the high-frequency one
        {false, 0, 0, 0, 0x80, {true, 0x8080, 0, 100}}, // the large level scales the low one
        {true, 1, 0x40, 1, 0x40, {true, 0x4040, 0xFFFF, 100}}, // unchanged and running: refreshed
        {true, 1, 0x40, 0, 0, {true, 0, 0, 0}},                // changed to off: stopped at once
        {true, 0, 0, 0, 0, {false, 0, 0, 0}},                  // unchanged and off: no call
    };
    for (const auto& c : cases) {
        const RumbleCall got = rumble_decide(c.driven, c.last_small, c.last_large, c.small, c.large);
        SCOPED_TRACE(std::to_string(c.small) + "/" + std::to_string(c.large));
        EXPECT_EQ(got.call, c.want.call);
        EXPECT_EQ(got.low, c.want.low);
        EXPECT_EQ(got.high, c.want.high);
        EXPECT_EQ(got.ms, c.want.ms);
    }
}

TEST(HostFrameRules, AdaptiveViewFollowsTheWindowUpToTheWidest)
{
    const struct {
        int w, h;
        u32 max_num, max_den;
        int num, den;
    } cases[] = {
        {640, 480, 16, 9, 4, 3},   {641, 480, 16, 9, 4, 3},    {642, 480, 16, 9, 107, 80},
        {1920, 1080, 16, 9, 16, 9}, {2560, 1080, 16, 9, 16, 9}, {2560, 1080, 21, 9, 21, 9},
        {2400, 1080, 21, 9, 20, 9}, {0, 480, 16, 9, 4, 3},     {800, 0, 16, 9, 4, 3},
    };
    for (const auto& c : cases) {
        int num = 0, den = 0;
        adaptive_view_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

// The split view and its aspect only when a session is asked for with a
// split viewport and an aspect; each aspect prints its mod line.
TEST_F(HostFrame, NetplayViewportSetsAspectsOnlyWhenAskedFor)
{
    const std::string fixed169 = "quorvalin: mod selected fixed display aspect 16:9\n";
    const struct {
        bool enabled;
        int viewport, aspect;
        std::string out;
        int num, den, adaptive, split;
    } cases[] = {
        {false, 1, 3, "", 4, 3, 0, 0},
        {true, 0, 1, "", 4, 3, 0, 0},
        {true, 1, 0, "", 4, 3, 0, 0},
        {true, 1, 1, fixed169, 16, 9, 0, 1},
        {true, 1, 2, "quorvalin: mod selected fixed display aspect 21:9\n", 21, 9, 0, 1},
        {true, 1, 3,
         fixed169 + "quorvalin: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n", 16, 9,
         1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.viewport << " " << c.aspect);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = 0;
        g_ws_adaptive_max_num = 0;
        ws_local_viewport_cfg = 7;
        g_netplay_local_viewport = c.viewport;
        g_netplay_local_viewport_aspect = c.aspect;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.enabled);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(g_video_aspect_num, c.num);
        EXPECT_EQ(g_video_aspect_den, c.den);
        EXPECT_EQ(g_ws_adaptive_view, c.adaptive);
        EXPECT_EQ(g_ws_adaptive_max_num, c.adaptive ? 21u : 0u);
        EXPECT_EQ(ws_local_viewport_cfg, c.split);
    }
    gpu_ws_set_netplay_local_viewport(0, 0);
}

std::string s_hook_calls;
void hook_a() { s_hook_calls += 'a'; }
void hook_b() { s_hook_calls += 'b'; }

// Every presented vblank runs the mod frame hooks once each, in registration
// order; a null hook is not kept, a duplicate is.
TEST_F(HostFrame, ModFrameHooksRunEveryVblankInOrder)
{
    g_headless = 0;
    g_frame_period_ms = 0.0;
    s_hook_calls.clear();
    mod_register_frame_hook(hook_b);
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(hook_b);
    run(3);
    EXPECT_EQ(s_hook_calls, "babbabbab");
    frontend_hooks_reset();
}

// A slot load restarts the audio clock and the pacer's schedule: the next
// wait takes a fresh deadline instead of sleeping to the old one. A rollback
// reload restarts the audio clock only.
TEST_F(HostFrame, StateLoadsRestartTheAudioClockAndASlotLoadThePacer)
{
    g_headless = 0;
    const u64 period = static_cast<u64>(g_frame_period_ms * 10000.0); // fake ticks
    const struct {
        const char* what;
        void (*load)(void);
        bool fresh_deadline;
    } cases[] = {{"slot load", psx_frontend_on_savestate_loaded, true},
                 {"rollback reload", psx_frontend_on_rb_snap_loaded, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_frame_reset_for_boot();
        run(2); // the pacer has a deadline one period ahead
        g_audio_cycle_resync = 0;
        c.load();
        EXPECT_EQ(g_audio_cycle_resync, 1);
        g_audio_cycle_resync = 0;
        const u64 t0 = s_now;
        run(1);
        const u64 took = s_now - t0;
        if (c.fresh_deadline)
            EXPECT_LT(took, period / 10);
        else
            EXPECT_GE(took, period / 2);
    }
}

TEST_F(HostFrame, StackProfileListsItsSamplesOldestFirst)
{
    for (u32 f = 0; f <= 3 * 128; f += 64)
        stack_profile_note(f, 10 + f / 64);
    char buf[512];
    const int n = stack_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "{\"now\":{\"f\":384,\"kb\":16},\"max_kb\":16,\"stride\":128,\"count\":4,\"samples\":["
              "{\"f\":0,\"kb\":10},{\"f\":128,\"kb\":12},{\"f\":256,\"kb\":14},{\"f\":384,\"kb\":16}]}");
    EXPECT_EQ(n, (int)std::string(buf).size());
}

// Probe lines by number, and the STALL_END / DONE lines, from a captured run.
struct ProbeRun {
    std::vector<int> lines;
    std::vector<std::string> other;
};
ProbeRun probe_run(int stall_from, int stall_to)
{
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    for (int v = 1; v <= 300; v++) {
        if (v < stall_from || v > stall_to)
            gpu_write_gp0(0); // a NOP: the GPU got a command this vblank
        sdl_vblank_present();
    }
    sdl_vblank_present(); // idle again: nothing more
    const std::string err = testing::internal::GetCapturedStderr();
    ProbeRun r;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t nl = err.find('\n', at);
        const std::string line = err.substr(at, nl - at);
        at = nl == std::string::npos ? err.size() : nl + 1;
        if (line.rfind("post_load_probe #", 0) == 0)
            r.lines.push_back(std::atoi(line.c_str() + 17));
        else
            r.other.push_back(line.substr(0, line.find(" (") == std::string::npos ? line.size() : line.find(" (")));
    }
    return r;
}

// The value after key in a probe line, up to the next space or ')'.
std::string probe_field(const std::string& line, const std::string& key)
{
    const size_t k = line.find(key);
    if (k == std::string::npos)
        return "<missing>";
    const size_t from = k + key.size();
    return line.substr(from, line.find_first_of(" )", from) - from);
}

// The first probe line of a run armed, changed by between(), then sampled once.
template <class F> std::string first_probe_line(F between)
{
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    post_load_probe_arm_after_load();
    between();
    post_load_probe_on_vblank(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    post_load_probe_reset_for_tests();
    unsetenv("PSX_POST_LOAD_PROBE");
    const size_t at = err.find("post_load_probe #1:");
    return at == std::string::npos ? err : err.substr(at, err.find('\n', at) - at);
}

// A probe line carries each counter's change since the previous probe vblank.
TEST_F(HostFrame, PostLoadProbeLinesCarryTheChangeSinceTheLastVblank)
{
    gpu_init();
    // Between arming and the first probe vblank: 7 guest stores, 2 vblank
    // raises, 3 idle skips, and one GP0 command so the vblank is not stalled.
    const std::string line = first_probe_line([] {
        g_guest_store_count += 7;
        g_vblank_raise_count += 2;
        g_idle_skip_count += 3;
        gpu_write_gp0(0);
    });
    const auto field = [&](const char* key) { return probe_field(line, key); };
    EXPECT_EQ(field(" gp0="), "1");
    EXPECT_EQ(field(" stores="), "7");
    EXPECT_EQ(field(" vb(r="), "2");
    EXPECT_EQ(field("idle_skip(n="), "3");
}

// The renderer's VRAM marks and the overlay loader's call unit and IRQ-check
// wrapper reach the line; marks made before the arming are not counted.
TEST_F(HostFrame, PostLoadProbeReadsTheRendererAndOverlayCounters)
{
    gpu_init();
    for (int i = 0; i < 9; i++)
        gl_coh_record(GL_COH_FILL, 0, 0, 15, 15);
    const std::string line = first_probe_line([] {
        for (int i = 0; i < 4; i++)
            gl_coh_record(GL_COH_UPLOAD, 0, 0, 15, 15);
        gl_coh_record(GL_COH_READBACK, 0, 0, 15, 15); // no mark
        g_call_unit_depth = 1;
        CPUState cpu{};
        overlay_ci_wrapper(&cpu); // inside a call unit: both checks are skipped
        overlay_ci_wrapper(&cpu);
        gpu_write_gp0(0);
    });
    g_call_unit_depth = 0;
    EXPECT_EQ(probe_field(line, " dirty_marks="), "4") << line;
    EXPECT_EQ(probe_field(line, " unit="), "1");
    EXPECT_EQ(probe_field(line, "ci(unit="), "2");
    EXPECT_EQ(probe_field(line, " enter="), "0");
}

// The line's turbo and reached: a presented vblank is 0/1; once the load
// turbo is on (from the 4th vblank of a load) a vblank it skips is 1/0.
TEST_F(HostFrame, PostLoadProbeLinesCarryTurboAndReached)
{
    begin_turbo_load();
    gpu_init();
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    for (int v = 1; v <= 5; v++) {
        gpu_write_gp0(0);
        sdl_vblank_present();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    post_load_probe_reset_for_tests();
    s_loading = 0;
    g_turbo_loads_enabled = 0;
    const char* want[] = {"0/1", "0/1", "0/1", "1/0", "1/0"};
    for (int v = 1; v <= 5; v++) {
        const std::string key = "post_load_probe #" + std::to_string(v) + ":";
        const size_t at = err.find(key);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_EQ(probe_field(line, " turbo=") + "/" + probe_field(line, " reached="), want[v - 1]) << line;
    }
}

// A stall's histogram keeps at most 8 distinct PCs: the ninth is dropped.
TEST_F(HostFrame, PostLoadProbeStallHistogramHoldsEightPcs)
{
    gpu_init();
    CPUState* cpu = debug_cpu_ptr;
    debug_cpu_ptr = nullptr;
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    post_load_probe_arm_after_load();
    for (u32 k = 0; k < 9; k++) {
        g_debug_current_func_addr = 0x80010000u + 4 * k;
        post_load_probe_on_vblank(0, 0); // no GP0 command: stalled
    }
    g_debug_current_func_addr = 0;
    gpu_write_gp0(0);
    post_load_probe_on_vblank(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    post_load_probe_reset_for_tests();
    unsetenv("PSX_POST_LOAD_PROBE");
    debug_cpu_ptr = cpu;
    const size_t at = err.find("post_load_probe stall_pcs (end):");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    size_t entries = 0;
    for (size_t p = line.find(" 0x"); p != std::string::npos; p = line.find(" 0x", p + 1))
        entries++;
    EXPECT_EQ(entries, 8u) << line;
    EXPECT_EQ(line.find("0x80010020"), std::string::npos) << "the ninth PC: " << line;
}

// A vblank inside an interrupt handler knows both the PC the check was made
// for (interpreted code at 0x80012000) and the compiled caller's resume PC
// (0x80010000): the stall histogram takes the checked PC.
TEST_F(HostFrame, PostLoadProbeStallPcsTakeTheCheckedPcOverTheResumePc)
{
    gpu_init();
    CPUState* saved = debug_cpu_ptr;
    debug_cpu_ptr = nullptr;
    fakegen_reset();
    interrupts_init();
    ASSERT_EQ(psx_bios_activate(&OpenBIOS_psx_bios_backend), 1);
    psx_write_word(0x80000080u, 0x3C1ABFC1u); // LUI k0,0xBFC1 / ADDIU k0,k0,0x0200
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        post_load_probe_on_vblank(0, 0); // no GP0 command: stalled
        psx_write_word(0x1F801070u, 0);  // acknowledge, RFE, back to EPC
        c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[14];
    });
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset_for_tests();
    testing::internal::CaptureStderr();
    post_load_probe_arm_after_load();
    CPUState cpu{};
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.pending_load_reg = PSX_NO_REG;
    cpu.cop0[12] = 0x401u;
    i_mask = 1;
    i_stat = 1;
    g_dirty_safe_resume_pc = 0x80012000u;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    g_dirty_safe_resume_pc = 0;
    gpu_write_gp0(0);
    post_load_probe_on_vblank(0, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    post_load_probe_reset_for_tests();
    i_stat = i_mask = 0;
    fakegen_reset();
    debug_cpu_ptr = saved;
    const size_t at = err.find("post_load_probe stall_pcs (end):");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(" 0x80012000\u00d71"), std::string::npos) << line;
    EXPECT_EQ(line.find("0x80010000"), std::string::npos) << line;
}

// The two gp-relative words are read only from RAM: a gp that points them
// at I/O registers reads nothing (a device read can have side effects).
std::vector<u32> s_probe_reads;
u32 probe_read_word(u32 address)
{
    s_probe_reads.push_back(address);
    return 7;
}

TEST_F(HostFrame, PostLoadProbeReadsItsGpWordsOnlyFromRam)
{
    gpu_init();
    CPUState* saved = debug_cpu_ptr;
    CPUState cpu{};
    cpu.read_word = probe_read_word;
    const struct {
        u32 gp;
        const char *w9f8, *wa48;
    } cases[] = {{0x80010000u, "7", "7"}, {0x1F801000u - 0x9F8u, "0", "0"}, {0x00100000u, "7", "7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gp);
        cpu.gpr[28] = c.gp;
        debug_cpu_ptr = &cpu;
        s_probe_reads.clear();
        const std::string line = first_probe_line([] { gpu_write_gp0(0); });
        debug_cpu_ptr = saved;
        EXPECT_EQ(probe_field(line, " gp9f8="), c.w9f8) << line;
        EXPECT_EQ(probe_field(line, " gpA48="), c.wa48);
        for (u32 a : s_probe_reads)
            EXPECT_NE(a & 0x1FFFF000u, 0x1F801000u) << std::hex << a;
    }
}

TEST_F(HostFrame, PostLoadProbeWritesItsLinesAfterALoad)
{
    g_headless = 1;
    gpu_init();
    EXPECT_TRUE(probe_run(0, -1).lines.empty() && probe_run(0, -1).other.empty()) << "disabled: nothing";

    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset_for_tests();
    ProbeRun calm = probe_run(0, -1);
    std::vector<int> want = every(1, 1, 32);
    for (int v : every(45, 15, 300))
        want.push_back(v);
    EXPECT_EQ(calm.lines, want);
    ASSERT_EQ(calm.other.size(), 2u);
    EXPECT_EQ(calm.other[0], "savestate: post_load_probe armed");
    EXPECT_EQ(calm.other[1].rfind("post_load_probe DONE: n=300 ", 0), 0u) << calm.other[1];

    // Vblanks 40-44 get no command: each is written, then the stall's end at 45.
    ProbeRun stall = probe_run(40, 44);
    std::vector<int> with_stall = every(1, 1, 32);
    for (int v : {40, 41, 42, 43, 44})
        with_stall.push_back(v);
    for (int v : every(45, 15, 300))
        with_stall.push_back(v);
    EXPECT_EQ(stall.lines, with_stall);
    ASSERT_GE(stall.other.size(), 3u);
    EXPECT_EQ(stall.other[1], "post_load_probe STALL_END at #45 after 5 vblanks");

    // A run that ends inside a stall reports it before DONE.
    ProbeRun tail = probe_run(299, 300);
    EXPECT_EQ(tail.lines.back(), 300);
    EXPECT_EQ(tail.other.back().rfind("post_load_probe DONE", 0), 0u);
}

// A pushed key-down (or up); the held-key state is the test's (a pushed event holds no key).
void push_key(SDL_Keycode k, int mod, bool up = false)
{
    SDL_Event ev{};
    ev.type = up ? SDL_KEYUP : SDL_KEYDOWN;
    ev.key.state = up ? SDL_RELEASED : SDL_PRESSED;
    ev.key.windowID = SDL_GetWindowID(sdl_window);
    ev.key.keysym.sym = k;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    ev.key.keysym.mod = (Uint16)mod;
    ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
}

// Opens the window on an Xvfb server of the case's own and waits for input
// focus, which arrives through the X server's events drained by the frame.
// Skips the case when Xvfb does not start.
// A 640-wide window without vsync for the renderer (0 software, 1 OpenGL),
// on the running Xvfb.
void bring_up_window(int renderer)
{
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    gpu_init();
    g_headless = 0;
    g_video_renderer = renderer;
    g_video_vsync = 0;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    ASSERT_TRUE(window_bring_up("host frame", nullptr));
    pin_gl_driver();
}

void open_focused_window(Xvfb& x)
{
    if (!x.start())
        GTEST_SKIP() << "Xvfb did not start";
    bring_up_window(0);
    if (testing::Test::HasFatalFailure())
        return;
    SDL_RaiseWindow(sdl_window);
    SDL_WarpMouseInWindow(sdl_window, 10, 10);
    for (int i = 0; i < 50 && !(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS); i++) {
        SDL_WaitEventTimeout(nullptr, 100);
        sdl_vblank_present();
    }
    ASSERT_TRUE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) << "the window never got input focus";
}

void close_window()
{
    SDL_SetModState(KMOD_NONE);
    window_tear_down();
    SDL_Quit();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
}

bool fullscreen() { return (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0; }

// A real window under Xvfb: pushed F7, Ctrl+C and a held Tab.
TEST_F(HostFrame, WindowHotkeysUnderXvfb)
{
    Xvfb x;
    open_focused_window(x);
    if (IsSkipped() || HasFatalFailure())
        return;
    // F7 opens the menu, whose loop takes the events behind it: the key's
    // release, and the next press, which closes it again in this vblank.
    push_key(SDLK_F7, 0);
    push_key(SDLK_F7, 0, true);
    push_key(SDLK_F7, 0);
    EXPECT_EQ(run(1), every(1, 1, 1));
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");

    testing::internal::CaptureStdout();
    push_key(SDLK_c, KMOD_LCTRL);
    run(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[DEBUG] Forzando reinserción de CD...\n");
    EXPECT_STREQ(host_osd_last_text(), "CD reinsert");

    // Tab is read from the held-key state (a pushed event does not hold a key).
    s_keys[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(run(8), every(2, 2, 8));
    EXPECT_STREQ(host_osd_last_text(), "Fast forward: 4x");
    s_keys[SDL_SCANCODE_TAB] = 0;
    EXPECT_EQ(run(2), every(1, 1, 2));
    close_window();
}

// Frame blending on an OpenGL window paces the presents it shows; a vblank
// whose present it never sees (the display off, a picture staged on the CPU)
// is paced by the host frame. Both clocks are the fake one, which moves only
// when a wait sleeps: ten vblanks must take ten frame periods either way.
TEST_F(HostFrame, FrameBlendingLeavesNoVblankUnpaced)
{
    Xvfb x;
    if (!x.start())
        GTEST_SKIP() << "Xvfb did not start";
    g_frame_interpolation = 1;
    const int fbo_present = g_gl_fbo_present, engaged = g_ws_engaged, projection = g_ws_projection_mode;
    bring_up_window(1);
    if (HasFatalFailure())
        return;
    if (!g_gl_active) {
        close_window();
        GTEST_SKIP() << "no OpenGL context";
    }
    gl_interp_set_clock(&k_fake_clock);
    g_ws_engaged = 1; // a started game's 4:3 frames are the ones blended
    g_ws_projection_mode = -1;
    const auto display = [](bool on) {
        gpu_write_gp1(0x08000001u); // 320 wide, NTSC, 15-bit
        gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
        gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(on ? 0x03000000u : 0x03000001u);
    };
    const u64 period = static_cast<u64>(g_frame_period_ms * 10000.0); // fake ticks
    ASSERT_GT(period, 0u);
    // In turn, and back to blending between the others: no vblank waits
    // twice, not even the first of a run; after it each takes one period.
    const struct {
        const char* what;
        bool on, fbo;
    } cases[] = {{"blended", true, true},         {"the display off", false, true}, {"blended again", true, true},
                 {"staged on the CPU", true, false}, {"blended at last", true, true}};
    for (const auto& c : cases) {
        g_gl_fbo_present = c.fbo;
        display(c.on);
        for (int i = 0; i < 6; i++) {
            const u64 t0 = s_now;
            run(1);
            const u64 took = s_now - t0;
            EXPECT_LE(took, period + period / 2) << c.what << ", vblank " << i;
            if (i > 0) {
                EXPECT_GE(took, period / 2) << c.what << ", vblank " << i;
            }
        }
    }
    gl_interp_set_clock(nullptr);
    g_gl_fbo_present = fbo_present;
    g_ws_engaged = engaged;
    g_ws_projection_mode = projection;
    g_frame_interpolation = 0;
    close_window();
}

// Alt+Return toggles fullscreen; the Return it holds is the keyboard's Start
// and must not reach the pad until it is let go.
TEST_F(HostFrame, FullscreenKeyUnderXvfbDoesNotPressStart)
{
    Xvfb x;
    open_focused_window(x);
    if (IsSkipped() || HasFatalFailure())
        return;
    g_players[0].device = 1;
    const auto pad_word = [] { return (u16)sio_get_pad_buttons_slot(0); };
    run(1);
    ASSERT_EQ(pad_word(), 0xFFFF);
    s_keys[SDL_SCANCODE_RETURN] = 1;
    push_key(SDLK_RETURN, KMOD_LALT);
    run(1);
    EXPECT_TRUE(fullscreen());
    EXPECT_EQ(pad_word(), 0xFFFF);
    run(3); // held: still not Start
    EXPECT_EQ(pad_word(), 0xFFFF);
    s_keys[SDL_SCANCODE_RETURN] = 0;
    run(1);
    s_keys[SDL_SCANCODE_RETURN] = 1; // a plain Return is Start again
    run(1);
    EXPECT_EQ(pad_word(), 0xFFF7);
    s_keys[SDL_SCANCODE_RETURN] = 0;
    run(1);

    // Held with Alt before its event is handled (a sample after the pacing
    // wait): Return stays off the pad, also once Alt is let go first.
    s_keys[SDL_SCANCODE_RETURN] = 1;
    SDL_SetModState(KMOD_LALT);
    EXPECT_EQ(psx_keybinds_pad_word(pad_input_keyboard_state(), 1), 0xFFFFFFFFu);
    SDL_SetModState(KMOD_NONE);
    run(2);
    EXPECT_EQ(pad_word(), 0xFFFF);
    push_key(SDLK_RETURN, KMOD_LALT);
    run(1);
    EXPECT_FALSE(fullscreen());
    EXPECT_EQ(pad_word(), 0xFFFF);
    EXPECT_STREQ(host_osd_last_text(), "Windowed");
    close_window();
}

} // namespace
