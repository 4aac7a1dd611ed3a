// The GPU core: VRAM, the GP0 and GP1 ports with GPUSTAT and GPUREAD, the
// display information, the vblank tick that runs the host frame, and the
// GPU snapshot. Drawing reaches the active renderer through gpu_render.h.
#pragma once

#include "gpu/gpu_render.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- state, VRAM and the GP0 port ----

// Power-on: gpu_reset_state(1).
void gpu_init(void);
// GPU reset; non-zero clears VRAM first. GP1(00h) passes 0.
void gpu_reset_state(int clear_vram);
void gpu_write_gp0(u32 word);
// Records the guest address of the next GP0 word (called right before gpu_write_gp0).
void gpu_set_gp0_source(u32 address);
// The 1024 x 512 VRAM array, row-major.
u16* gpu_get_vram(void);
u16* gpu_get_vram_ptr(void);
u32 gpu_get_vram_bytes(void);
// 0 outside VRAM, else the pixel as the renderer sees it.
u16 gpu_vram_peek(u32 x, u32 y);
// A w x h rectangle read as gpu_vram_peek reads it (0 outside VRAM), w per
// row; in one transfer from the renderer when it lies inside VRAM.
void gpu_vram_peek_rect(int x, int y, int w, int h, u16* out);
u64 gpu_get_gp0_count(void);

// ---- GP1, GPUSTAT and GPUREAD ----

void gpu_write_gp1(u32 word);
u32 gpu_read_gpustat(void);
u32 gpu_read_gpuread(void);
// Null outputs are skipped.
void gpu_get_crtc_debug(u32* x1, u32* x2, u32* y1, u32* y2, u32* hres1, u32* hres2);
// left, top, right, bottom, offset x, offset y.
void gpu_get_draw_area(s32 out[6]);

extern s32 ws_fb_base[4]; // distinct display start x values seen by GP1(05h), oldest first
extern s32 ws_fb_n;
extern u64 g_pollhack_vblank_count;

// ---- display information and pixel conversion ----

typedef struct GpuDisplayInfo {
    s32 display_x;
    s32 display_y;
    s32 width;
    s32 height;          // rows to show (doubled when interlaced)
    s32 frame_height;    // rows of the output frame
    s32 frame_top;       // 24-bit: output row where the picture starts
    s32 skip_rows;       // 24-bit: lines the range starts above the first visible one
    s32 screen_offset_y; // picture centre below the screen centre, in lines
    s32 depth24;
    s32 disabled;
} GpuDisplayInfo;

void gpu_get_display_info(GpuDisplayInfo* out);
// The width of GpuDisplayInfo alone.
s32 gpu_display_width(void);
int gpu_display_is_depth24(void);
// One displayed pixel, x and y relative to the picture origin.
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, u8* r, u8* g, u8* b);
u32 gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// n pixels of 24-bit display row `row` (relative to display_y) as opaque ARGB.
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, u32* out, int n);
// How many of n 24-bit pixels from display_x lie inside the span uploaded so far.
int gpu_depth24_rgb_limit(int display_x, int n);
void gpu_depth24_upload_span_reset(void);
// 1 (and one vblank less) while a 24-bit present hold runs.
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
// 0 raw, 1 crt, 2 composite, 3 trinitron; above 3 means raw.
void gpu_set_screen_kind(int kind);
// Perspective-correct texturing (with the precise vertices it needs).
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
// PGXP on while texture correction, geometry correction or precise NCLIP wants it.
void gpu_pgxp_rederive_enable(void);

// ---- vblank ----

void gpu_set_vblank_callback(void (*cb)(void));
// Once per vblank: field flip, frame statistics, hooks, IRQ 0, then the host frame.
void gpu_vblank_tick(void);
// Runs host frames deferred under netplay.
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
int gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);

extern s32 g_doff_min_this, g_doff_max_this, g_doff_min_last, g_doff_max_last;
extern u32 g_doff_cnt_this, g_doff_cnt_last;

// One frame of the split-screen trace, filled by the split-screen detector.
typedef struct GpuSplitTrace {
    u8 left_seen;
    u8 right_seen;
    u16 width;
    u16 height;
} GpuSplitTrace;
extern GpuSplitTrace split_trace_this, split_trace_last;
extern u16 split_recent_display_w, split_recent_display_h;
extern u8 split_recent_left_age, split_recent_right_age; // 255: never or long ago

// ---- snapshot ----

// 288 bytes.
u32 gpu_snapshot_bytes(void);
void gpu_snapshot_write(void* buf);
// 1 when applied; 0 (nothing changed) for a wrong size, a null buffer or a field out of range.
int gpu_snapshot_read(const void* buf, u32 size);
// 1 when gpu_snapshot_read would accept the block; applies nothing.
int gpu_snapshot_check(const void* buf, u32 size);
u32 gpu_cosim_snapshot_bytes(void);
void gpu_cosim_snapshot_write(void* buf);
// The snapshot fields as text, truncated to size.
void gpu_cosim_dump(char* buf, int size);

#ifdef __cplusplus
}
#endif
