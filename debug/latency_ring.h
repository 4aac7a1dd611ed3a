// Time stamps of every host frame's stages (input sampled, pacing done, swap
// begun and ended), kept for the last 4096 frames, and their statistics.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the next frame's entry and stamps its input; returns the stamp.
u64 latency_ring_frame_begin(void);
// Stage 1 paced, 2 swap begun, 3 swap ended; ignored before the first frame.
void latency_ring_mark(int stage);
// Low-latency input samples the pads after pacing: move the input stamp there.
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name); // at most 15 characters kept
void latency_ring_set_present_mode(int mode);    // swap interval: 0, 1 or -1
// The summary object; window < 1 means 240. Returns the length written.
int latency_ring_summary_json(char* buf, int size, int window);
// The per-frame array, oldest first; count < 1 means 120.
int latency_ring_dump_json(char* buf, int size, int count);

// Tests: a clock of their own (null restores CLOCK_MONOTONIC) and an empty ring.
void latency_ring_set_clock_for_tests(u64 (*now)(void));
void latency_ring_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
