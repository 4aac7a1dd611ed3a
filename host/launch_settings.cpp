// Applying configuration at start-up, in precedence order. Each step reads
// one source and writes the launcher's settings or calls a subsystem's setter.

#include "host/launch_settings.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/env.h"
#include "config/game_options.h"
#include "config/text_xlate.h"
#include "config/user_settings.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "host/frontend_hooks.h"
#include "host/netplay_hooks.h"
#include "host/pad_input.h"
#include "mods/mod_runtime.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/load_accel.h"
#include "runtime/precise_slice.h"
#include "runtime/scheduler.h"

namespace fs = std::filesystem;

// These globals start at zero, which is not their default: launcher_settings_reset gives, for
// example, renderer 1 and scale 1. It must therefore run before the apply steps, which overwrite
// the values in place and often only where a source names them.
int g_video_renderer, g_video_scale, g_video_win_w;
// True when game.toml or settings.toml gave a width above 0. A width of 0 in settings.toml turns
// it false again.
bool g_video_win_w_explicit;
u8 g_video_aa;
int g_video_texfilter, g_video_fmv_filter;
int g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode;
float g_video_pgxp_tolerance;
int g_video_screen;
u8 g_video_scanlines;
float g_video_scanline_strength;
int g_video_aspect_num, g_video_aspect_den;
int g_fullscreen, g_video_vsync, g_low_latency_input;
int g_frame_interpolation, g_frame_interpolation_fps, g_smooth_60fps;
int g_auto_skip_fmv, g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total;
int g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold;
int g_audio_freq;
u8 g_audio_spu_hq;
int g_rewind_enabled, g_rewind_depth, g_rewind_interval;
int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward, g_hotkey_pad_fast_forward_toggle;
u32 g_ws_anchor_addr;
u8 g_ws_hud_sprt;
int g_ws_native_wide;
// The first holds the game's own choice, the second the value in force. A mod may change the
// second, and reset_mod_owned restores it from the first.
int g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
int g_offline_pad_count;
int g_netplay_local_viewport, g_netplay_local_viewport_aspect;
// Keyed by the disc file's stem in upper case, as upper_stem makes it.
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
int g_gl_fbo_present;
NetplayDiscRequirements g_netplay_disc_expect;
// In the g_mod_ integers -1 means that no mod chose. Zero cannot serve for that, since a load
// multiplier of 0 is a real choice: uncapped.
int g_mod_controller_mode_override;
int g_mod_load_wall_multiplier, g_mod_load_release_frames;
int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
int g_mod_pgxp_cpu_mode = -1;
// Derived from the g_mod_load_ values in apply_mod_plan_choices; reset_mod_owned puts them back to
// no acceleration.
int g_turbo_load_wall_multiplier, g_turbo_load_release_frames, g_turbo_loads_enabled;
int g_frame_interpolation_blend;

// Withdraws what mods chose. Both the full reset and apply_mod_plan_choices call it, so plugins
// activated again do not inherit the choices of an earlier activation.
static void reset_mod_owned()
{
    g_mod_controller_mode_override = -1;
    g_mod_controller_policy = ControllerPolicy{};
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_mod_pgxp_cpu_mode = -1;
    // Copies the game's choice, so a caller that also resets that choice must do so first.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    g_frame_interpolation_blend = 0;
}

