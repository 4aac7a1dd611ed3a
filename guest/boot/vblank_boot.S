/*
 * A boot smoke program: installs an exception vector, enables interrupts with
 * the ExitCritical system call, takes VBLANK_TARGET vblank interrupts in its
 * own handler (count, acknowledge, RFE), then stores its result word and
 * returns to whoever started it (ra = 0: the top-level dispatch ends).
 */
#define VBLANK_TARGET 3
#define RESULT 0x801F0000
#define COUNT 0x801F0004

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
