// Drawing state, the two vertex batches and how a flush is drawn into the
// hi-res target with the console's semi-transparency and mask rules.
//
// Every setter also reaches the software renderer, so the two always hold the
// same state and software can take over any slot. Primitives reach the target
// in submission order: adding to one batch flushes the other first. The mask
// bit lives twice on the GPU side, as alpha (what packs back into VRAM) and as
// stencil bit 0 (what the mask test reads); s_stencil_valid says the two agree.
// While a native-wide surface is the target, each flush is drawn a second
// time into it (gl_wide.cpp).

#include <cstring>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/sw/gpu_sw_renderer.h"

int s_cpu_auth_dual;
int s_semi_en, s_semi_mode;
int s_mask_set, s_mask_check;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_tex_filter;
int s_pc_valid;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid;
float s_pq[3];
int s_area_x1, s_area_y1, s_area_x2 = 1023, s_area_y2 = 511;
int s_stencil_valid = 1;

static float s_fb[GL_BATCH_VERTICES * GL_FLAT_FLOATS];
int s_fb_n;
static int s_fb_semi = -2, s_fb_mask = -1;

static float s_tb[GL_BATCH_VERTICES * GL_TEX_FLOATS];
int s_tb_n;
static int s_tb_semi = -2, s_tb_mask, s_tb_filter, s_tb_twin[4], s_tb_gate;

u64 s_batch_reason[7];
u64 s_batch_total;
double s_flush_ms;
int s_tex_last_draws, s_tex_last_dual;

// ---- authority and state setters ----

