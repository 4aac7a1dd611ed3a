/* Branches and jumps with their delay slots. Every case starts a counter at
 * 0 and adds 1 in the delay slot (which always runs), 16 on the fall-through
 * path and 256 at the target, so a result tells both the direction taken and
 * that the delay slot ran exactly once. Links are reported relative to the
 * address they must hold. */
#include "guest.h"

static const u32 k_values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 5};

#define BR2(op, a, b) ({ u32 r_; __asm__ volatile(                                        \
    ".set noreorder\n\tmove %0, $0\n\t" op " %1, %2, 1f\n\taddiu %0, %0, 1\n\t"             \
    "addiu %0, %0, 16\n1:\taddiu %0, %0, 256\n\t.set reorder"                               \
    : "=&r"(r_) : "r"(a), "r"(b)); r_; })
#define BR1(op, a) ({ u32 r_; __asm__ volatile(                                           \
    ".set noreorder\n\tmove %0, $0\n\t" op " %1, 1f\n\taddiu %0, %0, 1\n\t"                 \
    "addiu %0, %0, 16\n1:\taddiu %0, %0, 256\n\t.set reorder"                               \
    : "=&r"(r_) : "r"(a)); r_; })
/* The linking branches: the counter, then ra minus the address after the delay slot. */
#define BRAL(op, a, link) ({ u32 r_, l_; __asm__ volatile(                                \
    ".set noreorder\n\tmove %0, $0\n\t" op " %2, 1f\n\taddiu %0, %0, 1\n2:\t"               \
    "addiu %0, %0, 16\n1:\taddiu %0, %0, 256\n\tla %1, 2b\n\tsubu %1, $31, %1\n\t.set reorder" \
    : "=&r"(r_), "=&r"(l_) : "r"(a) : "$31"); link = l_; r_; })

static void jumps(void)
{
    u32 r, l;
    /* J skips the fall-through path. */
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tj 1f\n\taddiu %0, %0, 1\n\taddiu %0, %0, 16\n"
                     "1:\taddiu %0, %0, 256\n\t.set reorder" : "=&r"(r));
    guest_put(r);
    /* JAL links to the address after its delay slot. */
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tjal 1f\n\taddiu %0, %0, 1\n2:\taddiu %0, %0, 16\n"
                     "1:\taddiu %0, %0, 256\n\tla %1, 2b\n\tsubu %1, $31, %1\n\t.set reorder"
                     : "=&r"(r), "=&r"(l) : : "$31");
    guest_put(r);
    guest_put(l);
    /* JR to a computed address; the delay slot runs before the target. */
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tla %1, 1f\n\tjr %1\n\taddiu %0, %0, 1\n"
                     "\taddiu %0, %0, 16\n1:\taddiu %0, %0, 256\n\t.set reorder" : "=&r"(r), "=&r"(l));
    guest_put(r);
    /* JALR with the default link register and with rd = $5. */
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tla %1, 1f\n\tjalr %1\n\taddiu %0, %0, 1\n2:\taddiu %0, %0, 16\n"
                     "1:\taddiu %0, %0, 256\n\tla %1, 2b\n\tsubu %1, $31, %1\n\t.set reorder"
                     : "=&r"(r), "=&r"(l) : : "$31");
    guest_put(r);
    guest_put(l);
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tla %1, 1f\n\tjalr $5, %1\n\taddiu %0, %0, 1\n2:\taddiu %0, %0, 16\n"
                     "1:\taddiu %0, %0, 256\n\tla %1, 2b\n\tsubu %1, $5, %1\n\t.set reorder"
                     : "=&r"(r), "=&r"(l) : : "$5");
    guest_put(r);
    guest_put(l);
    /* The delay slot sees the link already written. */
    __asm__ volatile(".set noreorder\n\tjal 1f\n\tmove %0, $31\n1:\tla %1, 1b\n\tsubu %0, %0, %1\n\t.set reorder"
                     : "=&r"(r), "=&r"(l) : : "$31");
    guest_put(r);
    /* A branch's operands are read before its delay slot changes them. */
    __asm__ volatile(".set noreorder\n\tli %0, 1\n\tmove %1, $0\n\tbne %0, $0, 1f\n\tmove %0, $0\n"
                     "\taddiu %1, %1, 16\n1:\taddiu %1, %1, 256\n\t.set reorder" : "=&r"(l), "=&r"(r));
    guest_put(r);
    guest_put(l);
}

static void loops(void)
{
    u32 n = OPAQUE(10), count, taken;
    /* Backward branch: the delay slot runs on every pass, the last included. */
    __asm__ volatile(".set noreorder\n\tmove %1, $0\n1:\taddiu %0, %0, -1\n\tbne %0, $0, 1b\n"
                     "\taddiu %1, %1, 1\n\t.set reorder" : "+r"(n), "=&r"(count));
    guest_put(n);
    guest_put(count);
    /* A branch whose target is its own delay slot. */
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tbeq $0, $0, 1f\n1:\taddiu %0, %0, 1\n\t.set reorder"
                     : "=&r"(taken));
    guest_put(taken);
}

void guest_main(void)
{
    unsigned i, j;
    for (i = 0; i < COUNT_OF(k_values); i++) {
        u32 a = OPAQUE(k_values[i]), link = 0;
        for (j = 0; j < COUNT_OF(k_values); j++) {
            u32 b = OPAQUE(k_values[j]);
            guest_put(BR2("beq", a, b));
            guest_put(BR2("bne", a, b));
        }
        guest_put(BR1("blez", a));
        guest_put(BR1("bgtz", a));
        guest_put(BR1("bltz", a));
        guest_put(BR1("bgez", a));
        guest_put(BRAL("bltzal", a, link));
        guest_put(link);
        guest_put(BRAL("bgezal", a, link));
        guest_put(link);
    }
    jumps();
    loops();
}
