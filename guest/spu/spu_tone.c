/* Uploads the tone's ADPCM loop to sound RAM through DMA channel 4 and plays
 * it on voice 0: key on, hold, key off, tail. Interrupts stay masked: it
 * watches I_STAT for vblanks itself. */
#include "guest.h"
#include "spu/spu_tone.h"

#define R16(a) (*(volatile u16*)(a))
#define R32(a) (*(volatile u32*)(a))
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u
#define DMA4_MADR 0x1F8010C0u
#define DMA4_BCR 0x1F8010C4u
#define DMA4_CHCR 0x1F8010C8u
#define DPCR 0x1F8010F0u

/* About 1200 cycles in one straight run: a polling loop that only reads
 * I_STAT would cost the interpreter one dispatch per few cycles. */
static void burn(void)
{
    u32 q;
    __asm__ volatile(".set push\n.set reorder\n.rept 32\ndiv $0, %1, %2\nmflo %0\n.endr\n.set pop"
                     : "=r"(q) : "r"(7u), "r"(3u) : "hi", "lo");
}

static void wait_vblanks(u32 n)
{
    while (n--) {
        R32(I_STAT) = ~1u;
        while (!(R32(I_STAT) & 1))
            burn();
    }
    R32(I_STAT) = ~1u;
}

void guest_main(void)
{
    u32 i;
    __asm__ volatile("mtc0 $0, $12");
    R32(I_MASK) = 0;
    for (i = 0; i < COUNT_OF(spu_tone_setup); i++)
        R16(spu_tone_setup[i][0]) = (u16)spu_tone_setup[i][1];

    R16(SPU_REG_TRANSFER_ADDR) = SPU_TONE_RAM_ADDR / 8u;
    R16(SPU_REG_SPUCNT) = SPU_SPUCNT_DMA_WRITE;
    R32(DPCR) |= 0x000B0000u; /* channel 4 enabled, priority 3 */
    R32(DMA4_MADR) = (u32)spu_tone_adpcm & 0x1FFFFFu;
    R32(DMA4_BCR) = (u32)SPU_TONE_DMA_BLOCKS << 16 | 16u;
    R32(DMA4_CHCR) = 0x01000201u; /* from RAM, block sync, start */
    while (R32(DMA4_CHCR) & 0x01000000u)
        ;
    R16(SPU_REG_SPUCNT) = SPU_SPUCNT_ON;
    guest_put(1);

    wait_vblanks(2);
    R16(SPU_REG_KON_LO) = 1;
    wait_vblanks(SPU_TONE_HOLD_VBLANKS);
    R16(SPU_REG_KOFF_LO) = 1;
    wait_vblanks(SPU_TONE_TAIL_VBLANKS);
    guest_put(2);
}
