/*
 * reset.S - what runs from the ROM before anything is in RAM: the reset
 * vector, the vector used while SR.BEV is set, and the jump into the booted
 * EXE. Calls into RAM go through a register: the ROM lies in another 256 MiB
 * region than the RAM, out of reach of JAL.
 */
#include "sample_bios.h"

    .set noreorder

    .section .text.reset, "ax", @progbits
    .globl _start
    .type _start, @function
_start:
    lui   $8, 0x0040             /* BEV only: interrupts off, ROM vectors */
    mtc0  $8, $12
    mtc0  $0, $13
    lui   $29, 0x801F
    ori   $29, $29, 0xFF00
    la    $8, sbios_boot
    jalr  $8
    nop
1:  b     1b
    nop
    .size _start, . - _start

/* At 0xBFC00180: exceptions taken before the boot code clears BEV go to the
 * kernel's handler too. */
    .section .text.bev, "ax", @progbits
    .globl sbios_bev_vector
    .type sbios_bev_vector, @function
sbios_bev_vector:
    sbios_vector_jump $26, sbios_exc_handler
    .size sbios_bev_vector, . - sbios_bev_vector

    .text
/* void sbios_exec(u32 pc, u32 sp, u32 gp): enters the booted EXE with its
 * stack and global pointer; when it returns, sbios_exe_returned halts. */
    .globl sbios_exec
    .type sbios_exec, @function
sbios_exec:
    move  $28, $6
    move  $29, $5
    move  $30, $5
    jalr  $4
    nop
    la    $8, sbios_exe_returned
    jr    $8
    nop
    .size sbios_exec, . - sbios_exec
