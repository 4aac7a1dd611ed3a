// The host's unmangled entry points for the savestate code, the debug server
// and mod plugins. A state load breaks every assumption of continuous time
// (audio clock, pacer, presentation caches), so the load hook resets them.

#include "host/frontend_hooks.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vk_renderer.h"
#include "host/audio_out.h"
#include "host/boot_settings.h"
#include "host/fast_forward.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/pad_input.h"
#include "host/post_load_probe.h"
#include "host/present.h"
#include "mods/mod_runtime.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

// The adaptive view's flag and its widest aspect. Choosing a fixed aspect clears the flag but
// leaves the maximum as it was.
int g_ws_adaptive_view;
u32 g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
std::string g_bezel_path;

// A function-local static is built on first use, so a hook registered from another file's static
// initialiser still finds a constructed vector.
static std::vector<void (*)(void)>& frame_hooks(void)
{
    static std::vector<void (*)(void)> hooks;
    return hooks;
}

void mod_run_frame_hooks(void)
{
    // By index: a hook may register another one.
    for (std::size_t i = 0; i < frame_hooks().size(); i++)
        frame_hooks()[i]();
}

// Only the globals defined here and the hook list go back to their start. The renderer, pacing,
// disc and FMV settings that the mod setters write elsewhere keep their values.
void frontend_hooks_reset(void)
{
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_bezel_path.clear();
    frame_hooks().clear();
}

