/*
 * pgxp.c - one vertex projected to a sub-pixel position (x 10.25: OFX
 * carries a quarter pixel), its screen word stored into a GP0 triangle
 * packet by SWC2 and copied into a second packet by LW/SW, and the list sent
 * to the GPU by a block DMA. Reports the two vertex addresses and the word.
 */
#include "guest.h"

#define STR_(x) #x
#define STR(x) STR_(x)
#define CTC2(reg, v) __asm__ volatile("ctc2 %0, $" STR(reg) : : "r"(v))
#define MTC2(reg, v) __asm__ volatile("mtc2 %0, $" STR(reg) : : "r"(v))

#define REG(a) (*(volatile u32*)(a))
#define GP1 REG(0x1F801814u)
#define D2_MADR REG(0x1F8010A0u)
#define D2_BCR REG(0x1F8010A4u)
#define D2_CHCR REG(0x1F8010A8u)
#define DPCR REG(0x1F8010F0u)

static u32 xy(u32 x, u32 y) { return (x & 0xFFFFu) | y << 16; }

/* Drawing area and offset, then two flat triangles sharing the projected vertex. */
static volatile u32 list[11];

void guest_main(void)
{
    CTC2(0, 0x1000); /* identity rotation */
    CTC2(1, 0);
    CTC2(2, 0x1000);
    CTC2(3, 0);
    CTC2(4, 0x1000);
    CTC2(5, 0);
    CTC2(6, 0);
    CTC2(7, 0x400); /* TRZ: SZ3 0x400 */
    CTC2(24, (10u << 16) | 0x4000u); /* OFX 10.25 */
    CTC2(25, 20u << 16);             /* OFY 20 */
    CTC2(26, 0x200);
    MTC2(0, 0);
    MTC2(1, 0);
    __asm__ volatile("nop\n\tnop\n\tc2 0x0180001"); /* RTPS: the vertex lands on (OFX, OFY) */

    list[0] = 0xE3000000u;
    list[1] = 0xE4000000u | 511u << 10 | 1023u;
    list[2] = 0xE5000000u;
    list[3] = 0x200000FFu;
    __asm__ volatile("swc2 $14, 0(%0)" : : "r"(&list[4]) : "memory");
    list[5] = xy(40, 20);
    list[6] = xy(10, 50);
    list[7] = 0x2000FF00u;
    list[8] = list[4]; /* LW, SW */
    list[9] = xy(10, 80);
    list[10] = xy(40, 80);

    GP1 = 0x04000002u; /* DMA to GP0 */
    DPCR = DPCR | 0x800u;
    D2_MADR = (u32)list & 0xFFFFFFu;
    D2_BCR = (1u << 16) | 11u;
    D2_CHCR = 0x01000201u; /* to the GPU, one block, start */
    while (D2_CHCR & 0x01000000u)
        ;

    guest_put((u32)&list[4]);
    guest_put((u32)&list[8]);
    guest_put(list[4]);
}