void gl_renderer_set_cpu_auth_dual(int on)
{
    s_cpu_auth_dual = on != 0;
    if (s_cpu_auth_dual)
        s_gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

void glb_set_texture_filter(int on)
{
    s_tex_filter = on ? 1 : 0;
    sw_set_texture_filter(on);
}

int glb_texture_filter(void) { return s_tex_filter; }

void glb_set_semi_transparency(int enabled, int mode)
{
    s_semi_en = enabled ? 1 : 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

// Batched primitives are drawn with the flags they were submitted under:
// any change of either flag flushes both batches first.
void glb_set_mask_bits(int set_mask, int check_mask)
{
    const int set = set_mask ? 1 : 0, check = check_mask ? 1 : 0;
    if (gl_ready() && (set != s_mask_set || check != s_mask_check)) {
        flush_flat_batch();
        flush_tex_batch();
    }
    if (gl_ready() && check && !s_mask_check) {
        gl_upload_flush();
        if (!s_stencil_valid) {
            gl_rebuild_stencil(s_hr_fbo, 1024 * s_scale, 512 * s_scale);
            gl_wide_rebuild_stencils();
        }
        s_stencil_valid = 1;
    }
    s_mask_set = set;
    s_mask_check = check;
    sw_set_mask_bits(set_mask, check_mask);
}

void glb_set_texture_window(u32 value)
{
    s_tw_mask_x = static_cast<int>(value & 0x1F);
    s_tw_mask_y = static_cast<int>((value >> 5) & 0x1F);
    s_tw_off_x = static_cast<int>((value >> 10) & 0x1F);
    s_tw_off_y = static_cast<int>((value >> 15) & 0x1F);
    sw_set_texture_window(value);
}

void glb_set_color_modulation(int r, int g, int b, int raw)
{
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2)
{
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    for (int i = 0; i < 3; i++) {
        s_pc_x[i] = static_cast<float>(x[i]) / 65536.0f;
        s_pc_y[i] = static_cast<float>(y[i]) / 65536.0f;
    }
    s_pc_valid = valid ? 1 : 0;
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2)
{
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2)
{
    if (gl_ready()) {
        flush_flat_batch();
        flush_tex_batch();
    }
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y)
{
    if (gl_ready()) {
        flush_flat_batch();
        flush_tex_batch();
    }
    sw_set_draw_offset(x, y);
}

// ---- blend and stencil rules ----

void gl_set_semi_blend(int mode)
{
    glEnable(GL_BLEND);
    switch (mode & 3) {
    case 0:
        p_glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
        break;
    case 1:
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        p_glBlendColor(0.25f, 0.25f, 0.25f, 0.25f);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_CONSTANT_COLOR, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void gl_stencil_pass(int invert, int ref)
{
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (s_mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, invert ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, ref, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void gl_stencil_flat(int mask_set) { gl_stencil_pass(mask_set, mask_set); }

// ---- batches ----

static int prim_semi(void) { return s_semi_en ? s_semi_mode : -1; }

void gl_flat_batch_add(const float* vertices)
{
    const int semi = prim_semi();
    if (s_fb_n && (s_fb_semi != semi || s_fb_mask != s_mask_set))
        flush_flat_batch();
    if (s_fb_n > GL_BATCH_VERTICES - 3)
        flush_flat_batch();
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    std::memcpy(s_fb + static_cast<size_t>(s_fb_n) * GL_FLAT_FLOATS, vertices, 3 * GL_FLAT_FLOATS * sizeof(float));
    s_fb_n += 3;
}

static void tex_flush_for(GlFlushReason reason)
{
    s_batch_reason[reason]++;
    flush_tex_batch();
}

static bool twin_differs(void)
{
    return s_tb_twin[0] != s_tw_mask_x || s_tb_twin[1] != s_tw_mask_y || s_tb_twin[2] != s_tw_off_x ||
           s_tb_twin[3] != s_tw_off_y;
}

// Under the mask test with the set bit off, an opaque batch draws its colour
// pass before the stencil pass that protects its own bit-15 texels: a
// primitive over the batch's earlier ones starts a batch of its own.
static GlRect s_tb_box;

void gl_tex_batch_box(int x0, int y0, int x1, int y1)
{
    if (s_tb_n && s_mask_check && !s_mask_set && prim_semi() < 0 && s_tb_semi < 0 && x0 <= s_tb_box.x1 &&
        s_tb_box.x0 <= x1 && y0 <= s_tb_box.y1 && s_tb_box.y0 <= y1)
        tex_flush_for(GL_FLUSH_MASK_SET);
    if (!s_tb_n) {
        s_tb_box = GlRect{x0, y0, x1, y1};
        return;
    }
    s_tb_box.x0 = x0 < s_tb_box.x0 ? x0 : s_tb_box.x0;
    s_tb_box.y0 = y0 < s_tb_box.y0 ? y0 : s_tb_box.y0;
    s_tb_box.x1 = x1 > s_tb_box.x1 ? x1 : s_tb_box.x1;
    s_tb_box.y1 = y1 > s_tb_box.y1 ? y1 : s_tb_box.y1;
}

void gl_tex_batch_add(const float* vertices, int backdrop_class)
{
    const int semi = prim_semi();
    int batch_semi = -1;
    if (semi < 0) {
        if (s_tb_n) {
            if (s_tb_semi >= 0)
                tex_flush_for(GL_FLUSH_AFTER_SEMI);
            else if (s_tb_mask != s_mask_set)
                tex_flush_for(GL_FLUSH_MASK_SET);
            else if (s_tb_filter != s_tex_filter)
                tex_flush_for(GL_FLUSH_FILTER);
            else if (s_tb_gate != backdrop_class)
                tex_flush_for(GL_FLUSH_BACKDROP);
            else if (twin_differs())
                tex_flush_for(GL_FLUSH_WINDOW);
            else if (s_tb_n > GL_BATCH_VERTICES - 3)
                tex_flush_for(GL_FLUSH_FULL);
        }
    } else {
        // Subtraction, and any mode under the mask test, need the two-pass draw.
        batch_semi = (s_mask_check || semi == 2) ? semi : 4;
        if (s_tb_n)
            tex_flush_for(GL_FLUSH_SEMI);
    }
    if (!s_tb_n) {
        s_tb_semi = batch_semi;
        s_tb_gate = backdrop_class;
        s_tb_mask = s_mask_set;
        s_tb_filter = s_tex_filter;
        s_tb_twin[0] = s_tw_mask_x;
        s_tb_twin[1] = s_tw_mask_y;
        s_tb_twin[2] = s_tw_off_x;
        s_tb_twin[3] = s_tw_off_y;
    }
    std::memcpy(s_tb + static_cast<size_t>(s_tb_n) * GL_TEX_FLOATS, vertices, 3 * GL_TEX_FLOATS * sizeof(float));
    s_tb_n += 3;
    if (semi >= 0)
        flush_tex_batch(); // every semi-transparent textured triangle is drawn by itself
}

// The smallest and largest vertex x of a batch.
static void batch_extent(const float* v, int n, int stride, float* xmin, float* xmax)
{
    float lo = v[0], hi = v[0];
    for (int i = 1; i < n; i++) {
        const float x = v[static_cast<size_t>(i) * stride];
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    *xmin = lo;
    *xmax = hi;
}

void flush_flat_batch(void)
{
    if (!s_fb_n)
        return;
    if (!gl_ready()) {
        s_fb_n = 0;
        return;
    }
    const GlMsTimer timer(s_flush_ms);
    gl_bind_hr_target();
    if (s_fb_semi >= 0)
        gl_set_semi_blend(s_fb_semi);
    gl_stencil_flat(s_fb_mask);
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s_fb_n) * GL_FLAT_FLOATS * 4, s_fb, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, s_fb_n);
    if (gl_wide_active()) {
        float xmin, xmax;
        batch_extent(s_fb, s_fb_n, GL_FLAT_FLOATS, &xmin, &xmax);
        if (const int pass = gl_wide_pass_begin(GL_WIDE_FLAT, xmin, xmax, 0, s_geo_u)) {
            if (pass > 0)
                glDrawArrays(GL_TRIANGLES, 0, s_fb_n);
            gl_wide_pass_end(s_geo_u);
        }
    }
    gl_restore_state();
    s_fb_n = 0;
}

// The passes of one textured flush with u_semimode already set.
static int draw_tex_passes(void)
{
    const int semi = s_tb_semi, mask_set = s_tb_mask;
    const auto draw = [](int semipass) {
        p_glUniform1i(s_tex_u.semipass, semipass);
        glDrawArrays(GL_TRIANGLES, 0, s_tb_n);
    };
    if (semi < 0) {
        glDisable(GL_BLEND);
        gl_stencil_pass(mask_set, mask_set);
        draw(0);
        if (!s_mask_check) {
            if (!mask_set)
                s_stencil_valid = 0; // texels with bit 15 wrote alpha 1 without the stencil
            return 1;
        }
        // Texels with bit 15 set the stencil too.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        gl_stencil_pass(1, 1);
        draw(2);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        return 2;
    }
    if (semi < 4) {
        glDisable(GL_BLEND);
        gl_stencil_pass(mask_set, mask_set);
        draw(1);
        gl_set_semi_blend(semi);
        gl_stencil_pass(1, 1);
        draw(2);
        return 2;
    }
    // Mixed modes in one draw: the destination factor comes from the second output.
    glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    if (mask_set) {
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        glDisable(GL_STENCIL_TEST);
        s_stencil_valid = 0;
    }
    draw(0);
    return 1;
}

void flush_tex_batch(void)
{
    if (!s_tb_n)
        return;
    if (!gl_ready()) {
        s_tb_n = 0;
        return;
    }
    const GlMsTimer timer(s_flush_ms);
    s_batch_total++;
    gl_bind_hr_target();
    p_glUseProgram(s_tex_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    p_glUniform1i(s_tex_u.vram, 0);
    p_glUniform4i(s_tex_u.twin, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]);
    p_glUniform1i(s_tex_u.maskset, s_tb_mask);
    p_glUniform1i(s_tex_u.filter, s_tb_filter);
    p_glUniform1i(s_tex_u.semimode, s_tb_semi < 0 ? 0 : s_tb_semi);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(s_tb_n) * GL_TEX_FLOATS * 4, s_tb, GL_STREAM_DRAW);
    s_tex_last_dual = s_tb_semi == 4;
    s_tex_last_draws = draw_tex_passes();
    if (gl_wide_active()) {
        float xmin, xmax;
        batch_extent(s_tb, s_tb_n, GL_TEX_FLOATS, &xmin, &xmax);
        if (const int pass = gl_wide_pass_begin(GL_WIDE_TEX, xmin, xmax, s_tb_gate, s_tex_u.wide)) {
            if (pass > 0)
                draw_tex_passes();
            gl_wide_pass_end(s_tex_u.wide);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
    s_tb_n = 0;
}

// Every texel whose alpha holds the mask bit gets stencil 1, through a copy,
// since a target cannot be sampled while it is drawn.
void gl_rebuild_stencil(GLuint fbo, int w, int h)
{
    // In strips as wide as the scratch copy (a native-wide surface can be wider).
    const int strip = 1024 * s_scale;
    for (int x0 = 0; x0 < w; x0 += strip) {
        const int cw = w - x0 < strip ? w - x0 : strip;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        p_glBlitFramebuffer(x0, 0, x0 + cw, h, 0, 0, cw, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        if (x0 == 0) {
            glViewport(0, 0, w, h);
            glStencilMask(0xFF);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
        }
        glViewport(x0, 0, cw, h);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        p_glUseProgram(s_stencil_prog);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        p_glUniform1i(s_stencil_u_src, 0);
        p_glUniform1i(s_stencil_u_x0, x0);
        p_glBindVertexArray(s_empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_restore_state();
    }
}
