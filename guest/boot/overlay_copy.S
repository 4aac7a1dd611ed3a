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

    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    move  $s7, $ra
    /* The vector at 0x80000080 jumps to our handler. */
    la    $t0, vector
    lui   $t1, 0x8000
    lw    $t2, 0($t0)
    lw    $t3, 4($t0)
    sw    $t2, 0x80($t1)
    sw    $t3, 0x84($t1)
    lw    $t2, 8($t0)
    lw    $t3, 12($t0)
    sw    $t2, 0x88($t1)
    sw    $t3, 0x8C($t1)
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
    lui   $t4, %hi(COUNT)
    sw    $zero, %lo(COUNT)($t4)
    /* Exceptions go to the RAM vector from now on (BEV off). */
    mfc0  $t0, $12
    lui   $t1, 0xFFBF
    ori   $t1, $t1, 0xFFFF
    and   $t0, $t0, $t1
    mtc0  $t0, $12
    li    $a0, 2
    syscall                     /* ExitCritical: IEc and IM2 on */
    lui   $t0, 0x1F80
    li    $t1, 1
    sw    $t1, 0x1074($t0)      /* I_MASK: vblank only */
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

handler:
    lui   $k1, %hi(COUNT)
    lw    $k0, %lo(COUNT)($k1)
    nop
    addiu $k0, $k0, 1
    sw    $k0, %lo(COUNT)($k1)
    lui   $k1, 0x1F80
    li    $k0, 0xFFFFFFFE
    sw    $k0, 0x1070($k1)      /* acknowledge vblank */
    mfc0  $k0, $14
    nop
    jr    $k0
    rfe

vector:
    lui   $k0, %hi(handler)
    addiu $k0, $k0, %lo(handler)
    jr    $k0
    nop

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
