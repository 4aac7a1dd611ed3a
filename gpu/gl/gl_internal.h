// Shared state of the OpenGL renderer's files. Only gpu/gl/ and the
// renderer's tests include this: the rest of the system reaches the renderer
// through gl_renderer.h and the "opengl" operations table.
//
// Three copies of VRAM exist while the pipeline is up: the CPU array, the
// native mirror s_raw_tex (sampled by textured primitives) and the hi-res
// target s_hr_fbo (drawn and presented). gl_vram.cpp keeps them coherent;
// gl_prims.cpp turns primitives into vertices, gl_draw_state.cpp batches and
// draws them into s_hr_fbo, gl_wide.cpp a second time into the native-wide
// surface; gl_context.cpp owns the context and every GL object.
#pragma once

#include <SDL.h>

#include "gpu/gl/gl_entry.h"
#include "platform/clock.h"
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
extern u32 s_ctx_gen;     // counts contexts made: objects made later on tell theirs are gone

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
    GLint tex, uv_rect, tex_size, sharp_scale, keep_alpha; // keep_alpha: the texel's alpha is written (overlays)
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
extern GLint s_geo_u_scale, s_tex_u_scale; // the target's scale, for the span rule
extern GLuint s_blit_prog;
extern struct GlBlitUniforms {
    GLint src, stp_pass, maskset, src_div, src_off, shift;
} s_blit_u;
extern GLuint s_pack_prog;
extern struct GlPackUniforms {
    GLint hr, scale;
} s_pack_u;
extern GLuint s_stencil_prog;
extern GLint s_stencil_u_src, s_stencil_u_x0;

// A 5-bit channel widened as the display widens it (k << 3 | k >> 2): every
// 15-bit colour GL writes (uploads, fills, clears, primitives, texels) is
// widened so, and the hi-res target shows what the display output would;
// packing returns k exactly.
static inline u32 gl_expand5(u32 k) { return (k & 31) << 3 | (k & 31) >> 2; }
// The same as a colour channel of GL (0..1).
static inline float gl_channel(u32 k) { return static_cast<float>(gl_expand5(k)) / 255.0f; }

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
// A 2D texture with nearest filtering and clamp-to-edge; storage only when w and h are positive.
GLuint gl_make_texture(GLint internal, int w, int h, GLenum format, GLenum type);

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

// A flat vertex: x, y, r, g, b, a (the mask-set bit), then its triangle for
// the span rule (GL_SPAN_*): mode, the three x, the three y, the three packed
// 5-bit colours. A textured vertex: the 20 floats of its own (position, u, v,
// colour, page, CLUT, depth, raw, limits, semi, q), then its triangle: mode,
// the three x, y, u, v, q and packed 5-bit colours.
enum { GL_FLAT_FLOATS = 16, GL_TEX_FLOATS = 39, GL_BATCH_VERTICES = 8190 };
enum { GL_FLAT_SPAN = 6, GL_TEX_SPAN = 20 };
// Span modes: plain interpolation; the software rasteriser's span rule on
// the integer vertices; on precise vertices rounded at the target's scale.
enum { GL_SPAN_NONE, GL_SPAN_INTEGER, GL_SPAN_PRECISE };
// Textured flush causes, counted in s_batch_reason.
enum GlFlushReason {
    GL_FLUSH_SEMI,       // a semi-transparent primitive
    GL_FLUSH_AFTER_SEMI, // an opaque primitive after a semi-transparent batch
    GL_FLUSH_MASK_SET,   // the set bit changed, or a mask-tested primitive over the batch's own
    GL_FLUSH_FILTER,
    GL_FLUSH_BACKDROP,
    GL_FLUSH_WINDOW,
    GL_FLUSH_FULL,
};
extern u64 s_batch_reason[7];
extern u64 s_batch_total; // textured-batch draws
extern double s_flush_ms;  // wall milliseconds spent drawing batches
extern int s_fb_n, s_tb_n; // vertices queued in the flat and textured batch
// What the last textured flush drew: its draw calls and whether it used dual-source blending.
extern int s_tex_last_draws, s_tex_last_dual;

// Admits one triangle (3 vertices of GL_FLAT_FLOATS) to the flat batch under
// the current semi-transparency and mask state.
void gl_flat_batch_add(const float* vertices);
// Admits one triangle (3 vertices of GL_TEX_FLOATS) to the textured batch with
// its backdrop class; a semi-transparent one is drawn at once.
// Before a textured primitive's triangles: its VRAM box, inclusive.
void gl_tex_batch_box(int x0, int y0, int x1, int y1);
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
// Rebuilds the stencil of a w x h target (at most 1024S x 512S) from its alpha channel.
void gl_rebuild_stencil(GLuint fbo, int w, int h);

// Adds the wall milliseconds of its scope to a counter of the frame timers.
struct GlMsTimer {
    double& ms;
    u64 t0 = platform_monotonic_ns();
    explicit GlMsTimer(double& counter) : ms(counter) {}
    ~GlMsTimer() { ms += static_cast<double>(platform_monotonic_ns() - t0) / 1e6; }
    GlMsTimer(const GlMsTimer&) = delete;
    GlMsTimer& operator=(const GlMsTimer&) = delete;
};

