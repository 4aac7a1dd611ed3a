/*
 * text.c - the kernel's output and its small C library. The console has no
 * TTY device here, so putchar, puts and printf append to the text ring of
 * sample_bios.h, which tests and the debugger read from RAM.
 */
#include <stdarg.h>

#include "kernel.h"

#define RING_WORD(field) KWORD(SBIOS_TEXT_RING + (field))
#define RING_DATA ((volatile u8*)KSEG0(SBIOS_TEXT_RING + SBIOS_TR_DATA))

void sbios_text_init(void)
{
    RING_WORD(SBIOS_TR_MAGIC) = SBIOS_TEXT_RING_MAGIC;
    RING_WORD(SBIOS_TR_CAPACITY) = SBIOS_TEXT_RING_CAPACITY;
    RING_WORD(SBIOS_TR_WRITTEN) = 0;
    RING_WORD(SBIOS_TR_WRITTEN + 4) = 0;
}

int sbios_putchar(int c)
{
    const u32 n = RING_WORD(SBIOS_TR_WRITTEN);
    RING_DATA[n & (SBIOS_TEXT_RING_CAPACITY - 1)] = (u8)c;
    RING_WORD(SBIOS_TR_WRITTEN) = n + 1;
    return c & 0xFF;
}

/* As on the console: the string and a newline; the count of bytes. */
int sbios_puts(const char* s)
{
    int n = 0;
    if (!s)
        s = "<NULL>";
    while (s[n])
        sbios_putchar(s[n++]);
    sbios_putchar('\n');
    return n + 1;
}

/* Writes text with padding to width; left puts the padding after it. */
static int put_field(const char* text, u32 length, u32 width, char pad, int left)
{
    u32 i, n = 0;
    if (!left)
        for (; length + n < width; n++)
            sbios_putchar(pad);
    for (i = 0; i < length; i++)
        sbios_putchar(text[i]);
    if (left)
        for (; length + n < width; n++)
            sbios_putchar(' ');
    return (int)(length + n);
}

/* printf with the conversions programs print diagnostics with: %d %i %u %x
 * %X %p %c %s %%, the flags '-' and '0', a field width, and 'l' or 'h'
 * length modifiers (ignored: every argument is a 32-bit word). */
int sbios_printf(const char* fmt, ...)
{
    static const char digits[] = "0123456789abcdef0123456789ABCDEF";
    va_list ap;
    int total = 0;
    va_start(ap, fmt);
    while (*fmt) {
        char buf[12];
        const char* text = buf;
        u32 length = 0, width = 0, value, base = 10;
        int left = 0, negative = 0, upper = 0;
        char pad = ' ', conv;
        if (*fmt != '%') {
            sbios_putchar(*fmt++);
            total++;
            continue;
        }
        fmt++;
        for (;; fmt++) {
            if (*fmt == '-')
                left = 1;
            else if (*fmt == '0')
                pad = '0';
            else
                break;
        }
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (u32)(*fmt++ - '0');
        while (*fmt == 'l' || *fmt == 'h')
            fmt++;
        conv = *fmt;
        if (conv == 0)
            break;
        fmt++;
        switch (conv) {
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            length = 1;
            break;
        case 's':
            text = va_arg(ap, const char*);
            if (!text)
                text = "<NULL>";
            length = sbios_strlen(text);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'p':
            value = va_arg(ap, u32);
            if ((conv == 'd' || conv == 'i') && (s32)value < 0) {
                negative = 1;
                value = 0u - value;
            }
            if (conv == 'x' || conv == 'X' || conv == 'p')
                base = 16;
            upper = conv == 'X' ? 16 : 0;
            do {
                buf[sizeof buf - 1 - length++] = digits[upper + value % base];
                value /= base;
            } while (value);
            if (negative) {
                if (pad == '0' && width > 0) {
                    sbios_putchar('-');
                    total++;
                    width--;
                } else {
                    buf[sizeof buf - 1 - length++] = '-';
                }
            }
            text = buf + sizeof buf - length;
            break;
        default: /* '%' and anything unknown print themselves */
            buf[0] = conv;
            length = 1;
            break;
        }
        total += put_field(text, length, width, left ? ' ' : pad, left);
    }
    va_end(ap);
    return total;
}

void* sbios_memcpy(void* dst, const void* src, u32 n)
{
    u8* d = dst;
    const u8* s = src;
    if ((((u32)d | (u32)s | n) & 3) == 0) {
        u32* dw = dst;
        const u32* sw = src;
        for (; n; n -= 4)
            *dw++ = *sw++;
        return dst;
    }
    while (n--)
        *d++ = *s++;
    return dst;
}

void* sbios_memset(void* dst, int value, u32 n)
{
    u8* d = dst;
    while (n--)
        *d++ = (u8)value;
    return dst;
}

u32 sbios_strlen(const char* s)
{
    u32 n = 0;
    if (!s)
        return 0;
    while (s[n])
        n++;
    return n;
}
