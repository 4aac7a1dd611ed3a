// The float shadow remix of the SPU output and its verifier: voices re-mixed
// with cubic interpolation from the renderer's high-quality tap, substituted
// for the canonical mix only while their loudness envelopes agree.
#pragma once

#include "devices/audio_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ShadowInfo {
    u32 enabled;
    u32 active; // the remix is being substituted
    u64 degrades;
    float corr, ratio; // the last judged window
    float gain;
    char reason[160]; // the last degrade reason
} ShadowInfo;

typedef struct ShadowVerifier {
    float level_ema[4]; // canon left, canon right, remix left, remix right
    float canon_points[1024][2];
    float remix_points[1024][2];
    u32 fill;
    u32 decimation;
    u32 strikes;
    float gain;
    u8 calibrated;
    float ratio_hist[3];
    u32 ratio_count;
    u8 active;
    u32 required_windows;
    u32 good_windows;
    u64 degrades;
    char reason[160];
    float last_corr, last_ratio;
    u8 last_low_corr;
} ShadowVerifier;

// Drops the shadow mixer's state and decides the switch again (called by spu_init).
void spu_shadow_reset(void);
// Whether the remix runs: "PSX_AUDIO_SHADOW" over the configured switch, cached.
int spu_shadow_enabled(void);
// Remixes, judges and, while the verifier agrees, replaces the first frames of a rendered buffer.
void spu_shadow_process(StereoFrame* buffer, int count);
void spu_shadow_get_info(ShadowInfo* out); // null is ignored
// A remix sample (full scale 1.0) as the 16-bit output: saturated, truncated toward zero.
s16 shadow_sample_to_s16(float x);
void shadow_verifier_init(ShadowVerifier* v);
// Feeds one frame of both mixes (full scale 1.0); 0 no verdict, 1 good window, 2 bad window.
int shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr);

#ifdef __cplusplus
}
#endif
