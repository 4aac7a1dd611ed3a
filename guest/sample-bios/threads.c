/*
 * threads.c - the PCB and the TCBs. A thread is a register context in its
 * TCB; the switch itself is the SYSCALL in entry.S. TCB addresses are kept
 * in their KSEG0 form everywhere, so that the runtime's range test against
 * the array base holds.
 */
#include "kernel.h"

#define TCB_WORDS (SBIOS_TCB_SIZE / 4)

static u32 s_pcb[1];
static u32 s_tcbs[SBIOS_THREAD_COUNT][TCB_WORDS];

void sbios_threads_init(void)
{
    u32 i;
    for (i = 0; i < SBIOS_THREAD_COUNT; i++)
        s_tcbs[i][0] = SBIOS_TCB_FREE;
    s_tcbs[0][0] = SBIOS_TCB_IN_USE;
    s_pcb[0] = (u32)s_tcbs[0];
    KWORD(SBIOS_PCB_PTR) = (u32)s_pcb;
    KWORD(SBIOS_PCB_SIZE) = sizeof s_pcb;
    KWORD(SBIOS_TCB_PTR) = (u32)s_tcbs;
    KWORD(SBIOS_TCB_BYTES) = sizeof s_tcbs;
}

u32* sbios_current_tcb(void) { return (u32*)s_pcb[0]; }

void sbios_set_current_tcb(u32 tcb) { s_pcb[0] = tcb; }

int sbios_tcb_in_use(u32 tcb)
{
    const u32 offset = tcb - (u32)s_tcbs;
    return offset < sizeof s_tcbs && offset % SBIOS_TCB_SIZE == 0 &&
           ((u32*)tcb)[SBIOS_TCB_STATUS / 4] == SBIOS_TCB_IN_USE;
}

/* A new thread starts at pc with interrupts enabled: its SR is stored with
 * the mode stack pushed, as an exception entry would have left it. */
u32 sbios_open_thread(u32 pc, u32 sp, u32 gp)
{
    u32 i, w;
    for (i = 0; i < SBIOS_THREAD_COUNT; i++) {
        u32* t = s_tcbs[i];
        if (t[0] == SBIOS_TCB_IN_USE)
            continue;
        for (w = 0; w < TCB_WORDS; w++)
            t[w] = 0;
        t[SBIOS_TCB_STATUS / 4] = SBIOS_TCB_IN_USE;
        t[SBIOS_TCB_REG(28) / 4] = gp;
        t[SBIOS_TCB_REG(29) / 4] = sp;
        t[SBIOS_TCB_REG(30) / 4] = sp;
        t[SBIOS_TCB_EPC / 4] = pc;
        t[SBIOS_TCB_SR / 4] = 0x404;
        return SBIOS_THREAD_HANDLE(i);
    }
    return 0xFFFFFFFFu;
}

u32 sbios_close_thread(u32 handle)
{
    const u32 i = handle & 0xFFFF;
    if (i < SBIOS_THREAD_COUNT)
        s_tcbs[i][0] = SBIOS_TCB_FREE;
    return 1;
}
