// The software renderer's operations (the "software" table): drawing state,
// VRAM operations, triangles, rectangles, lines, display output and the
// native-wide surfaces.
#pragma once

#include "gpu/gpu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GrBackend SW_BACKEND;

void sw_renderer_init(u16* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
void sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(u32 value);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
// Triangles drawn with perspective correction switched on, since start-up.
int sw_perspective_triangle_count(void);
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                      u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                      u16 texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                  u16 clut_y, u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
// VRAM rectangle (wrapping) to 0xAARRGGBB rows; returns w x h, 0 when empty.
int sw_render_display(u32* out, int stride_bytes, int x, int y, int w, int h);
// The hi-res buffer's (w*s) x (h*s) pixels at scale s > 1, else as sw_render_display.
int sw_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h);
void sw_vram_write(int x, int y, u16 value);
u16 sw_vram_read(int x, int y);
// Packed w x h rows in and out, wrapping at the VRAM edges.
void sw_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16* pixels);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);
void sw_wide_configure(u32 width, u32 margin);
void* sw_wide_set_target(u32 fb_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int fb_x, int y, int h, u16 colour);
void sw_wide_clear_margins(int fb_x, int y, int h, u16 colour, int sides);
int sw_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h);
int sw_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x);
int sw_wide_width(void);
// One 16 x 16 textured tile into the bound native-wide surface only.
void sw_wide_emit_tile(int y0, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 rgb24, int semi,
                       int mode, int raw);

#ifdef __cplusplus
}
#endif