// GPU timestamps around one piece of native-wide work (second passes,
// surface clears, widened rectangles), summed by the frame timers. Those
// live with the presents outside this library and set the hook (0 begin,
// 1 end) while they run.
extern void (*gl_perf_pair_hook)(int end);
static inline void gl_perf_pair_begin(void)
{
    if (gl_perf_pair_hook)
        gl_perf_pair_hook(0);
}
static inline void gl_perf_pair_end(void)
{
    if (gl_perf_pair_hook)
        gl_perf_pair_hook(1);
}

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
extern int s_last_present_path; // -1 none, 0 VRAM, 1 native-wide, 2 CPU frame, 3 blank
extern int s_hold_kind;          // the held frame: 0 none, 1 a window capture, 2 native hi-res pixels
extern int s_interp_reset_pending; // invalidation asks frame blending to drop its history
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
// The same, but only when rectangles are queued, so batches stay open otherwise.
void gl_upload_pending(void);
// Carries s_hr_fbo's drawing since the last pack into s_raw_tex.
void gl_pack(void);
// Makes CPU VRAM current when GL holds newer drawing (dual authority only clears the flag).
void gl_readback_rule(void);
// GL drew (x0..x1, y0..y1): the pack-dirty area grows, CPU VRAM is behind
// (unless software is authoritative) and the present tiles are marked.
void gl_mark_drawn(int x0, int y0, int x1, int y1);
void gl_coh_record(int kind, int x0, int y0, int x1, int y1);
void gl_mark_tiles(int x0, int y0, int x1, int y1);
// The present that showed a rectangle clears its tiles (whole tiles it touches).
void gl_clear_tiles(int x0, int y0, int x1, int y1);
// The pack-dirty rectangle; 0 when none is active.
int gl_pack_dirty(GlRect* out);

// ---- primitive vertices (gl_prims.cpp) ----

extern u64 s_scene_prims;     // primitives that reached the GL path
extern u64 s_scene_prims_tex; // the textured ones among them

// One flat vertex: position, the colour's channels widened, the mask-set bit
// as alpha, no span rule.
void gl_flat_vertex(float* o, float x, float y, u16 colour);

// The texture-coordinate limits of one axis of a rectangle whose texels run
// from t0 to t1 (t1 exclusive, either direction), and the coordinates its two
// edges carry: a mirrored axis is shifted by one, so a GL sample just right of
// a pixel's corner still lands on the texel the console reads.
struct GlTexAxis {
    int lo, hi;   // inclusive limits, 0..255
    int t[3];     // vertex coordinates (rectangles use t[0] and t[1])
};
GlTexAxis gl_tex_axis_rect(int t0, int t1);
// The same for one axis of a triangle, from its gradient: the far end of an
// axis along which the coordinate only grows is never sampled, and one that
// only falls is shifted by one.
GlTexAxis gl_tex_axis_triangle(const int x[3], const int y[3], const int t[3]);

// ---- native-wide surfaces (gl_wide.cpp) ----

enum GlWideKind { GL_WIDE_FLAT, GL_WIDE_TEX, GL_WIDE_LINE };

extern int s_wide_suppress; // set while a widened flat rectangle is admitted: no second pass
struct GlWideCounters {
    u64 sets, cfgs, clears, fbo_creates;
    double ms; // spent in the native-wide slots
    u64 bdg_prims, bdg_applied;
    int bdg_clearx;
};
extern GlWideCounters s_wide_count;

// Forgets every surface and the configuration (a new or a lost context).
void gl_wide_reset(void);
// 1 while a surface is the current target.
int gl_wide_active(void);
// Backdrop class (0 none, 1 stretch, 2 edge stretch) of a textured primitive
// spanning VRAM x xmin..xmax; 0 unless a surface is current.
int gl_wide_backdrop_class(int xmin, int xmax);
// Sets up the second pass into the current surface of a flush or a line whose
// vertices span xmin..xmax, with the program in use. 0: no pass (the caller
// draws nothing); 1: draw the vertices again, then gl_wide_pass_end; -1: the
// pass is set up but must not draw (diagnostics), gl_wide_pass_end all the same.
int gl_wide_pass_begin(GlWideKind kind, float xmin, float xmax, int backdrop_class, const GlWideUniforms& u);
void gl_wide_pass_end(const GlWideUniforms& u);
// 1 when a flat rectangle at x, w covers the whole 4:3 picture of the current surface.
int gl_wide_rect_covers(int x, int w);
// Draws rows y..y+h-1 across the whole current surface (a covering flat rectangle).
void gl_wide_flat_rect(int y, int h, u16 colour);
// Rebuilds the stencil of every surface from its alpha channel.
void gl_wide_rebuild_stencils(void);
// The slot of base's surface, -1 when it has none; its texture and width.
int gl_wide_find(int base);
GLuint gl_wide_texture(int slot);
GLuint gl_wide_framebuffer(int slot);
int gl_wide_width(void);
// 1 when a slot's surface was drawn into since gl_wide_presented(slot).
int gl_wide_drawn(int slot);
void gl_wide_presented(int slot);
// Whether a surface is the current target, its base, the width and the margin.
void gl_wide_snapshot(int* current, int* base, int* width, int* margin);
// Fast mode: the 4:3 centre of the surface copied from the hi-res target.
void gl_wide_copy_centre(int slot);

// Called while the context is still current, just before shutdown destroys it:
// the presenter's objects that live outside this library release themselves.
void gl_renderer_set_before_destroy(void (*hook)(void));
