// Native-wide surfaces: per display buffer (keyed by its VRAM x, the base) a
// render target wider than the 4:3 picture by a margin on each side, into
// which every flush and line is drawn a second time, so geometry outside the
// native picture lands in the margins. At most four surfaces live at once;
// they are created when a base is first targeted or cleared and all freed
// when the width changes.
//
// Fast mode draws a primitive lying wholly inside the 4:3 centre only into
// the hi-res target and copies that centre into the surface before anything
// reads it. Backdrops (class 1) are stretched about the picture's centre by
// width / inner so they fill the margins; textured edge parts (class 2) only
// beyond the centre's half-width.
//
// Every operation here first draws both batches, so primitives pending at a
// target change reach the surface current when they were submitted.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/widescreen.h"
#include "gpu/ws_state.h"
#include "platform/clock.h"

int s_wide_suppress;
void (*gl_perf_pair_hook)(int end);
GlWideCounters s_wide_count = {0, 0, 0, 0, 0.0, 0, 0, -999999};

namespace {

// The widest surface the context holds at its scale, within the renderers' bound.
int max_width(void)
{
    GLint tex = 0, rb = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
    const int fits = (tex < rb ? tex : rb) / s_scale;
    return fits < k_ws_surface_max_width ? fits : k_ws_surface_max_width;
}

int s_wide_w, s_wide_off; // surface width and margin, VRAM pixels; width 0 = off
GLuint s_wide_tex[4], s_wide_rb[4], s_wide_fbo[4];
int s_wide_base[4] = {-1, -1, -1, -1};
GLuint s_wide_cur;   // framebuffer of the current target, 0 = none
int s_wide_drawn[4]; // drawn into since the surface was last presented
int s_wide_cur_base; // its base
int s_wide_fast = 1;
int s_ws_ablate; // 0 normal; 1 no native-wide work; 2 passes draw nothing; 3 passes draw into the hi-res target

int inner_width(void) { return s_wide_w - 2 * s_wide_off; }

// The margins hold drawing the present tiles (VRAM pixels) cannot see.
void mark_current_drawn(void)
{
    for (int i = 0; i < 4; i++)
        if (s_wide_cur && s_wide_fbo[i] == s_wide_cur)
            s_wide_drawn[i] = 1;
}

// Milliseconds spent in a native-wide slot, for the frame counters.
struct WideTimer : GlMsTimer {
    WideTimer() : GlMsTimer(s_wide_count.ms) {}
};

void flush_both(void)
{
    flush_flat_batch();
    flush_tex_batch();
}

void free_all(void)
{
    for (int i = 0; i < 4; i++) {
        if (s_wide_fbo[i])
            p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
        if (s_wide_tex[i])
            glDeleteTextures(1, &s_wide_tex[i]);
        if (s_wide_rb[i])
            p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
    }
    s_wide_cur = 0;
}

// The slot serving base, creating its surface in the first free slot; -1
// when there is no width, all four serve other bases or the target is incomplete.
int surface_for(int base)
{
    const int found = gl_wide_find(base);
    if (found >= 0 || s_wide_w < 1)
        return found;
    int slot = 0;
    while (slot < 4 && s_wide_fbo[slot])
        slot++;
    if (slot == 4)
        return -1;
    s_wide_count.fbo_creates++;
    const int w = s_wide_w * s_scale, h = 512 * s_scale;
    s_wide_tex[slot] = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_wide_rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_wide_rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!make_fbo(&s_wide_fbo[slot], s_wide_tex[slot], s_wide_rb[slot])) {
        p_glDeleteFramebuffers(1, &s_wide_fbo[slot]);
        glDeleteTextures(1, &s_wide_tex[slot]);
        p_glDeleteRenderbuffers(1, &s_wide_rb[slot]);
        s_wide_fbo[slot] = s_wide_tex[slot] = s_wide_rb[slot] = 0;
        return -1;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[slot]);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_wide_base[slot] = base;
    s_wide_drawn[slot] = 1;
    return slot;
}

// The rows y..y+h-1 of a surface in its pixels, clipped; false when none are left.
bool surface_rows(int y, int h, int* r0, int* r1)
{
    const s64 s = s_scale, top = static_cast<s64>(y) * s, bottom = (static_cast<s64>(y) + h) * s;
    *r0 = static_cast<int>(top > 0 ? top : 0);
    *r1 = static_cast<int>(bottom < 512 * s ? bottom : 512 * s);
    return *r1 > *r0;
}

