/* The sequences as a ROM, with a kernel body and a shell that run from RAM. */
ENTRY(_start)
SECTIONS
{
    .text 0xBFC00000 : { *(.text) }
    .rodata : { *(.rodata) }
    .kernel 0x80000500 : AT(0xBFC1E4D4) { *(.kernel) }
    .shell 0x80030000 : AT(0xBFC0A500) { *(.shell) }
    /DISCARD/ : { *(.data) *(.bss) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) }
}
