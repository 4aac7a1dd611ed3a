// Frame blending: with a panel faster than the guest, each guest frame is
// captured and shown several times, mixed with the one before by where the
// present falls in the guest frame's interval. The loop runs inside the
// present call on the emulation thread and paces the presents itself.

#include <cstdio>
#include <cstdlib>

#include "gpu/gl/gl_interp.h"
#include "gpu/gl/gl_present.h"
#include "gpu/gl/gl_renderer.h"
#include "host/frame_interpolation.h"

// Keeps copies of the two newest guest frames in textures and shows mixes of them at the target
// rate. gl_interp_present leads the way: capture copies the frame, the schedule hands out a due
// time and a mix factor for each present, wait_until sleeps to that time, draw_blend draws and
// swaps, and a last wait fills the interval. These statics are shared without locks, so calls have
// to come from one thread. s_interp_valid tells how much history exists (0, 1 or 2 frames); a
// reset sets it to 0 and the next capture starts over.
static int s_interp_enabled, s_interp_suspended, s_interp_blend_mode = 1;
static double s_interp_host_hz, s_interp_target_hz, s_interp_source_hz;
static int s_interp_w, s_interp_h, s_interp_cur, s_interp_prev, s_interp_valid;
static int s_interp_linear, s_interp_force_4_3, s_interp_source_path = -1;
static FrameInterpolationSchedule s_interp_schedule;
static u64 s_interp_captures, s_interp_swaps, s_interp_paced;
static int s_interp_diag;
// The cadence line's window.
static int s_cad_started;
static u64 s_cad_t0, s_cad_swaps0, s_cad_captures0;

static u64 host_frequency(void) { return 1000000000ull; }
static const FramePacerClock k_host_clock = {psx_host_counter, host_frequency, psx_host_sleep_ms};
static const FramePacerClock* s_clock = &k_host_clock;

// Only the pointer is kept, so the caller's clock must outlive its use here.
void gl_interp_set_clock(const FramePacerClock* clock) { s_clock = clock ? clock : &k_host_clock; }

// Zeroing the size makes the next capture see a mismatch, so it gives the textures storage again
// and starts from a single frame. The schedule restarts too; settings and counters stay.
void gl_interp_reset(void)
{
    s_interp_reset_pending = 0;
    s_interp_valid = 0;
    s_interp_w = s_interp_h = 0;
    s_interp_cur = s_interp_prev = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
}

static void apply_pending_reset(void)
{
    if (s_interp_reset_pending)
        gl_interp_reset();
}

int gl_interp_active(void) { return s_ctx && s_interp_enabled && !s_interp_suspended; }

int gl_renderer_interpolation_owns_cadence(void) { return gl_interp_active(); }
u64 gl_renderer_interpolation_paced_presents(void) { return s_interp_paced; }

