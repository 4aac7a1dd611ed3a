/* Hand-assembled sequences for the translator tests, each a function at a
 * fixed offset from the start of the code (the tests know the offsets),
 * entered with ra holding a return address the test stops at. Built twice:
 * linked at 0x80010000 as game code and at 0xBFC00000 as a ROM, where the
 * .kernel and .shell sections run from their RAM copies. Inputs: a1 points
 * at the words 0x44332211, 0x88776655. */
    .set noreorder
    .set noat
    .text

    .globl _start
    .globl seq_delay_target
_start:
seq_delay_target:                 /* 0x000: a delay slot that is also a branch target */
    move  $2, $0
    b     2f
1:  addiu $2, $2, 1
    addiu $2, $2, 16
    jr    $31
    nop
2:  b     1b
    addiu $2, $2, 256

    .org 0x100
    .globl seq_branch_operands
seq_branch_operands:              /* 0x100: operands read before the delay slot; BLTZAL links untaken */
    move  $8, $31
    li    $4, 1
    move  $2, $0
    bne   $4, $0, 1f
    move  $4, $0
    addiu $2, $2, 16
1:  addiu $2, $2, 1
    la    $9, 3f
    bltzal $0, 2f
    nop
3:  subu  $3, $31, $9
2:  jr    $8
    nop

    .org 0x200
    .globl seq_call_inner
seq_call_inner:                   /* 0x200: a call to a label inside another function */
    move  $8, $31
    jal   .Lhelper_inner
    li    $2, 5
    addiu $2, $2, 100
    jr    $8
    nop

    .org 0x280
    .globl seq_helper
seq_helper:
    addiu $2, $2, 1000
.Lhelper_inner:
    addiu $2, $2, 20
    jr    $31
    nop

    .org 0x300
    .globl seq_computed_jump
seq_computed_jump:                /* 0x300: a jump to an address built by LUI/ADDIU */
    la    $9, .Ltarget
    move  $2, $0
    jr    $9
    addiu $2, $2, 1
    addiu $2, $2, 16
.Ltarget:
    addiu $2, $2, 256
    jr    $31
    nop

    .org 0x400
    .globl seq_load_delay
seq_load_delay:                   /* 0x400: the instruction after a load */
    li    $8, 7
    lw    $8, 0($5)
    move  $2, $8                  /* the old 7 where loads land late */
    move  $3, $8
    lw    $9, 0($5)
    li    $9, 3                   /* where loads land late the load wins */
    nop
    move  $10, $9
    lw    $11, 0($5)
    lwl   $11, 5($5)              /* merges with the loaded word everywhere */
    nop
    move  $12, $11
    jr    $31
    nop

    .org 0x480
    .globl seq_load_branch
seq_load_branch:                  /* 0x480: a branch right after a load */
    move  $8, $0
    lw    $8, 0($5)
    beq   $8, $0, 1f
    li    $2, 1
    li    $2, 2
1:  jr    $31
    nop

    .org 0x500
    .globl seq_syscall
seq_syscall:                      /* 0x500: EnterCritical, then on after the SYSCALL */
    li    $4, 1
    syscall
    move  $3, $2
    li    $2, 9
    jr    $31
    nop

    .org 0x600
    .globl seq_fall_a
seq_fall_a:                       /* 0x600: runs on into the next function */
    li    $2, 1
    .globl seq_fall_b
seq_fall_b:                       /* 0x604 */
    addiu $2, $2, 2
    jr    $31
    nop

    .org 0x700
    .globl seq_mult_loop
seq_mult_loop:                    /* 0x700: a loop with MULT/MFLO stalls and a store */
    li    $8, 0
    li    $2, 1
1:  mult  $2, $5
    mflo  $2
    addiu $8, $8, 1
    sw    $2, 8($5)
    sltiu $1, $8, 10
    bne   $1, $0, 1b
    addiu $2, $2, 3
    jr    $31
    nop

    .org 0x780
    .globl seq_call_data
seq_call_data:                    /* 0x780: a call into read-only data holding a J */
    move  $8, $31
    li    $2, 1
    jal   .Ldata_jump
    nop
    jr    $8
    nop

    .org 0x800
    .globl seq_lockstep
seq_lockstep:                     /* 0x800: a load, then a store in a second block */
    lw    $8, 0($5)
    li    $2, 0
    b     1f
    addiu $8, $8, 1
1:  sw    $8, 8($5)
    jr    $31
    move  $2, $8

    .org 0x880
    .globl seq_slot_load
seq_slot_load:                    /* 0x880: loads in delay slots and before a block */
    li    $9, 7
    move  $10, $0
    blez  $10, 1f                 /* taken */
    lwr   $9, 1($5)
    nop
1:  xor   $10, $9, $0             /* the old 7 where loads land late */
    move  $3, $9
    li    $12, 5
    bgtz  $0, 2f                  /* not taken: on into the next block */
    lw    $12, 0($5)
    move  $2, $12                 /* the old 5 where loads land late */
2:  la    $14, 3f                 /* makes 3 a block of its own */
    li    $13, 9
    lw    $13, 4($5)
3:  move  $4, $13                 /* the old 9 where loads land late */
    jr    $31
    nop

    .org 0x900
    .globl seq_link_wait
