// DMA diagnostics. Rings are fixed arrays indexed by a running sequence
// number modulo their size; readers clip to the last ring-size entries. None
// of this is part of the snapshot block: loading a state leaves it alone.

#include "devices/dma_diag.h"

#include <cstring>

#include "debug/diagnostics.h"
#include "disc/cdrom.h"
#include "runtime/interrupts.h"

static DmaTraceRecord dma_trace[DMA_TRACE_RING];
// Counts the records ever stored; the next one goes to slot dma_trace_seq % DMA_TRACE_RING.
static u64 dma_trace_seq;

static CdromDmaHistoryEntry cdrom_dma_history[CDROM_DMA_HISTORY_RING];
static u64 cdrom_dma_history_seq;
// Staging copy of the open transfer. It reaches the ring only in dma_diag_cd_close, so the ring
// itself holds no half-filled entries.
static CdromDmaHistoryEntry cdrom_dma_active_entry;
static int cdrom_dma_history_active;

struct CdDmaLogRecord {
    s32 lba;
    u32 dest;
    u32 size;
};
static CdDmaLogRecord cd_dma_log[CD_DMA_LOG_RING];
// Head and total advance together from 0, and the ring size divides 2^32, so record i sits in slot
// i % CD_DMA_LOG_RING even after the total wraps. cd_dma_log_get_entry relies on this.
static u32 cd_dma_log_head;
static u32 cd_dma_log_total;

static GpuOtStats gpu_ot_stats;
static u64 gpu_ot_start_cycle;
// Restarted by dma_diag_ot_start; the count is kept only in the record of a cancelled walk.
static u32 gpu_ot_polls_this_walk;

static u32 frame_now(void) { return (u32)s_frame_count; }

u64 dma_debug_get_trace(const DmaTraceRecord** out)
{
    if (out)
        *out = dma_trace;
    return dma_trace_seq;
}

void dma_debug_clear_trace(void)
{
    std::memset(dma_trace, 0, sizeof dma_trace);
    dma_trace_seq = 0;
}

u64 dma_debug_get_cdrom_history(const CdromDmaHistoryEntry** out)
{
    if (out)
        *out = cdrom_dma_history;
    return cdrom_dma_history_seq;
}

void dma_debug_clear_cdrom_history(void)
{
    std::memset(cdrom_dma_history, 0, sizeof cdrom_dma_history);
    std::memset(&cdrom_dma_active_entry, 0, sizeof cdrom_dma_active_entry);
    cdrom_dma_history_seq = 0;
    // This also abandons a transfer that is still open: its later words and its close are ignored.
    cdrom_dma_history_active = 0;
}

u32 cd_dma_log_get_total(void) { return cd_dma_log_total; }

void cd_dma_log_get_entry(u32 index, s32* lba, u32* dest, u32* size)
{
    // The subtraction is evaluated only once the ring has overflowed, so it cannot wrap below
    // zero. With 65540 records written, indexes 0 to 3 are gone and 4 is the oldest one held.
    const bool overwritten = cd_dma_log_total > CD_DMA_LOG_RING && index < cd_dma_log_total - CD_DMA_LOG_RING;
    if (index >= cd_dma_log_total || overwritten) {
        if (lba)
            *lba = -1;
        return;
    }
    const CdDmaLogRecord& r = cd_dma_log[index % CD_DMA_LOG_RING];
    if (lba)
        *lba = r.lba;
    if (dest)
        *dest = r.dest;
    if (size)
        *size = r.size;
}

void dma_diag_trace(DmaTraceRecord record)
{
    record.seq = dma_trace_seq;
    record.frame = frame_now();
    dma_trace[dma_trace_seq % DMA_TRACE_RING] = record;
    dma_trace_seq++;
}

