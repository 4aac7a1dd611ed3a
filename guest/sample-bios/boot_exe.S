/* The PS-X EXE the ROM boots, stored at SBIOS_ROM_EXE_OFFSET; the build
 * names the file in SBIOS_EXE_FILE. */
    .section .boot_exe, "a"
    .incbin SBIOS_EXE_FILE
