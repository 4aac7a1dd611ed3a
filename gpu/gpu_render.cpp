// The backend switch and the gr_ wrappers. A wrapper reads g_b at each call,
// so a switch takes effect at the next operation; colours and texture
// addresses are narrowed to 16 bits here, once for every backend.

#include "gpu/gpu_render.h"

#include <cstdio>

#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/gpu_vk_renderer.h"
#include "gpu/sw/gpu_sw_renderer.h"

// Holds the function table that does the drawing and forwards each gr_ operation through it.
// gr_set_backend chooses the table, with software as both the starting choice and the fallback.
// The entries for precise and perspective triangles and for wide display are optional and tested
// for null at each call; the rest are called unchecked, so a backend must supply them.
const GrBackend* g_b = &SW_BACKEND;
// 0 is software, 1 OpenGL, 2 Vulkan. gr_set_backend changes it together with g_b, so the number
// matches the table in use.
int g_effective = 0;

// Swaps only the pointer and the number. It calls neither init nor any setter on the new table, so
// scale, filter, draw area and the like are not carried across here.
void gr_set_backend(int backend)
{
    if (backend == 1) {
        // A null result means unavailable, and control drops to the software fallback below
        // instead of keeping the earlier table.
        if (const GrBackend* gl = gl_backend_get()) {
            g_b = gl;
            g_effective = 1;
            std::printf("quorvalin: renderer = opengl (%s)\n", gl->name);
            return;
        }
        std::printf("quorvalin: renderer = opengl requested but unavailable \u2014 falling back to software\n");
    } else if (backend == 2) {
        if (const GrBackend* vk = vk_backend_get()) {
            g_b = vk;
            g_effective = 2;
            std::printf("quorvalin: renderer = vulkan (%s)\n", vk->name);
            return;
        }
        std::printf("quorvalin: renderer = vulkan requested but unavailable \u2014 falling back to software\n");
    }
    // Reached by failed requests and also by 0 or an unknown number, which print nothing: 7
    // quietly selects software.
    g_effective = 0;
    g_b = &SW_BACKEND;
}

// Reports what is in use, not what was asked for: after a failed request for 2 it returns 0.
int gr_backend(void) { return g_effective; }
// Support is judged by the display entry alone, so the answer can change with a backend switch.
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

// Keeps the low 16 bits: 0x12345 becomes 0x2345.
static u16 n16(u32 v) { return static_cast<u16>(v); }

void gr_init(u16* vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { g_b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set_mask, int check_mask) { g_b->set_mask_bits(set_mask, check_mask); }
void gr_set_texture_window(u32 value) { g_b->set_texture_window(value); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2)
{
    // Without this entry the call is dropped and the caller gets no sign of it.
    if (g_b->set_precise_triangle)
        g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    if (g_b->set_perspective_triangle)
        g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_fill_rect(int x, int y, int w, int h, u32 colour) { g_b->fill_rect(x, y, w, h, n16(colour)); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { g_b->copy_rect(sx, sy, dx, dy, w, h); }

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour)
{
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, n16(colour));
}

void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2)
{
    g_b->draw_gouraud_triangle(x0, y0, n16(c0), x1, y1, n16(c1), x2, y2, n16(c2));
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u32 clut_x, u32 clut_y, u32 texpage)
{
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, n16(clut_x), n16(clut_y),
                                n16(texpage));
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                      u32 c1, int x2, int y2, int u2, int v2, u32 c2, u32 clut_x, u32 clut_y,
                                      u32 texpage, int raw)
{
    // Vertex colours pass at full 32 bits here, unlike in the Gouraud wrapper; only the clut and
    // texpage values are narrowed.
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, n16(clut_x),
                                       n16(clut_y), n16(texpage), raw);
}

void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour) { g_b->draw_flat_rect(x, y, w, h, n16(colour)); }

void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u32 clut_x, u32 clut_y, u32 texpage)
{
    g_b->draw_textured_rect(x, y, w, h, u0, v0, n16(clut_x), n16(clut_y), n16(texpage));
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u32 clut_x,
                                  u32 clut_y, u32 texpage)
{
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, n16(clut_x), n16(clut_y), n16(texpage));
}

void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour) { g_b->draw_line(x0, y0, x1, y1, n16(colour)); }

void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1)
{
    g_b->draw_shaded_line(x0, y0, n16(c0), x1, y1, n16(c1));
}

// The stride counts bytes although out points to 32-bit pixels: tightly packed rows of 320 need
// 1280.
int gr_render_display(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    return g_b->render_display(out, stride_bytes, x, y, w, h);
}

int gr_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h)
{
    return g_b->render_display_hires(out, stride_bytes, x, y, w, h);
}

void gr_vram_write(int x, int y, u32 value) { g_b->vram_write(x, y, n16(value)); }
// Coordinates go through unwrapped; read_pixel in the GP1 code masks them to 1024 by 512 before it
// calls.
u16 gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const u16* pixels) { g_b->vram_transfer_in(x, y, w, h, pixels); }
void gr_vram_transfer_out(int x, int y, int w, int h, u16* pixels) { g_b->vram_transfer_out(x, y, w, h, pixels); }
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

void gr_wide_configure(u32 width, u32 margin)
{
    if (g_b->wide_configure)
        g_b->wide_configure(width, margin);
}

// A backend without this entry yields null, so callers must be ready to get no target.
void* gr_wide_set_target(u32 fb_x) { return g_b->wide_set_target ? g_b->wide_set_target(fb_x) : nullptr; }

void gr_wide_disable_target(void)
{
    if (g_b->wide_disable_target)
        g_b->wide_disable_target();
}

void gr_wide_clear(int fb_x, int y, int h, u32 colour)
{
    if (g_b->wide_clear)
        g_b->wide_clear(fb_x, y, h, n16(colour));
}

void gr_wide_clear_margins(int fb_x, int y, int h, u32 colour, int sides)
{
    // GP1 blanking calls this for each known base without itself asking gr_wide_supported, so a
    // missing entry has to do nothing.
    if (g_b->wide_clear_margins)
        g_b->wide_clear_margins(fb_x, y, h, n16(colour), sides);
}

int gr_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h)
{
    // The 0 for a missing entry rests on the same test as gr_wide_supported, and out is then left
    // unwritten.
    return g_b->render_wide_display ? g_b->render_wide_display(out, stride_bytes, fb_x, y, h) : 0;
}

int gr_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x)
{
    // With no entry, out, out_w and out_h stay untouched, so check for 0 before reading them.
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, out_w, out_h, fb_x) : 0;
}
