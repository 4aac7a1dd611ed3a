/* Byte, halfword and word stores and loads at every legal alignment, with
 * sign and zero extension. */
#include "guest.h"

/* A background word is laid down, narrower stores are made over it, and dump reads the first eight
   bytes back at each width, so a store that spills into its neighbours shows up. The word type
   gives the alignment that LH, LW and their stores require. */
static u32 s_buf[4];

#define STORE(op, base, off, v) __asm__ volatile(op " %1, %2(%0)" : : "r"(base), "r"(v), "i"(off) : "memory")
/* The nop fills the load delay slot, so the register has its new value before compiled code reads
   it. */
#define LOAD(op, base, off) ({ u32 r_; __asm__ volatile(op " %0, %2(%1)\n\tnop" : "=r"(r_) : "r"(base), "i"(off) : "memory"); r_; })

#define LOAD_BYTES(b, off) do { guest_put(LOAD("lb", b, off)); guest_put(LOAD("lbu", b, off)); } while (0)
#define LOAD_HALVES(b, off) do { guest_put(LOAD("lh", b, off)); guest_put(LOAD("lhu", b, off)); } while (0)

static void dump(u8* b)
{
    LOAD_BYTES(b, 0); LOAD_BYTES(b, 1); LOAD_BYTES(b, 2); LOAD_BYTES(b, 3);
    LOAD_BYTES(b, 4); LOAD_BYTES(b, 5); LOAD_BYTES(b, 6); LOAD_BYTES(b, 7);
    LOAD_HALVES(b, 0); LOAD_HALVES(b, 2); LOAD_HALVES(b, 4); LOAD_HALVES(b, 6);
    guest_put(LOAD("lw", b, 0));
    guest_put(LOAD("lw", b, 4));
    /* Negative offsets from the middle of the buffer. */
    guest_put(LOAD("lw", b + 8, -8));
    guest_put(LOAD("lb", b + 8, -1));
    guest_put(LOAD("lhu", b + 8, -2));
}

void guest_main(void)
{
    u8* b = (u8*)OPAQUE((u32)s_buf);
    static const u32 k_patterns[] = {0x80, 0x7F, 0xFF, 0x12345678, 0x8000, 0xFFFF7FFF, 0xCAFEBABE};
    unsigned i;
    for (i = 0; i < COUNT_OF(k_patterns); i++) {
        u32 v = OPAQUE(k_patterns[i]);
        /* The background derives from the inverted pattern: 0x80 gives 0xFEFDFC7B, and after SB at
           offsets 0 and 3 the first word is 0x80FDFC80. */
        u32 w = OPAQUE(~k_patterns[i] ^ 0x01020304);
        STORE("sw", b, 0, w); STORE("sw", b, 4, w);
        STORE("sb", b, 0, v); STORE("sb", b, 3, v); STORE("sb", b, 6, v + 1);
        dump(b);
        STORE("sw", b, 0, w); STORE("sw", b, 4, w);
        STORE("sh", b, 0, v); STORE("sh", b, 6, v + 3);
        dump(b);
        /* No background is restored here; these two stores fill the halfwords the previous pair
           left. */
        STORE("sh", b, 2, v); STORE("sh", b, 4, v ^ 0x8080);
        dump(b);
        STORE("sw", b, 4, v);
        dump(b);
    }
}
