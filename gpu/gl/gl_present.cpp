// What every OpenGL present shares: the letterbox, the textured quad of the
// present program, the held frame, the bezel, and the swap that draws the
// overlay images and writes a pending present shot; and the CPU-frame and
// blank presents. The VRAM presents are in gl_present_vram.cpp.

#include <algorithm>
#include <vector>

#include "gpu/gl/gl_present.h"
#include "gpu/gl/gl_renderer.h"
#include "debug/diagnostics.h"
#include "host/present_rings.h"

// A present here clears the window to black, draws the picture in a letterboxed viewport, copies
// the back buffer as the held frame, then lets gl_swap_with_overlays add the overlay images, write
// a pending shot and swap. From the held frame gl_renderer_present_hold_last shows the last
// picture again under fresh overlays. The held, bezel and overlay textures are made on first use;
// own_objects forgets them when the context generation changes, so it has to run ahead of their
// use. Drawing ends in gl_restore_state, so that the next step starts from the resting state.
u64 s_probe_skip, s_probe_swap;

// A copy of the caller's table, which may go away afterwards. Each hook can be null and is tested
// before it is called.
static GlPresentHooks s_hooks;

// Objects made here on first use, forgotten when the context changes.
static u32 s_obj_gen;
static GLuint s_hold_tex, s_hold_fbo, s_bezel_tex, s_osd_tex;
static int s_hold_tw, s_hold_th, s_hold_force_4_3, s_hold_linear;
static int s_osd_tw, s_osd_th;
static int s_bezel_w, s_bezel_h;

void gl_renderer_set_present_hooks(const GlPresentHooks* hooks) { s_hooks = hooks ? *hooks : GlPresentHooks{}; }

// Must run before any of these names is used. Zeroing the sizes makes the next upload allocate
// storage, and clearing the kind leaves nothing held; a bezel has to be set again.
static void own_objects(void)
{
    if (s_obj_gen == s_ctx_gen)
        return;
    // The old names died with their context.
    s_obj_gen = s_ctx_gen;
    s_hold_tex = s_hold_fbo = s_bezel_tex = s_osd_tex = 0;
    s_hold_tw = s_hold_th = s_osd_tw = s_osd_th = 0;
    s_hold_kind = 0;
}

// m is the height the picture needs at the full window width. 1920 x 1080 at 4:3 gives m = 1440,
// too tall, so the height rules: width 1440, x = 240. 1080 x 1920 gives m = 810, centred at y =
// 555. num and den must be positive.
GlViewport gl_letterbox(int W, int H, int num, int den)
{
    const int m = W * den / num;
    if (H < m) {
        const int w = H * num / den;
        return {(W - w) / 2, 0, w, H};
    }
    return {0, (H - m) >> 1, W, m};
}

// One step per 480 rows, kept within 1..8: 1080 gives 2, 2160 gives 4, 3840 and above 8.
int gl_overlay_scale(int H) { return H < 480 ? 1 : H > 4319 ? 8 : H / 480; }

bool gl_window_size(int* W, int* H)
{
    *W = *H = 0;
    if (!s_ctx || !s_win)
        return false;
    SDL_GL_GetDrawableSize(s_win, W, H);
    return *W > 0 && *H > 0;
}

void gl_clear_window(int W, int H)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void gl_count_down_forced(void)
{
    if (s_force_present_remaining > 0)
        s_force_present_remaining--;
}

