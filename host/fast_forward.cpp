// Fast forward keeps the guest seeing every vblank while the host waits a
// fraction of the period and presents only every 2nd (up to 4x) or 4th
// (above 4x, or unlimited) vblank. The telemetry beside it measures where
// host time goes; everything here costs one flag test while it is off.

#include "host/fast_forward.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/audio_trace.h"
#include "host/audio_out.h"
#include "host/boot_settings.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/window.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"

// Paces and thins out frames during fast forward, and measures the run through three reports: host
// time, FPS and stack use. fast_forward_step waits through runtime_perf_paced_wait, so its waiting
// time lands in the same pacer counter as any other paced wait. The counters in g_runtime_perf
// only ever grow between resets, and both the bench line and the cadence line are differences of
// two snapshots. runtime_perf_frame_begin must run first because it reads the settings, and
// runtime_perf_frame_end must close each frame because the next begin charges the gap to the
// guest.
int g_manual_turbo_latched;
u32 g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, g_stack_prof_seq;
// A ring holding one sample per 128 frames, so it spans 65536 frames. g_stack_prof_seq counts the
// samples ever written, and its value modulo 512 is the next slot.
StackProfSample g_stack_prof[512];

// Once read it is either -1 for unlimited or a value from 2 to 16.
static int s_ff_multiplier = -2; // -2: not read yet
// Set while fast forward is running, so the speed message appears once per press and not on each
// vblank.
static int s_turbo_was_down;
static int s_turbo_skip;

// The environment is read on the first call only. Later changes to it have no effect until the
// test reset.
int fast_forward_multiplier(void)
{
    if (s_ff_multiplier != -2)
        return s_ff_multiplier;
    // The default is stored before parsing, so each path that rejects the setting leaves 4 in
    // place and does not parse again.
    s_ff_multiplier = 4;
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (!v || !*v)
        return s_ff_multiplier;
    if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) {
        s_ff_multiplier = -1;
        return s_ff_multiplier;
    }
    const int m = std::atoi(v);
    // atoi gives 0 for text that is not a number, so "fast" fails the range test like "1" or "32"
    // does, and the speed stays 4.
    if (m >= 2 && m <= 16)
        s_ff_multiplier = m;
    return s_ff_multiplier;
}

