// The OpenGL renderer's context on the host window, its programs, render
// targets and vertex arrays, the scale and the swap interval. The context is
// created once, after the window exists, and lives on the emulation thread;
// until it is up (and again after shutdown) every slot is the software
// renderer's. The scale is taken once at init, since every target's size
// depends on it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug/latency_ring.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gl_shaders.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/sw/gpu_sw_renderer.h"

// Brings the OpenGL pipeline up and down and holds the object names and uniform locations used for
// drawing. gl_renderer_init_context creates the context, loads the entry points and lets
// build_pipeline fill these variables; s_raster_ok is set only when all of that has worked. A
// failure on the way deletes the context and zeroes the names, so no stale name survives it. A
// requested scale or swap interval is stored first and applied during init. Shutdown reads VRAM
// back while the context still exists, then drops everything.
SDL_Window* s_win;
SDL_GLContext s_ctx;
// 1 only between a complete init and shutdown; it also decides whether shutdown has anything to
// read back.
int s_raster_ok;
// The scale asked for, kept within 1 to 4. It reaches s_scale only when build_pipeline runs,
// because the targets are sized from s_scale.
int s_req_scale = 1;
int s_scale = 1;
// The array passed to glb_init; it is not owned here and never freed.
u16* s_vram;
// Buffer of four bytes for each of the 1024 x 512 VRAM pixels, allocated by build_pipeline and
// freed on a failed init or at shutdown.
u8* s_conv;
int s_swap_interval = 1;

GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
GLuint s_raw_tex, s_raw_fbo;
GLuint s_up_tex;
GLuint s_scratch_tex, s_scratch_fbo;
GLuint s_present_tex;
u32 s_ctx_gen;
// Zero whenever the present texture is new or gone, since build_pipeline creates it without
// storage.
int s_present_w, s_present_h;
GLuint s_interp_tex[3];
GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;

GLuint s_present_prog[3];
GlPresentUniforms s_present_u[3];
GLuint s_interp_prog;
GlInterpUniforms s_interp_u;
GLuint s_geo_prog;
GlWideUniforms s_geo_u;
GLuint s_tex_prog;
GlTexUniforms s_tex_u;
GLint s_geo_u_scale, s_tex_u_scale;
GLuint s_blit_prog;
GlBlitUniforms s_blit_u;
GLuint s_pack_prog;
GlPackUniforms s_pack_u;
GLuint s_stencil_prog;
GLint s_stencil_u_src, s_stencil_u_x0;

// Before glb_init has supplied an array, the GPU's own VRAM is used.
u16* gl_vram(void) { return s_vram ? s_vram : gpu_get_vram(); }

void glb_init(u16* vram)
{
    // Primitives still queued belong to the old drawing state and VRAM pointer, so they are drawn
    // before either changes.
    if (gl_ready()) {
        flush_flat_batch();
        flush_tex_batch();
    }
    s_vram = vram;
    sw_renderer_init(vram);
    // The software renderer's init resets its drawing state: ours follows.
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    // 128 is the console's neutral texture modulation: it leaves texel colours unchanged.
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    s_tex_filter = 0;
    // The drawing area has inclusive corners, so this covers all 1024 x 512 pixels.
    s_area_x1 = s_area_y1 = 0;
    s_area_x2 = 1023;
    s_area_y2 = 511;
}

// Software keeps only 1x VRAM while this renderer is active.
void glb_set_scale(int scale)
{
    // 0 or less becomes 1 and 8 becomes 4. Targets that already exist keep their size;
    // gl_renderer_requested_scale reports this value and glb_scale the one in use.
    s_req_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_scale; }
int gl_renderer_requested_scale(void) { return s_req_scale; }

// Works without a context too: the value is only stored, and gl_renderer_init_context calls this
// again with it once a context is current. Negative values ask SDL for adaptive vsync.
void gl_renderer_set_swap_interval(int n)
{
    s_swap_interval = n;
    if (!s_ctx)
        return;
    // A refused adaptive interval becomes plain vsync.
    if (SDL_GL_SetSwapInterval(n) != 0 && n < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
    // Reports the interval after any fallback, not the one asked for.
    latency_ring_set_present_mode(s_swap_interval);
}

int gl_renderer_swap_interval(void) { return s_swap_interval; }

// Returns 0 after printing the log when the source does not compile. The failed shader is deleted
// here, so the caller has nothing to free.
GLuint compile_shader(GLenum kind, const char* source)
{
    const GLuint sh = p_glCreateShader(kind);
    p_glShaderSource(sh, 1, &source, nullptr);
    p_glCompileShader(sh);
    GLint ok = 0;
    p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        p_glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        std::printf("quorvalin: GL shader compile failed: %s\n", log);
        p_glDeleteShader(sh);
        return 0;
    }
    return sh;
}

