// The renderer operations table: every drawing, VRAM-access and display step
// of the GPU core goes through the active table by way of the gr_ wrappers.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// A name and 38 operations in this fixed order. Slots marked optional may be
// null; their wrappers then do nothing and return 0.
typedef struct GrBackend {
    // A positional initialiser depends on this slot order: moving or inserting one shifts its
    // successors, and the compiler stays silent where signatures match, as with set_scale and
    // set_texture_filter.
    const char* name;
    void (*init)(u16* vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int on);
    int (*texture_filter)(void);
    // Sticky state that later draws use. The snapshot load passes a 0 or 1 flag and a mode from 0
    // to 3, and does so just for a polyline in progress.
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_mask, int check_mask);
    // Takes the packed register value, not separate fields; the snapshot accepts at most 0xFFFFF,
    // so 20 bits.
    void (*set_texture_window)(u32 value);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2, int y2); // optional
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);              // optional
    void (*fill_rect)(int x, int y, int w, int h, u16 colour);
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
    void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
    // The vertex colours here are 32-bit, while the untextured Gouraud slot takes 16-bit ones, so
    // the two cannot share colour values without conversion.
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                          u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                          u16 texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y, u16 texpage);
    // Takes texel coordinates for both corners, so the drawn size need not match the sampled size;
    // draw_textured_rect has just a start texel.
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                      u16 clut_y, u16 texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);
    void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
    // The stride counts bytes although out points to 32-bit pixels: tightly packed rows of 320
    // pixels need 1280, not 320.
    int (*render_display)(u32* out, int stride_bytes, int x, int y, int w, int h);
    int (*render_display_hires)(u32* out, int stride_bytes, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, u16 value);
    u16 (*vram_read)(int x, int y);
    // Pixels are 16-bit units, not GP0 words, which carry two each: a 3 by 3 upload is 9 pixels
    // but (9 + 1) / 2 = 5 words.
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16* pixels);
    void (*vram_transfer_out)(int x, int y, int w, int h, u16* pixels);
    // Two corners, not a corner and a size; the snapshot load passes left, top, right and bottom
    // in this order.
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(u32 width, u32 margin);                                   // optional
    void* (*wide_set_target)(u32 fb_x);                                              // optional
    void (*wide_disable_target)(void);                                               // optional
    void (*wide_clear)(int fb_x, int y, int h, u16 colour);                          // optional
    void (*wide_clear_margins)(int fb_x, int y, int h, u16 colour, int sides);       // optional
    int (*render_wide_display)(u32* out, int stride_bytes, int fb_x, int y, int h); // optional
    int (*wide_dump_full)(u32* out, int capacity, int* out_w, int* out_h, int fb_x); // optional
} GrBackend;

// Calling an optional slot straight through this pointer skips the null check that its wrapper
// makes. The table is const, so switching renderer means pointing at another table, not editing
// slots.
extern const GrBackend* g_b; // the active table; software until a selection
// Can differ from the requested number: asking for 2 leaves 0 here when Vulkan is unavailable.
extern int g_effective;      // 0 software, 1 OpenGL, 2 Vulkan

// 1 OpenGL, 2 Vulkan (falls back to software when unavailable), anything else software.
void gr_set_backend(int backend);
int gr_backend(void);
// 1 when the active table can show native-wide surfaces.
int gr_wide_supported(void);

void gr_init(u16* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int on);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(u32 value);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
// The wrapper's colour is 32 bits wide but the slot's is 16, so converting it drops the upper
// half: 0x17FFF becomes 0x7FFF.
void gr_fill_rect(int x, int y, int w, int h, u32 colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u32 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u32 clut_x, u32 clut_y, u32 texpage);
// Just the CLUT position and texpage are narrower in the slot; the three colours are 32-bit on
// both sides.
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                      u32 c1, int x2, int y2, int u2, int v2, u32 c2, u32 clut_x, u32 clut_y,
                                      u32 texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u32 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u32 clut_x, u32 clut_y, u32 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u32 clut_x,
                                  u32 clut_y, u32 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u32 colour);
void gr_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1);
int gr_render_display(u32* out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(u32* out, int stride_bytes, int x, int y, int w, int h);
// One 16-bit VRAM pixel; x and y are taken modulo 1024 and 512.
u16 gr_vram_read(int x, int y);
void gr_vram_write(int x, int y, u32 value);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16* pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16* pixels);
// Writing the core's draw_area fields does not reach the renderer. Code that restores them must
// call this too, as gpu_snapshot_read does, along with the setters for offset, texture window and
// mask bits.
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(u32 width, u32 margin);
// Returns null when the slot is empty, so a null result can simply mean that the active renderer
// has no wide surfaces.
void* gr_wide_set_target(u32 fb_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int fb_x, int y, int h, u32 colour);
void gr_wide_clear_margins(int fb_x, int y, int h, u32 colour, int sides);
int gr_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h);
// With an empty slot this returns 0 and leaves out_w and out_h unwritten, so test the result
// before reading them.
int gr_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x);

#ifdef __cplusplus
}
#endif
