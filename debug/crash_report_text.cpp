// The last-run report's text writers (see the header): plain loops over a
// fixed buffer, usable inside a signal handler.

#include "debug/crash_report_text.h"

#include <time.h>

#include <cstring>

namespace report_text {

void put_bytes(ReportText* t, const char* s, size_t n)
{
    if (t->failed)
        return;
    if (n >= t->cap - t->len) { // the NUL keeps the last byte
        t->failed = 1;
        return;
    }
    std::memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = '\0';
}
void put(ReportText* t, const char* s) { put_bytes(t, s, std::strlen(s)); }

void put_dec(ReportText* t, u64 v)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    char out[20];
    for (int i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    put_bytes(t, out, (size_t)n);
}

// Upper-case hexadecimal, at least min_digits digits.
void put_hex(ReportText* t, u64 v, int min_digits)
{
    char out[16];
    int n = 0;
    for (int shift = 60; shift >= 0; shift -= 4) {
        const int d = (int)(v >> shift & 0xF);
        if (n || d || shift < min_digits * 4)
            out[n++] = "0123456789ABCDEF"[d];
    }
    put_bytes(t, out, (size_t)n);
}

void put_word(ReportText* t, u32 v) // "0x%08X"
{
    put(t, "\"0x");
    put_hex(t, v, 8);
    put(t, "\"");
}
void put_ptr(ReportText* t, u64 v) // "%p" as the report prints it: 16 digits, no prefix
{
    put(t, "\"");
    put_hex(t, v, 16);
    put(t, "\"");
}
void put_hex_min(ReportText* t, u64 v) // "0x%X"
{
    put(t, "\"0x");
    put_hex(t, v, 1);
    put(t, "\"");
}

// Quotes and backslashes escaped; control characters dropped (or, with
// ctrl_space, made spaces); the text stops before its escaped form would
// pass limit characters, and never inside a UTF-8 sequence.
void put_escaped(ReportText* t, const char* s, size_t limit, int ctrl_space)
{
    char out[640];
    size_t n = 0;
    for (; s && *s; s++) {
        char c = *s;
        if ((unsigned char)c < 0x20) {
            if (!ctrl_space)
                continue;
            c = ' ';
        }
        const size_t need = c == '"' || c == '\\' ? 2 : 1;
        if (n + need > limit || n + need > sizeof out) {
            for (size_t back = 1; back <= 3 && back <= n; back++) {
                const unsigned char b = (unsigned char)out[n - back];
                if ((b & 0xC0) == 0xC0) { // a lead byte: keep its sequence only when whole
                    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                    if (back < len)
                        n -= back;
                    break;
                }
                if ((b & 0xC0) != 0x80)
                    break;
            }
            break;
        }
        if (need == 2)
            out[n++] = '\\';
        out[n++] = c;
    }
    put_bytes(t, out, n);
}
void put_string(ReportText* t, const char* s, size_t limit)
{
    put(t, "\"");
    put_escaped(t, s, limit, 0);
    put(t, "\"");
}

size_t piece(ReportText* t)
{
    t->failed = 0;
    return t->len;
}
void end_piece(ReportText* t, size_t mark)
{
    if (t->failed) {
        t->len = mark;
        t->buf[mark] = '\0';
        t->failed = 0;
    }
}

// "  "key": " at the start of a top-level member line (indent 2, or 4 inside an object).
void key(ReportText* t, int indent, const char* name)
{
    put(t, indent == 4 ? "    \"" : "  \"");
    put(t, name);
    put(t, "\": ");
}
void member_dec(ReportText* t, int indent, const char* name, u64 v, const char* end)
{
    const size_t m = piece(t);
    key(t, indent, name);
    put_dec(t, v);
    put(t, end);
    end_piece(t, m);
}
void member_word(ReportText* t, int indent, const char* name, u32 v, const char* end)
{
    const size_t m = piece(t);
    key(t, indent, name);
    put_word(t, v);
    put(t, end);
    end_piece(t, m);
}
void member_string(ReportText* t, int indent, const char* name, const char* text, size_t limit)
{
    const size_t m = piece(t);
    key(t, indent, name);
    put_string(t, text, limit);
    put(t, ",\n");
    end_piece(t, m);
}
void member_ptr(ReportText* t, const char* name, u64 v)
{
    const size_t m = piece(t);
    key(t, 4, name);
    put_ptr(t, v);
    put(t, ",\n");
    end_piece(t, m);
}
void member_hex(ReportText* t, const char* name, u64 v) // "0x%X" inside an object
{
    const size_t m = piece(t);
    key(t, 4, name);
    put_hex_min(t, v);
    put(t, ",\n");
    end_piece(t, m);
}
void fixed(ReportText* t, const char* s)
{
    const size_t m = piece(t);
    put(t, s);
    end_piece(t, m);
}

// UTC "%Y-%m-%dT%H:%M:%SZ" from the clock, with no locale or time-zone state.
void put_timestamp(ReportText* t)
{
    timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0)
        return;
    const s64 secs = ts.tv_sec;
    s64 z = secs / 86400 + 719468; // days since 0000-03-01
    const s64 era = z / 146097;
    const s64 doe = z - era * 146097;
    const s64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const s64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const s64 mp = (5 * doy + 2) / 153;
    const s64 day = doy - (153 * mp + 2) / 5 + 1;
    const s64 month = mp < 10 ? mp + 3 : mp - 9;
    const s64 year = yoe + era * 400 + (month <= 2);
    const s64 sod = secs % 86400;
    const s64 fields[6] = {year, month, day, sod / 3600, sod / 60 % 60, sod % 60};
    static const char seps[6] = {'-', '-', 'T', ':', ':', 'Z'};
    for (int i = 0; i < 6; i++) {
        char two[4];
        const int width = i == 0 ? 4 : 2;
        s64 v = fields[i];
        for (int k = width - 1; k >= 0; k--, v /= 10)
            two[k] = (char)('0' + v % 10);
        put_bytes(t, two, (size_t)width);
        put_bytes(t, &seps[i], 1);
    }
}

} // namespace report_text
