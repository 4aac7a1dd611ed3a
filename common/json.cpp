// JSON text without a JSON library: replies and reports are written into
// fixed or caller buffers, and request lines are scanned key by key, never
// parsed, so a malformed line costs each key its default and nothing more.

#include "common/json.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One byte as it appears inside a JSON string. Returns its length (0 for a
// byte the mode drops).
static int escape_char(unsigned char c, char piece[8], JsonEscapeMode mode)
{
    if (c == '"' || c == '\\') {
        piece[0] = '\\';
        piece[1] = static_cast<char>(c);
        return 2;
    }
    if (mode == JSON_ESCAPE_STATUS) {
        if (c == '\r')
            return 0;
        if (c == '\n' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : 't';
            return 2;
        }
        if (c < 0x20 || c >= 0x80)
            return std::snprintf(piece, 8, "\\u%04x", c);
    }
    if (c >= 0x20) {
        piece[0] = static_cast<char>(c);
        return 1;
    }
    static const char short_names[] = "btn_fr"; // \b \t \n (\v has none) \f \r
    if (mode == JSON_ESCAPE_REPORT && c >= 8 && c <= 13 && c != 11) {
        piece[0] = '\\';
        piece[1] = short_names[c - 8];
        return 2;
    }
    return std::snprintf(piece, 8, mode == JSON_ESCAPE_REPORT ? "\\u%04x" : "\\u%04X", c);
}

std::size_t json_escape_into(JsonEscapeMode mode, const char* data, std::size_t len, std::size_t limit, char* out,
                             std::size_t out_size)
{
    std::size_t n = 0;
    char piece[8];
    // The limit is tested between input bytes, not inside an escape. With limit 4 and n at 3, a
    // six-character escape still goes out whole and n ends at 9.
    for (std::size_t i = 0; data && i < len && n < limit; i++) {
        const int piece_len = escape_char(static_cast<unsigned char>(data[i]), piece, mode);
        // n goes on counting when out is full, while a character is stored only if a place for the
        // NUL remains after it. With out_size 4, "abcdef" stores "abc", puts the NUL in out[3] and
        // returns 6.
        for (int k = 0; k < piece_len; k++, n++)
            if (n + 1 < out_size)
                out[n] = piece[k];
    }
    if (out_size > 0)
        out[n < out_size ? n : out_size - 1] = '\0';
    return n;
}

std::size_t json_escape(const char* text, char* out, std::size_t out_size)
{
    return json_escape_into(JSON_ESCAPE_REPORT, text, text ? std::strlen(text) : 0, SIZE_MAX, out, out_size);
}

void json_escape_string(char out[1024], const char* in)
{
    std::size_t n = 0;
    char piece[8];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); p && *p; p++) {
        const int len = escape_char(*p, piece, JSON_ESCAPE_REPLY);
        // The whole piece is measured before it is copied, so an escape is never split and
        // out[1023] stays free for the NUL. At n = 1020 a six-character escape would reach 1026,
        // and the text ends there.
        if (n + static_cast<std::size_t>(len) > 1023)
            break;
        std::memcpy(out + n, piece, static_cast<std::size_t>(len));
        n += static_cast<std::size_t>(len);
    }
    out[n] = '\0';
}

int json_appendf(char* buf, int size, int at, const char* format, ...)
{
    if (!buf || size <= 0)
        return 0;
    if (at < 0)
        at = 0;
    // A full buffer keeps answering size - 1, so a writer can chain appends without testing each
    // one, and the later ones change nothing.
    if (at >= size - 1) {
        buf[size - 1] = '\0';
        return size - 1;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf + at, (std::size_t)(size - at), format, args);
    va_end(args);
    if (n < 0)
        return at;
    // vsnprintf returns the length it wanted, not the length it stored. With size 16 and at 10, a
    // 9-character text is cut to 5 and the cursor becomes 15, the index of the NUL.
    return n < size - at ? at + n : size - 1;
}

// The text right after the key's value separator (spaces and colons), or null
// when the quoted key does not occur. Keys are cut to 125 characters.
static const char* json_value_start(const char* line, const char* key)
{
    if (!line || !key)
        return nullptr;
    char pattern[128];
    std::size_t key_len = std::strlen(key);
    // 125 characters, two quotation marks and the NUL fill the 128 bytes of pattern exactly.
    if (key_len > 125)
        key_len = 125;
    pattern[0] = '"';
    std::memcpy(pattern + 1, key, key_len);
    pattern[key_len + 1] = '"';
    pattern[key_len + 2] = '\0';
    const char* at = std::strstr(line, pattern);
    if (!at)
        return nullptr;
    at += key_len + 2;
    while (*at == ' ' || *at == ':')
        at++;
    return at;
}

int json_get_int(const char* line, const char* key, int fallback)
{
    const char* at = json_value_start(line, key);
    if (!at)
        return fallback;
    if (*at == '"')
        at++;
    // strtol would also skip white space and take a plus sign; this test lets only a digit or a
    // minus sign through. Base 0 then reads 0x1F as 31 and 010 as 8.
    if (!((*at >= '0' && *at <= '9') || *at == '-'))
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(at, &end, 0);
    if (end == at)
        return fallback; // a lone "-"
    // strtol clamps to the range of long, which may be wider than int, so the value is clamped
    // again: 3000000000 gives INT_MAX.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

char* json_get_str(const char* line, const char* key, char* out, std::size_t out_size)
{
    const char* at = json_value_start(line, key);
    if (!at || !out || out_size == 0)
        return nullptr;
    std::size_t n = 0;
    if (*at == '"') {
        for (at++; *at && *at != '"'; at++)
            if (n + 1 < out_size)
                out[n++] = *at;
        out[n] = '\0';
        return out;
    }
    bool digits = true;
    for (; *at && *at != ',' && *at != '}' && *at != ' '; at++) {
        if (n + 1 < out_size) {
            digits = digits && *at >= '0' && *at <= '9';
            out[n++] = *at;
        }
    }
    out[n] = '\0';
    // A bare 256 becomes "0x100", while a quoted "256" has already returned above with its text
    // unchanged. An empty token stays empty.
    if (n > 0 && digits) {
        // Hexadecimal callers then read a bare decimal number correctly.
        const unsigned long long value = std::strtoull(out, nullptr, 10);
        std::snprintf(out, out_size, "0x%llX", value);
    }
    return out;
}

void append_word_array(char* buf, std::size_t size, std::size_t* pos, const uint32_t* values, unsigned count)
{
    // The three bytes are the two brackets and the NUL, the least that makes a complete array.
    // With less room nothing is written and *pos stays put.
    if (!buf || !pos || *pos + 3 > size)
        return;
    buf[(*pos)++] = '[';
    // An element takes at most 13 characters with its comma, so the 16-byte margin also covers the
    // closing bracket and the NUL written after the loop.
    for (unsigned i = 0; i < count && *pos + 16 < size; i++)
        *pos += static_cast<std::size_t>(
            std::snprintf(buf + *pos, size - *pos, "%s\"0x%08X\"", i ? "," : "", static_cast<unsigned>(values[i])));
    buf[(*pos)++] = ']';
    buf[*pos] = '\0';
}
