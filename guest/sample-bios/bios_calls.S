/*
 * bios_calls.S - kernel call stubs for guest programs (bios_calls.h). The
 * stubs touch only t1 and t2 and leave sp and ra alone, so the kernel
 * function returns straight to the caller.
 */
#include "sample_bios.h"

    .set noreorder

    .macro kcall name, vector, number
    .text
    .globl \name
    .type \name, @function
\name:
    li    $10, \vector
    jr    $10
    li    $9, \number
    .size \name, . - \name
    .endm

    kcall bios_strlen, SBIOS_A0_VECTOR, SBIOS_A_STRLEN
    kcall bios_memcpy, SBIOS_A0_VECTOR, SBIOS_A_MEMCPY
    kcall bios_memset, SBIOS_A0_VECTOR, SBIOS_A_MEMSET
    kcall bios_putchar, SBIOS_A0_VECTOR, SBIOS_A_PUTCHAR
    kcall bios_puts, SBIOS_A0_VECTOR, SBIOS_A_PUTS
    kcall bios_printf, SBIOS_A0_VECTOR, SBIOS_A_PRINTF
    kcall bios_flush_cache, SBIOS_A0_VECTOR, SBIOS_A_FLUSH_CACHE
    kcall bios_deliver_event, SBIOS_B0_VECTOR, SBIOS_B_DELIVER_EVENT
    kcall bios_open_event, SBIOS_B0_VECTOR, SBIOS_B_OPEN_EVENT
    kcall bios_close_event, SBIOS_B0_VECTOR, SBIOS_B_CLOSE_EVENT
    kcall bios_wait_event, SBIOS_B0_VECTOR, SBIOS_B_WAIT_EVENT
    kcall bios_test_event, SBIOS_B0_VECTOR, SBIOS_B_TEST_EVENT
    kcall bios_enable_event, SBIOS_B0_VECTOR, SBIOS_B_ENABLE_EVENT
    kcall bios_disable_event, SBIOS_B0_VECTOR, SBIOS_B_DISABLE_EVENT
    kcall bios_open_thread, SBIOS_B0_VECTOR, SBIOS_B_OPEN_THREAD
    kcall bios_close_thread, SBIOS_B0_VECTOR, SBIOS_B_CLOSE_THREAD
    kcall bios_change_thread, SBIOS_B0_VECTOR, SBIOS_B_CHANGE_THREAD
    kcall bios_set_irq_callback, SBIOS_C0_VECTOR, SBIOS_C_SET_IRQ_CALLBACK

    .text
    .globl bios_enter_critical
    .type bios_enter_critical, @function
bios_enter_critical:
    li    $4, SBIOS_SYS_ENTER_CRITICAL
    syscall 0
    jr    $31
    nop
    .size bios_enter_critical, . - bios_enter_critical

    .globl bios_exit_critical
    .type bios_exit_critical, @function
bios_exit_critical:
    li    $4, SBIOS_SYS_EXIT_CRITICAL
    syscall 0
    jr    $31
    nop
    .size bios_exit_critical, . - bios_exit_critical
