/* The SPU tone of the audio end-to-end test, shared by the guest program that
 * plays it and by spu_golden, which renders the committed golden from the
 * very same register writes. A 500 Hz sine loops on voice 0 at 44.1 kHz. */
#ifndef QUORVALIN_SPU_TONE_H
#define QUORVALIN_SPU_TONE_H

#include "spu/spu_tone_adpcm.h"

/* Sound RAM byte address of the ADPCM loop; DMA moves it in 16-word blocks. */
#define SPU_TONE_RAM_ADDR 0x1000u
#define SPU_TONE_DMA_BLOCKS (sizeof(spu_tone_adpcm) / 64u)
/* Vblanks between key on and key off, and after key off. */
#define SPU_TONE_HOLD_VBLANKS 30u
#define SPU_TONE_TAIL_VBLANKS 30u

#define SPU_REG_SPUCNT 0x1F801DAAu
#define SPU_REG_TRANSFER_ADDR 0x1F801DA6u
#define SPU_REG_KON_LO 0x1F801D88u
#define SPU_REG_KOFF_LO 0x1F801D8Cu
#define SPU_SPUCNT_ON 0xC000u        /* enabled, unmuted */
#define SPU_SPUCNT_DMA_WRITE 0xC020u /* transfer mode: DMA write */

/* Written in order before the upload (address, value). */
static const unsigned int spu_tone_setup[][2] = {
    {SPU_REG_SPUCNT, SPU_SPUCNT_ON},
    {0x1F801DACu, 0x0004u},            /* transfer control: normal */
    {0x1F801D80u, 0x3FFFu},            /* main volume left */
    {0x1F801D82u, 0x3FFFu},            /* main volume right */
    {0x1F801D84u, 0x0000u},            /* reverb out off */
    {0x1F801D86u, 0x0000u},
    {0x1F801D90u, 0x0000u},            /* no pitch modulation, noise, echo */
    {0x1F801D94u, 0x0000u},
    {0x1F801D98u, 0x0000u},
    {0x1F801C00u, 0x3FFFu},            /* voice 0 volume left */
    {0x1F801C02u, 0x3FFFu},            /* voice 0 volume right */
    {0x1F801C04u, 0x1000u},            /* pitch: 44.1 kHz */
    {0x1F801C06u, SPU_TONE_RAM_ADDR / 8u},
    {0x1F801C08u, 0x000Fu},            /* fastest linear attack, sustain level max */
    {0x1F801C0Au, 0x0008u},            /* sustain holds, linear release shift 8 */
    {0x1F801C0Eu, SPU_TONE_RAM_ADDR / 8u},
};

#endif
