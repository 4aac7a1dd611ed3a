// Helpers every configuration loader shares: hexadecimal string fields, "W:H"
// aspect ratios, the pad-mode words, the project-root search that anchors
// relative paths, and the default output stem of a recompiler configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace QuorvalinV4 {

// Pad modes shared by every controller setting.
constexpr int PAD_MODE_ANALOG = 1;
constexpr int PAD_MODE_DIGITAL = 2;

// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c);
// Hexadecimal text as strtoul base 16 reads it on a 32-bit long; throws
// std::runtime_error naming the field when no digit converts or the value passes 32 bits.
std::uint32_t parse_hex(const std::string& text, const std::string& field);
// "W:H" with 1 <= W, H <= 99 and 4:3 <= W:H <= 32:9; writes the outs only when accepted.
bool parse_aspect_ratio(const std::string& text, int& width, int& height);
// The nearest folder at or above the file's folder holding .gitignore, .git or
// CMakeLists.txt (eight folders at most), else the file's own folder.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);
// The program image's file name less one ".bin" or ".exe" suffix (any case).
std::string derive_out_stem(const std::string& file_name);
// game.toml pad-mode words: "analog" 1, "digital" 2, "hybrid" throws, other text the default.
int pad_mode_from_string(const std::string& text, int default_mode);
// settings.toml pad-mode words: like the above, but "hybrid" reads as analog.
int pad_mode_from_settings_string(const std::string& text, int default_mode);
// "digital" for 2, "analog" for anything else.
const char* pad_mode_to_string(int mode);
// True when v, taken as an unsigned 64-bit number, lies outside lo..hi (so a negative v always does).
bool out_of_range(std::int64_t v, std::uint64_t lo, std::uint64_t hi);
// The ASCII capitals of text lowered; other bytes unchanged.
std::string ascii_lower(std::string text);

// The deepest TOML nesting the parser could recurse into: every loader refuses
// a document nested deeper before it parses it.
constexpr int TOML_MAX_NESTING = 64;
// The deepest nesting in TOML text: "[" and "{" (arrays, inline tables and
// table headers) and the segments of dotted keys, strings and comments not counted.
int toml_nesting_depth(std::string_view text);
// The parser scans a line again for each value on it ("=", ",", "[" and "{"
// outside strings and comments), so its work grows with each line's values
// times its bytes: text whose lines sum to more than this is refused (about
// a second of parsing at most; a long string alone on its line is one value,
// an array of about 5,000 numbers on one line is at the bound).
constexpr std::uint64_t TOML_MAX_LINE_WORK = std::uint64_t{1} << 28;
struct TomlShape {
    int depth = 0;               // as toml_nesting_depth
    std::uint64_t line_work = 0; // the sum over lines of values times bytes
    std::size_t busy_line = 0;   // the line of most work (1-based), 0 for none
    std::size_t busy_values = 0, busy_bytes = 0;
};
TomlShape toml_shape(std::string_view text);
// Well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool valid_utf8(const std::uint8_t* data, std::size_t size);
// True when text parses as TOML (its nesting checked first) and its table
// holds key with the boolean value. Defined with the TOML readers.
bool toml_text_holds_bool(const std::string& text, const char* table, const char* key, bool value);

} // namespace QuorvalinV4