void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double source_hz, int mode)
{
    // Without an explicit target the host's rate is used, and a target below the guest's rate is
    // raised to it: host 144, target 0, source 60 gives 144; target 50, source 60 gives 60.
    double target = target_hz > 0.0 ? target_hz : host_hz;
    if (source_hz > target)
        target = source_hz;
    const int on = enabled && source_hz >= 1.0 && source_hz <= 1000.0 && source_hz <= target && target <= 1000.0;
    const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = diag && diag[0] && diag[0] != '0';
    // Both rates are stored as 0 while off, so a rate that changes while blending stays off does
    // not count as a change below.
    const double new_target = on ? target : 0.0, new_source = on ? source_hz : 0.0;
    const int new_mode = mode == 1 ? 1 : 0;
    // A new blend rule starts from a fresh history, as a resume does.
    if (on != s_interp_enabled || new_source != s_interp_source_hz || new_target != s_interp_target_hz ||
        (on && new_mode != s_interp_blend_mode))
        gl_interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = new_mode;
    s_interp_target_hz = new_target;
    s_interp_source_hz = new_source;
    if (on)
        std::printf("quorvalin: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s blend; no motion vectors)\n",
                    target, source_hz, s_interp_blend_mode ? "change-adaptive" : "linear");
    else
        std::printf("quorvalin: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
}

void gl_renderer_set_interpolation_suspended(int on)
{
    // Reduced to 0 or 1 so that repeating a request keeps the history. A real change drops it, or
    // a resume would mix in a frame from before the suspension.
    const int s = on ? 1 : 0;
    if (s != s_interp_suspended)
        gl_interp_reset();
    s_interp_suspended = s;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    u64* swaps)
{
    apply_pending_reset();
    if (enabled)
        *enabled = s_interp_enabled;
    if (suspended)
        *suspended = s_interp_suspended;
    if (valid)
        *valid = s_interp_valid;
    if (host_hz)
        *host_hz = s_interp_host_hz;
    if (target_hz)
        *target_hz = s_interp_target_hz;
    if (swaps)
        *swaps = s_interp_swaps;
}

static GLuint s_copy_fbo;
static u32 s_copy_gen;

static void capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path)
{
    // Framebuffer names belong to their context, so a new generation needs a new one. The reset
    // zeroes the stored size, which makes the comparison below allocate the textures.
    if (s_copy_gen != s_ctx_gen) {
        // A new context: the textures have no storage yet.
        s_copy_gen = s_ctx_gen;
        s_copy_fbo = 0;
        p_glGenFramebuffers(1, &s_copy_fbo);
        gl_interp_reset();
    }
    apply_pending_reset();
    const int S = s_scale, cw = w * S, ch = h * S;
    // Two frames can be mixed only when they match in size, source and shape; a change in one of
    // these drops the history.
    if (cw != s_interp_w || ch != s_interp_h || path != s_interp_source_path || force_4_3 != s_interp_force_4_3) {
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_source_path = path;
        s_interp_force_4_3 = force_4_3;
        s_interp_valid = s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The older frame is overwritten. The first capture takes texture 0, the second 1 - 0 = 1, and
    // from then on the previous frame's texture is reused while the current one becomes the
    // previous.
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_copy_fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
    // Blits obey the scissor test, which would cut the copy short.
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(x * S, y * S, x * S + cw, y * S + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_interp_valid >= 1) {
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_prev = target;
        s_interp_valid = 1;
    }
    s_interp_cur = target;
    s_interp_captures++;
    s_interp_linear = linear;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = path;
}

// Sleeps until under 2 ms remain, then polls, because a sleep may overrun: with 5.7 ms left it
// sleeps 4 and spins through the rest. A time already past returns at once, which also keeps the
// unsigned t - now from wrapping.
static void wait_until(u64 t)
{
    const u64 freq = s_clock->frequency();
    for (u64 now = s_clock->counter(); now < t; now = s_clock->counter()) {
        const u64 ms = (t - now) * 1000 / freq;
        if (ms >= 2)
            s_clock->sleep_ms(static_cast<u32>(ms - 1));
        else if (s_clock != &k_host_clock)
            s_clock->sleep_ms(0); // a test clock moves only when asked
    }
}

static void draw_blend(float alpha)
{
    int W = 0, H = 0;
    if (!gl_window_size(&W, &H))
        return;
    const GlViewport v =
        s_interp_force_4_3 ? gl_letterbox(W, H, 4, 3) : gl_letterbox(W, H, s_aspect_num, s_aspect_den);
    gl_clear_window(W, H);
    gl_draw_bezel_under(W, H, v);
    const GLint f = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    const GLuint tex[2] = {s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur]};
    for (int unit = 0; unit < 2; unit++) {
        p_glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, tex[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    }
    glViewport(v.x, v.y, v.w, v.h);
    p_glUseProgram(s_interp_prog);
    p_glUniform1i(s_interp_u.prev, 0);
    p_glUniform1i(s_interp_u.curr, 1);
    p_glUniform1f(s_interp_u.alpha, alpha);
    p_glUniform1i(s_interp_u.blend_mode, s_interp_blend_mode);
    p_glUniform4f(s_interp_u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    // Scanlines follow the guest's rows, not the hi-res ones: a 960-row capture at scale 4 has 240
    // lines, and in a 1080-pixel-high viewport each is 4.5 pixels.
    const float lines = static_cast<float>(s_interp_h / s_scale), out_h = static_cast<float>(v.h);
    const bool scan = s_scanline_on && lines > 0.0f && out_h > 0.0f;
    p_glUniform1i(s_interp_u.scan.on, scan ? 1 : 0);
    p_glUniform1f(s_interp_u.scan.strength, s_scanline_strength);
    p_glUniform1f(s_interp_u.scan.lines, lines);
    p_glUniform1f(s_interp_u.scan.scale, scan ? out_h / lines : 0.0f);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    for (int unit = 1; unit >= 0; unit--) {
        p_glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_restore_state();
    gl_present_record(GL_PRES_BLEND, 0, 0, s_interp_w, s_interp_h, v);
    gl_swap_with_overlays(W, H);
    s_interp_swaps++;
}

static void cadence_line(void)
{
    const u64 now = s_clock->counter(), freq = s_clock->frequency();
    if (!s_cad_started) {
        s_cad_started = 1;
        s_cad_t0 = now;
        s_cad_swaps0 = s_interp_swaps;
        s_cad_captures0 = s_interp_captures;
        return;
    }
    const double secs = static_cast<double>(now - s_cad_t0) / static_cast<double>(freq);
    // While the diagnostic is off the window stays open, so the first line printed later averages
    // everything since it opened. 300 captures over 5 s print as 60.00.
    if (!s_interp_diag || secs < 5.0)
        return;
    std::printf("quorvalin: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                static_cast<double>(s_interp_captures - s_cad_captures0) / secs,
                static_cast<double>(s_interp_swaps - s_cad_swaps0) / secs);
    s_cad_t0 = now;
    s_cad_swaps0 = s_interp_swaps;
    s_cad_captures0 = s_interp_captures;
}

void gl_interp_present(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path)
{
    capture(fbo, x, y, w, h, linear, force_4_3, path);
    // If the schedule declines, the frame stays captured as history but nothing is shown or waited
    // for.
    if (!frame_interpolation_schedule_begin(&s_interp_schedule, s_clock->counter(), s_clock->frequency(),
                                            s_interp_source_hz, s_interp_target_hz))
        return;
    u64 when = 0;
    float alpha = 0.0f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, s_clock->counter(), &when, &alpha)) {
        wait_until(when);
        // Checked for each present: once blending is off or the history is gone, the remaining
        // times are still waited out but nothing is drawn.
        if (gl_interp_active() && s_interp_valid >= 1)
            draw_blend(alpha);
    }
    // Waits out the rest of the guest frame's interval, so the next frame is not started early.
    // The count after it is of guest frames, not swaps.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule));
    s_interp_paced++;
    cadence_line();
}

u64 gl_interp_captures(void) { return s_interp_captures; }