GLuint build_program_ex(const char* vertex_source, const char* fragment_source, int dual_source)
{
    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_source);
    // The fragment shader is compiled only if the vertex shader was, so a failure leaves at most
    // vs to delete.
    const GLuint fs = vs ? compile_shader(GL_FRAGMENT_SHADER, fragment_source) : 0;
    if (!vs || !fs) {
        if (vs)
            p_glDeleteShader(vs);
        return 0;
    }
    const GLuint prog = p_glCreateProgram();
    p_glAttachShader(prog, vs);
    p_glAttachShader(prog, fs);
    // Output locations take effect at link time, so they must be bound before it. Both outputs go
    // to colour 0: index 0 is the colour, index 1 a second source that blending can use as a
    // per-pixel factor.
    if (dual_source) {
        p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    p_glLinkProgram(prog);
    // Attached shaders are only marked for deletion and go away with the program.
    p_glDeleteShader(vs);
    p_glDeleteShader(fs);
    GLint ok = 0;
    p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        p_glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        std::printf("quorvalin: GL program link failed: %s\n", log);
        return 0;
    }
    return prog;
}

// Attaches a texture as colour 0 and, if renderbuffer is not 0, that buffer as combined depth and
// stencil. The default framebuffer is bound again on both outcomes, so callers must bind the new
// one themselves. The textures need their storage first, or the completeness check fails.
int make_fbo(GLuint* out_fbo, GLuint colour_texture, GLuint renderbuffer)
{
    p_glGenFramebuffers(1, out_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *out_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_texture, 0);
    if (renderbuffer)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("quorvalin: GL FBO incomplete (0x%X)\n", status);
        return 0;
    }
    return 1;
}

// Selects the scaled VRAM target and clips to the drawing area. Callers give nothing: scale and
// area come from the shared state, so call it again after the area changes.
void gl_bind_hr_target(void)
{
    const int s = s_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    // The corners are inclusive, hence the + 1: x from 0 to 319 is 320 wide, or 640 texels at 2x.
    // An inverted area, such as x1 = 10 and x2 = 5, gives -4 and is clamped to 0, because
    // glScissor rejects negative sizes and would keep the old rectangle.
    const int w = s_area_x2 - s_area_x1 + 1, h = s_area_y2 - s_area_y1 + 1;
    glScissor(s_area_x1 * s, s_area_y1 * s, (w < 0 ? 0 : w) * s, (h < 0 ? 0 : h) * s);
}

// Puts back blending, tests, colour mask and bindings so that later drawing does not inherit them.
// The viewport is not touched, so code that draws next must set its own.
void gl_restore_state(void)
{
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(0);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Nearest filtering is needed for the integer texture, which GL treats as incomplete with linear
// filtering, and the default minification filter would expect mipmaps. A width or height of 0
// creates the name without storage, to be given a size later.
GLuint gl_make_texture(GLint internal, int w, int h, GLenum format, GLenum type)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (w > 0 && h > 0)
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

static void scanline_uniforms(GLuint prog, GlScanlineUniforms* u)
{
    u->on = p_glGetUniformLocation(prog, "u_scanline");
    u->strength = p_glGetUniformLocation(prog, "u_scanline_strength");
    u->lines = p_glGetUniformLocation(prog, "u_scanline_lines");
    u->scale = p_glGetUniformLocation(prog, "u_scanline_scale");
}

static void wide_uniforms(GLuint prog, GlWideUniforms* u)
{
    u->shift = p_glGetUniformLocation(prog, "u_shift");
    u->xoff = p_glGetUniformLocation(prog, "u_xoff");
    u->xhalf = p_glGetUniformLocation(prog, "u_xhalf");
    u->xscale = p_glGetUniformLocation(prog, "u_xscale");
    u->xcenter = p_glGetUniformLocation(prog, "u_xcenter");
}

// The canonical target: no native-wide shift or stretch.
static void set_wide_identity(GLuint prog, const GlWideUniforms& u, float shift)
{
    p_glUseProgram(prog);
    p_glUniform1f(u.shift, shift);
    p_glUniform1f(u.xoff, 0.0f);
    p_glUniform1f(u.xhalf, 512.0f);
    p_glUniform1f(u.xscale, 1.0f);
    p_glUniform1f(u.xcenter, 0.0f);
}

// Stride and offset are counted in floats and become bytes here. The pointer call records the
// buffer bound at that moment in the current vertex array, so both must be bound before this is
// called.
static void float_attrib(GLuint index, int count, int stride_floats, int offset_floats)
{
    p_glEnableVertexAttribArray(index);
    p_glVertexAttribPointer(index, count, GL_FLOAT, GL_FALSE, stride_floats * 4,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(offset_floats * 4)));
}

