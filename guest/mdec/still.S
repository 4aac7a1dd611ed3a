/* The encoded still, made on the host at build time (mdec_still_gen). */
    .section .rodata
    .balign 4
    .globl mdec_still
    .type mdec_still, @object
mdec_still:
    .incbin QV_MDEC_STILL
    .size mdec_still, . - mdec_still
