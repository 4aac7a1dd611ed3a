// The value of one hexadecimal digit of either case, or -1: for the parsers
// of hexadecimal text in configuration and cache files; and numbers read as
// strtoul reads them where unsigned long is 32 bits.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Text read as strtoul reads it where unsigned long is 32 bits (the formats
// of requests and switches were born there): a value past 32 bits is
// 0xFFFFFFFF, never its low bits; a minus sign negates within 32 bits.
inline uint32_t strtoul32(const char* s, char** end, int base)
{
    errno = 0;
    const unsigned long long v = std::strtoull(s, end, base);
    const bool range = errno == ERANGE;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    // strtoull negated the magnitude in 64 bits.
    const bool negative = *s == '-';
    const unsigned long long magnitude = negative ? 0ull - v : v;
    if (range || magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude);
}

// strtoul32 in base 16: leading white space, one sign, an optional 0x; *end
// at the first character that is no hex digit.
inline uint32_t hex_strtoul32(const char* s, const char** end = nullptr)
{
    char* e = nullptr;
    const uint32_t v = strtoul32(s, &e, 16);
    if (end)
        *end = e;
    return v;
}
