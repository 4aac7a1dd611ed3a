// Small TOML accessors that every strict loader uses the same way.

#include "config/config_toml.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "config/config_helpers.h"

namespace QuorvalinV4 {

// Throws a type error when the argument is not a table. The pointer refers into the caller's
// document and lasts as long as that does; null means the key is absent, not that its value is
// empty.
const toml::value* toml_find(const toml::value& table, const char* key)
{
    const toml::table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// Throws TomlRefused for text the parser must not see.
static void toml_refuse_unsafe(const std::string& text)
{
    if (!valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
        throw TomlRefused("not valid UTF-8");
    // One scan yields both the depth and the line work, so the two limits below share a single
    // pass.
    const TomlShape shape = toml_shape(text);
    if (shape.depth > TOML_MAX_NESTING)
        throw TomlRefused(fmt::format("tables, arrays or dotted keys nested deeper than {} levels", TOML_MAX_NESTING));
    if (shape.line_work > TOML_MAX_LINE_WORK)
        throw TomlRefused(fmt::format("lines too long for the values they hold (line {}: {} values in {} bytes)",
                                      shape.busy_line, shape.busy_values, shape.busy_bytes));
}

// The parser turns a decimal, octal or hexadecimal integer that does not
// fit 64 bits into the nearest limit without a word, and lets a binary one
// (64 digits or more) wrap; TOML calls such a document invalid.
static void refuse_clamped_integers(const toml::value& v)
{
    // The recursion follows the document's nesting, which toml_refuse_unsafe bounded before the
    // parse.
    if (v.is_table()) {
        for (const auto& [key, item] : v.as_table())
            refuse_clamped_integers(item);
    } else if (v.is_array()) {
        for (const toml::value& item : v.as_array())
            refuse_clamped_integers(item);
    } else if (v.is_integer()) {
        const std::int64_t n = v.as_integer();
        // The token's own length, without a copy of its line: 0b and 64 digits at least.
        const toml::detail::region_base* region = toml::detail::get_region(v);
        const bool may_wrap = region && region->size() >= 66;
        // A clamped value equals one of the two limits, so other numbers leave here without their
        // line being copied. A literal that really is a limit goes on and passes the exact check
        // below.
        if (!may_wrap && n != std::numeric_limits<std::int64_t>::max() && n != std::numeric_limits<std::int64_t>::min())
            return;
        const toml::source_location loc = v.location();
        std::string token;
        // The column is 1-based, hence the minus one. Underscores are legal between TOML digits
        // but would stop from_chars early, so 1_000 becomes 1000.
        for (char c : loc.line_str().substr(loc.column() - 1, loc.region()))
            if (c != '_')
                token += c;
        std::size_t at = 0;
        const bool negative = !token.empty() && token[0] == '-';
        // from_chars for an unsigned type takes neither a sign nor a radix prefix, so both are
        // stepped over: "-5" is read from index 1, "0xFF" from index 2 in base 16.
        if (!token.empty() && (token[0] == '-' || token[0] == '+'))
            at = 1;
        int base = 10;
        const char radix = token.size() > at + 1 && token[at] == '0' ? token[at + 1] : '\0';
        if (radix == 'x' || radix == 'o' || radix == 'b') {
            base = radix == 'x' ? 16 : radix == 'o' ? 8 : 2;
            at += 2;
        }
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(token.data() + at, token.data() + token.size(), magnitude, base);
        // Two's complement reaches one further below zero: -9223372036854775808 has magnitude 2^63
        // and passes, while 9223372036854775808 exceeds 2^63 - 1 and is refused. Digits past 64
        // bits show up in ec instead.
        const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        if (ec != std::errc{} || magnitude > limit)
            throw TomlRefused(fmt::format("integer {} at line {} does not fit 64 bits", token, loc.line()));
    }
}

toml::value toml_parse_file(const std::filesystem::path& path)
{
    std::error_code ec;
    std::ifstream in;
    // With an error_code, a missing path gives false instead of a filesystem exception; the stream
    // then stays closed and the check below reports it.
    if (std::filesystem::is_regular_file(path, ec))
        in.open(path, std::ios::binary);
    if (!in.is_open())
        throw std::runtime_error(fmt::format("cannot read {}", path.string()));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error(fmt::format("cannot read {}", path.string()));
    toml_refuse_unsafe(text);
    std::istringstream stream(std::move(text));
    toml::value root = toml::parse(stream, path.string());
    // Needs the parsed tree to tell integers from other text, so it follows the parse.
    refuse_clamped_integers(root);
    return root;
}

toml::value toml_parse_config(const std::filesystem::path& absolute_path)
{
    try {
        return toml_parse_file(absolute_path);
    } catch (const toml::syntax_error& e) {
        // Both handlers produce the same wording. The plain "cannot read" error is neither type,
        // so it passes through unchanged.
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", absolute_path.string(), e.what()));
    } catch (const TomlRefused& e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", absolute_path.string(), e.what()));
    }
}

bool toml_text_holds_bool(const std::string& text, const char* table, const char* key, bool value)
{
    try {
        toml_refuse_unsafe(text);
        std::istringstream stream(text);
        const toml::value root = toml::parse(stream, "game.toml");
        const toml::value* t = toml_find(root, table);
        const toml::value* v = t && t->is_table() ? toml_find(*t, key) : nullptr;
        return v && v->is_boolean() && v->as_boolean() == value;
    } catch (const std::exception&) {
        // Malformed or refused text counts as not holding the value, so callers get an answer and
        // no exception.
        return false;
    }
}

const toml::value& toml_require(const toml::value& table, const char* key)
{
    return toml::find(table, key);
}

// An absent key leaves out alone, so whatever the caller stored there serves as the default; a
// value of another type throws.
bool toml_read_bool(const toml::value& table, const char* key, bool& out)
{
    const toml::value* v = toml_find(table, key);
    if (v)
        out = v->as_boolean();
    return v != nullptr;
}

bool toml_read_string(const toml::value& table, const char* key, std::string& out)
{
    const toml::value* v = toml_find(table, key);
    if (v)
        out = v->as_string().str;
    return v != nullptr;
}

const toml::value* toml_section(const toml::value& table, const char* key)
{
    const toml::value* v = toml_find(table, key);
    // Called for its type error alone; the result is not needed.
    if (v)
        (void)v->as_table();
    return v;
}

void toml_hex_list(const toml::value& table, const char* key, const std::string& field,
                   std::vector<std::uint32_t>& out)
{
    // Elements are appended one at a time, so those before a bad one are already in out when it
    // throws.
    if (const toml::value* v = toml_find(table, key))
        for (const toml::value& item : v->as_array())
            out.push_back(toml_hex(item, field));
}

std::uint32_t toml_hex(const toml::value& value, const std::string& field)
{
    // as_string throws for a bare integer, so addresses must be quoted: "0x80010000", not
    // 0x80010000.
    return parse_hex(value.as_string().str, field);
}

} // namespace QuorvalinV4
