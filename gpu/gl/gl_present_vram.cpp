// Presents straight from the GL copies: the VRAM rectangle of the display
// from the hi-res target and rows of a native-wide surface. A present whose
// tiles did not change since the last one showed them is skipped, unless
// something else on screen or the cadence needs the swap.

#include "gpu/gl/gl_present.h"
#include "gpu/gl/gl_renderer.h"
#include "host/present_rings.h"

// Both present functions take the same path: check the context and window, flush queued work, clip
// the request to VRAM, then test may_skip and the present tiles. A drawn present either goes
// through gl_interp_present or draws a quad, holds the window and swaps. Either way it ends by
// counting down the forced presents and calling remember, whose values the next may_skip compares.
// A skipped present leaves those values as they were.
static int s_last_dx, s_last_dy, s_last_dw, s_last_dh;

static void flush_all(void)
{
    // Runs ahead of the skip test, so even a skipped present submits the queued drawing and
    // uploads.
    flush_flat_batch();
    flush_tex_batch();
    gl_upload_pending();
}

// Nothing forces this present: the same path and rectangle as the last one.
static bool may_skip(int path, int x, int y, int w, int h)
{
    // The rectangle is compared as requested, before clipping. For path 1, x carries the surface
    // base and w its width, so a new width alone forces a draw.
    return s_force_present_remaining <= 0 && s_last_present_path == path && x == s_last_dx && y == s_last_dy &&
           w == s_last_dw && h == s_last_dh && !gl_present_osd_needs() && !gl_present_vsync_owns() &&
           !gl_interp_active() && !present_shot_pending();
}

static void remember(int path, int x, int y, int w, int h)
{
    s_last_present_path = path;
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
}

void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3)
{
    int W = 0, H = 0;
    if (!gl_ready() || !gl_window_size(&W, &H))
        return;
    flush_all();
    gl_wide_note_present(-1);
    // Clips to the 1024 x 512 VRAM: x = 1000, w = 100 gives x1 = 1024 and cw = 24. A rectangle
    // wholly outside gives 0, and the window is then presented without a picture.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > 1024 ? 1024 : x + w, y1 = y + h > 512 ? 512 : y + h;
    const int cw = x1 > x0 ? x1 - x0 : 0, ch = y1 > y0 ? y1 - y0 : 0;
    if (may_skip(0, x, y, w, h) && !gl_renderer_present_rect_dirty(x0, y0, cw, ch)) {
        s_probe_skip++;
        gl_perf_enter(0);
        gl_perf_exit();
        return;
    }
    gl_perf_enter(0);
    const GlViewport v = force_4_3 ? gl_letterbox(W, H, 4, 3) : gl_letterbox(W, H, s_aspect_num, s_aspect_den);
    gl_clear_window(W, H);
    if (gl_interp_active() && cw > 0 && ch > 0) {
        gl_hold_native(s_hr_fbo, x0, y0, cw, ch, force_4_3, smooth);
        gl_interp_present(s_hr_fbo, x0, y0, cw, ch, smooth, force_4_3, 0);
        gl_perf_exit();
        // Corners are inclusive, hence the - 1.
        gl_clear_tiles(x0, y0, x1 - 1, y1 - 1);
        gl_count_down_forced();
        remember(0, x, y, w, h);
        return;
    }
    gl_draw_bezel_under(W, H, v);
    if (cw > 0 && ch > 0)
        gl_draw_quad(s_hr_tex, 1024, 512, x0, y0, cw, ch, v, smooth != 0, true);
    gl_present_record(GL_PRES_VRAM, x0, y0, cw, ch, v);
    // Must come before the swap, which leaves the back buffer undefined and also adds the
    // overlays.
    gl_hold_drawable(W, H);
    gl_swap_with_overlays(W, H);
    gl_perf_exit();
    if (cw > 0 && ch > 0) {
        gl_clear_tiles(x0, y0, x1 - 1, y1 - 1);
        gl_coh_record(GL_COH_PRESENT, x0, y0, x1 - 1, y1 - 1);
    }
    gl_count_down_forced();
    remember(0, x, y, w, h);
}

int gl_renderer_present_wide_fbo(int base, int y, int h, int smooth)
{
    int W = 0, H = 0;
    if (!gl_ready() || !gl_window_size(&W, &H))
        return 0;
    // Returning 0 means nothing was presented or flushed; a skipped present returns 1.
    const int slot = gl_wide_find(base), width = gl_wide_width();
    if (slot < 0 || width < 1)
        return 0;
    flush_all();
    gl_wide_note_present(slot);
    const int y0 = y < 0 ? 0 : y, y1 = y + h > 512 ? 512 : y + h;
    const int rows = y1 > y0 ? y1 - y0 : 0;
    // Tests all 1024 columns of the rows, whatever the base, and the clears below match. A VRAM
    // present that follows still draws, because may_skip rejects a changed path.
    if (may_skip(1, base, y, width, h) && !gl_renderer_present_rect_dirty(0, y0, 1024, rows)) {
        s_probe_skip++;
        gl_perf_enter(1);
        gl_perf_exit();
        return 1;
    }
    gl_perf_enter(1);
    const GlViewport v = gl_letterbox(W, H, s_aspect_num, s_aspect_den);
    gl_wide_copy_centre(slot);
    gl_clear_window(W, H);
    const GLuint fbo = gl_wide_framebuffer(slot);
    if (gl_interp_active() && rows > 0) {
        gl_hold_native(fbo, 0, y0, width, rows, 0, smooth);
        gl_interp_present(fbo, 0, y0, width, rows, smooth, 0, 1);
        gl_perf_exit();
        gl_clear_tiles(0, y0, 1023, y1 - 1);
        gl_count_down_forced();
        remember(1, base, y, width, h);
        return 1;
    }
    if (rows > 0)
        gl_draw_quad(gl_wide_texture(slot), width, 512, 0, y0, width, rows, v, smooth != 0, true);
    gl_present_record(GL_PRES_WIDE, 0, y0, width, rows, v);
    gl_hold_drawable(W, H);
    gl_swap_with_overlays(W, H);
    gl_perf_exit();
    if (rows > 0) {
        gl_clear_tiles(0, y0, 1023, y1 - 1);
        gl_coh_record(GL_COH_PRESENT, 0, y0, width - 1, y1 - 1);
    }
    gl_count_down_forced();
    remember(1, base, y, width, h);
    return 1;
}

void gl_renderer_present_probe_reset(void)
{
    s_probe_skip = s_probe_swap = 0;
    s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_take(u64* skip, u64* swap, u64* marks, int* forced)
{
    // Each counter restarts only when its pointer is given; the forced count is read without being
    // reset.
    if (skip) {
        *skip = s_probe_skip;
        s_probe_skip = 0;
    }
    if (swap) {
        *swap = s_probe_swap;
        s_probe_swap = 0;
    }
    if (marks) {
        *marks = s_probe_dirty_marks;
        s_probe_dirty_marks = 0;
    }
    if (forced)
        *forced = s_force_present_remaining;
}
