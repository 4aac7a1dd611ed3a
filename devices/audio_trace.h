// The audio trace: PCM taps, the audio event ring and their counters.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears the taps, the event ring and the pump, underrun and mute counters.
void audio_trace_init(void);
// Appends an event of the kind with its two values.
void audio_trace_event(u16 kind, u32 a, u32 b);

#ifdef __cplusplus
}
#endif