void psx_frontend_on_savestate_notify(int is_load, unsigned slot, int ok)
{
    char text[64];
    // Slots count from 0 but are shown from 1, so slot 0 reads "Saved slot 1".
    const unsigned shown = slot + 1;
    if (!is_load) {
        if (ok)
            psx_savestate_menu_note_slots_changed();
        std::snprintf(text, sizeof text, ok ? "Saved slot %u" : "Save failed slot %u", shown);
    } else if (ok) {
        savestate_input_guard_arm();
        std::snprintf(text, sizeof text, "Loaded slot %u", shown);
    } else {
        std::snprintf(text, sizeof text, "Load failed slot %u", shown);
    }
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_loaded(void)
{
    mod_runtime_on_savestate_loaded();
    present_reset_caches();
    present_d24_resume_after_load();
    host_frame_reset_pacer();
    fps_readout_clear_sample();
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    post_load_probe_arm_after_load();
}

// The rollback counterpart of the full load. It leaves the pacer, the FPS sample, the mod runtime
// and the post-load probe alone, and resumes presentation instead of resetting its caches.
void psx_frontend_on_rb_snap_loaded(void)
{
    // Sampled before the depth-24 call below, so it describes the display as the snapshot left it.
    // One sign of running video or streamed audio is enough.
    const bool media = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_fmv_stream_pending() ||
                       cdrom_xa_stream_active();
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    present_resume_after_rollback(media);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    psx_netplay_on_rb_snap_loaded();
}

// The on/off switch applies even when the strength is refused: a strength of 1.5 keeps the
// previous one, and the renderer gets that.
void psx_video_set_scanlines(int enabled, float strength)
{
    g_video_scanlines = enabled != 0;
    if (strength >= 0.0f && strength <= 1.0f) // NaN fails both tests
        g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(enabled != 0, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* strength)
{
    if (strength)
        *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

// Each out pointer is optional. The path is handed out as a borrowed pointer, not a copy, and
// reads "(null)" when no config is active.
void debug_get_fmv_config(u32* auto_skip, u32* total_table, u32* movie_id, u32* no_xa_hold, const char** config_path)
{
    if (auto_skip)
        *auto_skip = (u32)g_auto_skip_fmv;
    if (total_table)
        *total_table = (u32)g_fmv_skip_total_table;
    if (movie_id)
        *movie_id = (u32)g_fmv_skip_movie_id;
    if (no_xa_hold)
        *no_xa_hold = (u32)g_fmv_skip_no_xa_hold;
    if (config_path)
        *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

// 4:3 through 32:9, both terms 1..99.
static bool aspect_ok(u32 num, u32 den)
{
    // Ratios are compared by cross-multiplying, which needs no division. 16:9 passes with 48 >= 36
    // and 288 >= 144, 32:9 just passes with 288 >= 288, and 5:4 fails with 15 < 16. The 1..99
    // tests come first, so the products cannot wrap.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4 && den * 32 >= num * 9;
}

int psx_mod_set_fixed_display_aspect(u32 num, u32 den)
{
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = (int)num;
    g_video_aspect_den = (int)den;
    g_ws_adaptive_view = 0;
    std::printf("quorvalin: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

// Sets only the upper limit. The current aspect stays as the starting one, so a fixed aspect
// chosen earlier still counts as the initial value.
int psx_mod_set_adaptive_display_aspect(u32 num, u32 den)
{
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = num;
    g_ws_adaptive_max_den = den;
    std::printf("quorvalin: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

// Zero is a special value the callers handle themselves; 1 to 59 are refused.
static bool rate_ok(u32 fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

int psx_mod_set_native_vblank_rate(u32 fps)
{
    if (!rate_ok(fps)) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    if (fps == 0) {
        // Zero would divide by zero below, so it is handled here: a period of 0.0 stands for no
        // cap, and vsync goes off with it.
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        g_video_vsync = 0;
        std::printf("quorvalin: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    // Guest and host periods change together, for example to 8.3333 ms at 120 FPS. Vsync is only
    // ever cleared, so a rate of 60 keeps the setting it finds.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
    if (fps != 60)
        g_video_vsync = 0;
    std::printf("quorvalin: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                g_frame_period_ms);
    return 1;
}

// Guest frame periods are not touched here, unlike in the native rate setter. A rate of 0 is
// stored as it is and means the display's refresh rate.
int psx_mod_set_frame_interpolation(u32 fps)
{
    if (!rate_ok(fps)) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = (int)fps;
    if (fps)
        std::printf("quorvalin: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    else
        std::printf("quorvalin: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    return 1;
}

// Stores the blend mode only; it does not switch interpolation on, so the two setters can be
// called in either order.
int psx_mod_set_frame_interpolation_blend(u32 blend)
{
    if (blend > 1) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = (int)blend;
    std::printf("quorvalin: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(u32 on)
{
    if (on > 1) {
        std::fprintf(stderr, "quorvalin: mod rejected invalid auto-skip-FMV value %d\n", (int)on);
        return 0;
    }
    g_auto_skip_fmv = (int)on;
    std::printf("quorvalin: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path)
{
    if (!path || !*path) {
        std::fprintf(stderr, "quorvalin: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // The string is copied, so the caller may free its path afterwards. The file is not opened
    // here, and a path that does not exist still returns 1.
    g_bezel_path = path;
    g_video_renderer = 1;
    std::printf("quorvalin: mod selected bezel artwork %s\n", path);
    return 1;
}

// Both values are checked before either is stored, so a refused call changes nothing. Zero is
// accepted for each.
int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames)
{
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "quorvalin: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = (int)multiplier;
    g_mod_load_release_frames = (int)release_frames;
    return 1;
}

int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget)
{
    // A nonzero divisor wins and the budget is then ignored, even an out-of-range one: (4, 999)
    // stores divisor 4 and rate -1. A zero divisor needs a budget of 1..256: (0, 32) stores 0 and
    // 32, while (0, 0) is refused.
    const bool ok = (divisor >= 1 && divisor <= 1024) || (divisor == 0 && instant_budget >= 1 && instant_budget <= 256);
    if (!ok) {
        std::fprintf(stderr, "quorvalin: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     instant_budget);
        return 0;
    }
    g_mod_disc_speed_divisor = (int)divisor;
    g_mod_disc_instant_rate = divisor ? -1 : (int)instant_budget;
    return 1;
}

// Null is ignored, and a hook registered twice runs twice per pass. Hooks leave the list only when
// the module resets, so the function must stay loaded until then. One added during a pass still
// runs in that pass.
void mod_register_frame_hook(void (*hook)(void))
{
    if (hook)
        frame_hooks().push_back(hook);
}

// Returns the stored value, not the argument: passing 5 gives 1.
int psx_smooth_60fps_set(int on)
{
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}
