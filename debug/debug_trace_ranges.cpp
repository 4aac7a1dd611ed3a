// The range-list parser. Nothing in the program feeds it yet; it is the one
// reader of such lists, so that every table that takes them agrees on the
// syntax.

#include "debug/debug_trace_ranges.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

static const char* skip_blanks(const char* p)
{
    while (*p && std::isspace((unsigned char)*p))
        p++;
    return p;
}

// One number after optional blanks; null on a minus sign, no digits or a
// value beyond 32 bits.
static const char* read_bound(const char* p, u32* out)
{
    p = skip_blanks(p);
    if (*p == '-' || !std::isdigit((unsigned char)(*p == '+' ? p[1] : *p)))
        return nullptr;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull)
        return nullptr;
    *out = (u32)v;
    return skip_blanks(end);
}

int psx_debug_parse_trace_ranges(const char* text, TraceRange* out, int max)
{
    if (!text || !out || max < 0)
        return -1;
    const char* p = skip_blanks(text);
    if (!*p)
        return 0;
    int count = 0;
    for (;;) {
        u32 lo, hi;
        if (!(p = read_bound(p, &lo)) || *p != ',' || !(p = read_bound(p + 1, &hi)))
            return -1;
        lo &= 0x1FFFFFFFu;
        hi &= 0x1FFFFFFFu;
        if (lo >= hi)
            return -1;
        if (count >= max)
            return -2;
        out[count++] = TraceRange{lo, hi};
        if (!*p)
            return count;
        if (*p != ';')
            return -1;
        p = skip_blanks(p + 1);
        if (!*p)
            return -1; // a list does not end in a separator
    }
}
