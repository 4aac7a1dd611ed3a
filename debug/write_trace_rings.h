// The write-trace rings, range tables, watchpoints and dirty-break latch,
// shared by the store hook (write_trace.cpp) and its commands
// (write_trace_commands.cpp) only.
#pragma once

#include "debug/write_trace.h"

#define WTRACE_SIZE 262144u
#define WTRACE_BOOT_SIZE 262144u
#define WTRACE_ALL_SIZE 4194304u
#define WTRACE_TRANS_SIZE 1048576u
#define WTRACE_RANGES 64
#define WTRACE_BOOT_RANGES 12
#define WTRACE_TRANS_RANGES 16
#define WATCH_SLOTS 8

struct WtraceAllEntry {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 w;
    u16 lock; // odd while the entry is being rewritten
};

struct WtraceTransEntry {
    u64 seq;
    u32 addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    u8 w;
};

struct WatchSlot {
    u32 addr;
    u8 last;
    u32 active;
};

struct WriteTraceState {
    WtraceEntry* ring; // null until the server listens
    u32 head;
    u64 seq;
    TraceRange ranges[WTRACE_RANGES];
    int range_count;
    // One bit per 4 KiB page of RAM that some range touches, so that a store
    // elsewhere skips the scan; write_trace_ranges_changed keeps it.
    u64 range_pages[8];

    WtraceEntry* boot;
    u32 boot_count; // stored: the first WTRACE_BOOT_SIZE matches
    u64 boot_total; // matches ever seen
    TraceRange boot_ranges[WTRACE_BOOT_RANGES];
    int boot_range_count;

    WtraceAllEntry* all;
    u32 all_head;
    u64 all_seq;

    WtraceTransEntry* trans;
    u32 trans_head;
    u64 trans_seq;
    TraceRange trans_ranges[WTRACE_TRANS_RANGES];
    int trans_range_count;

    WatchSlot watch[WATCH_SLOTS];

    u32 dirty_break_active, dirty_break_lo, dirty_break_hi;
    u64 dirty_break_hits;
    u32 dirty_break_target, dirty_break_ra, dirty_break_a0, dirty_break_a1, dirty_break_a2, dirty_break_a3,
        dirty_break_sp, dirty_break_frame;
};

extern WriteTraceState g_wtrace;

// Rebuilds the page filter of the ranged trace after its table changed.
void write_trace_ranges_changed(void);
