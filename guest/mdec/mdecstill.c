/* Decodes a still with the MDEC: the tables and the 15-bit decode command go
 * in by DMA channel 0, the pixels come out by DMA channel 1 into RAM, and the
 * four 16 x 16 macroblocks go to VRAM at (STILL_X, STILL_Y) through GP0.
 * Then a two-pixel mark below the picture tells a watcher it is complete.
 * Interrupts stay masked: it polls the channels' start bits. */
#include "guest.h"

#define R32(a) (*(volatile u32*)(a))
#define MDEC_CMD 0x1F801820u
#define MDEC_CTRL 0x1F801824u
#define GP0 0x1F801810u
#define GPUSTAT 0x1F801814u
#define DPCR 0x1F8010F0u
#define MADR(n) (0x1F801080u + 16u * (n))
#define BCR(n) (0x1F801084u + 16u * (n))
#define CHCR(n) (0x1F801088u + 16u * (n))
#define CHCR_BUSY 0x01000000u
#define STILL_X 640u
#define STILL_Y 32u
#define STILL_WORDS 512u /* 32 x 32 pixels of 2 bytes */
#define WAIT_POLLS 4000000u

/* Word 0: table words, word 1: decode words, then both runs. */
extern const u32 mdec_still[];

static u32 s_pixels[STILL_WORDS];

/* 1 when the channel finished within the bound. */
static int dma_wait(u32 n)
{
    u32 polls;
    for (polls = 0; polls < WAIT_POLLS; polls++)
        if (!(R32(CHCR(n)) & CHCR_BUSY))
            return 1;
    return 0;
}

static void gp0_wait(void)
{
    u32 polls;
    for (polls = 0; polls < WAIT_POLLS && !(R32(GPUSTAT) & (1u << 26)); polls++)
        ;
}

static void upload(u32 x, u32 y, u32 w, u32 h, const u32* words)
{
    u32 i, n = (w * h + 1) / 2;
    gp0_wait();
    R32(GP0) = 0xA0000000u;
    R32(GP0) = y << 16 | x;
    R32(GP0) = h << 16 | w;
    for (i = 0; i < n; i++)
        R32(GP0) = words[i];
}

void guest_main(void)
{
    static const u32 mark = 0xF00D600Du;
    const u32 tables = mdec_still[0], decode = mdec_still[1];
    const u32* words = mdec_still + 2;
    u32 mb;

    R32(DPCR) |= 0x88u; /* channels 0 and 1 on */
    R32(MDEC_CTRL) = 0x80000000u; /* reset */
    R32(MDEC_CTRL) = 0x60000000u; /* DMA in and out */

    R32(MADR(0)) = (u32)words;
    R32(BCR(0)) = 1u << 16 | tables;
    R32(CHCR(0)) = 0x01000201u; /* from RAM, blocks */
    guest_put(dma_wait(0));

    /* The drain is armed first, so output never waits on the feed. */
    R32(MADR(1)) = (u32)s_pixels;
    R32(BCR(1)) = (STILL_WORDS / 32u) << 16 | 32u;
    R32(CHCR(1)) = 0x01000200u; /* to RAM, blocks */
    R32(MADR(0)) = (u32)(words + tables);
    R32(BCR(0)) = 1u << 16 | decode;
    R32(CHCR(0)) = 0x01000201u;
    guest_put(dma_wait(0));
    guest_put(dma_wait(1));

    /* Macroblocks come top to bottom in each column, columns left to right. */
    for (mb = 0; mb < 4; mb++)
        upload(STILL_X + 16u * (mb >> 1), STILL_Y + 16u * (mb & 1), 16, 16, s_pixels + 128u * mb);
    upload(STILL_X, STILL_Y + 32u, 2, 1, &mark);
    guest_put(s_pixels[0]);
}
