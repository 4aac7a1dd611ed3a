// The event ring: an always-on history of the last 65536 interrupt, DMA and
// device-schedule events, each stamped with the guest cycle, where the guest
// was running (compiled code, a native overlay, the interpreter) and the
// interrupt registers. Written and read on the emulation thread only.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Event kinds the runtime records.
enum {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_MODE = 7,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};

// Execution modes stamped into each event.
enum { EVENT_MODE_STATIC = 1, EVENT_MODE_NATIVE_OVERLAY = 2, EVENT_MODE_INTERP = 3 };

#define EVENT_RING_SIZE 65536u

typedef struct EventRingEntry {
    u64 seq;   // the event's number since start or the last clear
    u64 cycle; // psx_get_cycle_count at recording
    u32 pc;    // g_debug_last_store_pc
    u32 func;  // g_debug_current_func_addr
    u32 ovl;   // native overlay function in progress, 0 for none
    u32 istat, imask;
    u32 aux;
    u16 kind;
    u8 mode;
    u8 detail;
} EventRingEntry;

void event_ring_record_aux(int kind, int detail, u32 aux);
void event_ring_record(int kind, int detail);
// Forgets every event: the count and the whole array back to zero.
void event_ring_clear(void);
// Events recorded since start or the last clear.
u64 event_ring_total(void);
// Writes the held events, oldest first, as a JSON array to a plain file name
// in the working directory (null: "event_ring.json"); any other name, a
// symbolic link or a failed open writes nothing. The number written, or -1.
int event_ring_dump_file(const char* name);
// {"total":T,"events":[...]} with the newest n events (n < 1: 256), oldest
// first, in at most size bytes (always terminated; events that do not fit
// are left out); the length written.
int event_ring_dump_json(char* buf, int size, int n);

#ifdef __cplusplus
}
#endif
