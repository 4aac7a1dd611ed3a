// The parity trace follows one guest thread: at every dispatch and thread
// switch while the watched TCB is current it records where the thread is,
// two words of its TCB and up to six watched RAM words with who last stored
// to each; reaching the trigger address freezes it, so the history up to
// that point stays in its ring of 131072 records. Armed at start-up from
// PSX_PARITY_* or by parity_ctl, read through parity_dump.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PARITY_RING 0x20000u
#define PARITY_WATCH_MAX 6

enum ParityKind {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

typedef struct ParityTraceEntry {
    u64 seq;
    u32 frame;
    u32 kind;
    u64 cycle;
    u32 cur_tcb; // the TCB the PCB pointer at 0x108 names (0 when the pointer is 0)
    u32 pc, ra, sp; // the writer's three values
    u32 epc, state; // words of the watched TCB, 0 without one
    u32 target;     // the writer's trigger operand
    u32 w[PARITY_WATCH_MAX];    // the watched words now
    u32 wwpc[PARITY_WATCH_MAX]; // the last store to each: its pc, cycle, frame and the TCB current then
    u64 wwcy[PARITY_WATCH_MAX];
    u32 wwf[PARITY_WATCH_MAX];
    u32 wwt[PARITY_WATCH_MAX];
} ParityTraceEntry;

// Set while stores must be reported: armed, not frozen, watching words.
extern int g_parity_trace_armed;

// Watched TCB (0: every thread), trigger (0: none), the TCB offsets of the
// two recorded words and up to six watched addresses; forgets the last
// stores and the reads, leaves the records, the freeze and the arming.
void parity_trace_config(u32 watched_tcb, u32 trigger, int epc_off, int state_off, const u32* watch, int count);
void parity_trace_arm(int on);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
u64 parity_trace_total(void);
u64 parity_trace_reads_total(void);
// Empties both rings and the last stores and thaws; configuration and arming stay.
void parity_trace_reset(void);
// One record of kind (ParityKind) while armed and not frozen; read_word(user, address)
// reads the guest. A target equal to the trigger freezes the trace.
void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, u32 (*read_word)(void*, u32), void* user);
// A guest store to RAM [address, address + size) by the instruction at store_pc.
void parity_trace_note_write(u32 address, u32 size, u32 store_pc);
// A load of a watched word (no load path reports one yet).
void parity_trace_note_read(u32 address, u32 value, u32 pc);
// The newest min(n, total, ring) records, oldest first; the number copied.
unsigned parity_trace_get(ParityTraceEntry* out, unsigned n);
unsigned parity_trace_reads_get(ParityTraceEntry* out, unsigned n);
const char* parity_kind_str(u32 kind);

#ifdef __cplusplus
}
#endif