// Columns [x0, x1) of rows [r0, r1) of a surface set to a 15-bit colour with
// its mask bit in alpha and the stencil.
void clear_band(int slot, int x0, int x1, int r0, int r1, u16 colour)
{
    s_wide_drawn[slot] = 1;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_fbo[slot]);
    glViewport(0, 0, s_wide_w * s_scale, 512 * s_scale);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    glClearColor(gl_channel(colour), gl_channel(colour >> 5u), gl_channel(colour >> 10u),
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glStencilMask(0xFF);
    gl_perf_pair_begin();
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_perf_pair_end();
    gl_restore_state();
}

// The position test of a backdrop: an untagged primitive spanning the 4:3
// picture (give or take the threshold) is one.
int position_class(int xmin, int xmax)
{
    // In 64 bits: the threshold comes from a debug request, any size.
    const s64 inner = inner_width(), base = s_wide_cur_base, thresh = g_ws_bd_phase_thresh;
    return !psx_ws_prim_is_tagged() && inner > 0 && xmin >= base - thresh && xmax <= base + inner + thresh
               ? 1
               : 0;
}

int line_class(int xmin, int xmax)
{
    if (!g_ws_bd_stretch_on || s_wide_w < 1)
        return 0;
    s_wide_count.bdg_prims++;
    if (gpu_ws_nw_flat_backdrop_enabled())
        return 1;
    return g_ws_bd_phase_mode ? psx_ws_prim_in_backdrop() : position_class(xmin, xmax);
}

// Reads rows [r0, r1) of a surface as 0xAARRGGBB (alpha 255) into out, rows
// stride bytes apart; the pixel count, 0 when no buffer could be had.
int read_rows(int slot, int r0, int r1, u32* out, int stride_bytes)
{
    const int w = s_wide_w * s_scale, rows = r1 - r0;
    u32* tmp = static_cast<u32*>(std::malloc(static_cast<size_t>(w) * rows * 4));
    if (!tmp)
        return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, r0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A row never runs past the caller's stride (the surface may be wider than the picture).
    const int n = w < stride_bytes / 4 ? w : stride_bytes / 4;
    for (int r = 0; r < rows; r++) {
        u32* o = reinterpret_cast<u32*>(reinterpret_cast<u8*>(out) + static_cast<size_t>(r) * stride_bytes);
        const u32* in = tmp + static_cast<size_t>(r) * w;
        for (int x = 0; x < n; x++)
            o[x] = in[x] | 0xFF000000u;
    }
    std::free(tmp);
    return n > 0 ? n * rows : 0;
}

// Before a surface is read: both batches and the CPU writes drawn, the centre copied.
int prepare_read(int base)
{
    if (!gl_ready() || s_wide_w < 1)
        return -1;
    const int slot = gl_wide_find(base);
    if (slot < 0)
        return -1;
    gl_upload_flush();
    gl_wide_copy_centre(slot);
    glFinish();
    return slot;
}

} // namespace

void gl_wide_reset(void)
{
    // The objects went with the context; only their names are forgotten.
    for (int i = 0; i < 4; i++) {
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
    }
    s_wide_w = s_wide_off = 0;
    s_wide_cur = 0;
    s_wide_cur_base = 0;
    s_wide_suppress = 0;
}

int gl_wide_active(void) { return s_wide_cur != 0 && s_ws_ablate != 1; }

int gl_wide_find(int base)
{
    for (int i = 0; i < 4; i++)
        if (s_wide_fbo[i] && s_wide_base[i] == base)
            return i;
    return -1;
}

GLuint gl_wide_texture(int slot) { return slot >= 0 && slot < 4 ? s_wide_tex[slot] : 0; }
GLuint gl_wide_framebuffer(int slot) { return slot >= 0 && slot < 4 ? s_wide_fbo[slot] : 0; }
int gl_wide_width(void) { return s_wide_w; }
int gl_wide_drawn(int slot) { return slot >= 0 && slot < 4 ? s_wide_drawn[slot] : 0; }
void gl_wide_presented(int slot)
{
    if (slot >= 0 && slot < 4)
        s_wide_drawn[slot] = 0;
}

void gl_wide_snapshot(int* current, int* base, int* width, int* margin)
{
    *current = s_wide_cur != 0;
    *base = s_wide_cur_base;
    *width = s_wide_w;
    *margin = s_wide_off;
}

