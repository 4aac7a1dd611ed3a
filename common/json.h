// JSON text helpers for the report functions that write into a caller's buffer.
#pragma once

#include <cstddef>

// Writes text as the contents of a JSON string (quotation marks, backslashes
// and control characters escaped) into out, cut to fit and NUL-terminated when
// out_size > 0. Returns the full escaped length, as snprintf does.
std::size_t json_escape(const char* text, char* out, std::size_t out_size);
// Appends printf-style text at buf[at] within size bytes (NUL-terminated) and
// returns the new length, at most size - 1: the report writers' running cursor.
int json_appendf(char* buf, int size, int at, const char* format, ...) __attribute__((format(printf, 4, 5)));
