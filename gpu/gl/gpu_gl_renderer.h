// The OpenGL renderer's operations table (the "opengl" table) and its slot
// functions. Without a context every slot is the software renderer's.
#pragma once

#include "gpu/gpu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GrBackend GL_BACKEND;
// Never null in this build.
const GrBackend* gl_backend_get(void);

void glb_init(u16* vram);
// Asks for a scale (clamped to 1..4) that the next context takes; software drops to 1x.
void glb_set_scale(int scale);
// The scale the context was created with (1 before).
int glb_scale(void);
void glb_set_texture_filter(int on);
int glb_texture_filter(void);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_mask_bits(int set_mask, int check_mask);
void glb_set_texture_window(u32 value);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                       u16 texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y, u16 texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                   u16 clut_y, u16 texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
// Display conversion always comes from CPU VRAM at 1x, made current first.
int glb_render_display(u32* out, int stride_bytes, int x, int y, int w, int h);
int glb_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h);
void glb_vram_write(int x, int y, u16 value);
u16 glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void glb_vram_transfer_out(int x, int y, int w, int h, u16* pixels);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_offset(int x, int y);
void glb_wide_configure(u32 width, u32 margin);
void* glb_wide_set_target(u32 fb_x);
void glb_wide_disable_target(void);
void glb_wide_clear(int fb_x, int y, int h, u16 colour);
void glb_wide_clear_margins(int fb_x, int y, int h, u16 colour, int sides);
int glb_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h);
int glb_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x);

#ifdef __cplusplus
}
#endif
