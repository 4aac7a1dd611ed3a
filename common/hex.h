// The value of one hexadecimal digit of either case, or -1: for the parsers
// of hexadecimal text in configuration and cache files; and hexadecimal text
// read as strtoul reads it where unsigned long is 32 bits.
#pragma once

#include <cstdint>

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

// Leading white space, one sign, an optional 0x; stops at the first character
// that is no hex digit (*end). A value past 32 bits is 0xFFFFFFFF, never its
// low bits; a minus sign negates within 32 bits.
inline uint32_t hex_strtoul32(const char* s, const char** end = nullptr)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_digit_value(s[2]) >= 0)
        s += 2;
    uint64_t v = 0;
    bool saturated = false;
    for (int d; (d = hex_digit_value(*s)) >= 0; s++)
        if (!saturated && (v = v * 16 + uint64_t(d)) > UINT32_MAX)
            saturated = true;
    if (end)
        *end = s;
    if (saturated)
        return UINT32_MAX;
    return negative ? 0u - uint32_t(v) : uint32_t(v);
}
