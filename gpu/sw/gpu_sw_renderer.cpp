// The software renderer's operations table, and the operations not built yet:
// rectangles and lines draw nothing, display output is native resolution only
// and there are no native-wide surfaces. State, VRAM operations and triangles
// live in the gpu_sw_* files next to this one.

#include "gpu/sw/gpu_sw_renderer.h"

#include "gpu/sw/sw_internal.h"

static u16 px(int x, int y) { return sw_vram()[(y & 511) * 1024 + (x & 1023)]; }

static u32 argb(u16 p)
{
    const u32 r = p & 0x1Fu, g = (p >> 5) & 0x1Fu, b = (p >> 10) & 0x1Fu;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

// Rectangles and lines: not built yet.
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
