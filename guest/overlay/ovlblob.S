/*
 * The code blob that ovlcall reads from its disc into RAM at 0x800A0000 and
 * calls: v0 = f(a0, a1), a loop over a table of its own that calls a second
 * function of the blob, then a division. Linked at the address it runs from;
 * it goes on the disc as a PS-X EXE, whose text starts at its second sector.
 */
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:                         /* the link wants an entry; nothing starts the blob but ovlcall */
blob_entry:
    move  $t9, $ra
    andi  $t0, $a1, 7
    addiu $t0, $t0, 1           /* passes: 1 to 8 */
    move  $v0, $a0
    lui   $t1, %hi(table)
    addiu $t1, $t1, %lo(table)
pass:
    andi  $t2, $a1, 7
    sll   $t2, $t2, 2
    addu  $t2, $t1, $t2
    lw    $t3, 0($t2)
    addiu $a1, $a1, 1
    jal   mix
    addu  $a0, $v0, $t3         /* delay slot: the argument */
    addiu $t0, $t0, -1
    bnez  $t0, pass
    nop
    andi  $t4, $a1, 3
    addiu $t4, $t4, 1
    divu  $zero, $v0, $t4
    mflo  $t5
    mfhi  $t6
    jr    $t9
    addu  $v0, $t5, $t6

/* v0 = (a0 >> 3) ^ (a0 * 0x9E3779B1), low word. */
mix:
    lui   $t7, 0x9E37
    ori   $t7, $t7, 0x79B1
    multu $a0, $t7
    srl   $t8, $a0, 3
    mflo  $v0
    jr    $ra
    xor   $v0, $v0, $t8

    .section .rodata
    .align 2
table:
    .word 3, 1, 4, 1, 5, 9, 2, 6
