// BIOS-call and unknown-dispatch records: every call through the BIOS call
// vectors 0xA0, 0xB0 and 0xC0, and every dispatch target without code, each
// in a ring of 65536 with a table of distinct keys. They record whether or
// not the debug server listens; the last-run report reads the second.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BiosCallRecord {
    u64 seq;
    u32 table; // 0xA0, 0xB0 or 0xC0
    u32 index; // the function number (r9)
    u32 func;  // an address given by the caller; 0 for vector calls
    u32 a0, a1, a2, a3, ra;
    u32 current_func;
    u32 frame;
    u8 in_exc;
} BiosCallRecord;

typedef struct UnknownDispatchRecord {
    u64 seq;
    u32 addr, phys, ra, a0, a1, frame;
} UnknownDispatchRecord;

void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
// Called for every target the dispatcher cannot resolve, before it decides to fail.
void psx_unknown_dispatch_record(u32 addr, u32 phys, u32 ra, u32 a0, u32 a1);
// The unknown-dispatch record in slot index mod 65536 (the caller derives index from the count).
UnknownDispatchRecord crash_trace_unknown_get(u32 index);
u64 crash_trace_unknown_seq_get(void);
// Unknown dispatch targets recorded so far, and how many distinct ones.
u64 unknown_dispatch_total(void);
int unknown_dispatch_unique_count(void);

#ifdef __cplusplus
}
#endif
