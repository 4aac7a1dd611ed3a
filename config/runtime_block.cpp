// The run-time tables of game.toml. Every key is optional; a broken rule
// throws one fixed message (no file name in front) and no partial record
// escapes. Integers are read as signed 64-bit values and range-checked as
// unsigned ones, so a negative number fails every range test.

#include <cmath>
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>

#include "config/config_helpers.h"
#include "config/config_toml.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

// Builds the run-time configuration from the root table of game.toml. parse_runtime_block starts
// with a default RuntimeConfig and passes it through one reader per section, in a fixed order. The
// readers write straight into that shared record, so where two keys fill one field the later read
// wins. Broken rules end in this function, whose exception abandons the half-filled record; the
// caller gets a complete configuration or none. Many fields have a has_ flag beside them that
// tells a value set in the file from a default.
[[noreturn]] static void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// Each pair ties a key to the field it fills. The pointers are used during the call alone, so they
// may point into a record still being built.
static void read_bools(const toml::value& table, std::initializer_list<std::pair<const char*, bool*>> keys)
{
    for (const auto& [key, field] : keys)
        toml_read_bool(table, key, *field);
}

// Index of text in words, or -1.
static int word_index(const std::string& text, std::initializer_list<const char*> words)
{
    // read_choice stores this position as the setting, so reordering a word list changes what the
    // same word in game.toml means.
    int i = 0;
    for (const char* w : words) {
        if (text == w)
            return i;
        i++;
    }
    return -1;
}

static void read_localization(const toml::value& loc, RuntimeConfig& rc)
{
    // Both keys fill the same field; "default" is read second and wins when both are present.
    toml_read_string(loc, "language", rc.language);
    toml_read_string(loc, "default", rc.language);
    const toml::value* langs = toml_find(loc, "languages");
    // A missing list, or a value that is not an array, is skipped without an error.
    if (!langs || !langs->is_array())
        return;
    for (const toml::value& entry : langs->as_array()) {
        const toml::value* code = toml_find(entry, "code");
        if (!code)
            continue;
        RuntimeConfig::LanguageOption option;
        option.code = code->as_string().str;
        // The code serves as the label until a label is read: an entry with just the code "fr" is
        // also shown as "fr".
        option.label = option.code;
        toml_read_string(entry, "label", option.label);
        // An entry with an empty code is dropped quietly, like one with no code at all. Repeated
        // codes are kept.
        if (!option.code.empty())
            rc.languages.push_back(std::move(option));
    }
}

