// CPU frames in the window: the picture the host frame staged from CPU VRAM
// (the software conversion), letterboxed and drawn with the present program,
// then the pending present shot, then the swap. The present paths that show
// the hi-res target itself build on this.

#include <algorithm>
#include <vector>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_present.h"
#include "gpu/gl/gl_renderer.h"
#include "host/present_rings.h"

GlViewport gl_letterbox(int W, int H, int num, int den)
{
    const int m = W * den / num;
    if (H < m) {
        const int w = H * num / den;
        return {(W - w) / 2, 0, w, H};
    }
    return {0, (H - m) >> 1, W, m};
}

static void clear_window(int W, int H)
{
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The back buffer about to be shown, as a top-down RGB PNG.
static void take_present_shot(int W, int H)
{
    char path[512];
    if (!present_shot_take(path, sizeof path))
        return;
    int ok = 0;
    if (W > 0 && H > 0) {
        std::vector<u8> rgb(static_cast<size_t>(W) * H * 3), flipped(rgb.size());
        glReadBuffer(GL_BACK);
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

static void swap_window(int W, int H)
{
    take_present_shot(W, H);
    SDL_GL_SwapWindow(s_win);
    if (s_force_present_remaining > 0)
        s_force_present_remaining--;
}

void gl_renderer_present(const u32* pixels, int w, int h, int smooth, int force_4_3, int crop_w)
{
    if (!s_ctx || !s_present_prog[0] || !pixels || w < 1 || h < 1)
        return;
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(s_win, &W, &H);
    if (W < 1 || H < 1)
        return;
    clear_window(W, H);
    GlViewport v = force_4_3 ? gl_letterbox(W, H, 4, 3) : gl_letterbox(W, H, s_aspect_num, s_aspect_den);
    // Fewer than 192 rows are shown at their height out of 240, centred.
    if (h <= 191) {
        const unsigned ph = static_cast<unsigned>(h) * static_cast<unsigned>(v.h) / 240u;
        const int height = ph < 1 ? 1 : static_cast<int>(ph);
        v.y += (v.h - height) / 2;
        v.h = height;
    }
    if (crop_w >= 1 && crop_w < w) {
        const int cw = crop_w * v.w / w;
        v.w = cw < 1 ? 1 : cw;
    }
    const int filter = s_fmv_filter_cfg;
    const bool linear = smooth && filter >= 1;
    const int sharp = smooth && filter >= 2 ? filter - 1 : 0;

    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w != s_present_w || h != s_present_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_present_w = w;
        s_present_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    const GLint f = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);

    glViewport(v.x, v.y, v.w, v.h);
    const GlPresentUniforms& u = s_present_u[sharp];
    p_glUseProgram(s_present_prog[sharp]);
    p_glUniform1i(u.tex, 0);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    const float right = crop_w >= 1 && crop_w < w ? static_cast<float>(crop_w) / fw - 0.5f / fw : 1.0f - 0.5f / fw;
    p_glUniform4f(u.uv_rect, 0.5f / fw, 0.5f / fh, right, 1.0f - 0.5f / fh);
    p_glUniform2f(u.tex_size, fw, fh);
    p_glUniform2f(u.sharp_scale, static_cast<float>(v.w) / fw, static_cast<float>(v.h) / fh);
    const bool scan = s_scanline_on && v.h > 0;
    p_glUniform1i(u.scan.on, scan ? 1 : 0);
    p_glUniform1f(u.scan.strength, s_scanline_strength);
    p_glUniform1f(u.scan.lines, fh);
    p_glUniform1f(u.scan.scale, static_cast<float>(v.h) / fh);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_restore_state();
    swap_window(W, H);
    s_last_present_path = 2;
}

void gl_renderer_present_blank(void)
{
    if (!s_ctx)
        return;
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(s_win, &W, &H);
    clear_window(W, H);
    swap_window(W, H);
    s_last_present_path = 3;
}