seq_link_wait:                    /* 0x900: BGEZAL names ra, so it ends the shadow of a load of ra */
    move  $8, $31
    nop
    nop
    nop
    lw    $31, 0($5)              /* 0x910: the load, the NOP, BGEZAL and its slot share a cache line */
    nop
    bgezal $0, 1f                 /* taken */
    nop                           /* issues after the wait: one cycle */
1:  move  $2, $31
    jr    $8
    nop

    .org 0xA00
    .globl seq_spin
seq_spin:                         /* 0xA00: a spin wait on a0, which a device event clears */
1:  bne   $4, $0, 1b
    nop
    jr    $31
    li    $2, 5

    .org 0xA80
    .globl seq_zero_operands
seq_zero_operands:                /* 0xA80: divisions by register 0, loads that the next replaces */
    li    $8, 7
    div   $0, $8, $0
    mfhi  $9
    mflo  $10
    li    $8, -7
    div   $0, $8, $0
    mfhi  $2
    mflo  $3
    div   $0, $0, $0
    mfhi  $11
    mflo  $12
    lw    $13, 4($5)
    lw    $13, 4($5)
    lw    $13, 0($5)
    jr    $31
    nop

    .org 0xB00
    .globl seq_soft_irq
seq_soft_irq:                     /* 0xB00: a software interrupt raised in a taken branch's delay slot */
    li    $9, 0x100
    li    $8, 0x101
    mtc0  $8, $12
    nop
    beq   $0, $0, 1f
    mtc0  $9, $13
    nop                           /* 0xB18: not run */
1:  lw    $2, 8($5)               /* 0xB1C: the EPC and Cause the handler saw */
    lw    $3, 12($5)
    mtc0  $0, $12
    jr    $31
    nop

    .org 0xB80
    .globl seq_soft_irq_handler
seq_soft_irq_handler:             /* 0xB80: stores EPC and Cause at a1 + 8, clears the request, returns to EPC */
    mfc0  $27, $14
    mfc0  $26, $13
    sw    $27, 8($5)
    sw    $26, 12($5)
    mtc0  $0, $13
    jr    $27
    rfe

    .org 0xC00
    .globl seq_load_only
seq_load_only:                    /* 0xC00: a function of one load, ended by the next symbol */
    lw    $2, 0($5)
    .globl seq_load_only_tail
seq_load_only_tail:
    jr    $31
    nop

    .org 0xC80
    .globl seq_kseg2
seq_kseg2:                        /* 0xC80: KSEG2 mirrors no RAM: its stores are dropped and its loads read 0 */
    li    $9, 0x1234
    sw    $9, 0x10($0)            /* a page with code */
    sw    $9, 0x14($0)
    lui   $12, 0x8010
    sw    $9, 8($12)              /* a page without */
    lui   $8, 0xC000
    lui   $13, 0xC010
    li    $9, 0x5A5A
    sw    $9, 0x10($8)
    sh    $9, 0x14($8)
    sb    $9, 0x16($8)
    sw    $9, 8($13)
    lw    $2, 0x10($8)
    lhu   $3, 0x14($8)
    lw    $10, 0x10($0)
    lw    $11, 0x14($0)
    lw    $12, 8($12)
    jr    $31
    nop

    .org 0xD00
    .globl seq_cop0_moves
seq_cop0_moves:                   /* 0xD00: RFE pops the mode stack; of Cause only the software bits take a write */
    li    $8, 0x10                /* IEo alone: interrupts stay off throughout */
    mtc0  $8, $12
    nop
    rfe                           /* IEc, IEp = 0, 1; IEo stays */
    mfc0  $2, $12
    li    $9, -1
    mtc0  $9, $13
    nop
    mfc0  $3, $13
    mtc0  $0, $13
    jr    $31
    nop

    .org 0xD40
    .globl seq_slot_base
seq_slot_base:                    /* 0xD40: an LWL right after a load of its base register */
    move  $9, $5
    move  $10, $0
    addiu $8, $5, 4
    sw    $8, 8($5)
    lw    $9, 8($5)               /* a1 + 4 */
    lwl   $10, 1($9)              /* from a1 + 1 where loads land late, else from a1 + 5 */
    nop
    jr    $31
    nop

    .org 0xD80
    .globl seq_div_edges
seq_div_edges:                    /* 0xD80: the divide's edge cases with register operands; ends the code */
    lui   $8, 0x8000
    li    $9, -1
    div   $0, $8, $9              /* 0x80000000 / -1: LO 0x80000000, HI 0 */
    mfhi  $2
    mflo  $3
    move  $10, $0
    li    $11, 0x1234
    divu  $0, $11, $10            /* by zero: HI the dividend, LO all ones */
    mfhi  $12
    mflo  $13
    div   $0, $10, $10            /* 0 / 0: LO all ones, as for every dividend that is not negative */
    mfhi  $14
    mflo  $15
    jr    $31
    nop

    .section .rodata
.Ldata_jump:                      /* no code was compiled here */
    j     seq_fall_b
    nop

    .section .kernel, "ax"
    .globl seq_kernel
seq_kernel:                       /* RAM 0x500, stored at ROM offset 0x1E4D4 */
    li    $8, 7
    lw    $8, 0($5)
    move  $2, $8
    jr    $31
    nop

    .section .shell, "ax"
    .globl seq_shell
seq_shell:                        /* RAM 0x30000, stored at ROM offset 0xA500 */
    li    $8, 7
    lw    $8, 0($5)
    move  $2, $8
    jr    $31
    nop
