// DMA diagnostics: the trace ring of starts, completions and DICR writes, the
// history of CD-ROM transfers, the log of which sector went where in RAM and
// the GPU linked-list statistics. The debug server reads them on the
// emulation thread; the controller (dma.cpp) feeds them.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DMA_TRACE_RING 16384u
#define CDROM_DMA_HISTORY_RING 8192u
#define CD_DMA_LOG_RING 65536u

enum {
    DMA_TRACE_START = 0x53,    // 'S'
    DMA_TRACE_COMPLETE = 0x43, // 'C'
    DMA_TRACE_DICR_WRITE = 0x57, // 'W'
};

typedef struct DmaTraceRecord {
    u64 seq;
    u32 frame;
    u32 kind;
    s32 ch; // -1 for a DICR write
    u32 words;
    u32 reg_addr, reg_value, reg_mask;
    u32 madr, bcr, chcr;
    u32 dpcr;
    u32 dicr_before, dicr_after; // guest view
    u32 i_stat_before, i_stat_after;
    u32 func, pc;
} DmaTraceRecord;

typedef struct CdromDmaHistoryEntry {
    u64 seq;
    u32 frame_start, frame_end;
    u32 start_addr, final_addr;
    u32 requested_words, moved_words;
    u32 bcr, chcr, dpcr;
    u32 dicr_start, dicr_end;
    u32 i_stat_start, i_stat_end;
    u32 func, pc;
    s32 lba;
    s32 sector_size;
    s32 sector_read_pos_start, sector_read_pos_end;
    u8 mode;
    u8 sector_available_start, sector_available_end;
    u8 completed;
    u8 first_count, last_count;
    u32 first_words[16];
    u32 last_words[16];
} CdromDmaHistoryEntry;

typedef struct GpuOtCancelRecord {
    u32 pc, chcr, nodes, words, cycles, polls;
} GpuOtCancelRecord;

typedef struct GpuOtStats {
    u64 starts, starts_dropped, completes, cancels;
    u32 nodes_last, nodes_max, words_last, words_max;
    u64 cycles_last, cycles_max;
    u32 active;
    u64 reads_total, reads_in_walk;
    u32 initiator_pc;
    u32 cancel_ring_count;
    GpuOtCancelRecord cancel[8];
} GpuOtStats;

// ---- for the debug server ----
// Hands out the ring (when out is non-null) and returns the records ever written.
u64 dma_debug_get_trace(const DmaTraceRecord** out);
void dma_debug_clear_trace(void);
u64 dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** out);
void dma_debug_clear_cdrom_history(void);
u32 cd_dma_log_get_total(void);
// Copies record index; *lba = -1 (the rest untouched) when it is not held.
void cd_dma_log_get_entry(u32 index, s32* lba, u32* dest, u32* size);

// ---- fed by the controller ----
// Stamps seq and frame and stores the record.
void dma_diag_trace(DmaTraceRecord record);
// dma_init: clears the trace ring and the CD-ROM history.
void dma_diag_reset(void);
// Opens the entry of a channel-3 transfer; dicr is the guest view.
void dma_diag_cd_open(u32 start_addr, u32 requested_words, u32 bcr, u32 chcr, u32 dpcr, u32 dicr);
void dma_diag_cd_word(u32 word);
// Closes the open entry (nothing when none is open).
void dma_diag_cd_close(u32 final_addr, int completed, u32 dicr);
void dma_diag_cd_log(s32 lba, u32 dest, u32 size);
void dma_diag_ot_start(void);
void dma_diag_ot_dropped(void);
void dma_diag_ot_poll(int walk_active);
// A walk ended by itself (completed 1) or was cancelled; pc and chcr belong to the cancel.
void dma_diag_ot_end(u32 nodes, u32 words, int completed, u32 pc, u32 chcr);
// Copies the statistics.
void dma_diag_ot_stats(GpuOtStats* out);

#ifdef __cplusplus
}
#endif
