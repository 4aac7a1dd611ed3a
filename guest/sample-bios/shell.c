/*
 * shell.c - the boot intro, run from its RAM copy at SBIOS_SHELL_ENTRY. It
 * talks to the kernel through the call tables like any program. The
 * runtime's boot skip may return from its entry at once, so the boot must
 * not depend on anything it does.
 */
#include "bios_calls.h"

#define KWORD(a) (*(volatile unsigned int*)(0x80000000u | (a)))

__attribute__((section(".text.entry"))) int sbios_shell(void)
{
    bios_printf("Quorvalin sample BIOS\n");
    bios_printf("shell: %u threads, %u events\n", KWORD(SBIOS_TCB_BYTES) / SBIOS_TCB_SIZE,
                KWORD(SBIOS_EVCB_BYTES) / SBIOS_EVCB_SIZE);
    KWORD(SBIOS_STATUS + SBIOS_ST_SHELL_RUNS)++;
    return 0;
}