// The sector log and the GPU list statistics are not cleared here, so their totals run on across a
// reset.
void dma_diag_reset(void)
{
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

void dma_diag_cd_open(u32 start_addr, u32 requested_words, u32 bcr, u32 chcr, u32 dpcr, u32 dicr)
{
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    std::memset(&e, 0, sizeof e);
    // The number is taken at the open, so the total already counts this transfer while its ring
    // slot is still to be written.
    e.seq = cdrom_dma_history_seq++;
    e.frame_start = frame_now();
    e.start_addr = e.final_addr = start_addr;
    e.requested_words = requested_words;
    e.bcr = bcr;
    e.chcr = chcr;
    e.dpcr = dpcr;
    e.dicr_start = dicr;
    e.i_stat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    e.lba = snap.last_lba;
    // When the snapshot has no current data length, last_size stands in for it.
    e.sector_size = snap.data_length >= 1 ? (s32)snap.data_length : (s32)snap.last_size;
    e.sector_read_pos_start = (s32)snap.data_pos;
    e.mode = snap.last_mode ? snap.last_mode : snap.mode;
    e.sector_available_start = snap.data_available != 0;
    cdrom_dma_history_active = 1;
}

void dma_diag_cd_word(u32 word)
{
    if (!cdrom_dma_history_active)
        return;
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    if (e.first_count < 16)
        e.first_words[e.first_count++] = word;
    // Sliding window: once 16 words are held, each new one pushes out the oldest. After 20 words,
    // first_words holds words 0 to 15 and last_words holds 4 to 19; a transfer of up to 16 words
    // appears whole in both.
    if (e.last_count < 16) {
        e.last_words[e.last_count++] = word;
    } else {
        std::memmove(e.last_words, e.last_words + 1, 15 * sizeof(u32));
        e.last_words[15] = word;
    }
    e.moved_words++;
}

void dma_diag_cd_close(u32 final_addr, int completed, u32 dicr)
{
    if (!cdrom_dma_history_active)
        return;
    CdromDmaHistoryEntry& e = cdrom_dma_active_entry;
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    e.sector_read_pos_end = (s32)snap.data_pos;
    e.sector_available_end = snap.data_available != 0;
    e.final_addr = final_addr;
    e.frame_end = frame_now();
    e.dicr_end = dicr;
    e.i_stat_end = i_stat;
    e.completed = completed ? 1 : 0;
    cdrom_dma_history[e.seq % CDROM_DMA_HISTORY_RING] = e;
    cdrom_dma_history_active = 0;
}

void dma_diag_cd_log(s32 lba, u32 dest, u32 size)
{
    cd_dma_log[cd_dma_log_head] = CdDmaLogRecord{lba, dest, size};
    cd_dma_log_head = (cd_dma_log_head + 1) % CD_DMA_LOG_RING;
    cd_dma_log_total++;
}

void dma_diag_ot_start(void)
{
    gpu_ot_stats.starts++;
    gpu_ot_polls_this_walk = 0;
    gpu_ot_start_cycle = psx_cycle_count;
}

void dma_diag_ot_dropped(void) { gpu_ot_stats.starts_dropped++; }

void dma_diag_ot_poll(int walk_active)
{
    gpu_ot_stats.reads_total++;
    if (walk_active) {
        gpu_ot_stats.reads_in_walk++;
        gpu_ot_polls_this_walk++;
    }
}

void dma_diag_ot_end(u32 nodes, u32 words, int completed, u32 pc, u32 chcr)
{
    GpuOtStats& s = gpu_ot_stats;
    const u64 cycles = psx_cycle_count - gpu_ot_start_cycle;
    s.nodes_last = nodes;
    s.words_last = words;
    s.cycles_last = cycles;
    // The maxima are updated before the completed test, so cancelled walks can raise them too.
    if (nodes > s.nodes_max)
        s.nodes_max = nodes;
    if (words > s.words_max)
        s.words_max = words;
    if (cycles > s.cycles_max)
        s.cycles_max = cycles;
    if (completed) {
        s.completes++;
        return;
    }
    s.cancels++;
    // The ninth cancel overwrites the first. The cycle field is 32 bits wide, so a longer walk is
    // stored as 0xFFFFFFFF instead of wrapping to a small number.
    s.cancel[s.cancel_ring_count % 8] = GpuOtCancelRecord{
        pc, chcr, nodes, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)cycles, gpu_ot_polls_this_walk};
    s.cancel_ring_count++;
}

// active and initiator_pc are not maintained here; dma_debug_get_gpu_ot_stats reports the live
// values. out must not be null.
void dma_diag_ot_stats(GpuOtStats* out) { *out = gpu_ot_stats; }
