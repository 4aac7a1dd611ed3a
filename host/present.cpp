// Presentation runs on the emulation thread at the end of every presenting
// vblank. The OpenGL renderer shows the display straight from its hi-res
// target (or a native-wide surface). Otherwise, and for a 24-bit display or a
// wide frame without a surface, the frame is staged on the CPU as 32-bit ARGB
// from CPU VRAM and shown through the SDL 2D renderer, or with OpenGL active
// through its CPU-frame present (after CPU VRAM is made current).

#include "host/present.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/png.h"
#include "debug/latency_ring.h"
#include "devices/mdec.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "host/boot_settings.h"
#include "host/frame_pacer.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/present_rings.h"
#include "host/savestate_menu.h"
#include "host/smooth_60.h"
#include "host/window.h"
#include "savestate/savestate_hooks.h"

double g_host_refresh_hz = 0.0;
int g_host_refresh_display_idx = -2;
u64 g_host_refresh_last_probe_ms = 0;
int g_present_vsync_disabled = 0;
static int g_present_slow_count;
const int* present_slow_count_ptr(void) { return &g_present_slow_count; }

static int s_sw_scale_nearest = -1;
// The last software frame as drawn, shown again while the guest is paused.
static bool s_sw_hold_valid;
static SDL_Rect s_sw_hold_src, s_sw_hold_dst;
static int s_disabled_frame_presented;
static int s_force_present_after_load;
static int s_d24_cutover_blank, s_d24_saw_gap = 1, s_d24_prev_mdec;
static u32 s_black_pad[2560];

int g_ws_projection_mode = -1;
static int s_ws_projection_num = 4, s_ws_projection_den = 3;

bool present_panel_matches(double guest_period_ms, double panel_hz)
{
    if (guest_period_ms <= 0.0 || panel_hz <= 0.0)
        return false;
    const double guest_hz = 1000.0 / guest_period_ms;
    return 0.02 * guest_hz >= std::fabs(panel_hz - guest_hz);
}

int present_effective_swap_interval(void)
{
    if (g_frame_period_ms <= 0.0 || g_video_vsync == 0 || g_frame_interpolation || g_present_vsync_disabled)
        return 0;
    if (!present_panel_matches(g_guest_frame_period_ms, g_host_refresh_hz))
        return 0;
    return g_video_vsync;
}

int present_vsync_owns_cadence(void) { return present_effective_swap_interval() != 0 ? 1 : 0; }

void apply_present_cadence(void)
{
    const int mode = present_effective_swap_interval();
    if (g_gl_active)
        gl_renderer_set_swap_interval(mode);
    if (sdl_renderer)
        SDL_RenderSetVSync(sdl_renderer, mode != 0 ? 1 : 0);
    latency_ring_set_present_mode(mode);
}