void gl_wide_copy_centre(int slot)
{
    const int inner = inner_width(), base = s_wide_base[slot];
    if (!s_wide_fast || inner <= 0 || slot < 0 || base < 0 || base >= 1024)
        return;
    const int s = s_scale, cols = base + inner > 1024 ? 1024 - base : inner;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide_fbo[slot]);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(base * s, 0, (base + cols) * s, 512 * s, s_wide_off * s, 0, (s_wide_off + cols) * s, 512 * s,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int gl_wide_backdrop_class(int xmin, int xmax)
{
    if (!gl_wide_active() || s_wide_w < 1 || !g_ws_bd_stretch_on)
        return 0;
    s_wide_count.bdg_prims++;
    return g_ws_bd_phase_mode ? psx_ws_prim_in_backdrop() : position_class(xmin, xmax);
}

int gl_wide_pass_begin(GlWideKind kind, float xmin, float xmax, int backdrop_class, const GlWideUniforms& u)
{
    if (!gl_wide_active() || (kind != GL_WIDE_TEX && s_wide_suppress))
        return 0;
    const int inner = inner_width(), base = s_wide_cur_base;
    const bool may_skip = kind == GL_WIDE_TEX ? backdrop_class == 0 : !g_ws_bd_stretch_on;
    // The centre copy brings only what the hi-res target holds: VRAM ends at column 1023.
    const int centre_end = base + inner < 1024 ? base + inner : 1024;
    if (s_wide_fast && may_skip && inner > 0 && std::floor(xmin) >= static_cast<float>(base) &&
        std::ceil(xmax) < static_cast<float>(centre_end))
        return 0;
    int cls = kind == GL_WIDE_TEX ? backdrop_class : 0;
    if (kind == GL_WIDE_LINE)
        cls = line_class(static_cast<int>(std::floor(xmin)), static_cast<int>(std::ceil(xmax)));
    const int s = s_scale, w = s_wide_w * s;
    if (s_ws_ablate != 3)
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_cur);
    glViewport(0, 0, w, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    const int y0 = s_area_y1 > 0 ? s_area_y1 : 0, y1 = s_area_y2 < 511 ? s_area_y2 : 511;
    glScissor(0, y0 * s, w, (y1 >= y0 ? y1 - y0 + 1 : 0) * s);
    p_glUniform1f(u.xoff, static_cast<float>(s_wide_off - base));
    p_glUniform1f(u.xhalf, static_cast<float>(s_wide_w) / 2.0f);
    if (cls != 0 && g_ws_bd_stretch_on && inner > 0) {
        const float scale = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                                    : static_cast<float>(s_wide_w) / static_cast<float>(inner);
        const float edge = g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : scale;
        p_glUniform1f(u.xscale, cls == 2 ? -edge : scale);
        p_glUniform1f(u.xcenter, static_cast<float>(base) + static_cast<float>(inner) / 2.0f);
        if (cls == 2 || scale != 1.0f)
            s_wide_count.bdg_applied++;
    }
    if (s_ws_ablate != 3)
        mark_current_drawn();
    gl_perf_pair_begin();
    return s_ws_ablate == 2 ? -1 : 1;
}

void gl_wide_pass_end(const GlWideUniforms& u)
{
    gl_perf_pair_end();
    p_glUniform1f(u.xscale, 1.0f);
    p_glUniform1f(u.xcenter, 0.0f);
    p_glUniform1f(u.xoff, 0.0f);
    p_glUniform1f(u.xhalf, 512.0f);
    if (s_ws_ablate != 3)
        gl_bind_hr_target();
}

int gl_wide_rect_covers(int x, int w)
{
    const int inner = inner_width(), base = s_wide_cur_base;
    return s_wide_cur && inner > 0 && x <= base && static_cast<s64>(x) + w >= base + inner;
}

void gl_wide_flat_rect(int y, int h, u16 colour)
{
    if (!s_wide_cur || s_ws_ablate == 1 || s_wide_w < 1)
        return;
    const WideTimer timer;
    mark_current_drawn();
    const float x0 = 0.0f, x1 = static_cast<float>(s_wide_w), y0 = static_cast<float>(y),
                y1 = static_cast<float>(y + h);
    const float corner[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    float v[6 * GL_FLAT_FLOATS];
    for (int i = 0; i < 6; i++)
        gl_flat_vertex(v + i * GL_FLAT_FLOATS, corner[i][0], corner[i][1], colour);
    const int s = s_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_cur);
    glViewport(0, 0, s_wide_w * s, 512 * s);
    // The whole width, but only the drawing area's rows, as the second pass.
    glEnable(GL_SCISSOR_TEST);
    const int r0 = s_area_y1 > 0 ? s_area_y1 : 0, r1 = s_area_y2 < 511 ? s_area_y2 : 511;
    glScissor(0, r0 * s, s_wide_w * s, (r1 >= r0 ? r1 - r0 + 1 : 0) * s);
    if (s_semi_en)
        gl_set_semi_blend(s_semi_mode);
    gl_stencil_flat(s_mask_set);
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_u.xoff, 0.0f);
    p_glUniform1f(s_geo_u.xhalf, static_cast<float>(s_wide_w) / 2.0f);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    gl_perf_pair_begin();
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gl_perf_pair_end();
    p_glUniform1f(s_geo_u.xoff, 0.0f);
    p_glUniform1f(s_geo_u.xhalf, 512.0f);
    gl_restore_state();
}

