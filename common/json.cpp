// JSON string escaping without allocation, for reports built in fixed buffers.

#include "common/json.h"

#include <cstdarg>
#include <cstdio>

std::size_t json_escape(const char* text, char* out, std::size_t out_size)
{
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < out_size)
            out[n] = c;
        n++;
    };
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; p++) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            put('\\');
            put(static_cast<char>(c));
        } else if (c < 0x20) {
            static const char short_forms[] = "btn_fr"; // \b \t \n (\v has none) \f \r
            if (c >= 8 && c <= 13 && c != 11) {
                put('\\');
                put(short_forms[c - 8]);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                for (const char* h = hex; *h; h++)
                    put(*h);
            }
        } else {
            put(static_cast<char>(c));
        }
    }
    if (out_size > 0)
        out[n < out_size ? n : out_size - 1] = '\0';
    return n;
}

int json_appendf(char* buf, int size, int at, const char* format, ...)
{
    if (!buf || size <= 0)
        return 0;
    if (at < 0)
        at = 0;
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
    return n < size - at ? at + n : size - 1;
}
