/*
 * The boot programs' own vblank handling, for .S files: VBLANK_VECTOR points
 * the exception vector at 0x80000080 to the handler, VBLANK_ENABLE turns BEV
 * off, enables interrupts with the ExitCritical system call and unmasks the
 * vblank alone (t0 keeps 0x1F800000, t4 the high half of COUNT), and
 * VBLANK_HANDLER is the handler (count, acknowledge, RFE) with the vector's
 * words. COUNT must be defined first.
 */
.macro VBLANK_VECTOR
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
.endm

.macro VBLANK_ENABLE
    lui   $t4, %hi(COUNT)
    sw    $zero, %lo(COUNT)($t4)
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
.endm

.macro VBLANK_HANDLER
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
.endm
