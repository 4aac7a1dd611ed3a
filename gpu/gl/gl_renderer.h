// The OpenGL renderer's host-facing calls: options that start-up sets before
// the context exists, the context on the host window, VRAM coherency calls of
// the host frame and the savestate loader, the CPU-frame present, diagnostics
// and the release at exit.
#pragma once

#include "runtime/psx_runtime.h"

struct SDL_Window;

#ifdef __cplusplus
extern "C" {
#endif

// ---- options ----

// Dual-raster authority: software draws everything at 1x and stays
// authoritative, GL draws the same for presentation and never reads back.
// Switching it on clears the GPU-dirty flag.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_scanlines(int on, float strength);
// Returns whether scanlines are on; the strength through the pointer unless null.
int gl_renderer_get_scanlines(float* strength);
// Native-wide fast mode (initially on): primitives inside the 4:3 centre are
// drawn once, and the centre is copied into the surface before it is read.
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
// Native-wide diagnostics: 0 normal, 1 no native-wide work, 2 second passes
// draw nothing, 3 they draw into the hi-res target; 4 and above give 0.
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
// num:den letterbox aspect; either below 1 gives 4:3.
void gl_renderer_set_display_aspect(int num, int den);
// Frame blending: the launcher's set-up once the context exists, and the
// host frame's suspension (movies, paused rewinding); a change of the
// suspension drops the blend history. While it owns the cadence the
// renderer paces presents itself.
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int mode);
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_interpolation_owns_cadence(void);
// Presents blending has shown and paced, counted.
u64 gl_renderer_interpolation_paced_presents(void);
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    u64* swaps);
// The last frame shown again (0: none held or no window).
int gl_renderer_present_hold_last(void);
// An RGBA8 image drawn under a letterboxed picture; an empty one removes it
// (1); 0 without a context.
int gl_renderer_set_bezel(const u8* rgba, int w, int h);
int gl_renderer_has_bezel(void);

// What the presents ask of the host: whether an overlay must be shown, whether
// driver vsync paces presents, the overlay images (which: 0 notices, 1 volume,
// 2 rewind panel, 3 save-state menu; 32-bit ARGB) and the rewind panel's slide.
// Null members answer 0.
struct GlPresentHooks {
    int (*osd_needs_present)(void);
    int (*vsync_owns_cadence)(void);
    int (*overlay_image)(int which, void** pixels, int* w, int* h);
    float (*rewind_slide)(void);
    void (*osd_present_done)(void);
};
void gl_renderer_set_present_hooks(const struct GlPresentHooks* hooks);
// Movie filter 0 nearest, 1 linear, 2 sharp bilinear, 3 bicubic; above 3 is ignored.
void gl_renderer_set_fmv_filter(int filter);
// Stored, and applied to the context when there is one; a refused adaptive
// interval (negative) becomes 1.
void gl_renderer_set_swap_interval(int n);
int gl_renderer_swap_interval(void);

// ---- context ----

// The scale glb_set_scale asked for (1..4), which the next context takes.
int gl_renderer_requested_scale(void);

// Creates the 3.3 core context on the window and the whole pipeline; 1 when
// ready, 0 (with no context left) when the caller must use software instead.
// The scale set before it is taken here and kept while the context lives.
int gl_renderer_init_context(struct SDL_Window* window);
// Makes CPU VRAM current when GL holds newer drawing, then releases the context.
void gl_renderer_shutdown(void);

// ---- VRAM coherency ----

// Makes CPU VRAM current (GPU authority reads back when GL drew since the
// last readback; dual authority only clears the flag).
void gl_renderer_sync_cpu(void);
// Draws pending batches and carries queued CPU writes to the GL copies.
void gl_renderer_flush_cpu_uploads(void);
// After CPU VRAM was replaced wholesale (savestate or rewind load).
void gl_renderer_restage_vram_after_savestate(void);
// 1 when the pipeline is up and a 16 x 16 tile the rectangle touches changed
// since it was last presented.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// Forces the next presents and marks every tile changed.
void gl_renderer_invalidate_present(void);

