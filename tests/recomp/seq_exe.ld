/* The sequences as game code in RAM. */
ENTRY(_start)
SECTIONS
{
    .text 0x80010000 : { *(.text) }
    .rodata : { *(.rodata) }
    /DISCARD/ : { *(.kernel) *(.shell) *(.data) *(.bss) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) }
}
