// Window and renderer bring-up of a windowed run. With the OpenGL renderer
// the window carries its 3.3 core context and the renderer presents; when
// that cannot be had (a video driver without OpenGL, a driver missing what the
// renderer needs) the run falls back to the software renderer, which presents
// through the SDL 2D renderer.

#include "host/window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/latency_ring.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/boot_settings.h"
#include "host/frontend_hooks.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/window_icon.h"

// window_bring_up fills these globals and window_tear_down empties them. With OpenGL active,
// sdl_renderer and sdl_texture stay null because the GL renderer presents; the staging buffer is
// allocated in both cases.
SDL_Window* sdl_window;
SDL_Renderer* sdl_renderer;
SDL_Texture* sdl_texture;
u32* sdl_pixel_buf;
int g_gl_active, g_vk_active;
int g_logical_w = 640;

// A win_w of zero or less means no width was asked for: the window fills the usable area, or
// starts 1280 wide when that area is unknown, and is maximised unless a fullscreen mode is set.
void window_initial_size(bool have_bounds, int usable_w, int usable_h, int win_w, int num, int den, int fullscreen,
                         int* w, int* h, bool* maximise)
{
    // One bad term replaces both, so the divisions by either one below cannot hit zero.
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    int width;
    if (have_bounds && usable_w > 0 && usable_h > 0) {
        // The usable width is applied last, so on a display narrower than 640 it wins over the 640
        // minimum.
        width = win_w <= 0 ? usable_w : std::min(std::max(640, win_w), usable_w);
        int height = width * den / num;
        // Too tall for the display: the width is derived again from the height. For 1920x1040
        // usable at 4:3, width 1920 gives height 1440, so the width becomes 1040 * 4 / 3 = 1386
        // and the height 1386 * 3 / 4 = 1039, integer division dropping the fractions.
        if (height > usable_h) {
            width = usable_h * num / den;
            height = width * den / num;
        }
        *w = width;
        *h = height;
    } else {
        // No height limit applies here, as there is nothing to compare with: 1280 at 4:3 gives 960
        // rows.
        width = win_w <= 0 ? 1280 : std::max(640, win_w);
        *w = width;
        *h = width * den / num;
    }
    *maximise = fullscreen == 0 && win_w <= 0;
}

const char* window_fallback_video_driver(void)
{
    // SDL does not fail its video start-up without a display: it picks a
    // driver that shows nothing. A driver set in SDL_VIDEODRIVER was asked for.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // An empty variable counts as unset.
    if (asked && *asked)
        return nullptr;
    // SDL names a driver only once video is initialised; before that this is null and no fallback
    // is reported.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0))
        return driver;
    return nullptr;
}

// The logical size, the streaming texture and the staging buffer all take their scale from here,
// so they agree even when g_video_scale is out of range.
int window_scale(void) { return g_video_scale < 1 ? 1 : g_video_scale > 4 ? 4 : g_video_scale; }

SDL_Renderer* window_create_renderer(void)
{
    // SDL reads the hint while creating a renderer, so it has to be set first. It is a preference:
    // SDL may still pick another driver.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Renderer* r =
        SDL_CreateRenderer(sdl_window, -1, present_effective_swap_interval() ? SDL_RENDERER_PRESENTVSYNC : 0);
    return r ? r : SDL_CreateRenderer(sdl_window, -1, 0);
}

void window_set_logical_size(int num, int den)
{
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    const int s = window_scale();
    // Multiplying before dividing keeps the precision: scale 2 at 16:9 gives 960 * 16 / 9 = 1706.
    // The width is stored even without an SDL renderer, as in a GL run.
    g_logical_w = s * 480 * num / den;
    if (sdl_renderer)
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, s * 480);
}

SDL_Texture* window_create_texture(void)
{
    // The size is fixed at creation, so a texture made before a scale change no longer matches
    // window_scale().
    const int s = window_scale();
    SDL_Texture* t =
        SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640 * s, 576 * s);
    if (t)
        SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return t;
}

// The artwork a mod chose, behind the picture's bars. Bounded: the file is the mod's.
static void load_mod_bezel(void)
{
    if (g_bezel_path.empty())
        return;
    std::vector<u8> rgba;
    int w = 0, h = 0;
    // At most 64 MiB of file and 8192 pixels a side. A failed decode never reaches the renderer,
    // and either failure only costs the artwork, not the start-up.
    if (!psx_image_decode_rgba(g_bezel_path, 64ll << 20, 8192, rgba, w, h) ||
        !gl_renderer_set_bezel(rgba.data(), w, h)) {
        std::printf("quorvalin: bezel artwork not loaded: %s\n", g_bezel_path.c_str());
        return;
    }
    std::printf("quorvalin: bezel artwork %dx%d from %s\n", w, h, g_bezel_path.c_str());
}

