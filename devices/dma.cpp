// DMA controller. Not built yet: no transfer is ever pending.

#include "devices/dma.h"

void dma_advance(u32) {}
u32 dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