// ---- presentation ----

// The VRAM rectangle from the hi-res target, letterboxed (4:3 or the display
// aspect) and swapped; an unchanged rectangle presented again is skipped.
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// Rows y..y+h-1 of base's native-wide surface; 0 (nothing done) when there is none.
int gl_renderer_present_wide_fbo(int base, int y, int h, int smooth);
// Zeroes the skip, swap and tile-mark counters; take returns and zeroes the
// ones asked for, and the presents still forced.
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(u64* skip, u64* swap, u64* marks, int* forced);

// Shows w x h pixels (0xAARRGGBB, row 0 at the top) letterboxed in the
// window and swaps; crop_w between 1 and w - 1 shows only its first columns.
void gl_renderer_present(const u32* pixels, int w, int h, int smooth, int force_4_3, int crop_w);
// Clears the window to black and swaps.
void gl_renderer_present_blank(void);

// ---- diagnostics ----

typedef struct GlCohEntry {
    u32 frame; // low 32 bits of the host frame counter
    u16 kind;  // 1 upload, 2 fill, 3/4 copy source/destination, 5 primitive, 6 pack, 7 readback,
               // 8 present, 9 CPU-to-VRAM transfer, 10 debug peek, 11 debug comparison
    s16 x0, y0, x1, y1;
} GlCohEntry;
typedef struct GlUploadDiag {
    int count;          // queued rectangles
    int x0, y0, x1, y1; // their bounding box (zeros when none)
} GlUploadDiag;
typedef struct GlPackDiag {
    int active;
    int x0, y0, x1, y1;
} GlPackDiag;

// One present: kind 0 VRAM, 1 native-wide, 2 CPU frame, 3 blank, 4 blended.
// The probe fields are filled while PSX_GL_PRESENT_PROBE is "1".
typedef struct GlPresEntry {
    u32 frame, ms;
    u8 kind, rgb[3];
    u16 gl_error;
    s16 src[4], view[4];
    u8 hr_rgb[3], hr_sampled;
} GlPresEntry;

u64 gl_renderer_pres_total(void);
// Record n; 0 when n is not below the total or more than 4,096 records old.
int gl_renderer_pres_get(u64 n, GlPresEntry* out);
// Frame timers (off with PSX_GL_PERF=0): over the last records, all when
// filter < 0, else those whose wide flag equals it; out gets count, mean and
// max interval, mean idle, mean present wall, mean and max scene GPU, mean and
// max present GPU, mean primitives, mean and max pair GPU, means of pairs and
// of the five CPU-work figures. Returns the count (0, zeroed, when off).
int gl_renderer_perf_aggregate(int filter, double out[18]);
// Total primitives; the textured share through the pointer.
u64 gl_renderer_perf_prim_split(double* textured_fraction);
// The GL copy of a VRAM rectangle as halfwords; 0 when empty, outside VRAM or no pipeline.
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16* out);
// GL VRAM against CPU VRAM: differing halfwords, their box (1024, 512, -1, -1
// when none), up to 8 samples (x, y) with value CPU << 16 | GL. Returns the
// samples plus 1; 0 without a pipeline.
int gl_renderer_vram_diff(u32* count, int box[4], int points[16], u32 values[8]);

u64 gl_renderer_coh_total(void);
// Record n; 0 when n is not below the total or more than 65,536 records old.
int gl_renderer_coh_get(u64 n, GlCohEntry* out);
// The GPU-dirty flag, the upload list and the pack-dirty rectangle; null outputs are skipped.
void gl_renderer_diag(int* gpu_dirty, GlUploadDiag* uploads, GlPackDiag* pack);
// Textured-batch flush total, then the flush counts of causes 0 to 6.
void gl_renderer_batch_diag(u64 out[8]);
// Upload flushes, rectangles, pixels, conversion, texture-upload and drawing ticks
// (counted while PSX_RUNTIME_PERF_DIAG is on).
void gl_renderer_runtime_diag(u64 out[6]);

#ifdef __cplusplus
}
#endif
