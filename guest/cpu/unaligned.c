/* LWL, LWR, SWL and SWR at every byte offset, alone (merging with the old
 * register or memory word) and in the pairs that move an unaligned word. */
#include "guest.h"

/* Loads read a source that is never written, while stores go to a destination refilled before each
   case and reported whole, so stray bytes show. Three words leave room for a pair starting at
   offset 7, which reaches byte 10. */
static u32 s_src[3] = {0x44332211, 0x88776655, 0xCCBBAA99};
static u32 s_dst[3];

/* The register is both input and output because the bytes not loaded survive. At offset 1, LWL
   turns 0xA1B2C3D4 into 0x2211C3D4 and LWR turns it into 0xA1443322. */
#define LPART(op, old, base, off) ({ u32 r_ = (old); __asm__ volatile(op " %0, %2(%1)\n\tnop" : "+r"(r_) : "r"(base), "i"(off) : "memory"); r_; })
#define SPART(op, base, off, v) __asm__ volatile(op " %1, %2(%0)" : : "r"(base), "r"(v), "i"(off) : "memory")
/* LWL takes the word's last byte address and LWR its first; offset 1 gives 0x55443322. No nop is
   needed between them, since LWR merges with the word still in flight. */
#define LPAIR(base, off) ({ u32 r_ = OPAQUE(0xDEADBEEF); __asm__ volatile("lwl %0, %2+3(%1)\n\tlwr %0, %2(%1)\n\tnop" : "+r"(r_) : "r"(base), "i"(off) : "memory"); r_; })
#define SPAIR(base, off, v) __asm__ volatile("swl %1, %2+3(%0)\n\tswr %1, %2(%0)" : : "r"(base), "r"(v), "i"(off) : "memory")

#define LBOTH(old, b, off) do { guest_put(LPART("lwl", old, b, off)); guest_put(LPART("lwr", old, b, off)); } while (0)

static void reset_dst(u8* d)
{
    u32* w = (u32*)d;
    w[0] = OPAQUE(0x11111111);
    w[1] = OPAQUE(0x22222222);
    w[2] = OPAQUE(0x33333333);
}

static void put_dst(u8* d)
{
    u32* w = (u32*)d;
    guest_put(w[0]);
    guest_put(w[1]);
    guest_put(w[2]);
}

#define SBOTH(d, off, v) do { reset_dst(d); SPART("swl", d, off, v); put_dst(d); \
                              reset_dst(d); SPART("swr", d, off, v); put_dst(d); } while (0)
#define SPAIRED(d, off, v) do { reset_dst(d); SPAIR(d, off, v); put_dst(d); } while (0)

void guest_main(void)
{
    u8* s = (u8*)OPAQUE((u32)s_src);
    u8* d = (u8*)OPAQUE((u32)s_dst);
    u32 old = OPAQUE(0xA1B2C3D4);
    u32 v = OPAQUE(0xF0E1D2C3);
    LBOTH(old, s, 0); LBOTH(old, s, 1); LBOTH(old, s, 2); LBOTH(old, s, 3);
    LBOTH(old, s, 4); LBOTH(old, s, 5); LBOTH(old, s, 6); LBOTH(old, s, 7);
    guest_put(LPAIR(s, 0)); guest_put(LPAIR(s, 1)); guest_put(LPAIR(s, 2));
    guest_put(LPAIR(s, 3)); guest_put(LPAIR(s, 5)); guest_put(LPAIR(s, 7));
    SBOTH(d, 0, v); SBOTH(d, 1, v); SBOTH(d, 2, v); SBOTH(d, 3, v);
    SBOTH(d, 5, v); SBOTH(d, 7, v);
    SPAIRED(d, 0, v); SPAIRED(d, 1, v); SPAIRED(d, 2, v); SPAIRED(d, 3, v);
    /* Bytes 6 to 9 straddle the last two words, leaving 0xD2C32222 and 0x3333F0E1. */
    SPAIRED(d, 6, v);
}