// Lays the lowest layer, which the game's file, the player's settings, mods, the environment and
// the command line then overwrite. A value left out here would keep whatever an earlier set-up
// gave it.
void launcher_settings_reset()
{
    g_video_renderer = 1;
    g_video_scale = 1;
    g_video_win_w = 0;
    g_video_win_w_explicit = false;
    g_video_aa = 1;
    g_video_texfilter = g_video_fmv_filter = 0;
    g_video_geometry_correction = g_video_perspective_texturing = g_video_pgxp_cpu_mode = 0;
    g_video_pgxp_tolerance = 0.5f;
    g_video_screen = 0;
    g_video_scanlines = 0;
    g_video_scanline_strength = 0.5f;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_fullscreen = 0;
    g_video_vsync = 1;
    g_low_latency_input = 1;
    g_frame_interpolation = g_frame_interpolation_fps = g_smooth_60fps = 0;
    g_auto_skip_fmv = g_fmv_skip_total_table = g_fmv_skip_movie_id = 0;
    g_fmv_skip_end_total = 3;
    g_fmv_skip_no_xa = 0;
    g_fmv_skip_no_xa_hold = 4;
    g_audio_freq = 44100;
    g_audio_spu_hq = 0;
    g_rewind_enabled = 0;
    g_rewind_depth = 50;
    g_rewind_interval = 15;
    // The hotkey defaults here are repeated as fallbacks in apply_user_settings; change both
    // together, or a rejected value falls back to a different binding than an absent one.
    g_hotkey_pad_rewind = 1272;
    g_hotkey_pad_save_state_menu = 2040;
    g_hotkey_pad_fast_forward = 1528;
    g_hotkey_pad_fast_forward_toggle = 0;
    g_ws_anchor_addr = 0;
    g_ws_hud_sprt = 0;
    g_ws_native_wide = 1;
    g_turbo_audio_sink_config_enabled = 0;
    g_offline_pad_count = 2;
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = 0;
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    g_gl_fbo_present = 1;
    s_openbios_allowed = true;
    g_launcher_game_name.clear();
    g_netplay_disc_expect = {};
    // Must follow the clearing of g_turbo_audio_sink_config_enabled above, because it copies that
    // flag into the live one.
    reset_mod_owned();
    frontend_hooks_reset();
}

