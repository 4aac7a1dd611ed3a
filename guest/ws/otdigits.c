/*
 * otdigits.c - a frame sent as a game sends it: an ordering table in RAM
 * whose last (front) node holds a row of five 16 x 16 digit sprites, walked
 * by DMA channel 2 in linked-list mode. The digits' texels are uploaded from
 * a 3 x 5 font first; the texel value 0 is transparent, so the digits stand
 * on the cleared picture.
 */
#include "guest.h"

#define REG(a) (*(volatile u32*)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define GPUSTAT REG(0x1F801814u)
#define D2_MADR REG(0x1F8010A0u)
#define D2_BCR REG(0x1F8010A4u)
#define D2_CHCR REG(0x1F8010A8u)
#define DPCR REG(0x1F8010F0u)

#define END 0x00FFFFFFu
#define TEX_X 512u

static u32 xy(u32 x, u32 y) { return (x & 0xFFFFu) | y << 16; }

/* Rows of 3 bits, top first, for the digits 1 to 5. */
static const u8 font[5][5] = {
    {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
};

static void wait_gp0(void)
{
    while (!(GPUSTAT & 0x04000000u))
        ;
}

/* The five glyphs side by side at (TEX_X, 0), each 3 x 5 cells of 3 x 3
 * texels in white, placed at (3, 0) of its 16 x 16 cell. */
static void upload_font(void)
{
    wait_gp0();
    GP0 = 0xA0000000u;
    GP0 = xy(TEX_X, 0);
    GP0 = 16u << 16 | 80u;
    for (u32 y = 0; y < 16; y++)
        for (u32 x = 0; x < 80; x += 2) {
            u32 pair = 0;
            for (u32 k = 0; k < 2; k++) {
                const u32 c = x + k, d = c / 16, cx = c % 16;
                u32 on = 0;
                if (cx >= 3 && cx < 12 && y < 15)
                    on = font[d][y / 3] >> (2 - (cx - 3) / 3) & 1u;
                pair |= (on ? 0x7FFFu : 0u) << (16 * k);
            }
            GP0 = pair;
        }
}

/* Node words: the header (payload count, next node), then the payload. */
static u32 setup[8];   /* texture page, drawing area, offset, a clear of the picture */
static u32 empties[3][1];
static u32 digits[1 + 5 * 4];

static u32 link(u32 count, const void* next)
{
    return count << 24 | (next ? (u32)next & 0xFFFFFFu : END);
}

void guest_main(void)
{
    GP1 = 0x00000000u; /* reset */
    /* Clear VRAM in four quarters (a fill is at most 1008 x 511). */
    for (u32 q = 0; q < 4; q++) {
        wait_gp0();
        GP0 = 0x02000000u;
        GP0 = xy(512 * (q & 1), 256 * (q >> 1));
        GP0 = 256u << 16 | 512u;
    }
    upload_font();
    GP1 = 0x08000001u; /* 320 x 240, 15-bit */
    GP1 = 0x03000000u; /* display on */

    setup[1] = 0xE1000108u; /* texture page at x 512, 15-bit texels */
    setup[2] = 0xE3000000u;
    setup[3] = 0xE4000000u | 239u << 10 | 319u;
    setup[4] = 0xE5000000u;
    setup[5] = 0x02000000u;
    setup[6] = xy(0, 0);
    setup[7] = 240u << 16 | 320u;
    setup[0] = link(7, empties[0]);
    empties[0][0] = link(0, empties[1]);
    empties[1][0] = link(0, empties[2]);
    empties[2][0] = link(0, digits);
    for (u32 i = 0; i < 5; i++) {
        u32* s = &digits[1 + 4 * i];
        s[0] = 0x65808080u; /* textured sprite, raw texels */
        s[1] = xy(100 + 20 * i, 200);
        s[2] = 16u * i; /* u, v 0 */
        s[3] = 16u << 16 | 16u;
    }
    digits[0] = link(20, 0);

    wait_gp0();
    GP1 = 0x04000002u; /* DMA to GP0 */
    DPCR = DPCR | 0x800u;
    D2_MADR = (u32)setup & 0xFFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u; /* to the GPU, linked list, start */
    while (D2_CHCR & 0x01000000u)
        ;
    guest_put(D2_MADR);
}