static void set_filter(bool linear)
{
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

// Needs the program that owns u in use. The scale is output pixels per source row, 240 rows on
// 1080 pixels giving 4.5; zero arguments turn the effect off and skip the division.
static void set_scanlines(const GlScanlineUniforms& u, float lines, float source_h, float out_h)
{
    const bool on = s_scanline_on && lines > 0.0f && source_h > 0.0f && out_h > 0.0f;
    p_glUniform1i(u.on, on ? 1 : 0);
    p_glUniform1f(u.strength, s_scanline_strength);
    p_glUniform1f(u.lines, lines);
    p_glUniform1f(u.scale, on ? out_h / source_h : 0.0f);
}

void gl_draw_quad(GLuint tex, int tw, int th, int sx, int sy, int sw, int sh, const GlViewport& v, bool linear,
                  bool vram_order, bool blend, bool artwork)
{
    if (!tex || tw < 1 || th < 1 || v.w < 1 || v.h < 1)
        return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(v.x, v.y, v.w, v.h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    set_filter(linear);
    const GlPresentUniforms& u = s_present_u[0];
    p_glUseProgram(s_present_prog[0]);
    p_glUniform1i(u.tex, 0);
    p_glUniform1i(u.keep_alpha, blend ? 1 : 0);
    if (blend) {
        glEnable(GL_BLEND);
        p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    }
    const float fw = static_cast<float>(tw), fh = static_cast<float>(th);
    // Half a texel inside each edge, so linear filtering does not reach neighbours outside the
    // rectangle: 320 texels from 0 in a 1024-wide texture run from 0.5/1024 to 319.5/1024.
    const float u0 = (sx + 0.5f) / fw, u1 = (sx + sw - 0.5f) / fw;
    const float v0 = (sy + 0.5f) / fh, v1 = (sy + sh - 0.5f) / fh;
    // The program puts the rectangle's first row at the top; a window
    // capture has its first row at the bottom.
    if (vram_order)
        p_glUniform4f(u.uv_rect, u0, v0, u1, v1);
    else
        p_glUniform4f(u.uv_rect, u0, v1, u1, v0);
    // Only pictures of the console get scanlines: not the bezel or overlay images.
    if (vram_order && !blend && !artwork)
        set_scanlines(u.scan, static_cast<float>(th), static_cast<float>(sh), static_cast<float>(v.h));
    else
        set_scanlines(u.scan, 0.0f, 0.0f, 0.0f);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
}

// ---- bezel ----

int gl_renderer_set_bezel(const u8* rgba, int w, int h)
{
    own_objects();
    // An empty image removes the bezel and counts as success, even without a context; a real one
    // is refused with 0 until the pipeline is up.
    if (w < 1 || h < 1 || !rgba) {
        if (s_bezel_tex && s_ctx)
            glDeleteTextures(1, &s_bezel_tex);
        s_bezel_tex = 0;
        return 1;
    }
    if (!gl_ready())
        return 0;
    if (!s_bezel_tex)
        glGenTextures(1, &s_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    set_filter(true);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_bezel_w = w;
    s_bezel_h = h;
    return 1;
}

int gl_renderer_has_bezel(void)
{
    own_objects();
    return s_bezel_tex != 0;
}

void gl_draw_bezel_under(int W, int H, const GlViewport& v)
{
    own_objects();
    if (!s_bezel_tex || (v.w >= W && v.h >= H))
        return;
    // The image's first row is the top of the window.
    gl_draw_quad(s_bezel_tex, s_bezel_w, s_bezel_h, 0, 0, s_bezel_w, s_bezel_h, {0, 0, W, H}, true, true, false,
                 true);
}

// ---- the held frame ----

static bool hold_storage(int w, int h)
{
    own_objects();
    if (w < 1 || h < 1)
        return false;
    if (!s_hold_tex) {
        s_hold_tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_hold_fbo, s_hold_tex, 0))
            return false;
    } else if (w != s_hold_tw || h != s_hold_th) {
        // New storage under the same name, so the framebuffer attached to it needs no change.
        glBindTexture(GL_TEXTURE_2D, s_hold_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    s_hold_tw = w;
    s_hold_th = h;
    return true;
}

static void blit_into_hold(GLuint src_fbo, int x, int y, int w, int h)
{
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    // Framebuffer 0 is the window, whose back buffer has to be chosen; GL_BACK is not valid for a
    // framebuffer object.
    if (!src_fbo)
        glReadBuffer(GL_BACK);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Has to run after the picture is drawn but before the overlays and the swap: overlays would
// otherwise be held and drawn twice, and the back buffer's content is undefined after a swap.
void gl_hold_drawable(int W, int H)
{
    if (!hold_storage(W, H))
        return;
    blit_into_hold(0, 0, 0, W, H);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

void gl_hold_native(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear)
{
    const int S = s_scale;
    if (!hold_storage(w * S, h * S))
        return;
    blit_into_hold(fbo, x * S, y * S, w * S, h * S);
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3 ? 1 : 0;
    s_hold_linear = linear ? 1 : 0;
}

int gl_renderer_present_hold_last(void)
{
    own_objects();
    int W = 0, H = 0;
    if (!gl_ready() || !gl_window_size(&W, &H) || !s_hold_kind || !s_hold_tex)
        return 0;
    gl_clear_window(W, H);
    const int tw = s_hold_tw, th = s_hold_th;
    if (s_hold_kind == 1) {
        GlViewport v{0, 0, W, H};
        // Fits the capture into a window that may have changed size, comparing tw / th with W / H
        // by cross products. 640 x 480 in 1920 x 1080 gives a = 691200 below b = 921600, so the
        // width is 691200 / 480 = 1440 and x = 240.
        const long long a = static_cast<long long>(tw) * H, b = static_cast<long long>(th) * W;
        if (a < b) {
            v.w = std::max(1, static_cast<int>(a / th));
            v.x = (W - v.w) / 2;
        } else if (a > b) {
            v.h = std::max(1, static_cast<int>(b / tw));
            v.y = (H - v.h) / 2;
        }
        gl_draw_quad(s_hold_tex, tw, th, 0, 0, tw, th, v, false, false);
    } else {
        const GlViewport v =
            s_hold_force_4_3 ? gl_letterbox(W, H, 4, 3) : gl_letterbox(W, H, s_aspect_num, s_aspect_den);
        // Native pixels: scanlines per source line, as the live present draws them.
        const int S = s_scale;
        gl_draw_quad(s_hold_tex, tw / S, th / S, 0, 0, tw / S, th / S, v, s_hold_linear != 0, true);
        // Comes after the draw because it overwrites the held texture: the frame turns into a
        // window capture, and a repeat takes the branch above.
        gl_hold_drawable(W, H);
    }
    gl_swap_with_overlays(W, H);
    return 1;
}

// ---- overlays, the present shot and the swap ----

// 32-bit ARGB pixels into tex (left bound on unit 0), replacing the storage
// only when the size changed.
static void upload_argb(GLuint tex, const u32* px, int w, int h, int* tw, int* th)
{
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != *tw || h != *th) {
        // A little-endian 0xAARRGGBB lies in memory as B, G, R, A, hence GL_BGRA with bytes.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        *tw = w;
        *th = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    }
}

static void draw_overlay(const u32* px, int w, int h, int x, int y, int dw, int dh, int W, int H)
{
    if (!px || w < 1 || h < 1 || dw < 1 || dh < 1)
        return;
    // The whole image fitted into the visible part of the window.
    x = std::clamp(x, 0, W - 1);
    y = std::clamp(y, 0, H - 1);
    dw = std::min(dw, W - x);
    dh = std::min(dh, H - y);
    // One texture serves the overlays in turn, so each must be drawn before the next upload. It
    // starts without storage; the first upload sees a size change and allocates.
    if (!s_osd_tex)
        s_osd_tex = gl_make_texture(GL_RGBA8, 0, 0, GL_BGRA, GL_UNSIGNED_BYTE);
    upload_argb(s_osd_tex, px, w, h, &s_osd_tw, &s_osd_th);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Window y runs down; GL's runs up.
    const GlViewport v{x, H - y - dh, dw, dh};
    // The panels carry transparent parts, blended as the software presenter does.
    gl_draw_quad(s_osd_tex, w, h, 0, 0, w, h, v, false, true, true);
}

// Asks the hook for one image and returns 1 only when there are pixels and a positive size. The
// pixels stay the hook's and are not kept here.
static int overlay(int which, const u32** px, int* w, int* h)
{
    void* p = nullptr;
    *w = *h = 0;
    if (!s_hooks.overlay_image || !s_hooks.overlay_image(which, &p, w, h) || !p || *w < 1 || *h < 1)
        return 0;
    *px = static_cast<const u32*>(p);
    return 1;
}

static void draw_overlays(int W, int H)
{
    // The order below is the stacking: later images cover earlier ones. At 1080 rows k is 2 and
    // the margin 16.
    const int k = gl_overlay_scale(H), margin = 8 * k;
    const u32* px = nullptr;
    int w = 0, h = 0;
    if (overlay(0, &px, &w, &h))
        draw_overlay(px, w, h, margin, margin, w * k, h * k, W, H);
    if (overlay(1, &px, &w, &h)) {
        const int dw = w * k, dh = h * k;
        // Against the right edge, but an image too wide for both margins starts at the left one,
        // and draw_overlay squeezes it if it still does not fit.
        const int x = W - dw - margin >= margin ? W - dw - margin : margin;
        const int y = dh > H ? margin : (H - dh) / 2;
        draw_overlay(px, w, h, x, y, dw, dh, W, H);
    }
    if (overlay(2, &px, &w, &h)) {
        const long long scaled = static_cast<long long>(H) * h;
        // The height is H * h / 480 rows, or h itself when that is below 8. H = 1080 and h = 48
        // give 108; a slide of 0.5 shows 54, from y = 1026, and draw_overlay squeezes the whole
        // image into them.
        const int ph = scaled >= 3840 ? static_cast<int>(scaled / 480) : h;
        const float slide = s_hooks.rewind_slide ? s_hooks.rewind_slide() : 1.0f;
        const int shown = static_cast<int>(static_cast<float>(ph) * slide + 0.5f);
        if (shown > 0)
            draw_overlay(px, w, h, 0, H - shown, W, ph, W, H);
    }
    if (overlay(3, &px, &w, &h))
        draw_overlay(px, w, h, 0, 0, W, H, W, H);
    if (s_hooks.osd_present_done)
        s_hooks.osd_present_done();
}

// The back buffer about to be shown, as a top-down RGB PNG.
static void take_present_shot(int W, int H)
{
    char path[512];
    // Once a path is taken, present_shot_done is called in each case, with 0 when the window has
    // no area.
    if (!present_shot_take(path, sizeof path))
        return;
    int ok = 0;
    if (W > 0 && H > 0) {
        std::vector<u8> rgb(static_cast<size_t>(W) * H * 3), flipped(rgb.size());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        // The buffer's RGB rows are not padded: at W = 1366 a row is 4098 bytes, and an alignment
        // of 4 would space rows 4100 apart and overrun it.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const size_t row = static_cast<size_t>(W) * 3;
        for (int y = 0; y < H; y++)
            std::copy_n(rgb.data() + (H - 1 - y) * row, row, flipped.data() + y * row);
        ok = present_shot_write_png(path, flipped.data(), static_cast<u32>(W), static_cast<u32>(H));
    }
    present_shot_done(ok);
}

void gl_swap_with_overlays(int W, int H)
{
    own_objects();
    if (s_present_prog[0] && W > 0 && H > 0)
        draw_overlays(W, H);
    take_present_shot(W, H);
    latency_ring_mark(2);
    SDL_GL_SwapWindow(s_win);
    latency_ring_mark(3);
    s_probe_swap++;
}

int gl_present_osd_needs(void) { return s_hooks.osd_needs_present ? s_hooks.osd_needs_present() : 0; }
int gl_present_vsync_owns(void) { return s_hooks.vsync_owns_cadence ? s_hooks.vsync_owns_cadence() : 0; }

// ---- CPU frames and blank presents ----

void gl_renderer_present(const u32* pixels, int w, int h, int smooth, int force_4_3, int crop_w)
{
    int W = 0, H = 0;
    if (!s_ctx || !s_present_prog[0] || !pixels || w < 1 || h < 1 || !gl_window_size(&W, &H))
        return;
    gl_interp_reset(); // a CPU frame breaks the blend history
    gl_clear_window(W, H);
    GlViewport v = force_4_3 ? gl_letterbox(W, H, 4, 3) : gl_letterbox(W, H, s_aspect_num, s_aspect_den);
    // Fewer than 192 rows are shown at their height out of 240, centred.
    if (h <= 191) {
        // 160 rows in a 1080-high viewport become 160 * 1080 / 240 = 720, moved in by 180; at
        // least one row remains.
        const unsigned ph = static_cast<unsigned>(h) * static_cast<unsigned>(v.h) / 240u;
        const int height = ph < 1 ? 1 : static_cast<int>(ph);
        v.y += (v.h - height) / 2;
        v.h = height;
    }
    if (crop_w >= 1 && crop_w < w) {
        // The viewport shrinks with the crop and its left edge stays: 300 of 320 columns at v.w =
        // 1440 leave 1350. The pixel size is unchanged and the rest stays black.
        const int cw = crop_w * v.w / w;
        v.w = cw < 1 ? 1 : cw;
    }
    const int filter = s_fmv_filter_cfg;
    const bool linear = smooth && filter >= 1;
    // Setting 1 is the plain program with linear filtering, 2 and 3 pick programs 1 and 2, and
    // without smooth it is program 0 with nearest filtering. The setting must not exceed 3, as the
    // result indexes tables of three.
    const int sharp = smooth && filter >= 2 ? filter - 1 : 0;

    upload_argb(s_present_tex, pixels, w, h, &s_present_w, &s_present_h);
    set_filter(linear);

    glViewport(v.x, v.y, v.w, v.h);
    const GlPresentUniforms& u = s_present_u[sharp];
    p_glUseProgram(s_present_prog[sharp]);
    p_glUniform1i(u.tex, 0);
    p_glUniform1i(u.keep_alpha, 0);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float right = crop_w >= 1 && crop_w < w ? static_cast<float>(crop_w) / fw - 0.5f / fw : 1.0f - 0.5f / fw;
    p_glUniform4f(u.uv_rect, 0.5f / fw, 0.5f / fh, right, 1.0f - 0.5f / fh);
    p_glUniform2f(u.tex_size, fw, fh);
    p_glUniform2f(u.sharp_scale, static_cast<float>(v.w) / fw, static_cast<float>(v.h) / fh);
    set_scanlines(u.scan, fh, fh, static_cast<float>(v.h));
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
    gl_present_record(GL_PRES_CPU, 0, 0, w, h, v);
    gl_hold_drawable(W, H);
    gl_swap_with_overlays(W, H);
    gl_count_down_forced();
    s_last_present_path = 2;
}

void gl_renderer_present_blank(void)
{
    int W = 0, H = 0;
    if (!s_ctx)
        return;
    gl_interp_reset();
    gl_window_size(&W, &H);
    // A window without area has nothing to clear or hold but is swapped all the same. Otherwise
    // black becomes the held frame, and a repeat shows black too.
    if (W > 0 && H > 0) {
        gl_clear_window(W, H);
        gl_present_record(GL_PRES_BLANK, 0, 0, 0, 0, {0, 0, W, H});
        gl_hold_drawable(W, H);
    }
    gl_swap_with_overlays(W, H);
    gl_count_down_forced();
    s_last_present_path = 3;
}