bool window_bring_up(const char* title, const char* argv0)
{
    // SDL applies the scale quality to textures as they are created, so this comes before any of
    // them.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    const bool want_gl = g_video_renderer == 1;
    u32 flags = SDL_WINDOW_RESIZABLE;
    if (g_fullscreen == 1 || g_fullscreen == 2)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (want_gl) {
        // The pixel format is chosen with the window: the attributes go first.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    SDL_Rect bounds{};
    const bool have_bounds = SDL_GetDisplayUsableBounds(0, &bounds) == 0;
    int w = 0, h = 0;
    bool maximise = false;
    // A stored width counts only when it was set explicitly; otherwise 0 asks window_initial_size
    // to choose.
    const int win_w = g_video_win_w_explicit ? g_video_win_w : 0;
    window_initial_size(have_bounds, bounds.w, bounds.h, win_w, g_video_aspect_num, g_video_aspect_den, g_fullscreen,
                        &w, &h, &maximise);
    sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                  flags | (want_gl ? SDL_WINDOW_OPENGL : 0));
    // A video driver without OpenGL refuses the window: software then presents in a plain one.
    const bool gl_window = sdl_window != nullptr && want_gl;
    if (!sdl_window && want_gl) {
        std::printf("quorvalin: GL context creation failed (%s)\n", SDL_GetError());
        // SDL's GL attributes are global, and the 2D renderer prefers OpenGL as well: without the
        // reset, the 3.3 core request would still stand when it creates its own context.
        SDL_GL_ResetAttributes();
        sdl_window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(sdl_window, argv0);
    if (maximise)
        SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    g_gl_active = 0;
    g_vk_active = 0;
    if (want_gl) {
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        // A plain window from the retry above skips the context attempt altogether.
        g_gl_active = gl_window && gl_renderer_init_context(sdl_window);
        if (g_gl_active) {
            present_install_gl_hooks();
            load_mod_bezel();
            gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                          window_interpolation_source_hz(), g_frame_interpolation_blend);
        }
        // Reached with a plain window and also with an OpenGL window whose context failed; that
        // window is kept and the 2D renderer is created on it.
        if (!g_gl_active) {
            gr_set_backend(0);
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 0;
            // The switch keeps no scale: software takes the one asked of the GL renderer.
            gr_set_scale(gl_renderer_requested_scale());
            SDL_GL_ResetAttributes();
        }
        // Takes back the scale the renderer really holds, before window_scale() sizes the staging
        // buffer and the texture from it.
        g_video_scale = gr_scale();
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    const int s = window_scale();
    // The capacity is in pixels, four bytes each. This precedes the early return for GL, so that
    // path has the buffer too.
    sdl_pixel_buf = (u32*)std::malloc(present_staging_capacity(s) * 4);
    if (!sdl_pixel_buf) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return false;
    }
    if (g_gl_active)
        return true;

    // Software presentation only from here on. A failure leaves the objects made so far in the
    // globals, where window_tear_down finds them.
    sdl_renderer = window_create_renderer();
    if (!sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    window_set_logical_size(g_video_aspect_num, g_video_aspect_den);
    sdl_texture = window_create_texture();
    if (!sdl_texture) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

double window_interpolation_source_hz(void)
{
    // The period is in milliseconds: 20 ms gives 50 Hz. Zero or less means unpaced.
    return g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94;
}

void window_print_cadence(void)
{
    // The order of the tests matters. Driver vsync comes first because the period is then merely a
    // cap, and the uncapped case goes before the lines that print a period. The last two are
    // reached only with vsync requested and interpolation off, yet the pacer in charge.
    if (present_vsync_owns_cadence())
        std::printf("quorvalin: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    else if (g_frame_period_ms <= 0.0)
        std::printf("quorvalin: present cadence: uncapped (no pacer, no vsync)\n");
    else if (g_video_vsync == 0 || g_frame_interpolation)
        std::printf("quorvalin: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    else if (g_host_refresh_hz > 0.0)
        std::printf("quorvalin: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    else
        std::printf("quorvalin: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_frame_period_ms);
}

void window_tear_down(void)
{
    // Children go before their owners: SDL frees a renderer's textures along with it, so
    // destroying one afterwards would use a dead pointer, and the GL renderer shuts down while its
    // window still exists.
    host_osd_release_textures();
    if (g_gl_active)
        gl_renderer_shutdown();
    g_gl_active = 0;
    if (sdl_texture)
        SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer)
        SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window)
        SDL_DestroyWindow(sdl_window);
    // Cleared so that a repeated call skips the destroy steps; the null checks above also cover a
    // start-up that stopped halfway.
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
}
