// The "opengl" operations table. State setters, fill, copy and the VRAM slots
// are the GPU-side ones of gl_draw_state.cpp and gl_vram.cpp. Primitives are
// still rasterised by the software renderer into CPU VRAM: CPU VRAM is made
// current before each one, and the area it drew reaches both GL copies with
// the next upload, so GPU-side fills, copies and reads see it. The
// native-wide slots stay the software renderer's, whose surfaces those
// primitives draw.

#include "gpu/gl/gpu_gl_renderer.h"

#include "gpu/gl/gl_internal.h"
#include "gpu/sw/gpu_sw_renderer.h"

static int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
static int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Before a software primitive: CPU VRAM current (it is read for textures,
// blending and the mask test). False without a pipeline.
static bool software_primitive_begin(void)
{
    if (!gl_ready())
        return false;
    gl_readback_rule();
    return true;
}

// After it: the drawing area's part of its bounding box is CPU-newer.
static void software_primitive_drew(int x0, int y0, int x1, int y1)
{
    int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
    sw_get_draw_area(&ax1, &ay1, &ax2, &ay2);
    gl_note_software_drawn(x0 > ax1 ? x0 : ax1, y0 > ay1 ? y0 : ay1, x1 < ax2 ? x1 : ax2, y1 < ay2 ? y1 : ay2);
}

// Precise and perspective vertices apply to one triangle only.
static void triangle_done(void) { s_pc_valid = s_pq_valid = 0; }

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    const bool gl = software_primitive_begin();
    sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    if (gl)
        software_primitive_drew(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    triangle_done();
}

void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    const bool gl = software_primitive_begin();
    sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (gl)
        software_primitive_drew(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    triangle_done();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage)
{
    const bool gl = software_primitive_begin();
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    if (gl)
        software_primitive_drew(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    triangle_done();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw)
{
    const bool gl = software_primitive_begin();
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
    if (gl)
        software_primitive_drew(min3(x0, x1, x2), min3(y0, y1, y2), max3(x0, x1, x2), max3(y0, y1, y2));
    triangle_done();
}

void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    const bool gl = software_primitive_begin();
    sw_draw_flat_rect(x, y, w, h, colour);
    if (gl && w > 0 && h > 0)
        software_primitive_drew(x, y, x + w - 1, y + h - 1);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y, u16 texpage)
{
    const bool gl = software_primitive_begin();
    sw_draw_textured_rect(x, y, w, h, u0, v0, clut_x, clut_y, texpage);
    if (gl && w > 0 && h > 0)
        software_primitive_drew(x, y, x + w - 1, y + h - 1);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage)
{
    const bool gl = software_primitive_begin();
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (gl && w > 0 && h > 0)
        software_primitive_drew(x, y, x + w - 1, y + h - 1);
}

void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour)
{
    const bool gl = software_primitive_begin();
    sw_draw_line(x0, y0, x1, y1, colour);
    if (gl)
        software_primitive_drew(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1)
{
    const bool gl = software_primitive_begin();
    sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gl)
        software_primitive_drew(x0 < x1 ? x0 : x1, y0 < y1 ? y0 : y1, x0 > x1 ? x0 : x1, y0 > y1 ? y0 : y1);
}

void glb_wide_configure(u32 width, u32 margin) { sw_wide_configure(width, margin); }
void* glb_wide_set_target(u32 fb_x) { return sw_wide_set_target(fb_x); }
void glb_wide_disable_target(void) { sw_wide_disable_target(); }
void glb_wide_clear(int fb_x, int y, int h, u16 colour) { sw_wide_clear(fb_x, y, h, colour); }
void glb_wide_clear_margins(int fb_x, int y, int h, u16 colour, int sides)
{
    sw_wide_clear_margins(fb_x, y, h, colour, sides);
}
int glb_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h)
{
    return sw_render_wide_display(out, stride_bytes, fb_x, y, h);
}
int glb_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x)
{
    return sw_wide_dump_full(out, capacity, out_w, out_h, fb_x);
}

const GrBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

const GrBackend* gl_backend_get(void) { return &GL_BACKEND; }
