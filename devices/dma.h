// DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM,
// 4 SPU, 5 PIO, 6 OTC), DPCR, DICR and interrupt 3, its snapshot block and
// its debug view. The diagnostic rings are in devices/dma_diag.h.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Execution context that the guest write path reads to attribute RAM writes to DMA.
extern int g_dma_exec_depth;   // > 0 while a transfer reads or writes guest memory
extern u32 g_dma_initiator_pc; // guest pc of the store that started the running transfer
extern s32 g_dma_cur_ch;       // channel moving words now; -1 when none
extern u32 g_dma_cur_madr;     // RAM address of the word being written
extern u32 g_dma_cur_bcr;

#define DMA_SNAPSHOT_BYTES 253u

// Per-channel view for the debug server.
typedef struct DmaDebugState {
    u32 dpcr;
    u32 dicr; // guest view
    struct {
        u32 madr, bcr, chcr, active, remaining_words, cycles_accum;
    } ch[7];
} DmaDebugState;

// Reset at start-up, before the devices run.
void dma_init(void);
u32 dma_read(u32 address);
void dma_write(u32 address, u32 value);
// Changes only the bits in mask of the word register at address (narrow stores).
void dma_write_masked(u32 address, u32 value, u32 mask);
// 1 while channel 3 is armed, its CHCR has bit 24 set and bit 0 clear, and DPCR enables it.
int dma_cdrom_transfer_active(void);
void dma_advance(u32 cycles);
// Cycles until the next internal event; 0xFFFFFFFF when none.
u32 dma_cycles_to_internal_event(void);
// As dma_cycles_to_irq, counting only channels whose completion would set a DICR flag.
u32 dma_cycles_to_deliverable_irq(u32 mask);
// Cycles until the earliest possible completion; 0xFFFFFFFF unless imask bit 3 is set.
u32 dma_cycles_to_irq(u32 imask);
u32 dma_get_dicr(void); // guest view: bit 31 is the line state
u32 dma_get_dpcr(void);

// Savestate section 12: a fixed 253-byte block.
u32 dma_snapshot_bytes(void);
void dma_snapshot_write(u8* buffer); // null writes nothing
// 1 when restored; 0 for a bad block, which changes nothing.
int dma_snapshot_read(const u8* buffer, u32 size);
// 1 when dma_snapshot_read would accept the block; applies nothing.
int dma_snapshot_check(const u8* buffer, u32 size);

DmaDebugState* dma_debug_get_state(DmaDebugState* out); // null gives null
// Copies the GPU list statistics (a GpuOtStats) with the live initiator and walk flag.
void dma_debug_get_gpu_ot_stats(void* out);

#ifdef __cplusplus
}
#endif
