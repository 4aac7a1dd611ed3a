/*
 * entry.S - the kernel's assembly: the words that become the low vectors,
 * the exception handler, the entries of the three call tables and the
 * thread switch.
 *
 * Every exception saves the whole register context into the current TCB
 * and leaves by loading the context of whatever TCB is current afterwards,
 * so a SYSCALL that changes the current TCB is a thread switch. The runtime
 * performs SYSCALLs 1 to 3 without entering here; it still runs this
 * handler for interrupts and for every other SYSCALL.
 */
#include "sample_bios.h"

#define TCB_REG(r) SBIOS_TCB_REG(r)

    .set noreorder
    .set noat

/* Copied by sbios_kernel_init to RAM 0x80..0xCF. The runtime reads the
 * handler's address from the LUI/ADDIU pair at 0x80, and takes the three
 * trampolines without running them when they have exactly this form. */
    .section .rodata.low_vectors, "a"
    .balign 4
    .globl sbios_low_vectors
    .type sbios_low_vectors, @object
sbios_low_vectors:
    sbios_vector_jump $26, sbios_exc_handler
    .word 0, 0, 0, 0
    sbios_vector_jump $8, sbios_a0_entry
    sbios_vector_jump $8, sbios_b0_entry
    sbios_vector_jump $8, sbios_c0_entry
    .size sbios_low_vectors, . - sbios_low_vectors

    .text

/* Entered from the vector with k0 free. The handler's C parts run on the
 * kernel's own stack with interrupts off (the entry pushed the mode stack). */
    .globl sbios_exc_handler
    .type sbios_exc_handler, @function
sbios_exc_handler:
    lui   $26, 0x8000
    lw    $26, SBIOS_PCB_PTR($26)
    nop
    lw    $26, 0($26)
    nop
    sw    $1, TCB_REG(1)($26)
    sw    $2, TCB_REG(2)($26)
    sw    $3, TCB_REG(3)($26)
    sw    $4, TCB_REG(4)($26)
    sw    $5, TCB_REG(5)($26)
    sw    $6, TCB_REG(6)($26)
    sw    $7, TCB_REG(7)($26)
    sw    $8, TCB_REG(8)($26)
    sw    $9, TCB_REG(9)($26)
    sw    $10, TCB_REG(10)($26)
    sw    $11, TCB_REG(11)($26)
    sw    $12, TCB_REG(12)($26)
    sw    $13, TCB_REG(13)($26)
    sw    $14, TCB_REG(14)($26)
    sw    $15, TCB_REG(15)($26)
    sw    $16, TCB_REG(16)($26)
    sw    $17, TCB_REG(17)($26)
    sw    $18, TCB_REG(18)($26)
    sw    $19, TCB_REG(19)($26)
    sw    $20, TCB_REG(20)($26)
    sw    $21, TCB_REG(21)($26)
    sw    $22, TCB_REG(22)($26)
    sw    $23, TCB_REG(23)($26)
    sw    $24, TCB_REG(24)($26)
    sw    $25, TCB_REG(25)($26)
    sw    $27, TCB_REG(27)($26)
    sw    $28, TCB_REG(28)($26)
    sw    $29, TCB_REG(29)($26)
    sw    $30, TCB_REG(30)($26)
    sw    $31, TCB_REG(31)($26)
    mfhi  $1
    sw    $1, SBIOS_TCB_HI($26)
    mflo  $1
    sw    $1, SBIOS_TCB_LO($26)
    mfc0  $1, $14
    nop
    sw    $1, SBIOS_TCB_EPC($26)
    mfc0  $1, $12
    nop
    sw    $1, SBIOS_TCB_SR($26)
    mfc0  $1, $13
    nop
    sw    $1, SBIOS_TCB_CAUSE($26)
    lui   $29, %hi(sbios_exc_stack_top)
    addiu $29, $29, %lo(sbios_exc_stack_top)
    andi  $1, $1, 0x7C
    beq   $1, $0, 1f
    li    $2, 0x20
    beq   $1, $2, 2f
    nop
    jal   sbios_other_exception
    srl   $4, $1, 2
    b     3f
    nop
1:  jal   sbios_irq_dispatch
    nop
    b     3f
    nop
2:  jal   sbios_syscall          /* a0 and a1 still hold the caller's */
    nop
3:  /* Leave into the context of the TCB that is current now. */
    lui   $26, 0x8000
    lw    $26, SBIOS_PCB_PTR($26)
    nop
    lw    $26, 0($26)
    nop
    lw    $1, SBIOS_TCB_HI($26)
    nop
    mthi  $1
    lw    $1, SBIOS_TCB_LO($26)
    nop
    mtlo  $1
    lw    $1, SBIOS_TCB_SR($26)
    nop
    mtc0  $1, $12
    lw    $1, TCB_REG(1)($26)
    lw    $2, TCB_REG(2)($26)
    lw    $3, TCB_REG(3)($26)
    lw    $4, TCB_REG(4)($26)
    lw    $5, TCB_REG(5)($26)
    lw    $6, TCB_REG(6)($26)
    lw    $7, TCB_REG(7)($26)
    lw    $8, TCB_REG(8)($26)
    lw    $9, TCB_REG(9)($26)
    lw    $10, TCB_REG(10)($26)
    lw    $11, TCB_REG(11)($26)
    lw    $12, TCB_REG(12)($26)
    lw    $13, TCB_REG(13)($26)
    lw    $14, TCB_REG(14)($26)
    lw    $15, TCB_REG(15)($26)
    lw    $16, TCB_REG(16)($26)
    lw    $17, TCB_REG(17)($26)
    lw    $18, TCB_REG(18)($26)
    lw    $19, TCB_REG(19)($26)
    lw    $20, TCB_REG(20)($26)
    lw    $21, TCB_REG(21)($26)
    lw    $22, TCB_REG(22)($26)
    lw    $23, TCB_REG(23)($26)
    lw    $24, TCB_REG(24)($26)
    lw    $25, TCB_REG(25)($26)
    lw    $27, TCB_REG(27)($26)
    lw    $28, TCB_REG(28)($26)
    lw    $29, TCB_REG(29)($26)
    lw    $30, TCB_REG(30)($26)
    lw    $31, TCB_REG(31)($26)
    lw    $26, SBIOS_TCB_EPC($26)
    nop
    jr    $26
    rfe
    .size sbios_exc_handler, . - sbios_exc_handler

/* The call tables: t1 holds the function number. A number with no function
 * behind it ends in sbios_missing_call(vector, number). */
    .macro call_table_entry name, table, count, vector
    .globl \name
    .type \name, @function
\name:
    sltiu $8, $9, \count
    beq   $8, $0, 1f
    sll   $8, $9, 2
    lui   $1, %hi(\table)
    addu  $1, $1, $8
    lw    $8, %lo(\table)($1)
    nop
    beq   $8, $0, 1f
    nop
    jr    $8
    nop
1:  move  $5, $9
    j     sbios_missing_call
    li    $4, \vector
    .size \name, . - \name
    .endm

    call_table_entry sbios_a0_entry, sbios_a0_table, SBIOS_A_COUNT, SBIOS_A0_VECTOR
    call_table_entry sbios_b0_entry, sbios_b0_table, SBIOS_B_COUNT, SBIOS_B0_VECTOR
    call_table_entry sbios_c0_entry, sbios_c0_table, SBIOS_C_COUNT, SBIOS_C0_VECTOR

/* u32 sbios_change_thread(u32 handle): 1 after the switch (and the switch
 * back), 0 for a handle that names no thread in use. The SYSCALL is made
 * with the caller's own stack and return address, which is where the
 * runtime's switch resumes the thread; the kernel's handler resumes it one
 * instruction later, at the same return. */
    .globl sbios_change_thread
    .type sbios_change_thread, @function
sbios_change_thread:
    lui   $8, 0x8000
    lw    $9, SBIOS_TCB_PTR($8)
    lw    $10, SBIOS_TCB_BYTES($8)
    andi  $11, $4, 0xFFFF
    sll   $12, $11, 6
    sll   $11, $11, 7
    addu  $11, $11, $12          /* index * 192 */
    sltu  $12, $11, $10
    beq   $12, $0, 1f
    addu  $5, $9, $11
    lw    $12, SBIOS_TCB_STATUS($5)
    li    $13, SBIOS_TCB_IN_USE
    bne   $12, $13, 1f
    li    $4, SBIOS_SYS_CHANGE_THREAD
    li    $2, 1
    syscall 0
    jr    $31
    nop
1:  jr    $31
    move  $2, $0
    .size sbios_change_thread, . - sbios_change_thread

/* The handler's stack; its top keeps the 16-byte argument area that a C
 * callee may write into. */
    .section .bss
    .balign 8
sbios_exc_stack:
    .space 1024 - 16
    .globl sbios_exc_stack_top
sbios_exc_stack_top:
    .space 16
