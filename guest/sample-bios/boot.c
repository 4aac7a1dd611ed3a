/*
 * boot.c - the reset path, run from the ROM: copy the kernel body and the
 * shell to RAM, initialise the kernel, run the shell, then boot from the disc
 * (cdboot.c) or, with no disc it can boot, the PS-X EXE stored in the ROM.
 * Built with -mlong-calls, since everything it calls lives in RAM.
 */
#include "kernel.h"

/* From the linker script. */
extern const u32 __sbios_kernel_rom[], __sbios_shell_rom[], __sbios_shell_size[];
extern u32 __sbios_shell_ram[], __sbios_kbss_start[], __sbios_kbss_end[];

#define EXE_HEADER_SIZE 0x800u
#define DEFAULT_STACK 0x801FFF00u

void sbios_exec(u32 pc, u32 sp, u32 gp);
int sbios_cd_boot(u32 default_stack);

/* Word copies: nothing in RAM can run yet. */
static void copy_words(u32* dst, const u32* src, u32 bytes)
{
    u32 i;
    for (i = 0; i < bytes / 4; i++)
        dst[i] = src[i];
}

static void halt(u32 stage)
{
    sbios_set_stage(stage);
    for (;;)
        ;
}

static u32 header_word(const u8* exe, u32 offset) { return *(const u32*)(exe + offset); }

/* The header fields: pc 0x10, gp 0x14, load address 0x18, text size 0x1C,
 * stack base 0x30 and offset 0x34 (no stack base: the top of RAM). */
static void boot_exe(void)
{
    const u8* exe = (const u8*)(SBIOS_ROM_BASE + SBIOS_ROM_EXE_OFFSET);
    static const char magic[8] = "PS-X EXE";
    u32 i, pc, gp, load, size, sp;
    for (i = 0; i < 8; i++)
        if (exe[i] != (u8)magic[i])
            break;
    if (i < 8) {
        sbios_printf("sbios: no boot executable\n");
        halt(SBIOS_STAGE_NO_EXE);
    }
    pc = header_word(exe, 0x10);
    gp = header_word(exe, 0x14);
    load = header_word(exe, 0x18);
    size = header_word(exe, 0x1C);
    sp = header_word(exe, 0x30) ? header_word(exe, 0x30) + header_word(exe, 0x34) : DEFAULT_STACK;
    if (size > SBIOS_ROM_EXE_MAX - EXE_HEADER_SIZE) {
        sbios_printf("sbios: boot executable of %u bytes does not fit the ROM\n", size);
        halt(SBIOS_STAGE_NO_EXE);
    }
    sbios_printf("sbios: booting EXE at %08x (%u bytes at %08x)\n", pc, size, load);
    sbios_memcpy((void*)load, exe + EXE_HEADER_SIZE, size);
    KWORD(SBIOS_STATUS + SBIOS_ST_EXE_PC) = pc;
    sbios_set_stage(SBIOS_STAGE_EXE);
    sbios_exec(pc, sp, gp);
}

void sbios_exe_returned(void)
{
    sbios_printf("sbios: EXE returned\n");
    halt(SBIOS_STAGE_EXE_RETURNED);
}

void sbios_boot(void)
{
    u32* w;
    int (*shell)(void) = (int (*)(void))KSEG0(SBIOS_SHELL_ENTRY);
    copy_words((u32*)KSEG0(SBIOS_KERNEL_LO), __sbios_kernel_rom, SBIOS_KERNEL_HI - SBIOS_KERNEL_LO);
    copy_words(__sbios_shell_ram, __sbios_shell_rom, ((u32)__sbios_shell_size + 3) & ~3u);
    for (w = __sbios_kbss_start; w < __sbios_kbss_end; w++)
        *w = 0;
    sbios_kernel_init();
    /* RAM vectors from now on; interrupts stay off until a program enables them. */
    __asm__ volatile("mtc0 %0, $12" : : "r"(0x400u));
    sbios_printf("sbios: kernel %08x-%08x, shell %08x\n", KSEG0(SBIOS_KERNEL_LO), KSEG0(SBIOS_KERNEL_HI),
                 KSEG0(SBIOS_SHELL_ENTRY));
    shell();
    sbios_set_stage(SBIOS_STAGE_SHELL);
    /* Returns only without a disc (0) or with one it cannot boot (< 0); the
     * ROM's EXE then runs, as the console's shell would take over. */
    if (sbios_cd_boot(DEFAULT_STACK) < 0)
        sbios_printf("sbios: booting the EXE in the ROM instead\n");
    boot_exe();
}
