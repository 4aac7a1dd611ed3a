// DMA controller.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

void dma_advance(u32 cycles);
// Cycles until the next internal event; 0 when due, 0xFFFFFFFF when none.
u32 dma_cycles_to_internal_event(void);
// Cycles until the next event that can raise a deliverable interrupt under mask.
u32 dma_cycles_to_deliverable_irq(u32 mask);
// Cycles until the earliest pending completion; 0xFFFFFFFF unless imask bit 3 is set.
u32 dma_cycles_to_irq(u32 imask);

#ifdef __cplusplus
}
#endif
