/* MULT, MULTU, DIV and DIVU with HI and LO, and the HI/LO moves. Division by
 * zero and 0x80000000 / -1 are left to the table tests (their results are
 * unpredictable on later MIPS CPUs, so the hosted reference cannot say). */
#include "guest.h"

static const u32 k_values[] = {
    0, 1, 2, 7, 0x7FF, 0x800, 0xFFFFF, 0x100000, 0x7FFFFFFF, 0x80000000,
    0xFFFFFFFF, 0xFFFFFFF9, 0x12345678, 0xDEADBEEF, 0x0000FFFF,
};

/* Two instructions after MFHI/MFLO before the next MULT/DIV may write them. */
#define MD(op, a, b, hi, lo) \
    __asm__ volatile(op " %2, %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop" : "=&r"(hi), "=&r"(lo) : "r"(a), "r"(b) : "hi", "lo")

void guest_main(void)
{
    unsigned i, j;
    u32 hi, lo;
    for (i = 0; i < COUNT_OF(k_values); i++) {
        u32 a = OPAQUE(k_values[i]);
        for (j = 0; j < COUNT_OF(k_values); j++) {
            u32 b = OPAQUE(k_values[j]);
            MD("mult", a, b, hi, lo); guest_put(hi); guest_put(lo);
            MD("multu", a, b, hi, lo); guest_put(hi); guest_put(lo);
            if (b != 0) {
                MD("divu $0,", a, b, hi, lo); guest_put(hi); guest_put(lo);
                if (!(a == 0x80000000 && b == 0xFFFFFFFF)) {
                    MD("div $0,", a, b, hi, lo); guest_put(hi); guest_put(lo);
                }
            }
        }
    }
    __asm__ volatile("mthi %2\n\tmtlo %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop"
                     : "=&r"(hi), "=&r"(lo) : "r"(OPAQUE(0xCAFEF00D)), "r"(OPAQUE(0x0BADC0DE)) : "hi", "lo");
    guest_put(hi);
    guest_put(lo);
}
