// Frame pacing on absolute deadlines, and the host clock services beside it.
#pragma once

#include "runtime/psx_runtime.h"

// The deadline of the next frame in counter ticks; 0 = no schedule yet.
struct FramePacer {
    u64 next;
};

// The counter the pacer reads; tests put a fake one in its place (null = the host's).
struct FramePacerClock {
    u64 (*counter)(void);
    u64 (*frequency)(void);
    void (*sleep_ms)(u32 ms);
};
void frame_pacer_set_clock(const FramePacerClock* clock);

// Waits for the pacer's next deadline and advances it by one period.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// The next deadline one period from now: a frame paced by other means has just ended.
void frame_pacer_restart(FramePacer* pacer, double period_ms);
// The pacer's sleep length: one millisecond short of the deadline, capped at cap_ticks.
u32 frame_pacing_sleep_ms(u64 now, u64 deadline, u64 freq, u64 cap_ticks);

// Monotonic nanosecond counter (its frequency is 1e9) and milliseconds.
u64 psx_host_counter(void);
u64 psx_host_mono_ms(void);
// Sleeps about ms milliseconds (clamped to 1,000,000) or us microseconds.
void psx_host_sleep_ms(u32 ms);
void psx_host_sleep_micros(u32 us);