static void make_vertex_arrays(void)
{
    p_glGenVertexArrays(1, &s_geo_vao);
    p_glGenBuffers(1, &s_geo_vbo);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    // Position, colour, then the triangle: mode and x, y and the first colour, the other colours.
    static const int k_flat_layout[5][2] = {{2, 0}, {4, 2}, {4, 6}, {4, 10}, {2, 14}};
    for (GLuint i = 0; i < 5; i++)
        float_attrib(i, k_flat_layout[i][0], GL_FLAT_FLOATS, k_flat_layout[i][1]);

    // Position, uv, colour, page, CLUT, depth, raw, limits, semi, q; then the
    // triangle: mode and x, y and u0, u1 u2 v0 v1, v2 and q, colours.
    static const int k_tex_layout[15][2] = {{2, 0},  {2, 2},  {4, 4},  {2, 8},  {2, 10}, {1, 12}, {1, 13}, {4, 14},
                                            {1, 18}, {1, 19}, {4, 20}, {4, 24}, {4, 28}, {4, 32}, {3, 36}};
    p_glGenVertexArrays(1, &s_tex_vao);
    p_glGenBuffers(1, &s_tex_vbo);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    for (GLuint i = 0; i < 15; i++)
        float_attrib(i, k_tex_layout[i][0], GL_TEX_FLOATS, k_tex_layout[i][1]);

    p_glGenVertexArrays(1, &s_blit_vao);
    p_glGenBuffers(1, &s_blit_vbo);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    float_attrib(0, 2, 2, 0);

    // The core profile draws nothing without a vertex array bound, so draws that take no
    // attributes still need this empty one.
    p_glGenVertexArrays(1, &s_empty_vao);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Steps 5 to 8 of init: programs, targets and arrays; 0 at the first failure.
static int build_pipeline(void)
{
    // Created without storage, as are the three interpolation textures below; the zero size makes
    // gl_make_texture skip the allocation.
    s_present_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE);
    for (int f = 0; f < 3; f++) {
        // One present program is built per filter number, 0 to 2, from the same body. #version has
        // to come before everything else in a GLSL source, so it is added here together with the
        // define.
        const std::string fs = "#version 330 core\n#define QV_FILTER " + std::to_string(f) + "\n" +
                               k_gl_fs_present_body;
        const GLuint prog = build_program_ex(k_gl_vs_present, fs.c_str(), 0);
        if (!prog)
            return 0;
        s_present_prog[f] = prog;
        s_present_u[f].tex = p_glGetUniformLocation(prog, "u_tex");
        s_present_u[f].uv_rect = p_glGetUniformLocation(prog, "u_uv_rect");
        s_present_u[f].tex_size = p_glGetUniformLocation(prog, "u_tex_size");
        s_present_u[f].sharp_scale = p_glGetUniformLocation(prog, "u_sharp_scale");
        s_present_u[f].keep_alpha = p_glGetUniformLocation(prog, "u_keep_alpha");
        scanline_uniforms(prog, &s_present_u[f].scan);
    }
    s_interp_prog = build_program_ex(k_gl_vs_present, k_gl_fs_interp, 0);
    if (!s_interp_prog)
        return 0;
    p_glGenVertexArrays(1, &s_present_vao);
    s_interp_u.prev = p_glGetUniformLocation(s_interp_prog, "u_prev");
    s_interp_u.curr = p_glGetUniformLocation(s_interp_prog, "u_curr");
    s_interp_u.alpha = p_glGetUniformLocation(s_interp_prog, "u_alpha");
    s_interp_u.blend_mode = p_glGetUniformLocation(s_interp_prog, "u_blend_mode");
    s_interp_u.uv_rect = p_glGetUniformLocation(s_interp_prog, "u_uv_rect");
    scanline_uniforms(s_interp_prog, &s_interp_u.scan);
    for (GLuint& t : s_interp_tex)
        t = gl_make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);

    // From here to the next init the scale is fixed: the targets, the sample shift and the scale
    // uniforms below are all derived from it.
    s_scale = s_req_scale;
    const int s = s_scale;
    s_geo_prog = build_program_ex(k_gl_vs_geo, k_gl_fs_geo, 0);
    s_tex_prog = build_program_ex(k_gl_vs_tex, k_gl_fs_tex, 1);
    s_blit_prog = build_program_ex(k_gl_vs_blit, k_gl_fs_blit, 0);
    s_pack_prog = build_program_ex(k_gl_vs_fullscreen, k_gl_fs_pack, 0);
    s_stencil_prog = build_program_ex(k_gl_vs_fullscreen, k_gl_fs_stencil, 0);
    if (!s_geo_prog || !s_tex_prog || !s_blit_prog || !s_pack_prog || !s_stencil_prog)
        return 0;

    s_conv = static_cast<u8*>(std::malloc(1024 * 512 * 4));
    if (!s_conv)
        return 0;
    s_hr_tex = gl_make_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    s_scratch_tex = gl_make_texture(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    s_up_tex = gl_make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    // One unsigned 16-bit texel per VRAM word. An integer format needs the matching GL_RED_INTEGER
    // transfer format in every upload.
    s_raw_tex = gl_make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // One texel each, so the driver has committed the storage before the first frame.
    const u32 zero = 0;
    // Rows are read tightly packed. With the default of 4, a row of an odd number of 16-bit pixels
    // would be taken as padded by two bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    // Same size as the colour texture it is attached beside, so each scaled pixel has its own
    // stencil value.
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb) || !make_fbo(&s_raw_fbo, s_raw_tex, 0) ||
        !make_fbo(&s_scratch_fbo, s_scratch_tex, 0))
        return 0;

    // A GL sample at a pixel centre falls where the console's integer rasteriser samples.
    const float shift = 0.5f / static_cast<float>(s) - 1.0f / 64.0f;
    wide_uniforms(s_geo_prog, &s_geo_u);
    wide_uniforms(s_tex_prog, &s_tex_u.wide);
    s_tex_u.vram = p_glGetUniformLocation(s_tex_prog, "u_vram");
    s_tex_u.semipass = p_glGetUniformLocation(s_tex_prog, "u_semipass");
    s_tex_u.semimode = p_glGetUniformLocation(s_tex_prog, "u_semimode");
    s_tex_u.twin = p_glGetUniformLocation(s_tex_prog, "u_twin");
    s_tex_u.maskset = p_glGetUniformLocation(s_tex_prog, "u_maskset");
    s_tex_u.filter = p_glGetUniformLocation(s_tex_prog, "u_filter");
    s_blit_u.src = p_glGetUniformLocation(s_blit_prog, "u_src");
    s_blit_u.stp_pass = p_glGetUniformLocation(s_blit_prog, "u_stp_pass");
    s_blit_u.maskset = p_glGetUniformLocation(s_blit_prog, "u_maskset");
    s_blit_u.src_div = p_glGetUniformLocation(s_blit_prog, "u_src_div");
    s_blit_u.src_off = p_glGetUniformLocation(s_blit_prog, "u_src_off");
    s_blit_u.shift = p_glGetUniformLocation(s_blit_prog, "u_shift");
    s_pack_u.hr = p_glGetUniformLocation(s_pack_prog, "u_hr");
    s_pack_u.scale = p_glGetUniformLocation(s_pack_prog, "u_scale");
    s_stencil_u_src = p_glGetUniformLocation(s_stencil_prog, "u_src");
    s_stencil_u_x0 = p_glGetUniformLocation(s_stencil_prog, "u_x0");
    s_geo_u_scale = p_glGetUniformLocation(s_geo_prog, "u_scale");
    s_tex_u_scale = p_glGetUniformLocation(s_tex_prog, "u_scale");
    set_wide_identity(s_geo_prog, s_geo_u, shift);
    p_glUniform1i(s_geo_u_scale, s);
    set_wide_identity(s_tex_prog, s_tex_u.wide, shift);
    p_glUniform1i(s_tex_u_scale, s);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_blit_u.shift, shift);
    p_glUseProgram(0);
    make_vertex_arrays();
    return 1;
}

