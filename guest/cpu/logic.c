/* AND, OR, XOR, NOR, their immediate forms and LUI. */
#include "guest.h"

/* Every ordered pair of table values goes through the four register operations, then each value
   alone through the immediate ones. LUI takes no source register, so it runs once after the loops. */
static const u32 k_values[] = {
    0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x0000FFFF, 0xFFFF0000,
    0x5A5AA5A5, 0x12345678, 0xDEADBEEF, 0x00FF00FF,
};

#define RR(op, a, b) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "r"(b)); r_; })
#define RI(op, a, imm) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "i"(imm)); r_; })
#define LUI(imm) ({ u32 r_; __asm__ volatile("lui %0, %1" : "=r"(r_) : "i"(imm)); r_; })

/* These immediates are zero-extended, unlike those of the arithmetic instructions, so the upper
   half is cleared by ANDI and kept by ORI and XORI. With a = 0x12345678, XORI by 0xFFFF gives
   0x1234A987. */
#define ZIMM_CASES(op, a)                                                                   \
    do {                                                                                    \
        guest_put(RI(op, a, 0)); guest_put(RI(op, a, 1)); guest_put(RI(op, a, 0x00FF));      \
        guest_put(RI(op, a, 0x8000)); guest_put(RI(op, a, 0xFFFF)); guest_put(RI(op, a, 0x5A5A)); \
    } while (0)

void guest_main(void)
{
    unsigned i, j;
    for (i = 0; i < COUNT_OF(k_values); i++) {
        u32 a = OPAQUE(k_values[i]);
        for (j = 0; j < COUNT_OF(k_values); j++) {
            u32 b = OPAQUE(k_values[j]);
            guest_put(RR("and", a, b));
            guest_put(RR("or", a, b));
            guest_put(RR("xor", a, b));
            guest_put(RR("nor", a, b));
        }
        ZIMM_CASES("andi", a);
        ZIMM_CASES("ori", a);
        ZIMM_CASES("xori", a);
    }
    guest_put(LUI(0));
    guest_put(LUI(1));
    /* The immediate lands in the upper half with zeros below: 0x8000 gives 0x80000000. */
    guest_put(LUI(0x8000));
    guest_put(LUI(0xFFFF));
    guest_put(LUI(0x1234));
}