void gl_wide_rebuild_stencils(void)
{
    for (int i = 0; i < 4; i++)
        if (s_wide_fbo[i])
            gl_rebuild_stencil(s_wide_fbo[i], s_wide_w * s_scale, 512 * s_scale);
}

// ---- the native-wide slots ----

void glb_wide_configure(u32 width, u32 margin)
{
    if (!gl_ready())
        return;
    const WideTimer timer;
    s_wide_count.cfgs++;
    flush_both();
    const int cap = max_width();
    const int w = width > static_cast<u32>(cap) ? cap : static_cast<int>(width);
    if (w < 1) {
        free_all();
        s_wide_w = s_wide_off = 0;
        return;
    }
    if (w != s_wide_w)
        free_all();
    s_wide_w = w;
    s_wide_off = margin > static_cast<u32>(w) ? w : static_cast<int>(margin);
}

void* glb_wide_set_target(u32 fb_x)
{
    if (!gl_ready()) {
        s_wide_cur = 0;
        return nullptr;
    }
    const WideTimer timer;
    s_wide_count.sets++;
    flush_both();
    const int base = static_cast<int>(fb_x & 0x7FFFFFFFu);
    const int slot = surface_for(base);
    s_wide_cur = slot >= 0 ? s_wide_fbo[slot] : 0;
    s_wide_cur_base = base;
    return nullptr;
}

void glb_wide_disable_target(void)
{
    if (gl_ready())
        flush_both();
    s_wide_cur = 0;
}

void glb_wide_clear(int fb_x, int y, int h, u16 colour)
{
    if (!gl_ready() || s_ws_ablate == 1)
        return;
    const WideTimer timer;
    s_wide_count.clears++;
    flush_both();
    const int slot = surface_for(fb_x);
    int r0, r1;
    if (slot >= 0 && surface_rows(y, h, &r0, &r1))
        clear_band(slot, 0, s_wide_w * s_scale, r0, r1, colour);
}

void glb_wide_clear_margins(int fb_x, int y, int h, u16 colour, int sides)
{
    if (!gl_ready() || s_ws_ablate == 1 || s_wide_off < 1)
        return;
    const WideTimer timer;
    s_wide_count.clears++;
    flush_both();
    const int slot = surface_for(fb_x);
    const int s = s_scale, e = s_wide_off * s, g = s_wide_w * s;
    int r0, r1;
    if (slot < 0 || 2 * e >= g || !surface_rows(y, h, &r0, &r1))
        return;
    if (sides & 1)
        clear_band(slot, 0, e, r0, r1, colour);
    if (sides & 2)
        clear_band(slot, g - e, g, r0, r1, colour);
}

int glb_render_wide_display(u32* out, int stride_bytes, int fb_x, int y, int h)
{
    if (!out)
        return 0;
    const WideTimer timer;
    const int slot = prepare_read(fb_x);
    int r0, r1;
    if (slot < 0 || !surface_rows(y, h, &r0, &r1))
        return 0;
    return read_rows(slot, r0, r1, out, stride_bytes);
}

int glb_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int fb_x)
{
    if (!out)
        return 0;
    const WideTimer timer;
    const int slot = prepare_read(fb_x);
    if (slot < 0)
        return 0;
    const int w = s_wide_w * s_scale;
    int rows = 512 * s_scale;
    if (capacity > 0 && capacity < w * rows)
        rows = capacity / w;
    if (rows < 1)
        return 0;
    const int n = read_rows(slot, 0, rows, out, w * 4);
    if (n && out_w)
        *out_w = w;
    if (n && out_h)
        *out_h = rows;
    return n;
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

void gl_renderer_set_ws_ablate(int mode) { s_ws_ablate = mode >= 0 && mode < 4 ? mode : 0; }
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }
