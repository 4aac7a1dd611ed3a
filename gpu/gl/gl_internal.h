// Shared state of the OpenGL renderer's files. Only gpu/gl/ and the
// renderer's tests include this: the rest of the system reaches the renderer
// through gl_renderer.h and the "opengl" operations table.
//
// Three copies of VRAM exist while the pipeline is up: the CPU array, the
// native mirror s_raw_tex (sampled by textured primitives) and the hi-res
// target s_hr_fbo (drawn and presented). gl_vram.cpp keeps them coherent;
// gl_draw_state.cpp batches and draws into s_hr_fbo; gl_context.cpp owns the
// context and every GL object.
#pragma once

#include <SDL.h>

#include "gpu/gl/gl_entry.h"
#include "runtime/psx_runtime.h"

// ---- context, targets and programs (gl_context.cpp) ----

extern SDL_Window* s_win;
extern SDL_GLContext s_ctx;
extern int s_raster_ok;   // 1 once the whole pipeline was built; every slot is software while 0
extern int s_req_scale;   // asked by glb_set_scale, 1..4
extern int s_scale;       // taken from s_req_scale at init; fixed while the context lives
extern u16* s_vram;       // the CPU VRAM array lent by glb_init
extern u8* s_conv;        // 1024 x 512 x 4 bytes of conversion space
extern int s_swap_interval;

extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
extern GLuint s_raw_tex, s_raw_fbo;
extern GLuint s_up_tex;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern GLuint s_present_tex;
extern int s_present_w, s_present_h; // 0 until the first CPU frame gives it storage
extern GLuint s_interp_tex[3];

extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;

// The uniforms shared by the flat and textured vertex stages.
struct GlWideUniforms {
    GLint shift, xoff, xhalf, xscale, xcenter;
};
struct GlScanlineUniforms {
    GLint on, strength, lines, scale;
};

// The present program per filter (0 plain lookup, 1 sharp bilinear, 2 bicubic).
extern GLuint s_present_prog[3];
extern struct GlPresentUniforms {
    GLint tex, uv_rect, tex_size, sharp_scale;
    GlScanlineUniforms scan;
} s_present_u[3];
extern GLuint s_interp_prog;
extern struct GlInterpUniforms {
    GLint prev, curr, alpha, blend_mode, uv_rect;
    GlScanlineUniforms scan;
} s_interp_u;
extern GLuint s_geo_prog;
extern GlWideUniforms s_geo_u;
extern GLuint s_tex_prog;
extern struct GlTexUniforms {
    GLint vram, semipass, semimode, twin, maskset, filter;
    GlWideUniforms wide;
} s_tex_u;
extern GLuint s_blit_prog;
extern struct GlBlitUniforms {
    GLint src, stp_pass, maskset, src_div, src_off, shift;
} s_blit_u;
extern GLuint s_pack_prog;
extern struct GlPackUniforms {
    GLint hr, scale;
} s_pack_u;
extern GLuint s_stencil_prog;
extern GLint s_stencil_u_src;

// The CPU VRAM array (the GPU core's own until glb_init lends one).
u16* gl_vram(void);
// 1 while a context exists and the pipeline is up.
static inline int gl_ready(void) { return s_raster_ok && s_ctx; }
// s_hr_fbo bound with the full hi-res viewport and the scissor on the drawing area.
void gl_bind_hr_target(void);
// Back to the resting state: blending off with additive equations, stencil
// and scissor off, all colour writes on, nothing bound.
void gl_restore_state(void);
// Shader, program and framebuffer helpers; 0 on failure after printing why.
GLuint compile_shader(GLenum kind, const char* source);
GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source);
int make_fbo(GLuint* out_fbo, GLuint colour_texture, GLuint renderbuffer);

// ---- draw state and batches (gl_draw_state.cpp) ----

extern int s_cpu_auth_dual; // 1: software stays authoritative at 1x and GL only presents
extern int s_semi_en, s_semi_mode;
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_tex_filter;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_stencil_valid; // the stencil bit of s_hr_fbo equals every pixel's mask (alpha) bit

