/* Additions, subtractions and compares, register and immediate forms. ADD,
 * ADDI and SUB run only where they do not overflow (the hosted reference
 * would trap). */
#include "guest.h"

/* The sixteen edge values are crossed with each other in both operand orders, then run one at a
   time against fixed immediates, and each result goes straight to guest_put. The two overflow
   tests decide which trapping instructions run, so the length and order of the output follow from
   this table; adding or moving a value shifts what comes after it. */
static const u32 k_values[] = {
    0, 1, 2, 3, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
    0x80000001, 0xFFFF8000, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0xDEADBEEF,
};

#define RR(op, a, b) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "r"(b)); r_; })
#define RI(op, a, imm) ({ u32 r_; __asm__ volatile(op " %0, %1, %2" : "=r"(r_) : "r"(a), "i"(imm)); r_; })

/* Overflow means the sum's sign differs from both operands' signs: 0x7FFFFFFF + 1 gives
   0x80000000, and bit 31 is set in both XORs. */
static int add_overflows(u32 a, u32 b) { u32 s = a + b; return ((a ^ s) & (b ^ s)) >> 31; }
/* Subtraction overflows only when the signs differ and the result leaves a's sign, as in
   0x80000000 - 1 = 0x7FFFFFFF. */
static int sub_overflows(u32 a, u32 b) { u32 d = a - b; return ((a ^ b) & (a ^ d)) >> 31; }

#define IMM_CASES(op, a, put)                                                             \
    do {                                                                                  \
        put(RI(op, a, 0)); put(RI(op, a, 1)); put(RI(op, a, -1)); put(RI(op, a, 0x7FFF));  \
        put(RI(op, a, -0x8000)); put(RI(op, a, 0x1234)); put(RI(op, a, -2));              \
    } while (0)

void guest_main(void)
{
    unsigned i, j;
    for (i = 0; i < COUNT_OF(k_values); i++) {
        u32 a = OPAQUE(k_values[i]);
        for (j = 0; j < COUNT_OF(k_values); j++) {
            u32 b = OPAQUE(k_values[j]);
            guest_put(RR("addu", a, b));
            guest_put(RR("subu", a, b));
            guest_put(RR("slt", a, b));
            guest_put(RR("sltu", a, b));
            if (!add_overflows(a, b))
                guest_put(RR("add", a, b));
            if (!sub_overflows(a, b))
                guest_put(RR("sub", a, b));
        }
        /* The 16-bit immediate is sign-extended for all three, SLTIU included: its -1 compares as
           0xFFFFFFFF, unsigned. */
        IMM_CASES("addiu", a, guest_put);
        IMM_CASES("slti", a, guest_put);
        IMM_CASES("sltiu", a, guest_put);
        if (!add_overflows(a, 1))
            guest_put(RI("addi", a, 1));
        if (!add_overflows(a, (u32)-1))
            guest_put(RI("addi", a, -1));
        if (!add_overflows(a, 0x7FFF))
            guest_put(RI("addi", a, 0x7FFF));
        if (!add_overflows(a, (u32)-0x8000))
            guest_put(RI("addi", a, -0x8000));
    }
    /* Register 0 ignores writes. */
    {
        u32 z;
        __asm__ volatile("addiu $0, $0, 5\n\taddu $0, %1, %1\n\tmove %0, $0" : "=r"(z) : "r"(OPAQUE(7)));
        guest_put(z);
    }
}
