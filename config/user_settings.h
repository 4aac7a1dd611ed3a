// settings.toml, the per-user settings file beside the program: it overrides
// game.toml, and the command line overrides it. Every setting is a has flag
// followed by its value; a flag is set only when the file gave an accepted value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace QuorvalinV4 {

constexpr int USER_SETTINGS_PLAYERS = 5;

struct UserSettings {
    bool parse_failed = false; // the file exists but could not be read or parsed
    bool has_renderer = false;
    std::int32_t renderer = 1; // 0 software, 1 OpenGL, 2 Vulkan
    bool has_supersampling = false;
    std::int32_t supersampling = 1;
    bool has_window_width = false;
    std::int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    std::int32_t texture_filtering = 0; // 0 nearest, 1 bilinear
    bool has_fmv_filter = false;
    std::int32_t fmv_filter = 0; // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    std::int32_t crt_filter = 0; // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_scanlines = false;
    bool scanlines = false;
    bool has_scanline_strength = false;
    double scanline_strength = 0.5;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false; // deprecated: read, never written back
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    std::int32_t fullscreen = 0; // 0 windowed; 1 and 2 full screen
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    std::int32_t vsync = 1; // 1 on, 0 off, -1 adaptive
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    std::int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    std::int32_t aspect_num = 4;
    std::int32_t aspect_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    std::int32_t rewind_depth = 50;
    bool has_rewind_interval = false;
    std::int32_t rewind_interval = 15;
    // Pad hotkey codes: 0 unbound, 1..26 Back + button n-1, 100..111 Back + axis, 1000 + mask a chord.
    bool has_rewind_pad = false;
    std::int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    std::int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    std::int32_t fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false;
    std::int32_t fast_forward_toggle_pad = 0;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    std::int32_t frequency = 44100;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    std::int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;
    bool has_pad_device[USER_SETTINGS_PLAYERS] = {};
    std::string pad_device[USER_SETTINGS_PLAYERS] = {"keyboard", "none", "none", "none", "none"};
    bool has_pad_mode[USER_SETTINGS_PLAYERS] = {};
    std::int32_t pad_mode[USER_SETTINGS_PLAYERS] = {1, 1, 1, 1, 1}; // 1 analog, 2 digital
    bool has_pad_deadzone[USER_SETTINGS_PLAYERS] = {};
    std::int32_t pad_deadzone[USER_SETTINGS_PLAYERS] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    std::int32_t deadzone = 3277; // stick magnitude on the 0..32767 scale
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_language = false;
    std::string language = "en";
    bool has_tembrel_mode = false;
    std::string tembrel_mode = "stock";
    bool has_extra_early = false;
    std::int32_t extra_early = 0;
    bool has_extra_late = false;
    std::int32_t extra_late = 0;

    bool operator==(const UserSettings&) const = default;
};

// Reads settings.toml; never throws for its content. A missing file gives the
// defaults; an unreadable or unparsable one sets parse_failed with every flag false.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the record in the launcher's format, atomically; false when any step fails.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// Sets one boolean key of game.toml's [controller] table, keeping the rest of
// the text; false for an empty key, an unreadable existing file or a failed write.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

} // namespace QuorvalinV4
