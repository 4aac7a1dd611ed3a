// JSON text helpers shared by every module: the one escaping writer, the
// bounded append cursor of the report writers, and the key scanners that read
// values out of a request line without parsing it.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes text as the contents of a JSON string (quotation marks, backslashes
// and control characters escaped) into out, cut to fit and NUL-terminated when
// out_size > 0. Returns the full escaped length, as snprintf does.
std::size_t json_escape(const char* text, char* out, std::size_t out_size);
// Appends printf-style text at buf[at] within size bytes (NUL-terminated) and
// returns the new length, at most size - 1: the report writers' running cursor.
int json_appendf(char* buf, int size, int at, const char* format, ...) __attribute__((format(printf, 4, 5)));

// The escaping rules of the writers above, for text of a given length:
// REPORT as json_escape; REPLY as json_escape_string (uncut); STATUS, the
// autocompile status object's: \n and \t short, carriage returns dropped,
// other bytes below 0x20 and every byte from 0x80 as \u00xx (so UTF-8 comes
// out one escape per byte).
enum JsonEscapeMode { JSON_ESCAPE_REPORT, JSON_ESCAPE_REPLY, JSON_ESCAPE_STATUS };
// Escapes len bytes of data into out (cut to fit, NUL-terminated when
// out_size > 0). It stops before the first input byte met once limit output
// characters are reached, so the text may pass limit by one escape. Returns
// the full escaped length of what was taken.
std::size_t json_escape_into(JsonEscapeMode mode, const char* data, std::size_t len, std::size_t limit, char* out,
                             std::size_t out_size);

// The reply escaper of the debug server: quotation marks and backslashes get a
// backslash, bytes below 0x20 become \u00XX; at most 1023 characters, never
// half an escape. A null input gives an empty string.
void json_escape_string(char out[1024], const char* in);
// The integer after the first quoted occurrence of key (quoted or bare;
// strtol base 0, saturated to 32 bits); fallback when absent or not a number.
int json_get_int(const char* line, const char* key, int fallback);
// The string after the first quoted occurrence of key, at most out_size - 1
// characters; a bare all-digit token comes back as "0x%llX". Null when absent.
char* json_get_str(const char* line, const char* key, char* out, std::size_t out_size);
template <std::size_t N> char* json_get_str(const char* line, const char* key, char (&out)[N])
{
    return json_get_str(line, key, out, N);
}
// Appends ["0x%08X",...] at buf[*pos], ending early (still well-formed) when
// fewer than 16 bytes remain.
void append_word_array(char* buf, std::size_t size, std::size_t* pos, const uint32_t* values, unsigned count);
