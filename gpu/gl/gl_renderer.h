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
// Paused presentation: interpolation held off, and the last frame shown again (0: none held).
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_present_hold_last(void);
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

// ---- presentation of CPU frames ----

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
