// The run-time settings of game.toml ([runtime], [localization],
// [tembrel_timing], [video], [audio], [controller]) as one value record. The
// launcher applies it at start-up; settings.toml and the command line may then
// override single values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuorvalinV4 {

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;  // never empty
        std::string label; // the code when the entry gives none

        bool operator==(const LanguageOption&) const = default;
    };
    struct WarmCdRoute {
        std::uint32_t arm_lba = 0;       // sector whose read arms the route
        std::vector<std::uint32_t> lbas; // 1..64 sectors, in the order given
        std::uint32_t instant_max_per_frame = 32;

        bool operator==(const WarmCdRoute&) const = default;
    };

    bool has_debug_port = false;
    std::uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller; // "digital" or "dualshock"
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    std::int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir; // empty: not set
    bool turbo_loads = false;
    bool has_turbo_loads = false; // deprecated key: kept only to report it
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend; // empty: not set
    bool has_overlay_region_floor = false;
    std::uint32_t overlay_region_floor = 0; // stored unmasked
    std::vector<std::uint32_t> overlay_native_block;
    bool has_tembrel_timing = false;
    std::string tembrel_mode = "stock";
    std::int32_t tembrel_extra_early = 0;
    std::int32_t tembrel_extra_late = 0;
    std::int32_t supersampling = 1;
    std::int32_t window_width = 0; // 0: not set
    bool antialiasing = true;
    std::int32_t texture_filtering = 0; // 0 nearest, 1 bilinear
    std::int32_t fmv_filter = 0;        // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    std::int32_t renderer = 1;          // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool offer_vulkan = false;
    bool low_latency_input = true;
    std::int32_t vsync = 1; // 1 on, 0 off, -1 adaptive
    bool frame_interpolation = false;
    std::int32_t frame_interpolation_fps = 0; // 0: follow the display
    bool offer_frame_interpolation = true;
    std::int32_t crt_filter = 0; // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    std::uint32_t fmv_skip_total_table = 0;
    std::uint32_t fmv_skip_movie_id = 0;
    std::int32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    std::int32_t fmv_skip_no_xa_hold = 4; // vblanks
    std::int32_t aspect_num = 4;
    std::int32_t aspect_den = 3;
    std::int32_t buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_modes = false;
    std::int32_t p1_mode = 1; // 1 analog, 2 digital
    std::int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    std::int32_t deadzone = 0;
    bool has_multitap_port = false;
    std::int32_t multitap_port = 1;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    std::int32_t anti_deadzone = 0;

    bool operator==(const RuntimeConfig&) const = default;
};

} // namespace QuorvalinV4
