// The float shadow remix of the SPU output and its verifier.
#pragma once

#include "devices/audio_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// Drops the shadow mixer's state (called by spu_init).
void spu_shadow_reset(void);
// Whether the remix runs for the next render call.
int spu_shadow_enabled(void);
// May replace the first frames of a rendered buffer with the float mix.
void spu_shadow_process(StereoFrame* buffer, int count);

#ifdef __cplusplus
}
#endif
