/*
 * shell.c - the boot intro, run from its RAM copy at SBIOS_SHELL_ENTRY. It
 * talks to the kernel through the call tables like any program, and draws
 * its intro through the GPU's ports: a 320x240 display, a dark blue
 * background, a few shapes and one line of text in a 5x7 font drawn as
 * small rectangles. The runtime's boot skip may return from its entry at
 * once, so the boot must not depend on anything it does.
 */
#include "bios_calls.h"

#define KWORD(a) (*(volatile unsigned int*)(0x80000000u | (a)))
#define GP0 (*(volatile unsigned int*)0xBF801810u)
#define GP1 (*(volatile unsigned int*)0xBF801814u)

/* The glyphs the intro's line needs: five bits per row, the top row first. */
static const struct {
    char c;
    unsigned char rows[7];
} s_font[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

static void gpu_display_on(void)
{
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    GP1 = 0x05000000u; /* display area at VRAM (0,0) */
    GP1 = 0x06C60260u; /* horizontal range 0x260..0xC60 */
    GP1 = 0x07040010u; /* vertical range 16..256 */
    GP0 = 0xE1000400u; /* drawing to the displayed area allowed */
    GP0 = 0xE3000000u; /* drawing area (0,0).. */
    GP0 = 0xE403BD3Fu; /* ..(319,239) */
    GP0 = 0xE5000000u; /* no offset */
    GP1 = 0x03000000u; /* display on */
}

static void fill(unsigned int bgr, unsigned int x, unsigned int y, unsigned int w, unsigned int h)
{
    GP0 = 0x02000000u | bgr;
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

static void rect(unsigned int bgr, unsigned int x, unsigned int y, unsigned int w, unsigned int h)
{
    GP0 = 0x60000000u | bgr;
    GP0 = (y << 16) | x;
    GP0 = (h << 16) | w;
}

/* One glyph at (x, y), each font pixel a 2x2 rectangle. */
static void glyph(char c, unsigned int x, unsigned int y)
{
    unsigned int i, row, col;
    for (i = 0; i < sizeof s_font / sizeof s_font[0]; i++) {
        if (s_font[i].c != c)
            continue;
        for (row = 0; row < 7; row++)
            for (col = 0; col < 5; col++)
                if (s_font[i].rows[row] & (0x10u >> col))
                    rect(0xFFFFFFu, x + col * 2, y + row * 2, 2, 2);
        return;
    }
}

static void text(const char* s, unsigned int x, unsigned int y)
{
    for (; *s; s++, x += 12)
        glyph(*s, x, y);
}

static void draw_intro(void)
{
    gpu_display_on();
    fill(0x602010u, 0, 0, 320, 240); /* dark blue */
    /* A yellow flat triangle. */
    GP0 = 0x2000C8F8u;
    GP0 = (40u << 16) | 60u;
    GP0 = (120u << 16) | 20u;
    GP0 = (120u << 16) | 100u;
    /* A red flat quad. */
    GP0 = 0x280020E0u;
    GP0 = (40u << 16) | 130u;
    GP0 = (40u << 16) | 190u;
    GP0 = (120u << 16) | 130u;
    GP0 = (120u << 16) | 190u;
    /* A shaded triangle: green, cyan, magenta corners. */
    GP0 = 0x3000E020u;
    GP0 = (40u << 16) | 260u;
    GP0 = 0x00E0E000u;
    GP0 = (120u << 16) | 220u;
    GP0 = 0x00E000E0u;
    GP0 = (120u << 16) | 300u;
    /* A white line under the shapes. */
    GP0 = 0x40FFFFFFu;
    GP0 = (140u << 16) | 20u;
    GP0 = (140u << 16) | 300u;
    text("QUORVALIN SAMPLE BIOS", 34, 200);
}

__attribute__((section(".text.entry"))) int sbios_shell(void)
{
    bios_printf("Quorvalin sample BIOS\n");
    bios_printf("shell: %u threads, %u events\n", KWORD(SBIOS_TCB_BYTES) / SBIOS_TCB_SIZE,
                KWORD(SBIOS_EVCB_BYTES) / SBIOS_EVCB_SIZE);
    draw_intro();
    KWORD(SBIOS_STATUS + SBIOS_ST_SHELL_RUNS)++;
    return 0;
}
