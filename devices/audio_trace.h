// Audio taps and the audio event log.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Appends an event of the kind with its two values.
void audio_trace_event(u16 kind, u32 a, u32 b);

#ifdef __cplusplus
}
#endif
