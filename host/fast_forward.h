// Fast forward (the Turbo hotkey, the latch and the pad chord), the FPS
// readout in the window title, the runtime cadence telemetry with its
// benchmark window, and the host stack profile. All of it runs inside the
// host frame on the emulation thread.
#pragma once

#include "runtime/psx_runtime.h"

#include "host/frame_pacer.h"

extern int g_manual_turbo_latched;
extern u32 g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, g_stack_prof_seq;
struct StackProfSample {
    u32 frame, kb;
};
extern StackProfSample g_stack_prof[512];

// PSX_FAST_FORWARD_SPEED read once: -1 for "max", else 2..16 (default 4).
int fast_forward_multiplier(void);
// Flips the fast-forward latch with its notice.
void fast_forward_toggle_flip(void);
// The fast-forward step of a frame where fast forward is active: waits its
// fraction of the period on pacer; true when this vblank presents.
bool fast_forward_step(FramePacer* pacer);
// Fast forward is off this frame: the divider and the held flag reset.
void fast_forward_idle(void);

// Telemetry (PSX_RUNTIME_PERF_DIAG): read once on the first frame.
bool runtime_perf_enabled(void);
void runtime_perf_frame_begin(void);
void runtime_perf_frame_end(void);
void runtime_perf_diag_tick(void);
// Adds the counter ticks since start to *counter when the clock did not go back.
void runtime_perf_section_end(u64 start, u64* counter);
// Every pacer wait goes through here, so telemetry counts each one.
void runtime_perf_paced_wait(FramePacer* pacer, double period_ms);
u64* runtime_perf_pacer_ticks(void);
u64* runtime_perf_provider_poll_ticks(void);
u64* runtime_perf_autocapture_ticks(void);
u64 runtime_perf_now(void);

// The FPS readout: the per-frame step, and the DisplayPerf hotkey's toggle.
void fps_readout_frame(void);
void fps_readout_toggle(void);
// Forgets the stored sample (after a state load).
void fps_readout_clear_sample(void);

// The stack profile step of the host frame: stack_kb in use this frame.
void stack_profile_note(u32 frame, u32 stack_kb);
// The profile as JSON into buf; the total of the formatted lengths.
int stack_profile_json(char* buf, int size);

// Tests: every latch, cache and counter of this module back to its start.
void fast_forward_reset_for_tests(void);
