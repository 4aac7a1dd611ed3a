# A call-free loop for the native/interpreted rate: ALU work and one
# backward branch per pass, no loads, stores or calls. The first word
# (a write to register 0, which does nothing) marks the entry for the bench.
    .text
    .set noreorder
    .globl bench_loop
    .type bench_loop, @function
bench_loop:
    lui   $0, 0xBE1C
    li    $8, 4096
    move  $9, $0
1:  addu  $9, $9, $8
    xor   $10, $9, $8
    sll   $11, $10, 3
    subu  $9, $9, $11
    addiu $8, $8, -1
    bne   $8, $0, 1b
    or    $12, $9, $10
    jr    $31
    nop
    .size bench_loop, . - bench_loop
    .set reorder
