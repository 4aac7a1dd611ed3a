// SPU. Not built yet: it reads 0 (so its interrupt is disabled) and ignores writes.

#include "devices/spu.h"

u16 spu_ctrl_read(void) { return 0; }
u32 spu_read(u32) { return 0; }
void spu_write(u32, u32) {}

void spu_init(void) {}
void spu_shadow_set_enabled(int) {}
// Until sound RAM exists, DMA words are dropped and read as 0.
void spu_dma_write(u32) {}
u32 spu_dma_read(void) { return 0; }
