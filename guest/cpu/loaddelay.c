/* Loads whose result the next instruction names: from a branch delay slot
 * into the instruction at the target or after the branch, into the first
 * instruction of the next block, and back to back. Run from the ROM or the
 * low 64 KiB of RAM, that instruction still finds the register as it was (a
 * write of its own loses to the load, a second load of the register drops
 * the first, an LWL or LWR of it merges with the loaded word); the load lands
 * after it. Every block ends with a nop, so that compiled code after it finds
 * the loads landed. */
#include "guest.h"

static u32 s_words[4] = {0x44332211u, 0x88776655u, 0x0CCBBAA9u, 0x10FFEEDDu};

/* A branch taken to the instruction after its delay slot, with the registers of the case
 * that showed the fault: $10 = $9 ^ $18 with the old $9. */
static void slot_into_target(void)
{
    u32 r10, r9;
    __asm__ volatile(".set noreorder\n\taddiu $5, %2, -182\n\tli $9, 0x11\n\tli $18, 0x1000\n\tmove $10, $0\n\t"
                     "blez $10, 1f\n\tlwr $9, 183($5)\n1:\txor $10, $9, $18\n\tmove %0, $10\n\tmove %1, $9\n\t"
                     ".set reorder"
                     : "=&r"(r10), "=&r"(r9) : "r"(s_words) : "$5", "$9", "$10", "$18");
    guest_put(r10);
    guest_put(r9);
}

/* A branch not taken: the instruction after the delay slot starts a block. */
static void slot_into_fall_through(void)
{
    u32 seen, r;
    __asm__ volatile(".set noreorder\n\tli %1, 5\n\tbne $0, $0, 1f\n\tlw %1, 0(%2)\n\tmove %0, %1\n1:\tnop\n\t"
                     ".set reorder" : "=&r"(seen), "=&r"(r) : "r"(s_words));
    guest_put(seen);
    guest_put(r);
}

/* At the target: a write of the register, an LWL of it, a second whole load of it. */
static void slot_into_writes(void)
{
    u32 r, seen;
    __asm__ volatile(".set noreorder\n\tb 1f\n\tlw %0, 0(%1)\n\tnop\n1:\tli %0, 3\n\tnop\n\t.set reorder"
                     : "=&r"(r) : "r"(s_words));
    guest_put(r);
    __asm__ volatile(".set noreorder\n\tli %0, 0x77\n\tb 1f\n\tlw %0, 0(%1)\n\tnop\n1:\tlwl %0, 5(%1)\n\tnop\n\t"
                     ".set reorder" : "=&r"(r) : "r"(s_words));
    guest_put(r);
    __asm__ volatile(".set noreorder\n\tli %0, 7\n\tb 1f\n\tlw %0, 0(%2)\n\tnop\n1:\tlw %0, 4(%2)\n\tmove %1, %0\n\t"
                     "nop\n\t.set reorder" : "=&r"(r), "=&r"(seen) : "r"(s_words));
    guest_put(seen);
    guest_put(r);
}

/* At the target a branch on the register, and after a J an instruction that reads it. */
static void slot_into_branch_and_jump(void)
{
    u32 r, path;
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tb 1f\n\tlw %0, 0(%2)\n\tnop\n1:\tbeq %0, $0, 2f\n\t"
                     "li %1, 1\n\tli %1, 2\n2:\tnop\n\t.set reorder" : "=&r"(r), "=&r"(path) : "r"(s_words));
    guest_put(path);
    guest_put(r);
    __asm__ volatile(".set noreorder\n\tli %0, 9\n\tj 1f\n\tlw %0, 0(%2)\n\tnop\n1:\taddiu %1, %0, 1\n\tnop\n\t"
                     ".set reorder" : "=&r"(r), "=&r"(path) : "r"(s_words));
    guest_put(path);
    guest_put(r);
}

/* A load that is the last instruction of its block (a branch never taken makes the next
 * instruction a block of its own). */
static void load_into_next_block(void)
{
    u32 r, seen;
    __asm__ volatile(".set noreorder\n\tli %0, 4\n\tbne $0, $0, 1f\n\tnop\n\tlw %0, 4(%2)\n1:\tmove %1, %0\n\t"
                     "nop\n\t.set reorder" : "=&r"(r), "=&r"(seen) : "r"(s_words));
    guest_put(seen);
    guest_put(r);
}

/* Back to back in one block: a load that takes its address from the one before (the sum
 * after them has the first landed, the second not), and two loads of one register. */
static u32* s_next = &s_words[2];

static void loads_back_to_back(void)
{
    u32 a, b, sum, seen;
    __asm__ volatile(".set noreorder\n\tmove %0, %3\n\tli %1, 2\n\tlw %0, 0(%4)\n\tlw %1, 4(%0)\n\t"
                     "addu %2, %0, %1\n\tnop\n\t.set reorder"
                     : "=&r"(a), "=&r"(b), "=&r"(sum) : "r"(s_words), "r"(&s_next));
    guest_put(sum - (u32)s_next);
    guest_put(b);
    guest_put(a == (u32)s_next);
    __asm__ volatile(".set noreorder\n\tli %0, 7\n\tlw %0, 0(%2)\n\tlw %0, 4(%2)\n\tmove %1, %0\n\tnop\n\t"
                     ".set reorder" : "=&r"(a), "=&r"(seen) : "r"(s_words));
    guest_put(seen);
    guest_put(a);
}

/* A loop whose delay slot loads the value its first instruction adds: each pass adds the
 * value loaded two passes before. */
static void loop_with_slot_load(void)
{
    u32 sum, v, n, p, seen;
    __asm__ volatile(".set noreorder\n\tmove %0, $0\n\tmove %1, $0\n\tli %2, 3\n\tmove %3, %5\n"
                     "1:\taddu %0, %0, %1\n\taddiu %3, %3, 4\n\taddiu %2, %2, -1\n\tbne %2, $0, 1b\n\t"
                     "lw %1, 0(%3)\n\tmove %4, %1\n\tnop\n\t.set reorder"
                     : "=&r"(sum), "=&r"(v), "=&r"(n), "=&r"(p), "=&r"(seen) : "r"(s_words));
    guest_put(sum);
    guest_put(seen);
    guest_put(v);
}

void guest_main(void)
{
    slot_into_target();
    slot_into_fall_through();
    slot_into_writes();
    slot_into_branch_and_jump();
    load_into_next_block();
    loads_back_to_back();
    loop_with_slot_load();
}
