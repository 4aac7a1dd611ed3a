// DMA controller.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_dma_exec_depth;  // > 0 while a transfer reads or writes guest memory
extern u32 g_dma_initiator_pc; // guest pc of the store that started the running transfer
extern u32 g_dma_cur_ch;
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;


// Resets the controller for a boot.
void dma_init(void);
u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
// Changes only the bits in mask of the word register at address (narrow stores).
void dma_write_masked(u32 address, u32 value, u32 mask);
// 1 while the CD-ROM channel has an asynchronous transfer armed.
int dma_cdrom_transfer_active(void);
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
