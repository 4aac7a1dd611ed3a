/* The sample BIOS ROM. The reset code runs from the ROM; the shell and the
 * kernel body are stored in the ROM and run from their RAM copies, so their
 * sections carry the RAM address as VMA and the ROM address as LMA. Kernel
 * data (never stored) sits in low RAM below the status block, and the boot
 * EXE at a fixed ROM offset. The numbers are those of sample_bios.h. */
OUTPUT_ARCH(mips)
ENTRY(_start)
MEMORY
{
    rom         (rx) : ORIGIN = 0xBFC00000, LENGTH = 0xA500
    shell_rom   (r)  : ORIGIN = 0xBFC0A500, LENGTH = 0x13D44
    kernel_rom  (r)  : ORIGIN = 0xBFC1E4D4, LENGTH = 0x46A0
    exe_rom     (r)  : ORIGIN = 0xBFC24000, LENGTH = 0x5C000
    kernel_ram  (rx) : ORIGIN = 0x80000500, LENGTH = 0x46A0
    kernel_data (rw) : ORIGIN = 0x80005000, LENGTH = 0x2F00
    shell_ram   (rx) : ORIGIN = 0x80030000, LENGTH = 0x13D44
}
/* One segment per copy, and none that loads the ELF headers. */
PHDRS
{
    rom PT_LOAD;
    shell PT_LOAD;
    kernel PT_LOAD;
    kernel_data PT_LOAD;
    exe PT_LOAD;
}
SECTIONS
{
    .rom : {
        KEEP(*sbios_rom.o(.text.reset))
        . = 0x180;
        KEEP(*sbios_rom.o(.text.bev))
        *sbios_rom.o(.text .text.*)
    } > rom :rom
    .rom_rodata : { *sbios_rom.o(.rodata .rodata.*) } > rom :rom

    .shell : {
        KEEP(*sbios_shell.o(.text.entry))
        *sbios_shell.o(.text .text.*)
    } > shell_ram AT > shell_rom :shell
    .shell_data : {
        *sbios_shell.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(4);
    } > shell_ram AT > shell_rom :shell
    __sbios_shell_ram = ADDR(.shell);
    __sbios_shell_rom = LOADADDR(.shell);
    __sbios_shell_size = SIZEOF(.shell) + SIZEOF(.shell_data);

    .kernel : { *sbios_kernel.o(.text .text.*) } > kernel_ram AT > kernel_rom :kernel
    .kernel_rodata : { *sbios_kernel.o(.rodata .rodata.*) } > kernel_ram AT > kernel_rom :kernel
    __sbios_kernel_rom = LOADADDR(.kernel);
    .kernel_bss (NOLOAD) : {
        __sbios_kbss_start = .;
        *sbios_kernel.o(.bss .bss.* COMMON)
        . = ALIGN(4);
        __sbios_kbss_end = .;
    } > kernel_data :kernel_data

    .boot_exe : { KEEP(*(.boot_exe)) } > exe_rom :exe

    /* The kernel body must stay equal to its ROM source and the reset code
     * cannot write the ROM: neither may have initialised data. */
    .forbidden_data (NOLOAD) : {
        *sbios_kernel.o(.data .data.* .sdata .sdata.*)
        *sbios_rom.o(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON)
    } > kernel_data :kernel_data
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
ASSERT(SIZEOF(.forbidden_data) == 0, "sample BIOS: the kernel body and the reset code may not have writable data")
ASSERT(ADDR(.shell) == 0x80030000, "sample BIOS: the shell entry must be at RAM 0x30000")
ASSERT(ADDR(.shell_data) - ADDR(.shell) == LOADADDR(.shell_data) - LOADADDR(.shell), "sample BIOS: shell copy out of step")
ASSERT(ADDR(.kernel) == 0x80000500 && LOADADDR(.kernel) == 0xBFC1E4D4, "sample BIOS: kernel body misplaced")
ASSERT(ADDR(.kernel_rodata) - ADDR(.kernel) == LOADADDR(.kernel_rodata) - LOADADDR(.kernel), "sample BIOS: kernel copy out of step")
