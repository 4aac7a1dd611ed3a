/* PS-X EXE layout: everything in RAM from 0x80010000 (or __exe_origin, when
 * the link defines it); the stack ends below the results area. */
ENTRY(_start)
SECTIONS
{
    . = DEFINED(__exe_origin) ? __exe_origin : 0x80010000;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.* .sdata .sdata.*)
        . = ALIGN(4);
        __data_end = .;
    }
    __data_load = __data_start;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __stack_top = 0x801EFFF0;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