// Only zeroes the names and calls no GL function, so it is valid after the context, and the
// objects with it, has been deleted.
static void forget_objects(void)
{
    s_hr_tex = s_hr_rb = s_hr_fbo = s_raw_tex = s_raw_fbo = s_up_tex = s_scratch_tex = s_scratch_fbo = 0;
    s_present_tex = s_interp_prog = s_geo_prog = s_tex_prog = 0;
    s_present_prog[0] = s_present_prog[1] = s_present_prog[2] = 0;
    s_blit_prog = s_pack_prog = s_stencil_prog = 0;
    s_interp_tex[0] = s_interp_tex[1] = s_interp_tex[2] = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    s_present_w = s_present_h = 0;
}

// Returns 1 with the pipeline ready, or 0 with no context left behind. The window must outlive the
// context, since shutdown uses it again.
int gl_renderer_init_context(SDL_Window* window)
{
    s_present_w = s_present_h = 0;
    s_win = window;
    // SDL reads these attributes when it creates the context, so they have to be set before that
    // call.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    // Counts attempts, failed ones included, so each context has a number different from the ones
    // before it.
    s_ctx_gen++;
    if (!s_ctx) {
        std::printf("quorvalin: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, s_ctx) != 0) {
        std::printf("quorvalin: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DeleteContext(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    // Needs the context to be current; this applies an interval chosen before the context existed.
    gl_renderer_set_swap_interval(s_swap_interval);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* version = glGetString(GL_VERSION);
    std::printf("quorvalin: OpenGL context created (%s)\n", version ? reinterpret_cast<const char*>(version) : "?");

    // The order matters: build_pipeline calls through the p_gl pointers, so it runs only if they
    // were loaded.
    if (!gl_load_entry_points() || !build_pipeline()) {
        std::printf("quorvalin: GL pipeline init failed \u2014 falling back to software renderer\n");
        // The context is released from the thread before it is deleted. What follows brings the
        // state back to that of no context, so the software renderer can carry on.
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(s_ctx); // the objects created so far go with it
        s_ctx = nullptr;
        s_raster_ok = 0;
        s_scale = 1; // taken by the pipeline's first step: uninitialised is 1x
        std::free(s_conv);
        s_conv = nullptr;
        forget_objects();
        return 0;
    }

    // New storage has undefined contents, so colour and stencil are both cleared to 0. glClear
    // obeys the stencil write mask, which is why all eight bits are opened first. With both at
    // zero the stencil agrees with the picture and is marked valid.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_scale, 512 * s_scale);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_stencil_valid = 1;
    s_raster_ok = 1;
    gl_vram_reset();
    gl_wide_reset();

    if (s_cpu_auth_dual)
        std::printf("quorvalin: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO "
                    "readback)\n",
                    s_scale);
    else
        std::printf("quorvalin: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s_scale);
    return 1;
}

static void (*s_before_destroy)(void);

// Holds a single hook: a later call replaces the earlier one, and null removes it.
void gl_renderer_set_before_destroy(void (*hook)(void)) { s_before_destroy = hook; }

// Everything that needs GL comes first: the readback, then the hook, then the deletion. Without a
// context that part is skipped and only the plain state is cleared.
void gl_renderer_shutdown(void)
{
    if (s_ctx) {
        if (s_raster_ok)
            gl_readback_rule(); // CPU VRAM must outlive the context
        // A timer query still running when its context is destroyed upsets llvmpipe's teardown.
        if (s_before_destroy)
            s_before_destroy();
        SDL_GL_MakeCurrent(s_win, nullptr);
        SDL_GL_DeleteContext(s_ctx);
        s_ctx = nullptr;
    }
    std::free(s_conv);
    // Cleared so that a second shutdown does not free the buffer twice.
    s_conv = nullptr;
    s_raster_ok = 0;
    gl_vram_forget_depth24();
    gl_wide_reset(); // the surfaces died with the context
    forget_objects();
}
