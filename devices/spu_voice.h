// SPU voice synthesis: ADPCM block fetch and decode with the loop flags,
// Gaussian interpolation at the pitch rate (or the noise generator), the
// ADSR-scaled voice output and its mix into the dry and reverb sums. The
// frame renderer runs, per output sample and voice: spu_voice_output, its
// tap, spu_voice_advance, spu_voice_mix; then spu_noise_step once.
#pragma once

#include "devices/spu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The console's 512-entry interpolation weights.
extern const s16 spu_gauss_table[512];

typedef struct SpuMixSums {
    s32 dry_l, dry_r; // 32-bit, not saturated
    s32 rev_l, rev_r; // reverb input
} SpuMixSums;

// The prediction of filter 0..15 from the two newest samples.
s32 spu_adpcm_predict(u32 filter, s16 s1, s16 s2);
// Decodes one 16-byte ADPCM block into 28 samples; s1/s2 carry the predictor.
void spu_adpcm_decode(const u8* block, s16* s1, s16* s2, s16* out);
// One source sample of voice v (fetching a block when due), scaled by its
// envelope level before this sample's step; 0 for an inactive voice.
s32 spu_voice_output(u32 v);
// The ADSR step and the pitch counter of an active voice v.
void spu_voice_advance(u32 v);
// Adds voice v's output (from spu_voice_output) into the sums.
void spu_voice_mix(u32 v, s32 out, SpuMixSums* sums);
// One step of the noise generator; its current value as a signed sample.
void spu_noise_step(void);
s16 spu_noise_value(void);

#ifdef __cplusplus
}
#endif
