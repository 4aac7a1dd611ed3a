/*
 * Start-up of the bare build: stack, .data copied from its load address (ROM
 * builds), .bss cleared, the results header reset, guest_main, then the done
 * mark and a tight loop that the runner recognises as the end.
 */
#include "guest.h"

extern u32 __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern u32 __stack_top[];

static volatile u32* const s_results = (volatile u32*)GUEST_RESULTS;

void guest_put(u32 value)
{
    u32 n = s_results[1];
    if (n < GUEST_RESULTS_MAX) {
        s_results[2 + n] = value;
        s_results[1] = n + 1;
    }
}

void guest_start_c(void)
{
    u32* src = __data_load;
    u32* dst = __data_start;
    if (src != dst)
        while (dst < __data_end)
            *dst++ = *src++;
    for (dst = __bss_start; dst < __bss_end; dst++)
        *dst = 0;
    s_results[0] = 0;
    s_results[1] = 0;
    guest_main();
    s_results[0] = GUEST_DONE;
}

__asm__(
    "    .section .text.start, \"ax\", @progbits\n"
    "    .globl _start\n"
    "    .set noreorder\n"
    "_start:\n"
    "    la    $sp, __stack_top\n"
    "    jal   guest_start_c\n"
    "    addiu $sp, $sp, -16\n"
    "    .globl guest_exit_loop\n"
    "guest_exit_loop:\n"
    "    b     guest_exit_loop\n"
    "    nop\n"
    "    .set reorder\n"
    "    .previous\n");
