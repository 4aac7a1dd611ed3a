// Sound processing unit.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the SPU for a boot.
void spu_init(void);
// The float shadow mixer (a verified enhancement).
void spu_shadow_set_enabled(int on);
// The control register SPUCNT; bit 6 enables the SPU interrupt.
u16 spu_ctrl_read(void);
// The 16-bit register at an address in 0x1F801C00-0x1F801FFF.
u32 spu_read(u32 address);
void spu_write(u32 address, u32 value);
// DMA channel 4: one word into or out of sound RAM at the transfer address.
void spu_dma_write(u32 word);
u32 spu_dma_read(void);

#ifdef __cplusplus
}
#endif
