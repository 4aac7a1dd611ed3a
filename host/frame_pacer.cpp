// Deadlines are absolute (each the previous plus one period), so a late frame
// is made up by the next ones and the long-run rate is exact. The bulk of a
// wait sleeps on clock_nanosleep; the last millisecond spins on the counter.

#include "host/frame_pacer.h"

#include <cerrno>
#include <ctime>

u64 psx_host_counter(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

static u64 host_frequency(void) { return 1000000000ull; }

u64 psx_host_mono_ms(void) { return psx_host_counter() / 1000000ull; }

// Relative sleep that resumes after a signal instead of returning early.
static void sleep_ns(u64 ns)
{
    timespec ts{(time_t)(ns / 1000000000ull), (long)(ns % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

void psx_host_sleep_ms(u32 ms)
{
    if (ms == 0)
        return;
    if (ms > 1000000u)
        ms = 1000000u;
    sleep_ns((u64)ms * 1000000ull);
}

void psx_host_sleep_micros(u32 us)
{
    if (us == 0)
        return;
    sleep_ns((u64)us * 1000ull);
}

static const FramePacerClock k_host_clock = {psx_host_counter, host_frequency, psx_host_sleep_ms};
static const FramePacerClock* s_clock = &k_host_clock;

void frame_pacer_set_clock(const FramePacerClock* clock) { s_clock = clock ? clock : &k_host_clock; }

u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 freq, u64 cap_ticks)
{
    if (now >= deadline || freq == 0)
        return 0;
    u64 left = deadline - now;
    if (left > cap_ticks)
        left = cap_ticks;
    const u64 ms = left * 1000ull / freq;
    return ms > 1 ? (u32)(ms - 1) : 0;
}

// A period in counter ticks.
static u64 period_ticks(double period_ms, u64 freq)
{
    const double ticks = period_ms / 1000.0 * (double)freq;
    // Values of 2^63 and above convert as unsigned, not through the signed range.
    return ticks >= 9223372036854775808.0 ? (u64)(ticks - 9223372036854775808.0) + (1ull << 63)
           : ticks > 0.0                  ? (u64)ticks
                                          : 0;
}

void frame_pacer_restart(FramePacer* pacer, double period_ms)
{
    if (pacer)
        pacer->next = s_clock->counter() + period_ticks(period_ms, s_clock->frequency());
}

void frame_pacer_wait(FramePacer* pacer, double period_ms)
{
    if (!pacer)
        return;
    const u64 freq = s_clock->frequency();
    const u64 period = period_ticks(period_ms, freq);
    const u64 now = s_clock->counter();
    if (pacer->next == 0 || now >= pacer->next + 12 * period) {
        pacer->next = now + period;
        return;
    }
    if (now >= pacer->next) {
        pacer->next += period;
        return;
    }
    if (freq == 0) {
        while (s_clock->counter() < pacer->next) {
        }
    } else {
        for (;;) {
            const u64 t = s_clock->counter();
            if (t >= pacer->next) {
                if (s_clock->counter() >= pacer->next)
                    break;
                continue;
            }
            const u32 ms = frame_pacing_sleep_ms(t, pacer->next, freq, period);
            if (ms == 0) {
                while (s_clock->counter() < pacer->next) {
                }
                break;
            }
            s_clock->sleep_ms(ms);
        }
    }
    pacer->next += period;
}