void fast_forward_toggle_flip(void)
{
    // Only the latch changes here. The press and skip state is cleared by fast_forward_idle.
    if (g_manual_turbo_latched) {
        g_manual_turbo_latched = 0;
        host_osd_push("Fast forward: off", 900);
        return;
    }
    g_manual_turbo_latched = 1;
    const int m = fast_forward_multiplier();
    char text[64];
    if (m < 0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", m);
    host_osd_push(text, 900);
}

// Called for a vblank while fast forward is active. Returns true when that vblank should be
// presented.
bool fast_forward_step(FramePacer* pacer)
{
    const int m = fast_forward_multiplier();
    // A latched run is not announced here because fast_forward_toggle_flip has already shown its
    // own message.
    const bool first = !s_turbo_was_down && !g_manual_turbo_latched;
    int divider;
    if (m < 0) {
        divider = 4;
        if (first)
            host_osd_push("Fast forward: max", 900);
    } else {
        divider = m > 4 ? 4 : 2;
        if (first) {
            char text[48];
            std::snprintf(text, sizeof text, "Fast forward: %dx", m);
            host_osd_push(text, 900);
        }
    }
    s_turbo_was_down = 1;
    // Unlimited speed skips the wait altogether. Otherwise the period is divided by the
    // multiplier, so a 16 ms period at 4x waits on a 4 ms one. The second test keeps an unset
    // period from reaching the pacer.
    if (m >= 2 && g_frame_period_ms > 0.0) {
        runtime_perf_paced_wait(pacer, g_frame_period_ms / m);
        latency_ring_mark(1);
    }
    // With a divider of 4 and the counter starting at 0, the values run 1, 2, 3, 0, so three
    // vblanks are skipped and the fourth is shown.
    s_turbo_skip = (s_turbo_skip + 1) % divider;
    return s_turbo_skip == 0;
}

// For frames without fast forward: the next press is announced again and its skip cycle starts
// from the beginning.
void fast_forward_idle(void)
{
    s_turbo_skip = 0;
    s_turbo_was_down = 0;
}

// ---- runtime telemetry ----

struct RuntimePerfSnapshot {
    // Running totals at one moment. A single snapshot says little; subtract an earlier one to get
    // the amount for a period.
    u64 counter, frame, guest, pacer, autocapture, provider_poll, dirty_insns, dirty_dispatches;
};

static struct {
    u8 initialised, enabled;
    u32 interval_ms;
    // last_end is 0 until a first frame has ended, which marks that there is no gap to charge yet.
    u64 freq, last_end;
    u64 guest_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    u8 bench_enabled, bench_started, bench_done;
    u64 bench_start, bench_end;
    RuntimePerfSnapshot bench_begin;
} g_runtime_perf;

static bool s_perf_prev_valid;
static RuntimePerfSnapshot s_perf_prev;
// Audio totals at the last report. They come from the audio code and so are kept beside the
// snapshot, and must be updated together with it.
static u64 s_perf_prev_spu, s_perf_prev_underruns, s_perf_prev_overflows;

u64 runtime_perf_now(void) { return psx_host_counter(); }
// These accessors hand out the address of a counter so that code timing its own section can pass
// it to runtime_perf_section_end. The storage is static, so the pointers stay valid.
u64* runtime_perf_pacer_ticks(void) { return &g_runtime_perf.pacer_ticks; }
u64* runtime_perf_provider_poll_ticks(void) { return &g_runtime_perf.provider_poll_ticks; }
u64* runtime_perf_autocapture_ticks(void) { return &g_runtime_perf.autocapture_ticks; }
bool runtime_perf_enabled(void) { return g_runtime_perf.enabled != 0; }

void runtime_perf_section_end(u64 start, u64* counter)
{
    const u64 now = runtime_perf_now();
    // A null counter discards the measurement. A clock that reads earlier than the start is
    // ignored too, since the unsigned difference would wrap to a huge number.
    if (counter && now >= start)
        *counter += now - start;
}

void runtime_perf_paced_wait(FramePacer* pacer, double period_ms)
{
    const u64 t0 = runtime_perf_enabled() ? runtime_perf_now() : 0;
    // The wait happens whether or not diagnostics are on; only the timing around it is
    // conditional.
    frame_pacer_wait(pacer, period_ms);
    if (runtime_perf_enabled())
        runtime_perf_section_end(t0, runtime_perf_pacer_ticks());
}

// Takes the time from the caller, so that the snapshot carries the same instant the caller used
// for its own test.
static RuntimePerfSnapshot runtime_perf_snapshot(u64 counter)
{
    RuntimePerfSnapshot s{};
    s.counter = counter;
    s.frame = s_frame_count;
    s.guest = g_runtime_perf.guest_ticks;
    s.pacer = g_runtime_perf.pacer_ticks;
    s.autocapture = g_runtime_perf.autocapture_ticks;
    s.provider_poll = g_runtime_perf.provider_poll_ticks;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    return s;
}

// A decimal number; one beyond 64 bits is refused, or read as the largest
// when saturate is set (a bound that is clamped anyway).
static bool parse_u64(const char* s, const char** end, u64* out, bool saturate = false)
{
    // strtoull would skip blanks and accept a sign, turning "-1" into the largest value, so the
    // first character must be a digit.
    if (!s || *s < '0' || *s > '9')
        return false;
    // strtoull sets errno only on failure, so an old ERANGE left by other code has to be cleared
    // first.
    errno = 0;
    char* e = nullptr;
    const unsigned long long v = std::strtoull(s, &e, 10);
    if (errno == ERANGE && !saturate)
        return false;
    *out = v;
    *end = e;
    return true;
}

static void runtime_perf_init(void)
{
    // Set before the switch is tested, so that a run with diagnostics off does not search the
    // environment again on each frame.
    g_runtime_perf.initialised = 1;
    g_runtime_perf.interval_ms = 5000;
    if (!env_set_not_0("PSX_RUNTIME_PERF_DIAG"))
        return;
    g_runtime_perf.enabled = 1;
    // Ticks per second: host counter values are treated as nanoseconds.
    g_runtime_perf.freq = 1000000000ull;
    if (const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        const char* end = nullptr;
        u64 ms = 0;
        // The whole text must be a number, so "5s" is refused and the 5000 ms default stays. Valid
        // values are clamped: 100 becomes 250, and one too large for 64 bits becomes 600000.
        if (parse_u64(v, &end, &ms, true) && *end == 0)
            g_runtime_perf.interval_ms = (u32)(ms < 250 ? 250 : ms > 600000 ? 600000 : ms);
        else
            std::fprintf(stderr, "quorvalin: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    }
    if (const char* v = std::getenv("PSX_BENCH_WINDOW")) {
        const char* end = nullptr;
        u64 a = 0, b = 0;
        // The order of the tests matters: the first parse sets end to the character after the
        // number, which must be the colon before the second parse starts behind it. "600:1200" is
        // accepted, while "0:10", "5:5" and "600:1200x" are not.
        if (parse_u64(v, &end, &a) && *end == ':' && parse_u64(end + 1, &end, &b) && *end == 0 && a >= 1 && b > a) {
            g_runtime_perf.bench_enabled = 1;
            g_runtime_perf.bench_start = a;
            g_runtime_perf.bench_end = b;
        } else {
            std::fprintf(stderr,
                         "quorvalin: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         v);
        }
    }
    std::printf("quorvalin: runtime perf diagnostics enabled: interval=%u ms", g_runtime_perf.interval_ms);
    if (g_runtime_perf.bench_enabled)
        std::printf(", bench=%llu:%llu", (unsigned long long)g_runtime_perf.bench_start,
                    (unsigned long long)g_runtime_perf.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// freq stays 0 until runtime_perf_init switches diagnostics on, so call this only when they are
// enabled.
static double ticks_ms(u64 ticks) { return (double)ticks * 1000.0 / (double)g_runtime_perf.freq; }

void runtime_perf_frame_begin(void)
{
    if (!g_runtime_perf.initialised)
        runtime_perf_init();
    if (!g_runtime_perf.enabled)
        return;
    const u64 now = runtime_perf_now();
    // Guest work is the time from the end of the previous frame's host work to the start of this
    // one. It is added before the bench test below so that a snapshot includes the latest gap.
    if (g_runtime_perf.last_end != 0 && now >= g_runtime_perf.last_end)
        g_runtime_perf.guest_ticks += now - g_runtime_perf.last_end;
    if (!g_runtime_perf.bench_enabled || g_runtime_perf.bench_done)
        return;
    // Both ends are matched by equality, so this function has to run at exactly those values of
    // s_frame_count. Snapshots are taken as a frame begins, so 600:1200 covers 600 frames and
    // leaves out frame 1200 itself.
    if (!g_runtime_perf.bench_started && s_frame_count == g_runtime_perf.bench_start) {
        g_runtime_perf.bench_begin = runtime_perf_snapshot(now);
        g_runtime_perf.bench_started = 1;
    } else if (g_runtime_perf.bench_started && s_frame_count == g_runtime_perf.bench_end) {
        const RuntimePerfSnapshot e = runtime_perf_snapshot(now), &b = g_runtime_perf.bench_begin;
        std::printf("[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                    "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                    "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                    "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                    "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                    (unsigned long long)b.frame, (unsigned long long)e.frame, (unsigned long long)(e.frame - b.frame),
                    ticks_ms(e.counter - b.counter), ticks_ms(e.guest - b.guest), ticks_ms(e.pacer - b.pacer),
                    ticks_ms(e.autocapture - b.autocapture), ticks_ms(e.provider_poll - b.provider_poll),
                    (unsigned long long)(e.dirty_insns - b.dirty_insns),
                    (unsigned long long)(e.dirty_dispatches - b.dirty_dispatches), 0ull, 0ull, 0u, 0u, 0u, 0ull, 0u,
                    0u, 0, 0ull);
        std::fflush(stdout);
        // Limits the bench report to one per run.
        g_runtime_perf.bench_done = 1;
    }
}

void runtime_perf_frame_end(void)
{
    if (g_runtime_perf.enabled)
        g_runtime_perf.last_end = runtime_perf_now();
}

// The overlay loader and the OpenGL renderer are not in this build: their
// fields of the cadence line read 0.
void runtime_perf_diag_tick(void)
{
    if (!g_runtime_perf.enabled)
        return;
    const u64 now = runtime_perf_now();
    AudioTraceStats at{};
    audio_trace_get_stats(&at);
    double fill = 0, target = 0, corr = 0;
    u64 under = 0, over = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate);
    // The first call only records a baseline. There is no earlier snapshot to form a rate from.
    if (!s_perf_prev_valid) {
        s_perf_prev = runtime_perf_snapshot(now);
        s_perf_prev_spu = at.frames[0];
        s_perf_prev_underruns = under;
        s_perf_prev_overflows = over;
        s_perf_prev_valid = true;
        return;
    }
    // Converts the interval to ticks: 5000 ms gives 5,000,000,000. Until that much time has
    // passed, the previous snapshot is left alone so the differences keep growing.
    if (now - s_perf_prev.counter < (u64)g_runtime_perf.interval_ms * g_runtime_perf.freq / 1000)
        return;
    // p refers to s_perf_prev itself and is not a copy, so s_perf_prev must not be overwritten
    // until the line has been printed.
    const RuntimePerfSnapshot cur = runtime_perf_snapshot(now), &p = s_perf_prev;
    const double secs = (double)(cur.counter - p.counter) / (double)g_runtime_perf.freq;
    // Milliseconds of work per second of real time. 2,500,000,000 ticks over 5 seconds are 2500
    // ms, shown as 500 ms/s, or half of the host's time.
    const auto per_s = [&](u64 ticks) { return ticks_ms(ticks) / secs; };
    std::printf("quorvalin: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
                "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
                "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
                "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu "
                "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; "
                "capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
                (double)(cur.frame - p.frame) / secs, (double)(at.frames[0] - s_perf_prev_spu) / secs, fill,
                (unsigned long long)(under - s_perf_prev_underruns), (unsigned long long)(over - s_perf_prev_overflows),
                corr, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, per_s(cur.guest - p.guest), per_s(cur.pacer - p.pacer),
                per_s(cur.autocapture - p.autocapture), per_s(cur.provider_poll - p.provider_poll),
                (double)(cur.dirty_insns - p.dirty_insns) / secs,
                (double)(cur.dirty_dispatches - p.dirty_dispatches) / secs, 0ull, 0ull, 0u, 0ull, 0ull, 0ull, 0u, 0u,
                0u, 0.0, 0.0, 0.0, 0u, 0, 0ull);
    std::fflush(stdout);
    // The baselines move forward together, so the next line covers only the time since this one.
    s_perf_prev = cur;
    s_perf_prev_spu = at.frames[0];
    s_perf_prev_underruns = under;
    s_perf_prev_overflows = over;
}

// ---- FPS readout ----

static int s_fps_telemetry_enabled = -1;
// Game frames are vblanks, not the debug server's frame counter.
static u64 s_fps_last_time, s_fps_last_frame;
// The window title without the readout. It is the prefix for each update and is put back when the
// readout is turned off.
static std::string s_fps_base_title;

// A time of 0 means there is no sample, so the next frame starts a new measurement.
void fps_readout_clear_sample(void) { s_fps_last_time = s_fps_last_frame = 0; }

void fps_readout_frame(void)
{
    if (s_fps_telemetry_enabled < 0)
        s_fps_telemetry_enabled = env_set_not_0("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (!s_fps_telemetry_enabled)
        return;
    const u64 now = psx_host_counter(), freq = 1000000000ull;
    if (s_fps_last_time == 0) {
        // A clock value of 0 is stored as 1, because 0 would be taken for a missing sample.
        s_fps_last_time = now ? now : 1;
        s_fps_last_frame = g_vblank_raise_count;
        if (sdl_window && s_fps_base_title.empty())
            s_fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    // Updates at most once a second, and the real elapsed time is used below, so a late frame does
    // not distort the rate.
    if (now < s_fps_last_time || now - s_fps_last_time < freq)
        return;
    const double secs = (double)(now - s_fps_last_time) / (double)freq;
    // Speed is relative to 59.94 vblanks per second: 119.88 shows as 2.00x.
    const double game = (double)(g_vblank_raise_count - s_fps_last_frame) / secs, speed = game / 59.94;
    double display = 0.0;
    // The display rate is shown only while interpolation runs on the OpenGL renderer. Without a
    // set target of at least 1 it falls back to the host's refresh rate; a value of 0 leaves that
    // part out.
    if (g_frame_interpolation && g_gl_active)
        display = g_frame_interpolation_fps >= 1 ? g_frame_interpolation_fps : g_host_refresh_hz;
    if (!g_headless) {
        char title[256], status[96];
        if (display > 0.0) {
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(),
                          game, speed, display);
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
        } else {
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), game, speed);
            std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
        }
        if (sdl_window)
            SDL_SetWindowTitle(sdl_window, title);
        host_osd_set_status(status);
    }
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                 (unsigned long long)s_frame_count);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = g_vblank_raise_count;
}

void fps_readout_toggle(void)
{
    // An unread setting of -1 also turns into 1, and from then on the environment is not
    // consulted.
    s_fps_telemetry_enabled = s_fps_telemetry_enabled > 0 ? 0 : 1;
    fps_readout_clear_sample();
    if (!s_fps_telemetry_enabled) {
        // The title must be restored before the stored copy is cleared below. Clearing it lets the
        // next start pick up whatever title the window has by then.
        if (sdl_window && !s_fps_base_title.empty())
            SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status("");
    }
    s_fps_base_title.clear();
    host_osd_push(s_fps_telemetry_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

// ---- stack profile ----

void stack_profile_note(u32 frame, u32 stack_kb)
{
    g_stack_used_now_kb = stack_kb;
    g_stack_frame_now = frame;
    if (stack_kb > g_stack_used_max_kb)
        g_stack_used_max_kb = stack_kb;
    // True for frames 0, 128, 256 and so on. The current and peak values above are updated on each
    // call.
    if ((frame & 0x7F) == 0) {
        g_stack_prof[g_stack_prof_seq % 512] = StackProfSample{frame, stack_kb};
        g_stack_prof_seq++;
    }
}

// Writes the profile as JSON and returns its length. A result of size or more means the text was
// cut, because snprintf reports the length it needed and not what it wrote.
int stack_profile_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const u32 count = g_stack_prof_seq < 512 ? g_stack_prof_seq : 512;
    int total = 0;
    // total can pass size after a cut, so the remaining room is held at 0 to keep a negative
    // number from becoming a huge size_t.
    const auto room = [&]() { return total < size ? size - total : 0; };
    const auto put = [&](int n) { total += n > 0 ? n : 0; };
    put(std::snprintf(buf, (size_t)size, "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                      g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, 128u, count));
    for (u32 i = 0; i < count; i++) {
        // An entry takes at most 33 characters, so 48 bytes hold one whole entry and leave space
        // for the closing brackets. When room runs short, the list ends early but remains valid
        // JSON.
        if (room() < 48)
            break;
        // Walks from oldest to newest. After 600 samples count is 512, so it starts at slot 88 and
        // wraps round to end at slot 87.
        const StackProfSample& s = g_stack_prof[(g_stack_prof_seq - count + i) % 512];
        put(std::snprintf(buf + total, (size_t)room(), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.kb));
    }
    if (room() > 0)
        put(std::snprintf(buf + total, (size_t)room(), "]}"));
    else
        total += 2;
    return total;
}

void fast_forward_reset_for_tests(void)
{
    g_manual_turbo_latched = 0;
    s_ff_multiplier = -2;
    s_turbo_was_down = s_turbo_skip = 0;
    // Also clears the initialised flag, so the next runtime_perf_frame_begin reads the environment
    // again.
    g_runtime_perf = {};
    s_perf_prev_valid = false;
    s_fps_telemetry_enabled = -1;
    fps_readout_clear_sample();
    s_fps_base_title.clear();
    // The ring's old samples can stay, because a sequence number of 0 makes the profile report
    // none of them.
    g_stack_frame_now = g_stack_used_now_kb = g_stack_used_max_kb = g_stack_prof_seq = 0;
}
