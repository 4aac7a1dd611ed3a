// Shared configuration helpers. parse_hex reproduces what the loaders' texts
// meant on the system's first platform, where stoul converts with a 32-bit
// long: a sign is allowed and wraps within 32 bits, more than 32 bits is an
// error. long is 64-bit here, so the conversion is done by hand.

#include "config/config_helpers.h"

#include <fmt/format.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <cerrno>

#include "common/hex.h"

namespace QuorvalinV4 {

int hex_digit(char c) { return hex_digit_value(c); }

std::uint32_t parse_hex(const std::string& text, const std::string& field)
{
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // "0x" counts as a prefix only when a digit follows; "0xg" reads as 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0)
        p += 2;
    std::uint64_t magnitude = 0;
    bool converted = false;
    bool overflow = false;
    for (int d; (d = hex_digit(*p)) >= 0; p++) {
        converted = true;
        magnitude = magnitude * 16 + static_cast<unsigned>(d);
        if (magnitude > 0xFFFFFFFFull) {
            overflow = true;
            magnitude = 0xFFFFFFFFull;
        }
    }
    if (!converted || overflow)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    std::uint32_t value = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// One side of "W:H" as stoi reads it: blanks and a sign allowed, every character consumed.
static bool parse_ratio_part(const std::string& part, int& out)
{
    if (part.empty())
        return false;
    const char* begin = part.c_str();
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    if (static_cast<std::size_t>(end - begin) != part.size())
        return false;
    out = static_cast<int>(v);
    return true;
}

bool parse_aspect_ratio(const std::string& text, int& width, int& height)
{
    std::size_t colon = text.find(':');
    if (text.empty() || colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    int w = 0, h = 0;
    if (!parse_ratio_part(text.substr(0, colon), w) || !parse_ratio_part(text.substr(colon + 1), h))
        return false;
    if (w < 1 || w > 99 || h < 1 || h > 99)
        return false;
    if (3 * w < 4 * h || 9 * w > 32 * h)
        return false;
    width = w;
    height = h;
    return true;
}

std::filesystem::path find_project_root(const std::filesystem::path& config_file)
{
    namespace fs = std::filesystem;
    const fs::path start = fs::absolute(config_file).parent_path();
    static const char* const markers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path dir = start;
    for (int examined = 0; examined < 8; examined++) {
        for (const char* marker : markers) {
            fs::file_type type = fs::status(dir / marker).type();
            if (type != fs::file_type::not_found && type != fs::file_type::none)
                return dir;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return start;
}

static bool ends_with_ascii_nocase(const std::string& text, const char* suffix)
{
    std::size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; i++)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    return true;
}

std::string derive_out_stem(const std::string& file_name)
{
    if (ends_with_ascii_nocase(file_name, ".bin") || ends_with_ascii_nocase(file_name, ".exe"))
        return file_name.substr(0, file_name.size() - 4);
    return file_name;
}

bool out_of_range(std::int64_t v, std::uint64_t lo, std::uint64_t hi)
{
    const std::uint64_t u = static_cast<std::uint64_t>(v);
    return u < lo || u > hi;
}

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

int pad_mode_from_string(const std::string& text, int default_mode)
{
    const std::string word = ascii_lower(text);
    if (word == "analog")
        return PAD_MODE_ANALOG;
    if (word == "digital")
        return PAD_MODE_DIGITAL;
    if (word == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    return default_mode;
}

int pad_mode_from_settings_string(const std::string& text, int default_mode)
{
    const std::string word = ascii_lower(text);
    if (word == "analog" || word == "hybrid")
        return PAD_MODE_ANALOG;
    if (word == "digital")
        return PAD_MODE_DIGITAL;
    return default_mode;
}

const char* pad_mode_to_string(int mode)
{
    return mode == PAD_MODE_DIGITAL ? "digital" : "analog";
}

// One pass over the raw text. Where this scan and the parser could disagree
// (a malformed string or escape), the parser fails at that point before it
// recurses any deeper, so the count up to there is what matters.
//
// A dotted key nests as deep as its segments (a.b.c = 1 makes two tables
// around the value), and the parser's cost grows with the square of that
// depth, so the dots of a key count as levels too: those before an "=", and
// those of a [table] or [[array]] header. Dots in values (1.5, times) do not.
TomlShape toml_shape(std::string_view text)
{
    const std::size_t n = text.size();
    auto triple = [&](std::size_t i, char q) { return i + 2 < n && text[i + 1] == q && text[i + 2] == q; };
    TomlShape shape;
    int depth = 0, dots = 0;
    bool line_start = true; // nothing but blanks since the line began
    bool header = false;    // inside the brackets of a table header
    auto reach = [&](int d) {
        if (d > shape.depth)
            shape.depth = d;
    };
    // The parser's work on a line grows with its values times its length.
    std::size_t line = 1, line_begin = 0, values = 0;
    std::uint64_t busiest = 0;
    auto end_line = [&](std::size_t at) {
        // The sum stays below the text's size squared.
        const std::size_t bytes = at - line_begin;
        const std::uint64_t work = std::uint64_t{values} * bytes;
        shape.line_work += work;
        if (work > busiest) {
            busiest = work;
            shape.busy_line = line;
            shape.busy_values = values;
            shape.busy_bytes = bytes;
        }
        values = 0;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '#') {
            while (i < n && text[i] != '\n')
                i++;
            continue; // the line feed ends the line below
        }
        if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            if (triple(i, c)) {
                // Multi-line: ends at three quotes, which may follow up to two quotes of the content.
                for (i += 3; i < n && !(text[i] == c && triple(i, c)); i++) {
                    if (basic && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n')
                        i++; // an escaped character (a line-ending backslash leaves its line feed counted)
                    else if (text[i] == '\n') {
                        end_line(i);
                        line++;
                        line_begin = i + 1;
                    }
                }
                i += 3;
                for (int extra = 0; extra < 2 && i < n && text[i] == c; extra++)
                    i++;
            } else {
                for (i++; i < n && text[i] != c && text[i] != '\n'; i++)
                    if (basic && text[i] == '\\')
                        i++;
                if (i < n && text[i] == c)
                    i++; // an unclosed string leaves its line feed to end the line
            }
            line_start = false;
            continue;
        }
        if (c == '[' || c == '{') {
            if (c == '[' && depth == 0 && line_start)
                header = true;
            reach(++depth);
            dots = 0;
            values++;
        } else if (c == ']' || c == '}') {
            if (c == ']' && header) {
                reach(depth + dots);
                header = false;
            }
            if (depth > 0)
                depth--;
            dots = 0;
        } else if (c == '.') {
            dots++;
        } else if (c == '=') {
            reach(depth + dots);
            dots = 0;
            values++;
        } else if (c == ',' || c == '\n') {
            dots = 0;
            if (c == ',')
                values++;
            else {
                end_line(i);
                line++;
                line_begin = i + 1;
            }
        }
        line_start = c == '\n' || (line_start && (c == ' ' || c == '\t' || c == '\r'));
        i++;
    }
    end_line(n);
    return shape;
}

int toml_nesting_depth(std::string_view text) { return toml_shape(text).depth; }

bool valid_utf8(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            i++;
            continue;
        }
        // The lead byte gives the length and the range of the second byte,
        // which rules out overlong forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length || data[i + 1] < low || data[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; k++)
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace QuorvalinV4
