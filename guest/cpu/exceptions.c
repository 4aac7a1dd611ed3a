/* Address errors and the return from exception, bare build only (a hosted
 * program cannot reach COP0). A handler installed at the exception vector
 * 0x80000080 records Cause, EPC, BadVaddr and SR, then returns past the
 * faulting instruction with JR and RFE in its delay slot. Each case reports
 * the exception code, EPC relative to the faulting instruction, BadVaddr
 * relative to the buffer, SR inside the handler and after the return, and
 * whether the faulting instruction left its register or memory alone. */
#include "guest.h"

static u32 s_buf[2] = {0x11223344, 0x55667788};
u32 g_exc_record[5]; /* count, cause, epc, badvaddr, sr */

__asm__(
    "    .text\n"
    "    .globl exc_handler\n"
    "    .set noat\n"
    "exc_handler:\n"
    "    la    $27, g_exc_record\n"
    "    lw    $26, 0($27)\n"
    "    nop\n"
    "    addiu $26, $26, 1\n"
    "    sw    $26, 0($27)\n"
    "    mfc0  $26, $13\n"
    "    nop\n"
    "    sw    $26, 4($27)\n"
    "    mfc0  $26, $14\n"
    "    nop\n"
    "    sw    $26, 8($27)\n"
    "    mfc0  $26, $8\n"
    "    nop\n"
    "    sw    $26, 12($27)\n"
    "    mfc0  $26, $12\n"
    "    nop\n"
    "    sw    $26, 16($27)\n"
    "    lw    $26, 8($27)\n"
    "    nop\n"
    "    addiu $26, $26, 4\n"
    "    .set noreorder\n"
    "    jr    $26\n"
    "    rfe\n"
    "    .set reorder\n"
    "    .set at\n");

extern void exc_handler(void);

static void install_vector(void)
{
    volatile u32* vec = (volatile u32*)0x80000080u;
    u32 target = (u32)exc_handler;
    u32 lo = target & 0xFFFF;
    u32 hi = (target >> 16) + (lo >> 15);
    vec[0] = 0x3C1A0000u | (hi & 0xFFFF); /* lui k0, hi */
    vec[1] = 0x275A0000u | lo;            /* addiu k0, k0, lo */
    vec[2] = 0x03400008u;                 /* jr k0 */
    vec[3] = 0;                           /* nop */
}

static u32 get_sr(void) { u32 v; __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(v)); return v; }
static void set_sr(u32 v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }
static u32 get_cause(void) { u32 v; __asm__ volatile("mfc0 %0, $13\n\tnop" : "=r"(v)); return v; }
static void set_cause(u32 v) { __asm__ volatile("mtc0 %0, $13\n\tnop" : : "r"(v)); }

/* Reports what the handler saw; fault is the faulting instruction's address. */
static void report(u32 fault, u32 base, u32 reg_after)
{
    volatile u32* rec = g_exc_record;
    guest_put(rec[0]);
    guest_put((rec[1] >> 2) & 0x1F);
    guest_put(rec[1] >> 31);
    guest_put(rec[2] - fault);
    guest_put(rec[3] - base);
    guest_put(rec[4]);
    guest_put(get_sr());
    guest_put(reg_after);
    rec[0] = 0;
}

/* One faulting instruction with a label on it, the register it names preset. */
#define FAULT(insn, base, reg) ({ u32 at_; __asm__ volatile(                      \
    ".set noreorder\n\tla %0, 1f\n1:\t" insn "\n\tnop\n\t.set reorder"               \
    : "=&r"(at_), "+r"(reg) : "r"(base) : "memory"); at_; })

void guest_main(void)
{
    u32 base = OPAQUE((u32)s_buf);
    u32 reg, at;
    install_vector();

    /* Interrupts off, user-mode bits set so the mode stack shows its moves. */
    set_sr(0x0000000E);
    reg = OPAQUE(0x5555AAAA); at = FAULT("lw %1, 2(%2)", base, reg); report(at, base + 2, reg);
    set_sr(0x00000002);
    reg = OPAQUE(0x5555AAAA); at = FAULT("lh %1, 1(%2)", base, reg); report(at, base + 1, reg);
    reg = OPAQUE(0x5555AAAA); at = FAULT("lhu %1, 7(%2)", base, reg); report(at, base + 7, reg);
    reg = OPAQUE(0x5555AAAA); at = FAULT("sw %1, 1(%2)", base, reg); report(at, base + 1, s_buf[0]);
    reg = OPAQUE(0x5555AAAA); at = FAULT("sh %1, 3(%2)", base, reg); report(at, base + 3, s_buf[0]);
    /* An aligned access does not fault. */
    reg = OPAQUE(0x5555AAAA); FAULT("lw %1, 4(%2)", base, reg);
    guest_put(g_exc_record[0]);
    guest_put(reg);

    /* A misaligned jump target faults at the JR, with BadVaddr = the target. */
    {
        u32 target = OPAQUE(base + 2);
        __asm__ volatile(".set noreorder\n\tla %0, 1f\n1:\tjr %1\n\tnop\n\t.set reorder" : "=&r"(at) : "r"(target));
        report(at, base, 0);
        /* JALR does not link when its target faults. */
        reg = OPAQUE(0x12345678);
        __asm__ volatile(".set noreorder\n\tmove $5, %1\n\tla %0, 1f\n1:\tjalr $5, %2\n\tnop\n"
                         "\tmove %1, $5\n\t.set reorder"
                         : "=&r"(at), "+r"(reg) : "r"(target) : "$5");
        report(at, base, reg);
    }

    /* MTC0 to Cause changes only the two software interrupt bits. */
    set_cause(0xFFFFFFFF);
    guest_put(get_cause());
    set_cause(0x00000100);
    guest_put(get_cause());
    set_cause(0);
    guest_put(get_cause());
    set_sr(0);
}
