// DMA controller. Not built yet: no transfer is ever pending.

#include "devices/dma.h"

extern "C" {
int g_dma_exec_depth;
u32 g_dma_initiator_pc;
u32 g_dma_cur_ch;
u32 g_dma_cur_madr;
u32 g_dma_cur_bcr;
}

u32 dma_read(u32) { return 0; }
void dma_write(u32, u32) {}
void dma_write_masked(u32, u32, u32) {}

int dma_cdrom_transfer_active(void) { return 0; }
void dma_advance(u32) {}
u32 dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_irq(u32) { return 0xFFFFFFFFu; }

void dma_init(void) {}
