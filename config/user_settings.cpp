// settings.toml loader. The launcher writes this file and players edit it by
// hand, so the loader is tolerant: a key of the wrong type or out of range is
// skipped on its own, and only an unreadable or unparsable file is reported,
// through parse_failed. Nothing here throws for the file's content.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "config/config_helpers.h"
#include "config/config_toml.h"
#include "config/user_settings.h"

namespace QuorvalinV4 {

namespace {

// A section counts only when it is a table.
const toml::value* table_of(const toml::value& root, const char* name)
{
    const toml::value* v = toml_find(root, name);
    return v && v->is_table() ? v : nullptr;
}

// Typed access to one table of the file. A getter writes its out parameter and sets has only once
// the value is accepted, so a refused key leaves the default from UserSettings as it was. int32
// has no flag: its callers judge the number and set the flag themselves. With t null, get finds no
// key and an absent section changes nothing.
struct Section {
    const toml::value* t;

    const toml::value* get(const char* key) const { return t ? toml_find(*t, key) : nullptr; }

    bool boolean(const char* key, bool& has, bool& out) const
    {
        const toml::value* v = get(key);
        if (!v || !v->is_boolean())
            return false;
        out = v->as_boolean();
        return has = true;
    }
    // Integer tested as an unsigned 64-bit number, so negatives fail.
    bool ranged(const char* key, std::uint64_t lo, std::uint64_t hi, bool& has, std::int32_t& out) const
    {
        const toml::value* v = get(key);
        if (!v || !v->is_integer())
            return false;
        const std::uint64_t u = static_cast<std::uint64_t>(v->as_integer());
        if (u < lo || u > hi)
            return false;
        out = static_cast<std::int32_t>(u);
        return has = true;
    }
    // Integer taken as its low 32 bits, signed.
    bool int32(const char* key, std::int32_t& out) const
    {
        const toml::value* v = get(key);
        if (!v || !v->is_integer())
            return false;
        out = static_cast<std::int32_t>(v->as_integer());
        return true;
    }
    const std::string* string(const char* key) const
    {
        const toml::value* v = get(key);
        return v && v->is_string() ? &v->as_string().str : nullptr;
    }
    bool text(const char* key, bool& has, std::string& out) const
    {
        const std::string* s = string(key);
        // An empty string counts as no value: language = "" keeps "en" with its flag clear.
        if (!s || s->empty())
            return false;
        out = *s;
        return has = true;
    }
    bool path(const char* key, bool& has, std::filesystem::path& out) const
    {
        std::string s;
        if (!text(key, has, s))
            return false;
        out = s;
        return true;
    }
    bool choice(const char* key, std::initializer_list<std::pair<const char*, int>> words, bool& has,
                std::int32_t& out) const
    {
        // Words match exactly, case included: "vulkan" gives 2 for the renderer, while "Vulkan" is
        // skipped. Several words may share one code, as "on" and "vsync" do.
        const std::string* s = string(key);
        if (!s)
            return false;
        for (const auto& [word, code] : words)
            if (*s == word) {
                out = code;
                return has = true;
            }
        return false;
    }
};

// The nearest step; a tie goes to the smaller one.
std::int32_t snap(std::int32_t v, std::initializer_list<std::int32_t> steps)
{
    // steps must not be empty, and must ascend for a tie to fall to the smaller one, since only a
    // strictly nearer step replaces best. 125 against {50, 100, 150, 200}: 50 is 75 away, 100 is
    // 25 away and wins, 150 is also 25 away and does not replace it. The subtraction is done in 64
    // bits so that extreme values of v cannot overflow.
    std::int32_t best = *steps.begin();
    for (std::int32_t s : steps)
        if (std::llabs(static_cast<long long>(v) - s) < std::llabs(static_cast<long long>(v) - best))
            best = s;
    return best;
}

void read_video(const Section& v, UserSettings& s)
{
    v.choice("renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, s.has_renderer, s.renderer);
    v.ranged("supersampling", 1, 4, s.has_supersampling, s.supersampling);
    v.ranged("window_width", 640, 3840, s.has_window_width, s.window_width);
    v.boolean("antialiasing", s.has_antialiasing, s.antialiasing);
    v.choice("texture_filtering", {{"nearest", 0}, {"bilinear", 1}}, s.has_texture_filtering, s.texture_filtering);
    v.choice("fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, s.has_fmv_filter,
             s.fmv_filter);
    v.boolean("geometry_correction", s.has_geometry_correction, s.geometry_correction);
    v.boolean("perspective_texturing", s.has_perspective_texturing, s.perspective_texturing);
    v.choice("crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, s.has_crt_filter,
             s.crt_filter);
    v.boolean("scanlines", s.has_scanlines, s.scanlines);
    // NaN is refused first because both comparisons of the clamp are false for it, and it would be
    // stored as it is. Other values are pulled into 0.0..1.0, so 1.7 is stored as 1.0 and counts
    // as given.
    if (const toml::value* x = v.get("scanline_strength"); x && x->is_floating() && !std::isnan(x->as_floating())) {
        const double f = x->as_floating();
        s.scanline_strength = f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f;
        s.has_scanline_strength = true;
    }
    v.boolean("auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
    v.boolean("turbo_loads", s.has_turbo_loads, s.turbo_loads);
    v.boolean("fast_boot", s.has_fast_boot, s.fast_boot);
    v.boolean("bios_hle", s.has_bios_hle, s.bios_hle);
    // The key may be a number or a boolean. int32 stores straight into the setting, so a number
    // outside 0..2 must be put back: 3 becomes 0, windowed, and still counts as given.
    if (v.int32("fullscreen", s.fullscreen)) {
        if (s.fullscreen < 0 || s.fullscreen > 2)
            s.fullscreen = 0;
        s.has_fullscreen = true;
    } else {
        bool on = false;
        if (v.boolean("fullscreen", s.has_fullscreen, on))
            s.fullscreen = on ? 1 : 0;
    }
    v.boolean("low_latency_input", s.has_low_latency_input, s.low_latency_input);
    v.choice("vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}}, s.has_vsync,
             s.vsync);
    v.boolean("frame_interpolation", s.has_frame_interpolation, s.frame_interpolation);
    // Held in a local because int32 stores before the range is known. 0 and 90 upward are
    // accepted; 60 or -1 is skipped and the setting stays as it was.
    std::int32_t fps = 0;
    if (v.int32("frame_interpolation_fps", fps) && (fps == 0 || fps >= 90)) {
        s.frame_interpolation_fps = fps;
        s.has_frame_interpolation_fps = true;
    }
    if (const std::string* ratio = v.string("aspect_ratio")) {
        int w = 0, h = 0;
        if (parse_aspect_ratio(*ratio, w, h)) {
            s.aspect_num = w;
            s.aspect_den = h;
            s.has_aspect_ratio = true;
        }
    }
    v.boolean("adaptive_view", s.has_adaptive_view, s.adaptive_view);
    v.boolean("rewind", s.has_rewind, s.rewind);
    // Shared by the two rewind keys and read only after int32 has filled it. An integer is snapped
    // rather than refused: a depth of 1000 becomes 200, and an interval of 6, as near to 4 as to
    // 8, becomes 4.
    std::int32_t n = 0;
    if (v.int32("rewind_depth", n)) {
        s.rewind_depth = snap(n, {50, 100, 150, 200});
        s.has_rewind_depth = true;
    }
    if (v.int32("rewind_interval", n)) {
        s.rewind_interval = snap(n, {1, 4, 8, 12, 15});
        s.has_rewind_interval = true;
    }
}

void read_controller(const Section& c, UserSettings& s)
{
    for (int p = 0; p < USER_SETTINGS_PLAYERS; p++) {
        const std::string n = "p" + std::to_string(p + 1);
        c.text((n + "_device").c_str(), s.has_pad_device[p], s.pad_device[p]);
        bool analog = false;
        bool has_analog = false;
        if (c.boolean((n + "_analog").c_str(), has_analog, analog)) {
            s.pad_mode[p] = analog ? PAD_MODE_ANALOG : PAD_MODE_DIGITAL;
            s.has_pad_mode[p] = true;
        }
        // Read after the _analog boolean, so that the mode string wins when a player has both. Any
        // string sets the flag, since the converted mode is stored without a test.
        if (const std::string* mode = c.string((n + "_mode").c_str())) {
            s.pad_mode[p] = pad_mode_from_settings_string(*mode, PAD_MODE_ANALOG);
            s.has_pad_mode[p] = true;
        }
        // Must come before the global deadzone below, which looks at these flags to see who still
        // needs a value.
        c.ranged((n + "_deadzone").c_str(), 0, 32767, s.has_pad_deadzone[p], s.pad_deadzone[p]);
    }
    c.boolean("multitap", s.has_multitap, s.multitap);
    c.boolean("multitap_analog", s.has_multitap_analog, s.multitap_analog);
    // The global deadzone fills every player that has none of its own.
    if (c.ranged("deadzone", 0, 32767, s.has_deadzone, s.deadzone))
        for (int p = 0; p < USER_SETTINGS_PLAYERS; p++)
            if (!s.has_pad_deadzone[p]) {
                // The player's own flag is set too. With p2_deadzone = 5000 and deadzone = 8000 as
                // the only deadzone keys, player 2 keeps 5000 and the other four get 8000.
                s.pad_deadzone[p] = s.deadzone;
                s.has_pad_deadzone[p] = true;
            }
}

} // namespace

UserSettings load_user_settings(const std::filesystem::path& path)
{
    UserSettings s;
    std::error_code ec;
    if (path.empty()) 
        return s;
    // The error_code overload keeps a failed query from throwing. A missing file returns the
    // defaults and is no failure, so parse_failed stays false.
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return s;
    toml::value root;
    try {
        // The as_table call after the parse discards its result: it is there to throw for a root
        // that is not a table, so that this too ends in a catch below. Nothing has been read into
        // s yet, so a failure returns the defaults with every has flag false.
        root = toml_parse_file(path);
        (void)root.as_table();
    } catch (const TomlRefused& e) {
        std::fprintf(stderr, "quorvalin: %s ignored: %s\n", path.filename().c_str(), e.what());
        s.parse_failed = true;
        return s;
    } catch (const std::exception&) {
        s.parse_failed = true;
        return s;
    }

    read_video(Section{table_of(root, "video")}, s);
    const Section audio{table_of(root, "audio")};
    // ranged with equal bounds serves as an equality test, tried for one rate after another. 22050
    // matches none, so frequency stays 44100 and its flag false.
    const std::uint64_t rates[] = {32000, 32040, 44100, 48000};
    for (std::uint64_t rate : rates)
        if (audio.ranged("frequency", rate, rate, s.has_frequency, s.frequency))
            break;
    audio.boolean("spu_hq", s.has_spu_hq, s.spu_hq);

    const Section hotkeys{table_of(root, "hotkeys")};
    // 21 buttons make a 21-bit mask, so the bound is 2098151. The default rewind_pad, 1272, is
    // 1000 + 0x110: buttons 4 and 8.
    const std::uint64_t largest_chord = 1000 + 0x1FFFFF; // a chord of buttons 0..20
    hotkeys.ranged("rewind_pad", 0, largest_chord, s.has_rewind_pad, s.rewind_pad);
    hotkeys.ranged("save_state_menu_pad", 0, largest_chord, s.has_save_state_menu_pad, s.save_state_menu_pad);
    hotkeys.ranged("fast_forward_pad", 0, largest_chord, s.has_fast_forward_pad, s.fast_forward_pad);
    hotkeys.ranged("fast_forward_toggle_pad", 0, largest_chord, s.has_fast_forward_toggle_pad,
                   s.fast_forward_toggle_pad);

    Section{table_of(root, "launcher")}.boolean("skip_launcher", s.has_skip_launcher, s.skip_launcher);
    const Section netplay{table_of(root, "netplay")};
    netplay.text("player_name", s.has_player_name, s.player_name);
    netplay.text("lobby_url", s.has_lobby_url, s.lobby_url);
    Section{table_of(root, "bios")}.path("path", s.has_bios_path, s.bios_path);
    const Section disc{table_of(root, "disc")};
    disc.path("path", s.has_disc_path, s.disc_path);
    // A number below 1 is raised to 1 and counts as given, unlike the ranged keys, which skip a
    // value outside their bounds.
    if (disc.int32("selected", s.disc_selected)) {
        if (s.disc_selected < 1)
            s.disc_selected = 1;
        s.has_disc_selected = true;
    }
    const Section memcard{table_of(root, "memcard")};
    memcard.path("dir", s.has_memcard_dir, s.memcard_dir);
    memcard.path("card1", s.has_memcard_card1, s.memcard_card1);
    memcard.path("card2", s.has_memcard_card2, s.memcard_card2);
    memcard.boolean("enable1", s.has_memcard_enable1, s.memcard_enable1);
    memcard.boolean("enable2", s.has_memcard_enable2, s.memcard_enable2);
    Section{table_of(root, "localization")}.text("language", s.has_language, s.language);

    const Section tembrel{table_of(root, "tembrel_timing")};
    if (const std::string* mode = tembrel.string("mode")) {
        // Lowered before the comparison, so letter case does not matter here, and the stored text
        // has the list's own spelling.
        const std::string lowered = ascii_lower(*mode);
        for (const char* word : {"stock", "off", "medium", "permissive", "easy", "custom"})
            if (lowered == word) {
                s.tembrel_mode = lowered;
                s.has_tembrel_mode = true;
            }
    }
    tembrel.ranged("extra_early", 0, 60, s.has_extra_early, s.extra_early);
    tembrel.ranged("extra_late", 0, 60, s.has_extra_late, s.extra_late);
    read_controller(Section{table_of(root, "controller")}, s);
    return s;
}

} // namespace QuorvalinV4
