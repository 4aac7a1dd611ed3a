/* A branch in the delay slot of another: the translator refuses it. */
    .set noreorder
    .text
    .globl _start
_start:
    b     1f
    b     2f
    nop
1:  nop
2:  jr    $31
    nop
