/*
 * A boot smoke program: installs an exception vector, enables interrupts with
 * the ExitCritical system call, takes VBLANK_TARGET vblank interrupts in its
 * own handler (count, acknowledge, RFE), then stores its result word and
 * returns to whoever started it (ra = 0: the top-level dispatch ends).
 */
#define VBLANK_TARGET 3
#define RESULT 0x801F0000
#define COUNT 0x801F0004
#include "vblank_handler.h"

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    move  $s7, $ra
    VBLANK_VECTOR
    VBLANK_ENABLE
wait:
    lw    $t2, %lo(COUNT)($t4)
    nop
    sltiu $t5, $t2, VBLANK_TARGET
    bnez  $t5, wait
    nop
    sw    $zero, 0x1074($t0)    /* no more interrupts */
    li    $t6, 0xC0FFEE
    lui   $t7, %hi(RESULT)
    sw    $t6, %lo(RESULT)($t7)
    jr    $s7
    nop

    VBLANK_HANDLER
