// The GPU's debug record of what the guest sent: the GP0 command ring, the
// upload and read histories, the shaded-quad capture and the texture
// correction counters. Nothing in the emulation reads them.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Gp0RingEntry {
    u32 frame, seq, src, pc, func, ra;
    u8 op;
    u8 n;
    u16 ot;
    u32 w[12];
    u32 bld[6];
    u32 csp;
} Gp0RingEntry;

typedef struct GpuShadedQuadCapture {
    s32 x[4];
    s32 y[4];
    u32 col[4];
} GpuShadedQuadCapture;

u64 gpu_gp0_ring_total(void);
u32 gpu_gp0_ring_capacity(void);
u32 gpu_gp0_ring_max_words(void);
// Entries of one frame, oldest first, at most max; returns the number copied.
int gpu_gp0_ring_dump_frame(u32 frame, Gp0RingEntry* out, int max);
// Frames of the oldest and newest entries (0 and 0 when empty); null outputs skipped.
void gpu_gp0_ring_frame_span(u32* oldest, u32* newest);
u32 gpu_get_opcode_count(u32 op);
void gpu_get_gp0_stats(u64* nop, u64* fill, u64* draw, u64* env, u64* copy);

int gpu_get_a0_count(void);
int gpu_get_a0_history(int i, u16* x, u16* y, u16* w, u16* h, u32* word0, u32* word1, u32* count);
int gpu_get_a0_extra(int i, u32* func, u32* sp, u32* ra, u32* s1, u32 stack[10]);
int gpu_get_a0_src(int i, u32* s2, u32* a0, u32* a1, u32* frame);
int gpu_get_c0_count(void);
int gpu_get_c0_history(int i, u16* x, u16* y, u16* w, u16* h, u32* func, u32* sp, u32* s1, u32* word0, u32* word1,
                       u32* count);

void gpu_arm_shaded_quad_capture(void);
// Disarms; *ptr is the buffer; returns the number captured (kept until the next arm).
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** ptr);

// Null outputs skipped.
void gpu_texture_correction_stats(u64* attempts, u64* armed, u64* no_correction, u64* no_source, u64* no_depth);
// Triangles drawn with perspective correction switched on, since start-up.
u64 gpu_texture_correction_hits(void);

#ifdef __cplusplus
}
#endif

// ---- the GPU core's side (gpu/ only) ----

// One executed command (n = its length, 1 for a polyline start).
void gp0_ring_record(const u32* words, int n);
// Opens an upload or read history entry for the rectangle while there is room.
void gpu_a0_history_open(u16 x, u16 y, u16 w, u16 h);
void gpu_a0_history_word(u32 word);
void gpu_a0_history_close(void);
void gpu_c0_history_open(u16 x, u16 y, u16 w, u16 h);
void gpu_c0_history_word(u32 word);
void gpu_c0_history_close(void);
// Appends a shaded quad while the capture is armed and has room.
void gpu_sq_capture_note(const s32 x[4], const s32 y[4], const u32 col[4]);
// attempts, armed, no_correction, no_source, no_depth.
extern u64 s_texcorr[5];
extern u32 g_gp0_last_copy_sp;
