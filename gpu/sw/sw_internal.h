// Shared state and per-pixel rules of the software renderer. Only the files of
// gpu/sw/ include this: the rest of the system reaches the renderer through
// gpu_sw_renderer.h and the operations table.
#pragma once

#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"
#include "runtime/psx_runtime.h"

// One drawing target of a draw call: VRAM or the hi-res buffer. Clip bounds
// are inclusive, in the target's own pixels.
struct SwRasterTarget {
    u16* pixels;
    int width, height, scale;
    int clip_x1, clip_y1, clip_x2, clip_y2;
};

// Drawing state (gpu_sw_state.cpp).
extern u16* g_vram;
extern int g_scale;
extern u16* g_hr;
extern int g_hr_w, g_hr_h;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern u8 g_mod_r, g_mod_g, g_mod_b;
extern int g_raw_texture;
extern int g_texture_filter;
extern int g_uv_lim[4];
extern int g_precise_x16[3], g_precise_y16[3];
extern int g_precise_valid;
extern float g_perspective_q[3];
extern int g_perspective_valid;
extern int g_wide_w, g_wide_off;
extern u16* g_wide_surf[4];
extern int g_wide_base[4];
extern u16* g_wide_cur;
extern int g_wide_cur_base;

// The VRAM array: the GPU's own until the first init, so access always works.
static inline u16* sw_vram(void) { return g_vram ? g_vram : gpu_get_vram(); }

// Up to two targets for this draw call (VRAM first, then hi-res); returns the count.
int sw_targets(SwRasterTarget out[2]);
// The bound native-wide surface as a target: false while none is bound.
bool sw_wide_target(SwRasterTarget* out);
// Free every native-wide surface and unbind (keys -1); width and margin stay.
void sw_wide_free_all(void);
// Whether the backdrop stretch applies to the primitive being drawn (calls the backdrop test).
bool sw_wide_stretch_applies(void);
// A VRAM x stretched about the framebuffer's centre for a backdrop (before the margin shift).
int sw_wide_stretch_x(int x);

// The span loops triangles use: those of any x86-64 processor, or the AVX2 or
// AVX-512 builds'. They start at the widest the processor has (or no wider
// than the environment's QV_SW_SIMD, "sse2" or "avx2"); tests ask for each in
// turn (a level above what the processor has gives the widest it has).
// Returns the level before.
enum { SW_SIMD_SSE2, SW_SIMD_AVX2, SW_SIMD_AVX512 };
int sw_triangle_simd(int level);

// Rectangles on one target, clipped per pixel (gpu_sw_rect_line.cpp).
void raster_flat_rect(const SwRasterTarget& t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const SwRasterTarget& t, int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                          u16 texpage);
void raster_textured_rect_scaled(const SwRasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 u16 clut_x, u16 clut_y, u16 texpage);

// 16.16 to the nearest integer, halves away from zero.
static inline int sw_round16(s64 v)
{
    return v >= 0 ? static_cast<int>((v + 0x8000) >> 16) : -static_cast<int>((0x8000 - v) >> 16);
}

// A texture page, CLUT and window resolved once per primitive, so span loops
// fetch without re-reading the drawing state.
struct SwTexSource {
    const u16* vram;
    const u16* clut_row;
    int page_x, row_add, depth, clut_x;
    int and_u, or_u, and_v, or_v;
    // Through the window, then the page: 4 and 8-bit texels index the CLUT.
    u16 fetch(int u, int v) const
    {
        u = (u & and_u) | or_u;
        v = (v & and_v) | or_v;
        const u16* row = vram + ((v + row_add) & 511) * 1024;
        switch (depth) {
        case 0:
            return clut_row[(clut_x + ((row[(page_x + u / 4) & 1023] >> (4 * (u & 3))) & 15)) & 1023];
        case 1:
            return clut_row[(clut_x + ((row[(page_x + u / 2) & 1023] >> (8 * (u & 1))) & 255)) & 1023];
        default:
            return row[(page_x + u) & 1023];
        }
    }
};

