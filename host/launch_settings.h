// Applying configuration at start-up: the launcher's settings with their
// built-in defaults, and the steps that fill them in precedence order
// (game.toml, settings.toml, the mod-owned clamps, the environment, the mod
// plan's choices, the command line).
#pragma once

#include "host/controller_policy.h"

#include "host/launch_state.h"

#include <filesystem>
#include <string>
#include <unordered_map>

#include "config/game_config.h"
#include "host/launcher.h"

// ---- launcher settings (defaults in launcher_settings_reset) ----
extern int g_video_renderer; // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;
extern int g_video_win_w;
extern bool g_video_win_w_explicit;
extern u8 g_video_aa;
extern int g_video_texfilter, g_video_fmv_filter;
extern int g_video_geometry_correction, g_video_perspective_texturing, g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_screen;
extern u8 g_video_scanlines;
extern float g_video_scanline_strength;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_fullscreen, g_video_vsync, g_low_latency_input;
extern int g_frame_interpolation, g_frame_interpolation_fps, g_smooth_60fps;
extern int g_auto_skip_fmv, g_fmv_skip_total_table, g_fmv_skip_movie_id, g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa, g_fmv_skip_no_xa_hold;
extern int g_audio_freq;
extern u8 g_audio_spu_hq;
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval;
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
extern u32 g_ws_anchor_addr;
extern u8 g_ws_hud_sprt;
extern int g_ws_native_wide;
extern int g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
extern int g_offline_pad_count;
extern int g_netplay_local_viewport, g_netplay_local_viewport_aspect;
// Upper-case disc file stem -> required disc fingerprint.
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;
extern int g_gl_fbo_present;

// What netplay requires of the disc ([netplay] of game.toml).
struct NetplayDiscRequirements {
    bool require_cue = false;
    int required_tracks = 0;
    bool has_required_leadout_lba = false;
    int required_leadout_lba = 0;
    std::string required_disc_fp;
};
extern NetplayDiscRequirements g_netplay_disc_expect;

// Settings the mod plan owns: -1 (or 0) means that no plugin chose.
// g_mod_controller_mode_override and g_mod_controller_policy: host/controller_policy.h
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
// The PGXP CPU mode a mod's plugin chose with its corrections (-1: none chose).
extern int g_mod_pgxp_cpu_mode;
extern int g_turbo_load_wall_multiplier, g_turbo_load_release_frames, g_turbo_loads_enabled;
extern int g_frame_interpolation_blend;

// Every setting above back to its built-in default.
void launcher_settings_reset();

// The pad hotkey binding check: v when it is a binding code, else fallback.
int pad_hotkey_binding(int v, int fallback);

// game.toml's [widescreen] into the launcher's values and the widescreen layer's setters.
void apply_widescreen_config(const QuorvalinV4::GameConfig& config);
// game.toml's values into ctx and the settings; throws what a setter throws.
void apply_game_config(StartupContext& ctx, const QuorvalinV4::GameConfig& config);
// settings.toml beside the program (present keys only); a broken file is
// moved to settings.toml.bad with a warning and changes nothing.
void apply_user_settings(StartupContext& ctx, const std::filesystem::path& settings_path);
// Once the disc to mount is known (the command line, the cache or the player
// may have chosen another than settings.toml): the disc number, which scopes
// the savestates, is that disc's place in the game's list; a disc that is
// not in the list keeps the number chosen.
void note_mounted_disc(StartupContext& ctx);
// The clamps of the settings that mods own, then the environment overrides.
void apply_mod_owned_clamps();
void apply_env_overrides();
// --memcard-dir made absolute, normal and created (false after the error
// line); an unset folder becomes exe_dir.
bool resolve_memcard_dir(StartupContext& ctx, const std::filesystem::path& exe_dir);
// Resets the mod-owned settings, runs the plugins, applies their choices.
void apply_mod_plan_choices(StartupContext& ctx, bool netplay);
// The command line's debug port, renderer, window title and memory-card folder.
void apply_cli_overrides(StartupContext& ctx, const std::filesystem::path& exe_dir);
