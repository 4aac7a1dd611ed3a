// Software renderer: the VRAM-side operations the GPU core relies on today.
// There is no hi-res buffer yet, so every scale runs at 1 (as after a failed
// allocation), and no native-wide surfaces, so the wide operations find none.

#include "gpu/sw/gpu_sw_renderer.h"

#include "gpu/gpu.h"
#include "gpu/vram_dirty.h"

static u16* s_vram;
static int s_texture_filter;
static int s_semi_enabled, s_semi_mode;
static int s_set_mask, s_check_mask;
static u32 s_texture_window;
static int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
static int s_area[4];

// The GPU's array also before the first init, so that VRAM access always works.
static u16* vram_base(void) { return s_vram ? s_vram : gpu_get_vram(); }
static u16& px(int x, int y) { return vram_base()[(y & 511) * 1024 + (x & 1023)]; }

static void mark_row(int y)
{
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(static_cast<u32>(y));
}

static u32 argb(u16 p)
{
    const u32 r = p & 0x1Fu, g = (p >> 5) & 0x1Fu, b = (p >> 10) & 0x1Fu;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

void sw_renderer_init(u16* vram) { s_vram = vram; }
void sw_renderer_set_scale(int) {}
int sw_renderer_scale(void) { return 1; }
void sw_set_texture_filter(int on) { s_texture_filter = on ? 1 : 0; }
int sw_texture_filter(void) { return s_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode)
{
    s_semi_enabled = enabled;
    s_semi_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask)
{
    s_set_mask = set_mask;
    s_check_mask = check_mask;
}

void sw_set_texture_window(u32 value) { s_texture_window = value & 0xFFFFFu; }

void sw_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
}

void sw_set_precise_triangle(int, int, int, int, int, int, int) {}
void sw_set_perspective_triangle(int, float, float, float) {}

// Drawing: the rasteriser is not built yet.
void sw_fill_rect(int, int, int, int, u16) {}
void sw_copy_rect(int, int, int, int, int, int) {}
void sw_draw_flat_triangle(int, int, int, int, int, int, u16) {}
void sw_draw_gouraud_triangle(int, int, u16, int, int, u16, int, int, u16) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, u32, int, int, int, int, u32, int, int, int, int, u32,
                                      u16, u16, u16, int)
{
}
void sw_draw_flat_rect(int, int, int, int, u16) {}
void sw_draw_textured_rect(int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_line(int, int, int, int, u16) {}
void sw_draw_shaded_line(int, int, u16, int, int, u16) {}

int sw_render_display(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    if (!out || w <= 0 || h <= 0)
        return 0;
    for (int row = 0; row < h; row++) {
        u32* line = reinterpret_cast<u32*>(reinterpret_cast<u8*>(out) + static_cast<ptrdiff_t>(row) * stride_bytes);
        for (int col = 0; col < w; col++)
            line[col] = argb(px(x + col, y + row));
    }
    return w * h;
}

int sw_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

void sw_vram_write(int x, int y, u16 value)
{
    px(x, y) = value;
    mark_row(y & 511);
}

u16 sw_vram_read(int x, int y) { return px(x, y); }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16* pixels)
{
    if (!pixels || w <= 0 || h <= 0)
        return;
    for (int row = 0; row < h; row++) {
        for (int col = 0; col < w; col++)
            px(x + col, y + row) = pixels[static_cast<ptrdiff_t>(row) * w + col];
        mark_row((y + row) & 511);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16* pixels)
{
    if (!pixels || w <= 0 || h <= 0)
        return;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            pixels[static_cast<ptrdiff_t>(row) * w + col] = px(x + col, y + row);
}

void sw_set_draw_area(int x1, int y1, int x2, int y2)
{
    s_area[0] = x1;
    s_area[1] = y1;
    s_area[2] = x2;
    s_area[3] = y2;
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2)
{
    int* const out[4] = {x1, y1, x2, y2};
    for (int i = 0; i < 4; i++)
        if (out[i])
            *out[i] = s_area[i];
}

// The GPU core has already added the offset to every coordinate it passes.
void sw_set_draw_offset(int, int) {}

void sw_wide_configure(u32, u32) {}
void* sw_wide_set_target(u32) { return nullptr; }
void sw_wide_disable_target(void) {}
void sw_wide_clear(int, int, int, u16) {}
void sw_wide_clear_margins(int, int, int, u16, int) {}
int sw_render_wide_display(u32*, int, int, int, int) { return 0; }
int sw_wide_dump_full(u32*, int, int*, int*, int) { return 0; }

const GrBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