static inline SwTexSource sw_tex_source(u16 texpage, u16 clut_x, u16 clut_y)
{
    SwTexSource t{};
    t.vram = sw_vram();
    t.clut_row = t.vram + (clut_y & 511) * 1024;
    t.page_x = (texpage & 15) * 64;
    t.row_add = 256 * ((texpage >> 4) & 1);
    t.depth = (texpage >> 7) & 3;
    t.clut_x = clut_x;
    t.and_u = t.and_v = ~0;
    if (g_tw_mask_x | g_tw_mask_y) {
        t.and_u = ~(g_tw_mask_x * 8);
        t.or_u = (g_tw_off_x & g_tw_mask_x) * 8;
        t.and_v = ~(g_tw_mask_y * 8);
        t.or_v = (g_tw_off_y & g_tw_mask_y) * 8;
    }
    return t;
}

// One texel (u and v 0..255) through window, page and CLUT.
static inline u16 texel_fetch(int u, int v, u16 texpage, u16 clut_x, u16 clut_y)
{
    return sw_tex_source(texpage, clut_x, clut_y).fetch(u, v);
}

u16 texel_fetch_bilinear(float u, float v, u16 texpage, u16 clut_x, u16 clut_y);
// The bilinear clamp window of a textured triangle, stored in g_uv_lim.
void sw_uv_lim_triangle(const int x[3], const int y[3], const int u[3], const int v[3]);
// The page rule: one 256-texel page keeps its range, a crossing gives 0..255.
void sw_uv_lim_store(int axis, int lo, int hi);

// Semi-transparency of one pixel: B in the target, F new; bit 15 of the result clear.
static inline u16 sw_blend(u16 b, u16 f)
{
    int r, g, bl;
    const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    switch (g_semi_trans_mode) {
    case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; bl = (bb + fb) >> 1; break;
    case 1: r = br + fr; g = bg + fg; bl = bb + fb; break;
    case 2: r = br - fr; g = bg - fg; bl = bb - fb; break;
    default: r = br + (fr >> 2); g = bg + (fg >> 2); bl = bb + (fb >> 2); break;
    }
    r = r < 0 ? 0 : r > 31 ? 31 : r;
    g = g < 0 ? 0 : g > 31 ? 31 : g;
    bl = bl < 0 ? 0 : bl > 31 ? 31 : bl;
    return static_cast<u16>(bl << 10 | g << 5 | r);
}

// Texel to colour: raw, or each channel times its factor (16 = unchanged).
static inline u16 sw_modulate(u16 texel, int raw, int fr, int fg, int fb)
{
    if (raw)
        return texel & 0x7FFF;
    int r = ((texel & 31) * fr) >> 4, g = (((texel >> 5) & 31) * fg) >> 4, b = (((texel >> 10) & 31) * fb) >> 4;
    r = r > 31 ? 31 : r;
    g = g > 31 ? 31 : g;
    b = b > 31 ? 31 : b;
    return static_cast<u16>(b << 10 | g << 5 | r);
}

// Store an untextured colour at *p (clip already done): mask check, blend, mask set.
// Returns whether the pixel was written.
static inline bool sw_put_plain(u16* p, u16 colour)
{
    const u16 dst = *p;
    if (g_mask_check_bit && (dst & 0x8000))
        return false;
    u16 out = g_semi_trans_enabled ? sw_blend(dst, colour) : colour;
    if (g_mask_set_bit)
        out |= 0x8000;
    *p = out;
    return true;
}

// Store a textured colour: the texel's bit 15 selects blending and is kept in
// the written pixel, as the console does, so mask-bit tricks survive.
static inline bool sw_put_textured(u16* p, u16 texel, u16 colour)
{
    const u16 dst = *p;
    if (g_mask_check_bit && (dst & 0x8000))
        return false;
    u16 out = (g_semi_trans_enabled && (texel & 0x8000)) ? sw_blend(dst, colour) : colour;
    out |= (texel & 0x8000);
    if (g_mask_set_bit)
        out |= 0x8000;
    *p = out;
    return true;
}

static inline void sw_mark_row(const SwRasterTarget& t, int y)
{
    if (t.pixels == sw_vram() && g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(static_cast<u32>(y));
}
