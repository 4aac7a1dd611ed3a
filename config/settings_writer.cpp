// Writers of the configuration files that a launcher changes: settings.toml in
// the launcher's own layout, and one boolean of game.toml's [controller] table
// edited in place of its line. Both replace the file atomically, so a full
// disk or a crash never leaves a user with a truncated file, and the edit is
// refused when its result would not parse to the value asked for.

#include <cstdio>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "config/config_helpers.h"
#include "config/user_settings.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

namespace {

// A TOML basic string, quotes included.
std::string toml_quoted(const std::string& text)
{
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up fail the control test and are
    // copied as they are; as negative chars they would count as below 0x20. Nothing here checks
    // the encoding, which save_user_settings does on the finished text.
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Six significant digits, always in a form that reads back as a TOML float.
std::string toml_float(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    std::string s = text;
    // "%g" drops a trailing point, so 1.0 prints as "1", which TOML reads as an integer; it
    // becomes "1.0" here. "0.5" and "1e+20" already read as floats, and the "n" keeps "inf" and
    // "nan" from getting a suffix.
    if (s.find_first_of(".en") == std::string::npos)
        s += ".0";
    return s;
}

// Collects the file's text. In the typed methods, has decides whether the key appears at all, and
// lead is everything before the value, "key = " with its padding. An unset setting leaves no line,
// so the value from game.toml stays in force.
struct Writer {
    std::string out;

    void line(const std::string& text) { out += text + "\n"; }
    void header(const char* name)
    {
        out += "\n";
        line(name);
    }
    void boolean(bool has, const char* lead, bool v)
    {
        if (has)
            line(lead + std::string(v ? "true" : "false"));
    }
    void integer(bool has, const char* lead, std::int32_t v)
    {
        if (has)
            line(lead + std::to_string(v));
    }
    void quoted(bool has, const char* lead, const std::string& v)
    {
        if (has)
            line(lead + toml_quoted(v));
    }
    // generic_string gives forward slashes, so a path needs no backslash escapes for its
    // separators.
    void path(bool has, const char* lead, const fs::path& v) { quoted(has, lead, v.generic_string()); }
};

// Builds the whole file from the record alone. Nothing is taken over from an earlier file, so
// comments or unknown keys added by hand are gone after the next save. A key must follow its own
// table's header, so the order of the calls below matters.
std::string settings_text(const UserSettings& s)
{
    Writer w;
    w.line("# quorvalin user settings - written by the launcher. Safe to hand-edit.");
    w.line("# Overrides the bundled game.toml; the command line overrides this file.");
    w.line("");
    w.line("[video]");
    // The stored numbers are turned back into words; a renderer value other than 1 or 2 is written
    // as "software".
    w.quoted(s.has_renderer, "renderer          = ",
             s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software");
    w.integer(s.has_supersampling, "supersampling     = ", s.supersampling);
    w.integer(s.has_window_width, "window_width      = ", s.window_width);
    w.boolean(s.has_antialiasing, "antialiasing      = ", s.antialiasing);
    w.quoted(s.has_texture_filtering, "texture_filtering = ", s.texture_filtering == 0 ? "nearest" : "bilinear");
    static const char* const fmv[] = {"nearest", "bilinear", "sharp", "bicubic"};
    // The argument is evaluated even when the flag is off, so the index must stay in range for
    // every stored value. 0 to 2 select themselves and all others select entry 3: both 3 and 7
    // give "bicubic".
    w.quoted(s.has_fmv_filter, "fmv_filter        = ", fmv[s.fmv_filter >= 0 && s.fmv_filter < 3 ? s.fmv_filter : 3]);
    w.boolean(s.has_geometry_correction, "geometry_correction   = ", s.geometry_correction);
    w.boolean(s.has_perspective_texturing, "perspective_texturing = ", s.perspective_texturing);
    static const char* const crt[] = {"raw", "crt", "composite", "trinitron"};
    // Same bounding as above, but here values outside 1 to 3 fall back to entry 0, "raw".
    w.quoted(s.has_crt_filter, "crt_filter        = ", crt[s.crt_filter >= 1 && s.crt_filter <= 3 ? s.crt_filter : 0]);
    w.boolean(s.has_scanlines, "scanlines         = ", s.scanlines);
    if (s.has_scanline_strength)
        w.line("scanline_strength = " + toml_float(s.scanline_strength));
    w.boolean(s.has_auto_skip_fmv, "auto_skip_fmv     = ", s.auto_skip_fmv);
    w.boolean(s.has_fast_boot, "fast_boot         = ", s.fast_boot);
    w.boolean(s.has_bios_hle, "bios_hle          = ", s.bios_hle);
    w.integer(s.has_fullscreen, "fullscreen        = ", s.fullscreen);
    w.boolean(s.has_low_latency_input, "low_latency_input = ", s.low_latency_input);
    // The sign carries the meaning: positive is "on", zero is "immediate", negative is "adaptive".
    w.quoted(s.has_vsync, "vsync             = ", s.vsync > 0 ? "on" : s.vsync == 0 ? "immediate" : "adaptive");
    w.boolean(s.has_frame_interpolation, "frame_interpolation = ", s.frame_interpolation);
    w.integer(s.has_frame_interpolation_fps, "frame_interpolation_fps = ", s.frame_interpolation_fps);
    // One flag covers both halves of the ratio, written as a single string such as "16:9".
    w.quoted(s.has_aspect_ratio, "aspect_ratio      = ",
             std::to_string(s.aspect_num) + ":" + std::to_string(s.aspect_den));
    w.boolean(s.has_adaptive_view, "adaptive_view     = ", s.adaptive_view);
    w.boolean(s.has_rewind, "rewind            = ", s.rewind);
    w.integer(s.has_rewind_depth, "rewind_depth      = ", s.rewind_depth);
    w.integer(s.has_rewind_interval, "rewind_interval   = ", s.rewind_interval);

    w.header("[audio]");
    w.integer(s.has_frequency, "frequency = ", s.frequency);
    w.boolean(s.has_spu_hq, "spu_hq = ", s.spu_hq);

    // From here on a header is written only when at least one of its keys will follow. A new key
    // must be added to its table's condition as well, or it is lost whenever it is the only one
    // set.
    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        w.header("[hotkeys]");
        w.integer(s.has_rewind_pad, "rewind_pad = ", s.rewind_pad);
        w.integer(s.has_save_state_menu_pad, "save_state_menu_pad = ", s.save_state_menu_pad);
        w.integer(s.has_fast_forward_pad, "fast_forward_pad = ", s.fast_forward_pad);
        w.integer(s.has_fast_forward_toggle_pad, "fast_forward_toggle_pad = ", s.fast_forward_toggle_pad);
    }
    if (s.has_skip_launcher) {
        w.header("[launcher]");
        w.boolean(true, "skip_launcher = ", s.skip_launcher);
    }
    // An empty name or address counts as not set, even with its flag on, so no empty string is
    // written and the table disappears when both are empty.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        w.header("[netplay]");
        w.quoted(name, "player_name = ", s.player_name);
        w.quoted(lobby, "lobby_url = ", s.lobby_url);
    }
    if (s.has_bios_path) {
        w.header("[bios]");
        w.path(true, "path = ", s.bios_path);
    }
    if (s.has_disc_path || s.has_disc_selected) {
        w.header("[disc]");
        w.path(s.has_disc_path, "path = ", s.disc_path);
        w.integer(s.has_disc_selected, "selected = ", s.disc_selected);
    }
    if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
        s.has_memcard_enable2) {
        w.header("[memcard]");
        w.path(s.has_memcard_dir, "dir     = ", s.memcard_dir);
        w.path(s.has_memcard_card1, "card1   = ", s.memcard_card1);
        w.path(s.has_memcard_card2, "card2   = ", s.memcard_card2);
        w.boolean(s.has_memcard_enable1, "enable1 = ", s.memcard_enable1);
        w.boolean(s.has_memcard_enable2, "enable2 = ", s.memcard_enable2);
    }
    bool any_controller = s.has_deadzone || s.has_multitap || s.has_multitap_analog;
    // One player with any pad setting is enough to need the table.
    for (int p = 0; p < USER_SETTINGS_PLAYERS; p++)
        any_controller = any_controller || s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    if (any_controller) {
        w.header("[controller]");
        for (int p = 0; p < USER_SETTINGS_PLAYERS; p++) {
            // Players count from 0 in the arrays and from 1 in the keys: index 0 writes p1_device,
            // p1_mode and p1_deadzone.
            const std::string n = "p" + std::to_string(p + 1);
            // The joined lead is a temporary that lives until the end of the call, and quoted
            // copies it into the output before then.
            w.quoted(s.has_pad_device[p], (n + "_device = ").c_str(), s.pad_device[p]);
            w.quoted(s.has_pad_mode[p], (n + "_mode   = ").c_str(), pad_mode_to_string(s.pad_mode[p]));
            w.integer(s.has_pad_deadzone[p], (n + "_deadzone = ").c_str(), s.pad_deadzone[p]);
        }
        w.boolean(s.has_multitap, "multitap  = ", s.multitap);
        w.boolean(s.has_multitap_analog, "multitap_analog = ", s.multitap_analog);
        // The general key follows player 1 when that player has a deadzone of their own: with
        // pad_deadzone[0] at 12 and deadzone at 8, both p1_deadzone and deadzone are written as
        // 12.
        w.integer(s.has_deadzone || s.has_pad_deadzone[0], "deadzone  = ",
                  s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone);
    }
    if (s.has_language) {
        w.header("[localization]");
        w.quoted(true, "language = ", s.language);
    }
    if (s.has_tembrel_mode || s.has_extra_early || s.has_extra_late) {
        w.header("[tembrel_timing]");
        w.quoted(s.has_tembrel_mode, "mode = ", s.tembrel_mode);
        w.integer(s.has_extra_early, "extra_early = ", s.extra_early);
        w.integer(s.has_extra_late, "extra_late = ", s.extra_late);
    }
    return w.out;
}

