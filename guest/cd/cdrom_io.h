/* The CD-ROM drive's ports and interrupt registers as guest programs poll
 * them, and the two encodings its commands and the ISO 9660 records use. */
#ifndef QUORVALIN_GUEST_CDROM_IO_H
#define QUORVALIN_GUEST_CDROM_IO_H

#include "guest.h"

#define R8(a) (*(volatile u8*)(a))
#define R16(a) (*(volatile u16*)(a))
#define R32(a) (*(volatile u32*)(a))
#define CD0 0x1F801800u
#define CD1 0x1F801801u
#define CD2 0x1F801802u
#define CD3 0x1F801803u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u

/* Once a response's flag f has come in: its bytes drained, the interrupt
 * acknowledged; its type. */
static inline u8 cd_response_done(u8 f)
{
    while (R8(CD0) & 0x20)
        (void)R8(CD1);
    R8(CD0) = 1;
    R8(CD3) = 0x1F;
    return f & 7;
}

static inline u8 bcd(u32 v) { return (u8)((v / 10) << 4 | (v % 10)); }
static inline u32 le32(const u8* p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

#endif
