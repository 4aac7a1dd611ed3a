// Software renderer state: the drawing state the GPU core sets, the scale with
// its hi-res buffer, and the targets a draw call writes. VRAM belongs to the
// GPU core and is only lent here; the hi-res buffer is ours.

#include <cstdlib>

#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"

u16* g_vram;
int g_scale = 1;
u16* g_hr;
int g_hr_w = 1024, g_hr_h = 512;
int g_clip_x1, g_clip_y1, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled, g_semi_trans_mode;
int g_mask_set_bit, g_mask_check_bit;
u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
u8 g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture;
int g_texture_filter;
int g_uv_lim[4] = {0, 0, 255, 255};
int g_precise_x16[3], g_precise_y16[3];
int g_precise_valid;
float g_perspective_q[3];
int g_perspective_valid;
int g_wide_w, g_wide_off;
u16* g_wide_surf[4];
int g_wide_base[4] = {-1, -1, -1, -1};
u16* g_wide_cur;
int g_wide_cur_base;
static int s_perspective_triangles; // never reset: the GPU core reports it as a running count

void sw_renderer_init(u16* vram)
{
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
}

// The new buffer starts black: only later draws and full uploads reach it.
void sw_renderer_set_scale(int n)
{
    const int s = n > 4 ? 4 : n < 1 ? 1 : n;
    std::free(g_hr);
    g_hr = nullptr;
    sw_wide_free_all(); // their size follows the scale
    g_scale = s;
    g_hr_w = 1024;
    g_hr_h = 512;
    if (s > 1) {
        const size_t pixels = static_cast<size_t>(1024 * s) * static_cast<size_t>(512 * s);
        g_hr = static_cast<u16*>(std::calloc(pixels, sizeof(u16)));
        if (g_hr) {
            g_hr_w = 1024 * s;
            g_hr_h = 512 * s;
        } else {
            g_scale = 1;
        }
    }
}

int sw_renderer_scale(void) { return g_scale; }
void sw_set_texture_filter(int on) { g_texture_filter = on ? 1 : 0; }
int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode)
{
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask)
{
    g_mask_set_bit = set_mask;
    g_mask_check_bit = check_mask;
}

void sw_set_texture_window(u32 w)
{
    g_tw_mask_x = static_cast<u8>(w & 0x1F);
    g_tw_mask_y = static_cast<u8>((w >> 5) & 0x1F);
    g_tw_off_x = static_cast<u8>((w >> 10) & 0x1F);
    g_tw_off_y = static_cast<u8>((w >> 15) & 0x1F);
}

// 8-bit colour bytes to the 5-bit factor scale, so 128 is the neutral 16.
void sw_set_color_modulation(int r, int g, int b, int raw)
{
    g_mod_r = static_cast<u8>((r & 0xFF) >> 3);
    g_mod_g = static_cast<u8>((g & 0xFF) >> 3);
    g_mod_b = static_cast<u8>((b & 0xFF) >> 3);
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2)
{
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    g_precise_valid = valid ? 1 : 0;
}

// A zero, negative or NaN weight leaves the triangle affine.
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2)
{
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    g_perspective_valid = 0;
    if (enable && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        g_perspective_valid = 1;
        s_perspective_triangles++;
    }
}

int sw_perspective_triangle_count(void) { return s_perspective_triangles; }

static int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Stored without reordering: an inverted area draws nothing.
void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    g_clip_x1 = clampi(x1, 0, 1023);
    g_clip_y1 = clampi(y1, 0, 511);
    g_clip_x2 = clampi(x2, 0, 1023);
    g_clip_y2 = clampi(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    if (x1)
        *x1 = g_clip_x1;
    if (y1)
        *y1 = g_clip_y1;
    if (x2)
        *x2 = g_clip_x2;
    if (y2)
        *y2 = g_clip_y2;
}

// The GPU core has already added the offset to every coordinate it passes.
void sw_set_draw_offset(int, int) {}

int sw_targets(SwRasterTarget out[2])
{
    out[0] = {sw_vram(), 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
    if (!g_hr)
        return 1;
    const int s = g_scale;
    out[1] = {g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * (g_clip_x2 + 1) - 1, s * (g_clip_y2 + 1) - 1};
    return 2;
}

bool sw_wide_target(SwRasterTarget* out)
{
    if (!g_wide_cur || g_wide_w <= 0)
        return false;
    const int s = g_scale;
    *out = {g_wide_cur, s * g_wide_w, 512 * s, s, 0, s * g_clip_y1, s * g_wide_w - 1, s * (g_clip_y2 + 1) - 1};
    return true;
}
