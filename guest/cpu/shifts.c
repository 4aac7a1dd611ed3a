/* Shifts by every immediate amount and by register amounts beyond 31. */
#include "guest.h"

/* Immediate shifts come first for each value, then the register forms, which use only the low five
   bits of the amount: 32 shifts by 0, 33 and 0x80000001 by 1, 63 by 31. */
static const u32 k_values[] = {1, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x87654321, 0x7FFFFFFF};
static const u32 k_amounts[] = {0, 1, 4, 15, 16, 31, 32, 33, 63, 0x80000001, 0xFFFFFFFF};

#define SHI(op, a, sa) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "i"(sa)); r_; })
#define SHV(op, a, s) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "r"(s)); r_; })

#define ALL3(a, sa) do { guest_put(SHI("sll", a, sa)); guest_put(SHI("srl", a, sa)); guest_put(SHI("sra", a, sa)); } while (0)
/* The amount is encoded in the instruction and must be a compile-time constant, so the 32 amounts
   are unrolled in fours instead of looped over. */
#define ALL3X4(a, s) do { ALL3(a, s); ALL3(a, s + 1); ALL3(a, s + 2); ALL3(a, s + 3); } while (0)

void guest_main(void)
{
    unsigned i, j;
    for (i = 0; i < COUNT_OF(k_values); i++) {
        u32 a = OPAQUE(k_values[i]);
        ALL3X4(a, 0); ALL3X4(a, 4); ALL3X4(a, 8); ALL3X4(a, 12);
        ALL3X4(a, 16); ALL3X4(a, 20); ALL3X4(a, 24); ALL3X4(a, 28);
        for (j = 0; j < COUNT_OF(k_amounts); j++) {
            u32 s = OPAQUE(k_amounts[j]);
            guest_put(SHV("sllv", a, s));
            guest_put(SHV("srlv", a, s));
            guest_put(SHV("srav", a, s));
        }
    }
}