bool write_atomically(const fs::path& path, const std::string& text)
{
    return atomic_file_write(path.c_str(), text.data(), text.size());
}

// The line edit knows the plain layouts only (a header spelled [ controller ],
// a quoted key or an array continued on a line that starts with "[" defeat
// it), so its result replaces the file only when it reads back as intended.
bool write_controller_edit(const fs::path& path, const std::string& text, const char* key, bool value)
{
    if (!toml_text_holds_bool(text, "controller", key, value)) {
        std::fprintf(stderr, "quorvalin: %s left unchanged: the edit would not read back as [controller] %s = %s\n",
                     path.c_str(), key, value ? "true" : "false");
        // The caller gets the same false as for a failed write; only the message on stderr tells
        // the two apart.
        return false;
    }
    return write_atomically(path, text);
}

std::size_t first_non_blank(const std::string& line)
{
    return line.find_first_not_of(" \t");
}

bool is_header(const std::string& line)
{
    const std::size_t i = first_non_blank(line);
    return i != std::string::npos && line[i] == '[';
}

bool is_controller_header(const std::string& line)
{
    if (!is_header(line))
        return false;
    // For "[controller] # pads" open is 0 and close is 11, so the ten characters between are
    // compared and a trailing comment does no harm. "[controller.p1]" and "[[controller]]" do not
    // match.
    const std::size_t open = line.find('['), close = line.find(']');
    return close != std::string::npos && close > open && line.compare(open + 1, close - open - 1, "controller") == 0;
}