// Accepts 0, 1..26, 100..111 and anything above 1000. Other values, such as 27, 1000 or a negative
// number, give the fallback.
int pad_hotkey_binding(int v, int fallback)
{
    // Tested apart so that a player's 0 stays 0 and is not replaced by the fallback.
    if (v == 0)
        return 0;
    if ((v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000)
        return v;
    return fallback;
}

// Drops the folder and the last extension: "discs/Game.cue" becomes "GAME". The same disc thus
// matches in another folder or format, while two discs with equal stems cannot be told apart.
static std::string upper_stem(const fs::path& p) { return uppercase_ascii(p.stem().string()); }

// Disc stem -> value for every index both lists have with a non-empty value.
static void map_by_disc_stem(std::unordered_map<std::string, std::string>& out, const std::vector<fs::path>& discs,
                             const std::vector<std::string>& values)
{
    // Entries from an earlier configuration must not survive. The lists may differ in length, and
    // the shorter one bounds the loop; for equal stems the later value wins.
    out.clear();
    for (size_t i = 0; i < discs.size() && i < values.size(); i++)
        if (!values[i].empty())
            out[upper_stem(discs[i])] = values[i];
}

// Copies the parsed game.toml into the context and the globals. Fields with a has_ flag change
// something only when the file names them, while most others overwrite unconditionally. For that
// reason this step must come after launcher_settings_reset and before apply_user_settings, whose
// values it would otherwise undo.
void apply_game_config(StartupContext& ctx, const QuorvalinV4::GameConfig& c)
{
    const QuorvalinV4::RuntimeConfig& r = c.runtime;
    ctx.have_game_config = true;
    ctx.game_name = c.name;
    ctx.game_id = c.id;
    ctx.region = c.region;
    ctx.has_disc_crc = c.has_disc_crc;
    ctx.disc_crc = c.disc_crc;

    g_netplay_disc_expect.require_cue = c.netplay_require_cue;
    g_netplay_disc_expect.required_tracks = c.netplay_required_tracks;
    g_netplay_disc_expect.has_required_leadout_lba = c.netplay_has_required_leadout_lba;
    g_netplay_disc_expect.required_leadout_lba = c.netplay_required_leadout_lba;
    g_netplay_disc_expect.required_disc_fp = c.netplay_required_disc_fp;
    // Any text other than "vertical_split" gives 0; likewise an unknown aspect name below becomes
    // 0.
    g_netplay_local_viewport = c.netplay_local_viewport == "vertical_split";
    const std::string& aspect = c.netplay_local_viewport_aspect;
    g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : 0;

    ctx.discs = c.discs;
    map_by_disc_stem(g_disc_serials, c.discs, c.disc_serials);
    map_by_disc_stem(g_disc_netplay_fps, c.discs, c.netplay_required_disc_fps);
    // The first listed disc is the starting choice; choose_disc may replace it from settings.toml.
    if (!c.discs.empty())
        ctx.disc_path = c.discs.front();

    if (r.has_memcard_dir)
        ctx.memcard_dir = r.memcard_dir;
    if (r.has_window_title)
        ctx.window_title = r.window_title;
    // Unlike the folder and title above, the port is always written, with 4370 when the file names
    // none.
    ctx.debug_port = r.has_debug_port ? r.debug_port : 4370;

    ctx.language = r.language.empty() ? "en" : r.language;
    ctx.project_root = c.project_root;
    text_xlate_init(c.project_root.c_str(), ctx.language.c_str());

    ctx.has_disc_speed = r.has_disc_speed;
    ctx.disc_speed = r.has_disc_speed ? r.disc_speed : std::string();
    ctx.instant_max_per_frame = r.has_instant_max_per_frame ? r.instant_max_per_frame : 0;
    // Cleared first, so applying a second configuration does not append to the routes of the
    // first.
    ctx.warm_cd_routes.clear();
    for (const auto& w : r.warm_cd_routes)
        ctx.warm_cd_routes.push_back({w.arm_lba, w.lbas, w.instant_max_per_frame});

    // Only a notice: neither key changes a setting here.
    if (r.has_turbo_loads || r.has_offer_turbo_loads)
        std::printf("quorvalin: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off "
                    "unless the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from "
                    "game.toml.\n",
                    r.has_turbo_loads ? "turbo_loads" : "", r.has_turbo_loads && r.has_offer_turbo_loads ? " / " : "",
                    r.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    // This can only switch the sink on. Both flags are set because reset_mod_owned later restores
    // the live one from the configured one.
    if (r.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = 1;
        g_turbo_audio_sink_enabled = 1;
        std::printf("quorvalin: turbo_audio_sink enabled (opt-in)\n");
    }

    const char* idle_env = std::getenv("PSX_IDLE_SKIP");
    // When the variable is set it decides alone, and only a leading '1' enables: "0", "true" and
    // an empty value all disable, whatever game.toml says.
    const bool idle = idle_env ? idle_env[0] == '1' : r.idle_skip;
    g_idle_skip_enabled = idle ? 1 : 0;
    psx_modes_refresh();
    std::printf("quorvalin: idle_skip %s%s\n", idle ? "enabled" : "disabled", idle_env ? " (environment override)" : "");

    psx_precise_slice_init_from_env();
    for (u32 site : c.vsync_query_event_horizon_sites)
        psx_vsync_query_hle_add_event_horizon_site(site);
    for (u32 site : c.vsync_query_event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);

    g_video_scale = r.supersampling;
    // A width of 0 or less counts as not given, which leaves the width and its explicit flag
    // untouched.
    if (r.window_width > 0) {
        g_video_win_w = r.window_width;
        g_video_win_w_explicit = true;
    }
    g_video_aa = r.antialiasing;
    g_video_pgxp_tolerance = (float)r.pgxp_tolerance;
    g_video_scanline_strength = (float)r.scanline_strength;
    g_video_texfilter = r.texture_filtering;
    g_video_fmv_filter = r.fmv_filter;
    g_video_geometry_correction = r.geometry_correction;
    g_video_perspective_texturing = r.perspective_texturing;
    g_video_pgxp_cpu_mode = r.pgxp_cpu_mode;
    g_video_renderer = r.renderer;
    g_video_screen = r.crt_filter;
    g_video_scanlines = r.scanlines;
    g_video_aspect_num = r.aspect_num;
    g_video_aspect_den = r.aspect_den;
    g_low_latency_input = r.low_latency_input;
    g_video_vsync = r.vsync;
    g_frame_interpolation = r.frame_interpolation;
    g_frame_interpolation_fps = r.frame_interpolation_fps;
    g_fmv_skip_total_table = (int)r.fmv_skip_total_table;
    g_fmv_skip_movie_id = (int)r.fmv_skip_movie_id;
    // Zero means not given here, so the 3 from launcher_settings_reset stays.
    if (r.fmv_skip_end_total != 0)
        g_fmv_skip_end_total = r.fmv_skip_end_total;
    g_fmv_skip_no_xa = r.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = r.fmv_skip_no_xa_hold;
    // Either place may offer Vulkan. apply_user_settings checks the result before it accepts
    // renderer 2 from the player.
    ctx.offer_vulkan = r.offer_vulkan || c.offer_vulkan;

    apply_widescreen_config(c);

    g_audio_spu_hq = r.spu_hq;
    g_auto_skip_fmv = r.auto_skip_fmv;

    // Kept apart from pad_mode because apply_user_settings returns to it when the player chose no
    // mode or the game locks the mode.
    ctx.game_pad_mode = r.has_pad_modes ? r.p1_mode : 1;
    ctx.pad_mode = ctx.game_pad_mode;
    if (r.has_p1_device)
        ctx.controller_device = r.p1_device;
    ctx.pad_mode_locked = r.lock_mode;
    // One key feeds both dead zones; settings.toml can later replace each of them on its own.
    if (r.has_deadzone) {
        ctx.stick_deadzone = r.deadzone;
        ctx.game_deadzone = r.deadzone;
    }
    if (r.has_anti_deadzone)
        controller_anti_deadzone = r.anti_deadzone;
    if (r.has_multitap_port)
        sio_set_multitap_port(r.multitap_port == 2);
    if (r.has_multitap_analog)
        sio_set_multitap_analog(r.multitap_analog);
    sio_set_legacy_cfg(r.legacy_pad_config);

    if (env_set_not_0("PSX_GL_FORCE_CPU_PRESENT"))
        g_gl_fbo_present = 0;

    ctx.keep_intro = r.bios_hle_keep_intro;
    ctx.bios_hle = r.bios_hle;
    ctx.fast_boot = r.fast_boot;
    s_openbios_allowed = r.openbios;
    ctx.entry_pc = c.entry_pc;
    ctx.exe_path = c.exe_path;
    ctx.load_address = c.load_address;
    ctx.text_size = c.text_size;
    psx_hle_scheduler_set_default(r.hle_scheduler);

    // The mask removes the address segment bits. A load address of 0x80010000 with size 0x80000
    // ends at 0x80090000, which becomes 0x90000.
    const u32 end = (c.load_address + c.text_size) & 0x1FFFFFFFu;
    // An end at or below 0x10000, as with a configuration that gives neither address nor size,
    // leaves the floor alone.
    if (end > 0x10000u)
        g_overlay_region_floor = end;
    const u32 lo = c.load_address & 0x1FFFFFFFu;
    // Compares against the floor just set, so it must follow that step. A load address of
    // 0x80010000 gives exactly 0x10000 and changes nothing; 0x80018000 gives 0x18000 and is taken
    // if the floor lies above it.
    if (lo > 0x10000u && lo < g_overlay_region_floor)
        g_text_image_lo = lo;
    // An explicit floor replaces the computed one, but only if it has a bit set in 0x1FFF0000:
    // 0x8000 is ignored, 0x80090000 becomes 0x90000. g_text_image_lo is not worked out again.
    if (r.has_overlay_region_floor && (r.overlay_region_floor & 0x1FFF0000u))
        g_overlay_region_floor = r.overlay_region_floor & 0x1FFFFFFFu;
    // Read last, so it outranks both the computed floor and game.toml. Base 0 accepts decimal and
    // 0x forms; text that is no number gives 0 and fails the test below.
    if (const char* v = std::getenv("PSX_OVERLAY_REGION_FLOOR"); v && *v) {
        const u32 floor = (u32)std::strtoul(v, nullptr, 0);
        if (floor & 0x1FFF0000u)
            g_overlay_region_floor = floor & 0x1FFFFFFFu;
    }
    std::printf("quorvalin: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);

    ctx.overlay_cache = r.overlay_cache;
    // With the cache off, these context fields keep what they held before.
    if (r.overlay_cache) {
        ctx.overlay_native_block = r.overlay_native_block;
        ctx.overlay_config_hash = QuorvalinV4::overlay_codegen_config_hash(c);
        ctx.overlay_backend = r.overlay_backend;
        ctx.has_autocompile_cmd = r.has_overlay_autocompile_cmd;
        ctx.autocompile_cmd = r.overlay_autocompile_cmd;
        ctx.has_autocompile_cmd_tcc = r.has_overlay_autocompile_cmd_tcc;
        ctx.autocompile_cmd_tcc = r.overlay_autocompile_cmd_tcc;
        ctx.overlay_capture_history = r.overlay_capture_history;
        ctx.overlay_capture_persist_dir = r.overlay_capture_persist_dir;
    }
}

// Brings a 1-based number into 1..n: with three discs 0 becomes 1 and 5 becomes 3. Callers must
// have n of at least 1. Testing sel < 1 first keeps a negative number from turning huge in the
// cast to size_t.
static int clamp_disc_number(int sel, size_t n) { return sel < 1 ? 1 : (size_t)sel > n ? (int)n : sel; }

// The disc path and number from settings.toml's [disc] against the game's list.
static void choose_disc(StartupContext& ctx, const QuorvalinV4::UserSettings& s)
{
    const size_t n = ctx.discs.size();
    const bool cli = ctx.disc_arg != nullptr;
    const bool sel = s.has_disc_selected;
    ctx.disc_selected = 1;
    // A disc on the command line outranks the saved path; only the saved number is still taken
    // over, and only when the game lists discs.
    if (s.has_disc_path && cli) {
        if (n > 0 && sel)
            ctx.disc_selected = clamp_disc_number(s.disc_selected, n);
        return;
    }
    if (s.has_disc_path)
        ctx.disc_path = normalize_disc_path_for_launch(s.disc_path);
    // Without a list there is nothing to number, so the selection stays 1.
    if (n == 0)
        return;
    if (sel) {
        ctx.disc_selected = clamp_disc_number(s.disc_selected, n);
        // The number picks the path only in a game of several discs. With one disc the saved path,
        // or the listed one, stands.
        if (!cli && n > 1) {
            const fs::path& listed = ctx.discs[(size_t)ctx.disc_selected - 1];
            fs::path candidate = listed;
            // The saved path wins if it is the same disc by stem. With D2.cue selected, a saved
            // /games/D2.chd is kept, while a saved /games/D1.chd gives way to the listed D2.cue.
            if (!ctx.disc_path.empty() && upper_stem(ctx.disc_path) == upper_stem(listed))
                candidate = ctx.disc_path;
            if (!candidate.empty())
                ctx.disc_path = normalize_disc_path_for_launch(candidate);
        }
        return;
    }
    // No number was saved, so it is worked out from the path by stem; without a match it stays 1.
    if (!cli && n > 1 && !ctx.disc_path.empty()) {
        const std::string stem = upper_stem(ctx.disc_path);
        for (size_t i = 0; i < n; i++)
            if (upper_stem(ctx.discs[i]) == stem) {
                ctx.disc_selected = (int)i + 1;
                break;
            }
    }
}

// Sets the disc number from the path now in the context, by the same stem match. If no listed disc
// matches, the earlier number stays, and lists of fewer than two discs are left alone.
void note_mounted_disc(StartupContext& ctx)
{
    if (ctx.discs.size() < 2 || ctx.disc_path.empty())
        return;
    const std::string stem = upper_stem(ctx.disc_path);
    for (size_t i = 0; i < ctx.discs.size(); i++)
        if (upper_stem(ctx.discs[i]) == stem) {
            ctx.disc_selected = (int)i + 1;
            return;
        }
}

// Lays the player's settings over the game's. A key missing from the file leaves the game's value,
// except that the pad mode is always set anew. The game's configuration must already be applied,
// since the Vulkan check and the mode lock read what it left in the context.
void apply_user_settings(StartupContext& ctx, const fs::path& settings_path)
{
    // Replaces the 2 of launcher_settings_reset before the file is looked at, so it holds even
    // when the file cannot be parsed.
    g_offline_pad_count = 1;
    const QuorvalinV4::UserSettings s = QuorvalinV4::load_user_settings(settings_path);
    // A file with a syntax error is used in no part. It is moved aside, so a later save of the
    // settings does not overwrite the player's text.
    if (s.parse_failed) {
        fs::path backup = settings_path;
        backup += ".bad";
        std::error_code ec;
        fs::remove(backup, ec);
        // Overwrites the ec of the removal above, so the message below depends on whether the
        // rename itself worked.
        fs::rename(settings_path, backup, ec);
        std::string text = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
                           "(renderer, BIOS/disc paths, everything).\n\n";
        text += ec ? "The broken file was left at:\n" + settings_path.string()
                   : "The broken file was preserved as:\n" + backup.string();
        text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                "fresh settings.toml will be written).";
        launcher_warning("Settings file ignored", text);
        return;
    }

    if (s.has_renderer) {
        g_video_renderer = s.renderer;
        // Renderer 2 needs both a game configuration and its offer of Vulkan; otherwise OpenGL,
        // number 1, is used.
        if (s.renderer == 2 && !(ctx.have_game_config && ctx.offer_vulkan)) {
            g_video_renderer = 1;
            std::printf("quorvalin: settings requested Vulkan, but this game does not offer Vulkan in the "
                        "launcher; using OpenGL.\n");
        }
    }
    if (s.has_supersampling)
        g_video_scale = s.supersampling;
    if (s.has_window_width) {
        g_video_win_w = s.window_width;
        g_video_win_w_explicit = s.window_width > 0;
    }
    if (s.has_antialiasing)
        g_video_aa = s.antialiasing;
    if (s.has_texture_filtering)
        g_video_texfilter = s.texture_filtering;
    if (s.has_fmv_filter)
        g_video_fmv_filter = s.fmv_filter;
    if (s.has_geometry_correction)
        g_video_geometry_correction = s.geometry_correction;
    if (s.has_perspective_texturing)
        g_video_perspective_texturing = s.perspective_texturing;
    if (s.has_crt_filter)
        g_video_screen = s.crt_filter;
    if (s.has_scanlines)
        g_video_scanlines = s.scanlines;
    if (s.has_scanline_strength)
        g_video_scanline_strength = (float)s.scanline_strength;
    if (s.has_auto_skip_fmv)
        g_auto_skip_fmv = s.auto_skip_fmv;
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf("quorvalin: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
    if (s.has_fast_boot)
        ctx.fast_boot = s.fast_boot;
    if (s.has_bios_hle)
        ctx.bios_hle = s.bios_hle;
    if (s.has_fullscreen)
        g_fullscreen = s.fullscreen;
    if (s.has_aspect_ratio) {
        g_video_aspect_num = s.aspect_num;
        g_video_aspect_den = s.aspect_den;
    }
    if (s.has_frequency)
        g_audio_freq = s.frequency;
    if (s.has_spu_hq)
        g_audio_spu_hq = s.spu_hq;
    if (s.has_rewind)
        g_rewind_enabled = s.rewind;
    if (s.has_rewind_depth)
        g_rewind_depth = s.rewind_depth;
    if (s.has_rewind_interval)
        g_rewind_interval = s.rewind_interval;
    // An invalid code gives the built-in binding. For the four pad hotkeys the fallback is the
    // value that launcher_settings_reset sets.
    if (s.has_rewind_pad)
        g_hotkey_pad_rewind = pad_hotkey_binding(s.rewind_pad, 1272);
    if (s.has_save_state_menu_pad)
        g_hotkey_pad_save_state_menu = pad_hotkey_binding(s.save_state_menu_pad, 2040);
    if (s.has_fast_forward_pad)
        g_hotkey_pad_fast_forward = pad_hotkey_binding(s.fast_forward_pad, 1528);
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = pad_hotkey_binding(s.fast_forward_toggle_pad, 0);
    // A BIOS chosen earlier is not replaced. bios_arg points into bios_from_settings, so that
    // string must neither change nor go away while bios_arg is in use; a copied context would
    // still point into the first one.
    if (s.has_bios_path && !ctx.bios_explicit) {
        ctx.bios_from_settings = s.bios_path.string();
        ctx.bios_arg = ctx.bios_from_settings.c_str();
        ctx.bios_explicit = true;
    }
    choose_disc(ctx, s);
    if (s.has_memcard_dir)
        ctx.memcard_dir = s.memcard_dir;
    if (s.has_memcard_card1)
        ctx.memcard_card1 = s.memcard_card1;
    if (s.has_memcard_card2)
        ctx.memcard_card2 = s.memcard_card2;
    if (s.has_memcard_enable1)
        ctx.memcard_enable1 = s.memcard_enable1;
    if (s.has_memcard_enable2)
        ctx.memcard_enable2 = s.memcard_enable2;
    if (s.has_multitap_analog)
        sio_set_multitap_analog(s.multitap_analog);
    if (s.has_language)
        ctx.language = s.language;
    if (s.has_pad_device[0])
        ctx.controller_device = s.pad_device[0];
    // Without a mode for the first pad this returns to the game's mode, not to whatever pad_mode
    // held.
    ctx.pad_mode = s.has_pad_mode[0] ? s.pad_mode[0] : ctx.game_pad_mode;
    if (s.has_pad_deadzone[0])
        ctx.stick_deadzone = s.pad_deadzone[0];
    if (s.has_deadzone)
        ctx.game_deadzone = s.deadzone;
    if (s.has_low_latency_input)
        g_low_latency_input = s.low_latency_input;
    if (s.has_vsync)
        g_video_vsync = s.vsync;
    if (s.has_frame_interpolation)
        g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps)
        g_frame_interpolation_fps = s.frame_interpolation_fps;
    // Must stay after the pad mode and multitap steps, because it undoes them: a locked game gets
    // its own mode back, and with mode 2 the multitap's analog setting is switched off as well.
    if (ctx.pad_mode_locked) {
        ctx.pad_mode = ctx.game_pad_mode;
        if (ctx.game_pad_mode == 2)
            sio_set_multitap_analog(0);
    }
}

// Takes back settings that are left to mods, with a printed line for each group it changes. It has
// to follow the steps that read the files, or their values would return. Run after
// apply_env_overrides, it would also cancel the frame interpolation variables.
void apply_mod_owned_clamps()
{
    if (g_auto_skip_fmv) {
        std::printf("quorvalin: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        g_auto_skip_fmv = 0;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("quorvalin: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
    }
    // Compares the two numbers rather than the ratio, so anything but exactly 4 and 3 is set back;
    // 16:9 becomes 4:3.
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("quorvalin: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

// Each variable acts only when it is set. atoi reads text that is no number as 0, so "yes"
// switches an option off just as "0" does.
void apply_env_overrides()
{
    if (const char* v = std::getenv("PSX_LOW_LATENCY_INPUT"))
        g_low_latency_input = std::atoi(v) != 0;
    // Stored as the number given, not reduced to 0 or 1 like the switches around it.
    if (const char* v = std::getenv("PSX_VSYNC"))
        g_video_vsync = std::atoi(v);
    if (const char* v = std::getenv("PSX_SMOOTH_60FPS"))
        g_smooth_60fps = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION"))
        g_frame_interpolation = std::atoi(v) != 0;
    if (const char* v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
        const int fps = std::atoi(v);
        // Accepts 0 or at least 90; 60, for example, is ignored and the earlier rate stays.
        if (fps == 0 || fps > 89)
            g_frame_interpolation_fps = fps;
    }
}

// A relative folder lies in the program's folder.
static fs::path memcard_dir_from_arg(const char* arg, const fs::path& exe_dir)
{
    fs::path p(arg);
    if (!p.is_absolute())
        p = exe_dir / p;
    // Resolves "." and ".." in the text alone, without touching the disk: "../saves" under
    // /opt/app becomes /opt/saves.
    return p.lexically_normal();
}

// Settles where memory cards are kept: the command line's folder first, then one already in the
// context, then the program's folder. False means that the requested folder could not be made, and
// the context is then unchanged.
bool resolve_memcard_dir(StartupContext& ctx, const fs::path& exe_dir)
{
    if (ctx.memcard_dir_arg) {
        const fs::path p = memcard_dir_from_arg(ctx.memcard_dir_arg, exe_dir);
        std::error_code ec;
        // Makes missing parent folders too; a folder that already exists is not an error.
        fs::create_directories(p, ec);
        if (ec) {
            std::fprintf(stderr, "quorvalin: cannot create --memcard-dir %s: %s\n", p.c_str(), ec.message().c_str());
            return false;
        }
        std::printf("quorvalin: CLI writable-state directory = %s\n", p.c_str());
        ctx.memcard_dir = p;
    }
    if (ctx.memcard_dir.empty())
        ctx.memcard_dir = exe_dir;
    return true;
}

// Clears old mod choices, lets the plugins make new ones, then turns these into live settings. The
// order is essential: a reset after activation would wipe what the plugins had just chosen.
void apply_mod_plan_choices(StartupContext& ctx, bool netplay)
{
    reset_mod_owned();
    mod_runtime_activate_plugins();
    // The PGXP plugin switches the corrections on itself, before the boot
    // step applies settings.toml and the environment to them: what it chose
    // is kept for that step, as a plugin's choice ranks above both.
    if (gte_geometry_correction_enabled() || gpu_texture_correction_enabled())
        g_mod_pgxp_cpu_mode = pgxp_cpu_mode();
    apply_netplay_local_viewport_aspect(netplay);
    // Overrides the mode from game.toml and settings.toml, even one the game locks, since
    // pad_mode_locked is not consulted here.
    if (g_mod_controller_mode_override >= 0)
        ctx.pad_mode = g_mod_controller_mode_override;
    // Zero is a choice too, so the test is >= 0.
    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        // The sink follows the multiplier and replaces the game's choice: 4 switches it on, while
        // 1 and the uncapped 0 switch it off.
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1;
        if (g_mod_load_wall_multiplier)
            std::printf("quorvalin: mod selected %dx load acceleration (%d release frames)\n",
                        g_mod_load_wall_multiplier, g_turbo_load_release_frames);
        else
            std::printf("quorvalin: mod selected uncapped load acceleration (%d release frames)\n",
                        g_turbo_load_release_frames);
    }
}

// Applies the command line's choices over everything set before, so a later step that writes the
// same fields would defeat it. Negative port and -1 renderer values mean that the option was not
// given.
void apply_cli_overrides(StartupContext& ctx, const fs::path& exe_dir)
{
    if (ctx.debug_port_arg >= 0)
        ctx.debug_port = (u16)ctx.debug_port_arg;
    if (ctx.renderer_arg != -1)
        g_video_renderer = ctx.renderer_arg;
    if (ctx.window_title_arg)
        ctx.window_title = ctx.window_title_arg;
    // Uses the same helper as resolve_memcard_dir, so both arrive at the same path; this step does
    // not create the folder.
    if (ctx.memcard_dir_arg)
        ctx.memcard_dir = memcard_dir_from_arg(ctx.memcard_dir_arg, exe_dir);
}
