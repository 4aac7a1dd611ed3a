/* ROM layout: code and constants in the BIOS ROM from the reset vector,
 * .data copied to RAM at 0x80010000 by the start-up code. */
ENTRY(_start)
MEMORY
{
    rom (rx) : ORIGIN = 0xBFC00000, LENGTH = 512K
    ram (rw) : ORIGIN = 0x80010000, LENGTH = 0x1E0000
}
SECTIONS
{
    .text : { KEEP(*(.text.start)) *(.text .text.*) } > rom
    .rodata : { *(.rodata .rodata.*) } > rom
    .data : {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        __data_end = .;
    } > ram AT > rom
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > ram
    __stack_top = 0x801EFFF0;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
