// The I/O hooks and the RAM read watch: every store to an I/O register feeds
// the MMIO fingerprint, the record-frame buffer and a ring of all MMIO
// stores (with a copy ring of the GPU control port GP1); every load from one
// feeds the record-frame buffer and, inside one of at most eight ranges, a
// ring of MMIO loads. The rings exist once the debug server has listened;
// the capture freeze holds both MMIO rings still. The hooks themselves are
// declared in debug/diagnostics.h.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MmioTraceEntry {
    u64 seq;
    u32 addr, val;
    u32 func;
    u32 pc; // the most recent store's pc, for a load too
    u32 cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask;
    u32 frame;
    u8 w;
} MmioTraceEntry;

// PSX_READ_WATCH ("lo,hi" RAM offsets, C notation) arms the RAM read watch
// when lo < hi (debug_server_init, before the socket, so it works without a
// server).
void read_trace_read_env(void);
// Allocates the three rings that are still missing, resets them and sets the
// two preset read ranges (debug_server_init, once the server listens). 0 when
// a ring could not be allocated.
int read_trace_init(void);
// GP1 stores ever copied, and record seq of the GP1 ring while it is held (1).
u64 read_trace_gp1_total(void);
// 1 once the GP1 ring is allocated.
int read_trace_gp1_ready(void);
int read_trace_gp1_get(u64 seq, MmioTraceEntry* out);

#ifdef __cplusplus
}
#endif
