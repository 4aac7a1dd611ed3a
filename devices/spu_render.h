// The SPU frame renderer's records: the per-frame high-quality tap that the
// float remix reads, and the renderer's counters.
#pragma once

#include "devices/spu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_CD_RING_FRAMES 352800u
#define SPU_RENDER_MAX 2048

typedef struct ShadowTapVoice {
    s16 samples[4]; // decoded[idx - 1 .. idx + 2], clamped to the block
    float phase;    // phase / 4096 before the pitch advance
    u16 env;        // before the envelope step
    s16 vol_l, vol_r; // mix volumes >> 1
    u8 active;
} ShadowTapVoice;

typedef struct ShadowTapFrame {
    ShadowTapVoice voice[24];
    s16 main_l, main_r; // main volumes >> 1
    u32 spu_on;         // SPUCNT bit 15
} ShadowTapFrame;

typedef struct SpuRenderStats {
    u64 render_frames;  // frames requested over all calls
    u64 nonzero_frames; // output frames with a nonzero sample
    s32 last_peak, peak;
    u32 capture_pos;
    u32 cd_read_pos, cd_write_pos, cd_frame_count;
    u64 cd_push_frames, cd_overflow_frames, cd_underflow_frames;
} SpuRenderStats;

// The tap records of the last call and how many were filled.
const ShadowTapFrame* spu_shadow_tap_buffer(void);
int spu_shadow_tap_count(void);
void spu_render_get_stats(SpuRenderStats* out); // null is ignored
// The CD ring frame index i frames after the read position (for tests and dumps).
StereoFrame spu_cd_ring_peek(u32 i);

#ifdef __cplusplus
}
#endif
