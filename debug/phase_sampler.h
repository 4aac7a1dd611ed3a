// A thread that looks once a millisecond at what the emulation thread is
// executing (interpreter, native overlay code, static code, GPU commands) and
// which guest function is hot, kept in per-second buckets and two hot tables.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The debug server starts it once it listens and stops it at shutdown.
int phase_sampler_start(void);
void phase_sampler_stop(void);

// One sample as the thread takes it, at a given second (tests call it directly).
void phase_sampler_sample(u64 second, int phase, int in_exception, u32 native_addr, u32 static_addr);
u64 phase_sampler_now_s(void); // CLOCK_MONOTONIC seconds

// The replies of phase_profile and phase_hot for the second now.
int phase_profile_json(char* buf, int size, u64 now, int window);
int phase_hot_json(char* buf, int size, int use_static, int top);

void phase_sampler_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