enum { GL_FLAT_FLOATS = 6, GL_TEX_FLOATS = 20, GL_BATCH_VERTICES = 8190 };
// Textured flush causes, counted in s_batch_reason.
enum GlFlushReason {
    GL_FLUSH_SEMI,       // a semi-transparent primitive
    GL_FLUSH_AFTER_SEMI, // an opaque primitive after a semi-transparent batch
    GL_FLUSH_MASK_SET,
    GL_FLUSH_FILTER,
    GL_FLUSH_BACKDROP,
    GL_FLUSH_WINDOW,
    GL_FLUSH_FULL,
};
extern u64 s_batch_reason[7];
extern u64 s_batch_total; // textured-batch draws
extern int s_fb_n, s_tb_n; // vertices queued in the flat and textured batch
// What the last textured flush drew: its draw calls and whether it used dual-source blending.
extern int s_tex_last_draws, s_tex_last_dual;

// Admits one triangle (3 vertices of GL_FLAT_FLOATS: x, y, r, g, b, a) to the
// flat batch under the current semi-transparency and mask state.
void gl_flat_batch_add(const float* vertices);
// Admits one triangle (3 vertices of GL_TEX_FLOATS) to the textured batch with
// its backdrop class; a semi-transparent one is drawn at once.
void gl_tex_batch_add(const float* vertices, int backdrop_class);
void flush_flat_batch(void);
void flush_tex_batch(void);
// The semi-transparency blend of a mode (0..3) on the bound target.
void gl_set_semi_blend(int mode);
// The stencil rule of flat primitives: with the mask test on, only where the
// stencil is 0 (inverted when mask_set); with it off, replaced by mask_set.
void gl_stencil_flat(int mask_set);
// Stencil S(op, ref): with the mask test on, where the stencil is 0 (op
// invert or keep); with it off, always, replaced by ref.
void gl_stencil_pass(int invert, int ref);
// Rebuilds the stencil of s_hr_fbo from its alpha channel.
void gl_rebuild_stencil(void);

// ---- VRAM mirror and coherency (gl_vram.cpp) ----

struct GlRect {
    int x0, y0, x1, y1; // inclusive VRAM pixels
};
enum GlCohKind {
    GL_COH_UPLOAD = 1,
    GL_COH_FILL,
    GL_COH_COPY_SRC,
    GL_COH_COPY_DST,
    GL_COH_PRIMITIVE,
    GL_COH_PACK,
    GL_COH_READBACK,
    GL_COH_PRESENT,
    GL_COH_TRANSFER,
    GL_COH_PEEK,
    GL_COH_COMPARE,
};

extern int s_gpu_dirty; // GL holds drawing that CPU VRAM lacks
extern GlRect s_up_rects[16];
extern int s_up_nrects;
extern int s_force_present_remaining;
extern int s_last_present_path;
extern u64 s_probe_dirty_marks;

// Resets the coherency state for a new pipeline: the whole VRAM queued, nothing dirty.
void gl_vram_reset(void);
// Forgets the 24-bit upload state (shutdown).
void gl_vram_forget_depth24(void);
// Queues a CPU-written rectangle (inclusive, clamped) for upload.
void gl_queue_rect(int x0, int y0, int x1, int y1);
// Queues a w x h transfer at (x, y), wrapping at the VRAM edges.
void gl_queue_transfer(int x, int y, int w, int h);
// Carries the queued rectangles to both GL copies (batches first).
void gl_upload_flush(void);
// Carries s_hr_fbo's drawing since the last pack into s_raw_tex.
void gl_pack(void);
// Makes CPU VRAM current when GL holds newer drawing (dual authority only clears the flag).
void gl_readback_rule(void);
// GL drew (x0..x1, y0..y1): the pack-dirty area grows, CPU VRAM is behind
// (unless software is authoritative) and the present tiles are marked.
void gl_mark_drawn(int x0, int y0, int x1, int y1);
// Area a software fallback drew into CPU VRAM; queued before the next upload.
void gl_note_software_drawn(int x0, int y0, int x1, int y1);
void gl_coh_record(int kind, int x0, int y0, int x1, int y1);
void gl_mark_tiles(int x0, int y0, int x1, int y1);
// The pack-dirty rectangle; 0 when none is active.
int gl_pack_dirty(GlRect* out);