// The whole file into text; an absent file reads as empty. False when the file
// exists but cannot be read: it must not be replaced by one holding only [controller].
bool read_existing(const fs::path& path, std::string& text)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before ec, because status may report an absent file through ec too, and that case
    // must count as success.
    if (st.type() == fs::file_type::not_found)
        return true;
    if (ec || !fs::is_regular_file(st))
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    // fread returns 0 both at the end of the file and on an error. Without this test a file read
    // halfway would pass as complete and be written back truncated.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

} // namespace

// Returns false when the text is not valid UTF-8 or the write fails.
bool save_user_settings(const fs::path& path, const UserSettings& settings)
{
    // TOML has no escape for bytes that are not UTF-8 (a path from an old
    // Latin-1 volume): such a file would be refused and set aside at the next
    // start, every setting with it, so the old file stays and the save fails.
    const std::string text = settings_text(settings);
    if (!valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        return false;
    // A bare file name has an empty parent path, for which there is no folder to make.
    if (path.has_parent_path()) {
        std::error_code ignored; // a folder that cannot be made fails the write below
        fs::create_directories(path.parent_path(), ignored);
    }
    return write_atomically(path, text);
}

// Sets one key in [controller] and leaves the other settings as they are. The key's line is
// replaced if found, otherwise added at the end of the table, and the table itself is appended if
// missing. The key is written unquoted, so it must be a bare TOML key.
bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value)
{
    if (!key || !*key)
        return false;
    std::string text;
    if (!read_existing(path, text))
        return false;
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    // Splits at line feeds and drops a carriage return before them, so a file edited below comes
    // out with plain line feeds. A final line feed yields no extra empty line; it is put back
    // after the join.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    std::size_t header = 0;
    while (header < lines.size() && !is_controller_header(lines[header]))
        header++;
    if (header == lines.size()) {
        // A last line without a line feed must be closed first. An absent or empty file also ends
        // up here and gets a blank line, the header and the key.
        if (!text.empty() && text.back() != '\n')
            text += "\n";
        text += "\n[controller]\n" + new_line + "\n";
        return write_controller_edit(path, text, key, value);
    }

    std::size_t end = header + 1;
    // The table ends at the next header of any kind, so a key of the same name in another table is
    // not touched.
    while (end < lines.size() && !is_header(lines[end]))
        end++;
    bool replaced = false;
    std::size_t last_filled = header;
    for (std::size_t i = header + 1; i < end; i++) {
        const std::size_t at = first_non_blank(lines[i]);
        if (at == std::string::npos)
            continue;
        // Comments count as filled lines but blank ones do not, so a new key lands before the
        // blank lines that separate the next table.
        last_filled = i;
        // A commented-out "# multitap = true" is not the setting, and after the first match later
        // lines are left alone.
        if (lines[i][at] == '#' || replaced)
            continue;
        const std::string rest = lines[i].substr(at);
        const std::string k = key;
        // Aligned files put any run of blanks or tabs between the key and "=".
        const std::size_t eq = rest.find_first_not_of(" \t", k.size());
        // Requiring "=" right after the blanks keeps a key from matching a longer one: for
        // "multitap", the line "multitap_analog = true" has "_" at position 8. A line shorter than
        // the key gives npos.
        if (rest.compare(0, k.size(), k) == 0 && eq != std::string::npos && rest[eq] == '=') {
            // The whole line is replaced, including its indentation and any comment after the
            // value.
            lines[i] = new_line;
            replaced = true;
        }
    }
    // With the header at 0, a key at 1, a blank line at 2 and [video] at 3, last_filled is 1 and
    // the new line goes in at 2. In an empty table it follows the header directly.
    if (!replaced)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled) + 1, new_line);

    std::string out;
    for (std::size_t i = 0; i < lines.size(); i++) {
        out += lines[i];
        if (i + 1 < lines.size())
            out += "\n";
    }
    // The join puts line feeds between lines only, so the final one is restored if the file had
    // it.
    if (!text.empty() && text.back() == '\n')
        out += "\n";
    return write_controller_edit(path, out, key, value);
}

} // namespace QuorvalinV4
