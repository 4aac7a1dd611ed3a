/*
 * Code loaded at run time: copies a function from its data to 0x80100000,
 * above the overlay floor, takes vblank interrupts in its own handler and,
 * after each of the first CALLS vblanks, calls the copied function with the
 * vblank count and the address of the next result slot. The function
 * stores 3 * count + 7 there. Then it stores its done word and returns to
 * whoever started it (ra = 0: the top-level dispatch ends).
 */
#define CALLS 4
#define RESULT 0x801F0000
#define COUNT 0x801F0004
#define SLOTS 0x801F0010
#define DEST 0x80100000
#include "vblank_handler.h"

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    move  $s7, $ra
    VBLANK_VECTOR
    /* The function, word by word, as an overlay loader would put it. */
    la    $t0, fn_src
    la    $t1, fn_end
    lui   $t2, %hi(DEST)
copy:
    lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, copy
    addiu $t2, $t2, 4
    VBLANK_ENABLE
    move  $s0, $zero            /* calls made */
wait:
    lw    $t2, %lo(COUNT)($t4)
    nop
    beq   $t2, $s0, wait
    nop
    move  $a0, $t2
    sll   $t5, $s0, 2
    lui   $a1, %hi(SLOTS)
    addiu $a1, $a1, %lo(SLOTS)
    jal   DEST
    addu  $a1, $a1, $t5
    addiu $s0, $s0, 1
    sltiu $t5, $s0, CALLS
    bnez  $t5, wait
    nop
    lui   $t0, 0x1F80
    sw    $zero, 0x1074($t0)    /* no more interrupts */
    li    $t6, 0xC0FFEE
    lui   $t7, %hi(RESULT)
    sw    $t6, %lo(RESULT)($t7)
    jr    $s7
    nop

    VBLANK_HANDLER

    .section .data
    .align 2
/* v0 = 3 * a0 + 7, stored at a1. */
fn_src:
    sll   $v0, $a0, 1
    addu  $v0, $v0, $a0
    addiu $v0, $v0, 7
    jr    $ra
    sw    $v0, 0($a1)
fn_end:
