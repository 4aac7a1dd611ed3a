// The store hook and what it feeds: a ring of stores into six fixed RAM
// windows (memory-card diagnosis), the running store fingerprints, the
// record-frame buffer, and four write-trace rings that exist once the debug
// server has listened: the ranged trace (wtrace), the boot trace that keeps
// the first stores into its ranges, the trace of every store (wtrace_all)
// and the trace of value changes with stack context (wtrace_trans). Beside
// them, the byte watchpoints and the one-shot dirty-break latch.
//
// The hook itself, debug_server_trace_write_check, and the per-frame and
// per-dispatch tests are declared in debug/diagnostics.h.
#pragma once

#include "debug/debug_trace_ranges.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WtraceEntry {
    u64 seq;
    u32 addr, old, new_value;
    u32 ra, func;
    u32 pc; // the store's pc; a DMA transfer's initiator pc while one writes
    u32 cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    u32 frame;
    u8 w;
    s8 dma_ch; // -1 outside a DMA transfer
    u16 lock;  // odd while the entry is being rewritten
} WtraceEntry;

typedef struct CardTraceEntry {
    u64 seq;
    u32 addr, old, new_value, store_pc, cpu_pc, ra, func, frame;
    u8 size, in_exc;
} CardTraceEntry;

#define CARD_TRACE_SIZE 65536u

// Fills e as the ranged and boot traces record a store; returns e.
WtraceEntry* wtrace_fill_entry(WtraceEntry* e, u64 seq, u32 address, u32 old_value, u32 new_value, u8 size);
// Turns the store hook on: from now on every RAM and scratchpad store passes
// it (the fingerprints, the card windows and the record-frame buffer need no
// server). debug_server_init calls it first thing.
void write_trace_arm(void);
// Allocates the four rings that are still missing, resets their counters,
// sets the preset ranges and clears the watchpoints (debug_server_init, once
// the server listens). 0 when a ring could not be allocated.
int write_trace_init(void);
// Card-window stores ever recorded, and record seq while it is held (1).
u64 write_trace_card_total(void);
int write_trace_card_get(u64 seq, CardTraceEntry* out);

#ifdef __cplusplus
}
#endif