static double guest_hz(void) { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

bool present_cadence_update(int d, double hz, bool force)
{
    if (d < 0) {
        if (!force && d == g_host_refresh_display_idx && std::fabs(g_host_refresh_hz) <= 0.05)
            return false;
        hz = 0.0;
    } else if (!force && d == g_host_refresh_display_idx && std::fabs(hz - g_host_refresh_hz) <= 0.05) {
        return false;
    }
    g_host_refresh_display_idx = d;
    g_host_refresh_hz = hz;
    g_frame_period_ms = g_guest_frame_period_ms;
    if (hz <= 0.0)
        std::printf("quorvalin: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz());
    else if (g_guest_frame_period_ms <= 0.0)
        std::printf("quorvalin: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz, 0.0);
    else if (present_panel_matches(g_guest_frame_period_ms, hz)) {
        g_frame_period_ms = 1000.0 / hz;
        std::printf("quorvalin: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", hz, 1000.0 / hz);
    } else
        std::printf("quorvalin: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", hz,
                    guest_hz());
    apply_present_cadence();
    return true;
}

void refresh_host_display_cadence(int force, int immediate)
{
    if (!sdl_window)
        return;
    const u64 now = SDL_GetTicks64();
    const int d = SDL_GetWindowDisplayIndex(sdl_window);
    if (!immediate && d == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
        g_host_refresh_last_probe_ms <= now && now - g_host_refresh_last_probe_ms <= 999)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;
    double hz = 0.0;
    SDL_DisplayMode mode;
    if (d >= 0 && SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0)
        hz = mode.refresh_rate;
    present_cadence_update(d, hz, force != 0);
}

u64 present_staging_capacity(int scale) { return (u64)scale * (u64)scale * 640u * 576u; }

int ensure_sw_sdl_present(void)
{
    if (!sdl_window)
        return -1;
    const int e = window_scale();
    if (!sdl_renderer) {
        sdl_renderer = window_create_renderer();
        if (!sdl_renderer) {
            std::fprintf(stderr, "quorvalin: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        window_set_logical_size(g_video_aspect_num, g_video_aspect_den);
    }
    if (!sdl_texture) {
        sdl_texture = window_create_texture();
        if (!sdl_texture) {
            std::fprintf(stderr, "quorvalin: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        s_sw_scale_nearest = g_video_aa ? 0 : 1;
    }
    if (!sdl_pixel_buf) {
        sdl_pixel_buf = (u32*)std::malloc(present_staging_capacity(e) * 4);
        if (!sdl_pixel_buf) {
            std::fprintf(stderr, "quorvalin: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

static u32 s_blend_prev[0x50000];
static u32 s_blend_prev_n;

void present_frame_blend(u32* px, u32 n)
{
    if (!px || n == 0 || n > 0x50000)
        return;
    if (n != s_blend_prev_n) {
        std::memcpy(s_blend_prev, px, (std::size_t)n * 4);
        s_blend_prev_n = n;
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        const u32 cur = px[i];
        px[i] = (((cur >> 1) & 0x7F7F7F) + ((s_blend_prev[i] >> 1) & 0x7F7F7F)) | 0xFF000000u;
        s_blend_prev[i] = cur;
    }
}

static bool frame_blend_enabled(void)
{
    static const int on = [] {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        return v && v[0] == '1' ? 1 : 0;
    }();
    return on != 0;
}

void present_d24_resume_after_load(void)
{
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = gpu_display_is_depth24() ? 1 : 0;
}

void present_resume_after_rollback(bool media)
{
    s_d24_cutover_blank = 0;
    if (!media)
        return;
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = gpu_display_is_depth24() || mdec_recently_active(8) ? 1 : 0;
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
}

void present_reset_caches(void)
{
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
    s_d24_prev_mdec = 0;
    s_blend_prev_n = 0;
    s_sw_hold_valid = false;
    smooth_60_reset();
}

static int gl_overlay_image(int which, void** pixels, int* w, int* h)
{
    switch (which) {
    case 0: return host_osd_image(pixels, w, h);
    case 1: return host_osd_volume_image(pixels, w, h);
    case 2: return psx_rewind_overlay_image(pixels, w, h);
    case 3: return psx_savestate_menu_overlay_image(pixels, w, h);
    default: return 0;
    }
}

void present_install_gl_hooks(void)
{
    static const GlPresentHooks k_hooks = {host_osd_needs_present, present_vsync_owns_cadence, gl_overlay_image,
                                           psx_rewind_slide, host_osd_present_done};
    gl_renderer_set_present_hooks(&k_hooks);
}

// The present shot of the software presenter: exactly the back buffer about to be shown.
static void take_present_shot(void)
{
    char path[512];
    if (!present_shot_take(path, sizeof path))
        return;
    int ok = 0;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(sdl_renderer, &w, &h) == 0 && w > 0 && h > 0) {
        std::vector<u8> rgb((std::size_t)w * h * 3);
        // With a logical size set, SDL2 reads only the letterboxed viewport,
        // which would not fill w x h: the read is made without it, of the
        // whole back buffer (pillars included), as the OpenGL shot is.
        int lw = 0, lh = 0;
        SDL_RenderGetLogicalSize(sdl_renderer, &lw, &lh);
        if (lw > 0 && lh > 0)
            SDL_RenderSetLogicalSize(sdl_renderer, 0, 0);
        const int read = SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3);
        if (lw > 0 && lh > 0)
            SDL_RenderSetLogicalSize(sdl_renderer, lw, lh);
        if (read == 0)
            ok = present_shot_write_png(path, rgb.data(), (u32)w, (u32)h);
    }
    present_shot_done(ok);
}

static void present_blank(const GpuDisplayInfo& info)
{
    smooth_60_present(nullptr, 0, 0, false);
    present_ring_commit(0, (u16)info.width, (u16)info.height, 0);
    if (s_disabled_frame_presented && !s_force_present_after_load)
        return;
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    if (g_gl_active) {
        gl_renderer_present_blank();
        return;
    }
    if (ensure_sw_sdl_present() != 0)
        return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    take_present_shot();
    // A paused re-present shows black too, not the picture before the display went off.
    s_sw_hold_valid = false;
    latency_ring_mark(2);
    SDL_RenderPresent(sdl_renderer);
    latency_ring_mark(3);
}

// A 24-bit display staged as W x frame_height, black above and below the picture.
static void depth24_stage_scanout(const GpuDisplayInfo* info, u32* out, u32 stride)
{
    if (!out || stride == 0 || info->frame_height <= 0)
        return;
    for (u64 i = 0; i < (u64)stride * info->frame_height; ++i)
        out[i] = 0xFF000000u;
    if (info->frame_top >= info->frame_height)
        return;
    const int count = std::min(info->frame_height - info->frame_top, info->height);
    for (int i = 0; i < count; ++i)
        gpu_depth24_present_row(info, info->skip_rows + i, out + (u64)(info->frame_top + i) * stride, (int)stride);
    if (stride < 8)
        return;
    u32* first = out + (u64)info->frame_top * stride;
    if (s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        for (u64 i = 0; i < (u64)count * stride; ++i)
            first[i] = 0xFF000000u;
        return;
    }
    const int limit = gpu_depth24_rgb_limit(info->display_x, (int)stride);
    u32 from = stride - 8;
    if (limit > 0 && (u32)limit < stride && (u32)limit < from)
        from = (u32)limit;
    for (int r = 0; r < count; ++r)
        for (u32 c = from; c < stride; ++c)
            first[(u64)r * stride + c] = 0xFF000000u;
}

// The native-wide surface of the displayed framebuffer into buf, sized for
// the display as it is now (a width changed since the last drawing-area
// command re-sizes the surface instead of overrunning the staging buffer).
static bool stage_wide_picture(const GpuDisplayInfo& info, u32* buf, int e, int* w, int* h)
{
    ws_nw_sync_target();
    const int s = gr_scale();
    const u64 sw = (u64)ws_nw_present_width() * (u64)s, sh = (u64)info.height * (u64)s;
    // The SDL texture is 640 x 576 pixels at the window's scale.
    if (sw == 0 || sw * sh > present_staging_capacity(e) || (!g_gl_active && (sw > 640u * (u64)e || sh > 576u * (u64)e)))
        return false;
    if (gr_render_wide_display(buf, (int)sw * 4, info.display_x, info.display_y, info.height) < 1)
        return false;
    *w = (int)sw;
    *h = (int)sh;
    return true;
}

void present_display_frame(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The backdrop debug selection counts per presented frame, whichever
    // renderer drew it; the OpenGL presents from VRAM take it themselves.
    const bool gl_from_vram = g_gl_active && g_gl_fbo_present && !info.depth24 && !info.disabled &&
                              info.width > 0 && info.height > 0;
    if (!gl_from_vram)
        psx_ws_dbg_gate_frame_snapshot();
    if (info.depth24) {
        const bool a = mdec_recently_active(3);
        bool start;
        if (!mdec_recently_active(30)) {
            s_d24_saw_gap = 1;
            start = a;
        } else {
            start = a && s_d24_saw_gap;
        }
        if (start && !s_d24_prev_mdec) {
            s_d24_cutover_blank = 2;
            s_d24_saw_gap = 0;
        }
        s_d24_prev_mdec = a;
    } else {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
    }
    if (info.disabled || info.width <= 0 || info.height <= 0) {
        present_blank(info);
        return;
    }
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    const int W = info.width;
    const int rows = info.depth24 ? (info.frame_height ? info.frame_height : info.height) : info.height;
    // Engaged widescreen shows the canonical picture, stretched to the display
    // aspect unless native-wide surfaces are wanted; a frame the widescreen
    // gate calls native 4:3, and a 24-bit display, stay 4:3.
    const bool canonical = g_ws_engaged && !info.depth24 && !gpu_ws_present_native_43();
    bool wide = canonical && ws_nw_active() && gr_wide_supported();
    bool force43 = wide ? false : !canonical || g_ws_native_wide;
    // Blending pauses for 4:3 frames and, on any wide layout, while a movie decodes.
    if (g_gl_active)
        gl_renderer_set_interpolation_suspended(!canonical || mdec_recently_active(2));
    PresentRingEntry* record = present_ring_commit(wide ? 2 : canonical ? 3 : 1, (u16)W, (u16)rows,
                                                   (u16)(wide ? W + ws_nw_extra() : W));
    if (g_gl_active && g_gl_fbo_present && !info.depth24) {
        if (!wide) {
            gl_renderer_present_vram(info.display_x, info.display_y, W, info.height, g_video_aa, force43);
            return;
        }
        if (gl_renderer_present_wide_fbo(info.display_x, info.display_y, info.height, g_video_aa))
            return;
        psx_ws_dbg_gate_frame_snapshot();
        // No surface for this framebuffer: shown as a canonical frame from CPU VRAM.
        wide = false;
        record->kind = 3;
        record->fallback = 1;
        record->staged_width = (u16)W;
        force43 = g_ws_native_wide;
    }
    if (g_gl_active) {
        gl_renderer_flush_cpu_uploads();
        gl_renderer_sync_cpu();
    } else if (ensure_sw_sdl_present() != 0) {
        return;
    }
    const int e = window_scale();
    u32* buf = sdl_pixel_buf;
    if (!buf)
        return;
    int sw = W, sh = rows;
    if (wide && !stage_wide_picture(info, buf, e, &sw, &sh)) {
        // No wide surface for this framebuffer (or none that fits): the canonical picture.
        wide = false;
        record->kind = 3;
        record->fallback = 1;
        record->staged_width = (u16)W;
        force43 = g_ws_native_wide;
    }
    // Hi-res staging only when the renderer really converts at the window's
    // scale (the OpenGL renderer converts CPU VRAM at 1x); otherwise the
    // native picture is staged and the present scales it up.
    if (wide) {
        // Staged above: the wide surface at the renderer's scale.
    } else if (info.depth24) {
        depth24_stage_scanout(&info, buf, (u32)W);
    } else if (e >= 2 && gr_scale() == e && (u64)W * e * (u64)info.height * e <= present_staging_capacity(e) &&
               gr_render_display_hires(buf, W * e * 4, info.display_x, info.display_y, W, info.height) ==
                   W * e * info.height * e) {
        sw = W * e;
        sh = info.height * e;
    } else {
        for (int r = 0; r < info.height; ++r)
            for (int c = 0; c < W; ++c)
                buf[r * W + c] = gpu_display_pixel_argb(&info, c, r);
    }
    if (frame_blend_enabled() && !g_gl_active && !info.depth24 && !wide && e == 1 && !g_smooth_60fps)
        present_frame_blend(buf, (u32)sw * (u32)sh);
    smooth_60_present(buf, (u32)sw, (u32)sh, !g_gl_active && !info.depth24 && !force43);
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(g_video_fmv_filter);
        gl_renderer_present(buf, sw, sh, g_video_aa, force43, 0);
        return;
    }

    SDL_Rect src{0, 0, sw, sh};
    SDL_UpdateTexture(sdl_texture, &src, buf, sw * 4);
    if (sw > 0 && sh > 0 && sh < e * 576) {
        if (s_black_pad[0] == 0)
            for (u32& p : s_black_pad)
                p = 0xFF000000u;
        SDL_Rect pad{0, sh, std::min(sw, 2560), 1};
        SDL_UpdateTexture(sdl_texture, &pad, s_black_pad, pad.w * 4);
    }
    const int dh = e * 480;
    SDL_Rect dst{0, 0, g_logical_w, dh};
    if (force43) {
        dst.x = (g_logical_w - e * 640) / 2;
        dst.w = e * 640;
        if (rows < 240) {
            const int hh = rows * dh / 240;
            dst.h = hh < 1 ? 1 : hh;
            dst.y = (dh - dst.h) / 2;
        }
    }
    const int nearest = info.depth24 ? 1 : (g_video_aa ? 0 : 1);
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    take_present_shot();
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    const u64 t0 = psx_host_counter();
    latency_ring_mark(2);
    SDL_RenderPresent(sdl_renderer);
    latency_ring_mark(3);
    const u64 ms = (psx_host_counter() - t0) / 1000000ull;
    // Presents that block for long mean the driver's vsync is stalling us: turn it off for the run.
    if (ms > 250 && !g_present_vsync_disabled && ++g_present_slow_count > 2 &&
        SDL_RenderSetVSync(sdl_renderer, 0) == 0)
        g_present_vsync_disabled = 1;
}

void refresh_widescreen_projection(void)
{
    if (!g_ws_engaged)
        return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // The vertical-split netplay viewport has no native-wide form.
    const int mode = num * 3 == den * 4 ? 0 : g_ws_native_wide && !g_netplay_local_viewport ? 2 : 1;
    if (mode == g_ws_projection_mode && num == s_ws_projection_num && den == s_ws_projection_den)
        return;
    g_ws_projection_mode = mode;
    s_ws_projection_num = num;
    s_ws_projection_den = den;
    // Only the projection squash narrows the GTE's projection; native-wide draws the margins instead.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on)
{
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }
void rewind_pause_present(void)
{
    psx_rewind_present_tick(host_pause_now());
    if (g_gl_active) {
        // A renderer that holds its last frame draws the OSD images in its swap.
        gl_renderer_set_interpolation_suspended(1);
        if (!gl_renderer_present_hold_last())
            gl_renderer_present_blank();
        return;
    }
    if (g_vk_active || !sdl_renderer)
        return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_texture)
        SDL_RenderCopy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    take_present_shot(); // a shot asked for while paused shows the overlays
    latency_ring_mark(2);
    SDL_RenderPresent(sdl_renderer);
    latency_ring_mark(3);
}