// Checks one route and appends it to rc. The context text names the table in messages, as the old
// single table and the new array share this function. The route is built in a local and joins the
// list after its last check.
static void read_warm_route(const toml::value& table, const std::string& context, RuntimeConfig& rc)
{
    const toml::value* arm = toml_find(table, "arm_lba");
    const toml::value* lbas = toml_find(table, "lbas");
    if (!arm || !lbas)
        fail(context + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const std::int64_t arm_lba = arm->as_integer();
    // The upper limit keeps the cast to 32 bits below free of loss.
    if (out_of_range(arm_lba, 0, 0x7FFFFFFF))
        fail(fmt::format("{} arm_lba out of range: {}", context, arm_lba));
    route.arm_lba = static_cast<std::uint32_t>(arm_lba);
    const toml::array& list = lbas->as_array();
    // The lower limit matters beyond the message: the duplicate test below calls front(), which
    // needs a non-empty list.
    if (list.empty() || list.size() > 64)
        fail(context + " lbas must contain 1..64 entries");
    for (const toml::value& item : list) {
        const std::int64_t lba = item.as_integer();
        if (out_of_range(lba, 0, 0x7FFFFFFF))
            fail(fmt::format("{} LBA out of range: {}", context, lba));
        route.lbas.push_back(static_cast<std::uint32_t>(lba));
    }
    // An optional limit for this route alone. Without the key the route keeps the default of its
    // type, and the [runtime] key of the same name is not consulted here.
    if (const toml::value* imax = toml_find(table, "instant_max_per_frame")) {
        const std::int64_t n = imax->as_integer();
        if (out_of_range(n, 1, 4096))
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", context, n));
        route.instant_max_per_frame = static_cast<std::uint32_t>(n);
    }
    // Two routes clash when the arm and the first LBA agree; the rest of the list is not compared.
    // Arm 100 with 200, 201 clashes with arm 100 with 200, 300, but not with arm 100 with 201,
    // 200.
    for (const RuntimeConfig::WarmCdRoute& old : rc.warm_cd_routes)
        if (old.arm_lba == route.arm_lba && old.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", context, route.arm_lba, route.lbas.front()));
    rc.warm_cd_routes.push_back(std::move(route));
}

// True when dir, resolved against the project root, stays inside it (symbolic links followed).
static bool stays_inside(const fs::path& project_root, const std::string& dir)
{
    // weakly_canonical resolves the part of a path that exists and tidies the rest, so dir need
    // not exist yet. An error it reports counts as outside.
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::absolute(project_root), ec);
    if (ec)
        return false;
    // Built on the resolved root, so a project reached through a symbolic link is compared with
    // its real location on both sides.
    const fs::path target = fs::weakly_canonical(root / dir, ec);
    if (ec)
        return false;
    // Compares whole path components, not text: /work/game2 begins with the letters of /work/game,
    // but "game2" differs from "game". A target equal to the root counts as inside.
    auto r = root.begin(), t = target.begin();
    for (; r != root.end(); ++r, ++t)
        if (t == target.end() || *r != *t)
            return false;
    return true;
}

// Tests the text first and the file system last. The text rules treat both slash kinds and drive
// letters alike on every platform, so a game.toml is judged the same way wherever it is read.
static void check_persist_dir(const std::string& dir, const fs::path& project_root)
{
    static const char* const field = "runtime.overlay_capture_persist_dir";
    if (dir.empty())
        return;
    // C file functions end a path at a NUL, so the path opened could differ from the one checked.
    if (dir.find('\0') != std::string::npos)
        fail(fmt::format("{} must not contain a NUL byte", field));
    // Also catches "C:captures", which has no slash but still names a drive.
    const bool drive = dir.size() >= 2 && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) &&
                       dir[1] == ':';
    // Reading the first character relies on the return for an empty string above.
    if (dir[0] == '/' || dir[0] == '\\' || drive)
        fail(fmt::format("{} must be project-relative", field));
    std::size_t start = 0;
    // Walks the parts between separators. "caps/../x" is refused although it resolves inside the
    // project, while "a..b" is an ordinary name. After a trailing slash, start equals the length,
    // which substr accepts and answers with an empty part.
    while (true) {
        std::size_t sep = dir.find_first_of("/\\", start);
        std::string part = dir.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (part == "..")
            fail(fmt::format("{} must stay inside the project", field));
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    // The text alone cannot see a symbolic link inside the project that leads out.
    if (!stays_inside(project_root, dir))
        fail(fmt::format("{} must stay inside the project", field));
}

// Takes the address as a hex string or as an integer; both forms meet in the same physical range
// test.
static void read_region_floor(const toml::value& v, RuntimeConfig& rc)
{
    static const char* const range_text =
        "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    std::uint32_t floor = 0;
    if (v.is_string()) {
        floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const std::int64_t n = v.as_integer();
        // The full 32-bit range is let through at this point, since KSEG0 and KSEG1 addresses lie
        // above the physical limit.
        if (out_of_range(n, 0, 0xFFFFFFFFu))
            fail(fmt::format("{}{}", range_text, n));
        floor = static_cast<std::uint32_t>(n);
    }
    // Drops the segment bits for the test: 0x80098000 and 0xA0098000 both become 0x98000.
    const std::uint32_t phys = floor & 0x1FFFFFFFu;
    if (phys < 0x10000u || phys > 0x1FFFFFu)
        fail(fmt::format("{}0x{:08X}", range_text, floor));
    // Stored as written, segment bits included, so a reader that needs the physical address must
    // mask it again.
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
}

static void read_runtime(const toml::value& rt, const fs::path& project_root, RuntimeConfig& rc)
{
    // Fills the same field as [localization], which is read earlier, so this key wins.
    toml_read_string(rt, "language", rc.language);
    if (const toml::value* v = toml_find(rt, "debug_port")) {
        const std::int64_t port = v->as_integer();
        if (out_of_range(port, 0, 65535))
            fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", port));
        rc.debug_port = static_cast<std::uint16_t>(port);
        rc.has_debug_port = true;
    }
    rc.has_window_title = toml_read_string(rt, "window_title", rc.window_title);
    if (const toml::value* v = toml_find(rt, "controller")) {
        // Lowered before the comparison and stored that way: "DualShock" is accepted and kept as
        // "dualshock".
        rc.controller = ascii_lower(v->as_string().str);
        if (rc.controller != "digital" && rc.controller != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        rc.has_controller = true;
    }
    if (const toml::value* v = toml_find(rt, "memcard_dir")) {
        // A relative path is taken from the project root. An absolute one replaces the root, as
        // the path operator / does.
        rc.memcard_dir = fs::absolute(project_root / v->as_string().str);
        rc.has_memcard_dir = true;
    }
    rc.has_disc_speed = toml_read_string(rt, "disc_speed", rc.disc_speed);
    if (const toml::value* v = toml_find(rt, "instant_max_per_frame")) {
        const std::int64_t n = v->as_integer();
        if (out_of_range(n, 1, 4096))
            fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
        rc.instant_max_per_frame = static_cast<std::int32_t>(n);
        rc.has_instant_max_per_frame = true;
    }
    // The old single table still works and is read before the array. Its route shares the same
    // list, so repeating it in the array fails as a duplicate, and it does not count towards the
    // array's limit of 16.
    if (const toml::value* v = toml_find(rt, "warm_cd_route")) {
        std::fprintf(stderr, "quorvalin: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
        read_warm_route(*v, "[runtime.warm_cd_route]", rc);
    }
    if (const toml::value* v = toml_find(rt, "warm_cd_routes")) {
        // An empty array is an error; to have no routes, leave the key out.
        if (!v->is_array() || v->as_array().empty() || v->as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const toml::array& routes = v->as_array();
        for (std::size_t i = 0; i < routes.size(); i++) {
            if (!routes[i].is_table())
                fail("[[runtime.warm_cd_routes]] entries must be tables");
            // Entries are numbered from 0 in messages.
            read_warm_route(routes[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), rc);
        }
    }
    read_bools(rt, {{"fast_boot", &rc.fast_boot},
                    {"openbios", &rc.openbios},
                    {"bios_hle", &rc.bios_hle},
                    {"bios_hle_keep_intro", &rc.bios_hle_keep_intro},
                    {"hle_scheduler", &rc.hle_scheduler},
                    {"overlay_cache", &rc.overlay_cache},
                    {"overlay_capture_history", &rc.overlay_capture_history}});
    // The field is filled before it is checked. That is harmless because a failed check throws and
    // rc is discarded.
    if (toml_read_string(rt, "overlay_capture_persist_dir", rc.overlay_capture_persist_dir))
        check_persist_dir(rc.overlay_capture_persist_dir, project_root);
    rc.has_turbo_loads = toml_read_bool(rt, "turbo_loads", rc.turbo_loads);
    rc.has_offer_turbo_loads = toml_read_bool(rt, "offer_turbo_loads", rc.offer_turbo_loads);
    read_bools(rt, {{"turbo_audio_sink", &rc.turbo_audio_sink}, {"idle_skip", &rc.idle_skip}});
    // An empty command counts as not set: the text is stored but the flag becomes false. The
    // second command below follows the same rule.
    if (toml_read_string(rt, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd))
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    if (toml_read_string(rt, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc))
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    // Stored as written; an unknown name is not refused here.
    toml_read_string(rt, "overlay_backend", rc.overlay_backend);
    if (const toml::value* v = toml_find(rt, "overlay_region_floor"))
        read_region_floor(*v, rc);
    toml_hex_list(rt, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);
}

static void read_tembrel(const toml::value& t, RuntimeConfig& rc)
{
    // The section's presence alone sets the flag, even when the section is empty.
    rc.has_tembrel_timing = true;
    if (const toml::value* v = toml_find(t, "mode"))
        rc.tembrel_mode = ascii_lower(v->as_string().str);
    const std::pair<const char*, std::int32_t*> extras[] = {{"extra_early", &rc.tembrel_extra_early},
                                                            {"extra_late", &rc.tembrel_extra_late}};
    for (const auto& [key, field] : extras) {
        if (const toml::value* v = toml_find(t, key)) {
            const std::int64_t n = v->as_integer();
            if (out_of_range(n, 0, 60))
                fail(fmt::format("[tembrel_timing] {} out of range (0..60): {}", key, n));
            *field = static_cast<std::int32_t>(n);
        }
    }
}

// A ranged integer key of [video] or [audio]; message is the text before the value.
static void read_ranged(const toml::value& t, const char* key, std::int64_t lo, std::int64_t hi, const char* message,
                        std::int32_t& out)
{
    // The limits are cast to unsigned for the test, so lo and hi must not be negative, and hi must
    // fit the 32-bit output. A missing key leaves out as it was, and the caller is not told.
    if (const toml::value* v = toml_find(t, key)) {
        const std::int64_t n = v->as_integer();
        if (out_of_range(n, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi)))
            fail(fmt::format("{}{}", message, n));
        out = static_cast<std::int32_t>(n);
    }
}

// A choice word of [video]: case-sensitive; message is the text before the word.
static void read_choice(const toml::value& t, const char* key, std::initializer_list<const char*> words,
                        const char* message, std::int32_t& out)
{
    if (const toml::value* v = toml_find(t, key)) {
        const std::string& text = v->as_string().str;
        // The stored value is the word's place in the list: "nearest" gives 0 and "bilinear" gives
        // 1.
        const int i = word_index(text, words);
        if (i < 0)
            fail(fmt::format("{}{}", message, text));
        out = i;
    }
}

static void read_video(const toml::value& t, RuntimeConfig& rc)
{
    // Keys of this section fill rc one by one. Numbers go through read_ranged and words through
    // read_choice where the plain rule fits; the keys with special cases are handled in place.
    read_ranged(t, "supersampling", 1, 4, "[video] supersampling out of range (1..4): ", rc.supersampling);
    read_ranged(t, "window_width", 640, 7680, "[video] window_width out of range (640..7680): ", rc.window_width);
    toml_read_bool(t, "antialiasing", rc.antialiasing);
    read_choice(t, "texture_filtering", {"nearest", "bilinear"},
                "[video] texture_filtering must be \"nearest\" or \"bilinear\": ", rc.texture_filtering);
    read_choice(t, "fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"},
                "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": ", rc.fmv_filter);
    read_choice(t, "renderer", {"software", "opengl", "vulkan"},
                "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": ", rc.renderer);
    read_bools(t, {{"offer_vulkan", &rc.offer_vulkan},
                   {"geometry_correction", &rc.geometry_correction},
                   {"perspective_texturing", &rc.perspective_texturing},
                   {"pgxp_cpu_mode", &rc.pgxp_cpu_mode}});
    if (const toml::value* v = toml_find(t, "pgxp_tolerance"))
        rc.pgxp_tolerance = v->as_floating();
    read_choice(t, "crt_filter", {"raw", "crt", "composite", "trinitron"},
                "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": ", rc.crt_filter);
    toml_read_bool(t, "scanlines", rc.scanlines);
    if (const toml::value* v = toml_find(t, "scanline_strength")) {
        const double s = v->as_floating();
        // NaN fails both comparisons of the clamp and would be stored as it is, hence the test.
        // Other values are clamped rather than refused: 1.7 becomes 1.0 and -0.5 becomes 0.0.
        if (!std::isnan(s)) // no number: the default stands
            rc.scanline_strength = s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
    }
    read_bools(t, {{"auto_skip_fmv", &rc.auto_skip_fmv}, {"offer_skip_fmv", &rc.offer_skip_fmv}});
    if (const toml::value* v = toml_find(t, "fmv_skip_total_table"))
        rc.fmv_skip_total_table = static_cast<std::uint32_t>(v->as_integer());
    if (const toml::value* v = toml_find(t, "fmv_skip_movie_id"))
        rc.fmv_skip_movie_id = static_cast<std::uint32_t>(v->as_integer());
    if (const toml::value* v = toml_find(t, "fmv_skip_end_total"))
        rc.fmv_skip_end_total = static_cast<std::int32_t>(v->as_integer());
    toml_read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (const toml::value* v = toml_find(t, "fmv_skip_no_xa_hold")) {
        rc.fmv_skip_no_xa_hold = static_cast<std::int32_t>(v->as_integer());
        if (rc.fmv_skip_no_xa_hold < 4 || rc.fmv_skip_no_xa_hold > 3600)
            fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    }
    toml_read_bool(t, "low_latency_input", rc.low_latency_input);
    if (const toml::value* v = toml_find(t, "vsync")) {
        const std::string& text = v->as_string().str;
        // Runs parallel to the word list below: "on" and "vsync" give 1, "off" and "immediate"
        // give 0, "adaptive" gives -1. A word added to one list needs a code at the same place in
        // the other.
        static const int codes[] = {1, 1, 0, 0, -1};
        const int i = word_index(text, {"on", "vsync", "off", "immediate", "adaptive"});
        if (i < 0)
            fail(fmt::format("[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}", text));
        rc.vsync = codes[i];
    }
    toml_read_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (const toml::value* v = toml_find(t, "frame_interpolation_fps")) {
        rc.frame_interpolation_fps = static_cast<std::int32_t>(v->as_integer());
        // 0 is let through as a case of its own; 60 fails because it is below 90.
        if (rc.frame_interpolation_fps != 0 && rc.frame_interpolation_fps < 90)
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    }
    toml_read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (const toml::value* v = toml_find(t, "aspect_ratio")) {
        const std::string& text = v->as_string().str;
        // Locals take the parsed pair, so the two fields of rc change together, and only after the
        // text is accepted.
        int w = 0, h = 0;
        if (!parse_aspect_ratio(text, w, h))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
                             "(e.g. \"4:3\", \"16:9\"): {}",
                             text));
        rc.aspect_num = w;
        rc.aspect_den = h;
    }
}

// The order of the reads is the order of precedence. Boolean keys come before mode words, and
// within each group the default for both pads comes before the key of one pad. A mode word
// therefore overrides a boolean, and a pad's own key overrides the default of its group.
static void read_controller(const toml::value& t, RuntimeConfig& rc)
{
    bool b = false;
    if (toml_read_bool(t, "default_analog", b)) {
        // The bool counts as 0 or 1, so true gives mode 1 and false gives mode 2. With
        // default_analog true and p1_analog false, both pads get 1 and then the first pad changes
        // to 2.
        rc.p1_mode = rc.p2_mode = 2 - b;
        rc.has_pad_modes = true;
    }
    if (toml_read_bool(t, "p1_analog", b)) {
        rc.p1_mode = 2 - b;
        rc.has_pad_modes = true;
    }
    if (toml_read_bool(t, "p2_analog", b)) {
        rc.p2_mode = 2 - b;
        rc.has_pad_modes = true;
    }
    std::string text;
    if (toml_read_string(t, "default_mode", text)) {
        // Replaces what the boolean keys above set for both pads, including a pad's own boolean.
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(text, PAD_MODE_ANALOG);
        rc.has_pad_modes = true;
    }
    if (toml_read_string(t, "p1_mode", text)) {
        rc.p1_mode = pad_mode_from_string(text, PAD_MODE_ANALOG);
        rc.has_pad_modes = true;
    }
    if (toml_read_string(t, "p2_mode", text)) {
        rc.p2_mode = pad_mode_from_string(text, PAD_MODE_ANALOG);
        rc.has_pad_modes = true;
    }
    // As with the autocompile commands, an empty device name counts as not set.
    if (toml_read_string(t, "p1_device", rc.p1_device))
        rc.has_p1_device = !rc.p1_device.empty();
    if (toml_read_string(t, "p2_device", rc.p2_device))
        rc.has_p2_device = !rc.p2_device.empty();
    read_bools(t, {{"lock_mode", &rc.lock_mode}, {"lock_device", &rc.lock_device}});
    // read_ranged does not report whether it found the key, so its presence is tested here to set
    // the flag. anti_deadzone below does the same.
    if (toml_find(t, "deadzone")) {
        read_ranged(t, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): ", rc.deadzone);
        rc.has_deadzone = true;
    }
    if (const toml::value* v = toml_find(t, "multitap_port")) {
        const std::int64_t n = v->as_integer();
        if (n != 1 && n != 2)
            fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", n));
        rc.multitap_port = static_cast<std::int32_t>(n);
        rc.has_multitap_port = true;
    }
    rc.has_multitap_analog = toml_read_bool(t, "multitap_analog", rc.multitap_analog);
    toml_read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (toml_find(t, "anti_deadzone")) {
        read_ranged(t, "anti_deadzone", 0, 32767, "[controller] anti_deadzone out of range (0..32767): ",
                    rc.anti_deadzone);
        rc.has_anti_deadzone = true;
    }
}

// Each missing section is skipped and leaves its defaults. Keep [localization] before [runtime]:
// both can set the language, and the second must win.
RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root)
{
    RuntimeConfig rc;
    if (const toml::value* t = toml_section(root, "localization"))
        read_localization(*t, rc);
    if (const toml::value* t = toml_section(root, "runtime"))
        read_runtime(*t, project_root, rc);
    if (const toml::value* t = toml_section(root, "tembrel_timing"))
        read_tembrel(*t, rc);
    if (const toml::value* t = toml_section(root, "video"))
        read_video(*t, rc);
    if (const toml::value* t = toml_section(root, "audio")) {
        // These limits apply to a key that is present; the default buffer length is not tested.
        read_ranged(*t, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): ", rc.buffer_ms);
        toml_read_bool(*t, "spu_hq", rc.spu_hq);
    }
    if (const toml::value* t = toml_section(root, "controller"))
        read_controller(*t, rc);
    return rc;
}

} // namespace QuorvalinV4
