// SPU envelopes: the rate rule shared by the ADSR machine and the volume
// sweeps, one ADSR step per voice and one sweep step per volume, each run
// once per 44.1 kHz output sample by the frame renderer.
#pragma once

#include "devices/spu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SpuEnvRate {
    s32 step; // added to the level when the counter reaches bit 15
    u32 inc;  // added to the counter every sample
} SpuEnvRate;

// The rate rule for rate R (0..127); level is the exponential test input
// (increase) or multiplier (decrease).
SpuEnvRate spu_env_rate(u32 rate, int decrease, int exponential, s32 level);
// One ADSR step of a voice under ADSR word adsr (high register << 16 | low).
void spu_adsr_step(SpuVoice* voice, u32 adsr);
// One sweep step of a volume in sweep mode (volume register value with bit 15 set).
void sweep_env_step(SpuSweep* sweep, u16 reg);

#ifdef __cplusplus
}
#endif
