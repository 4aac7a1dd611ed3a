// Guest call hooks: what happens at every guest function entry. Always on: a
// ring of the last 64 functions entered, a per-frame profile of host stack
// use, and the two host stack guards that turn runaway guest recursion into
// an orderly fatal halt. Behind flags and small fixed address sets: the
// saved-register trace of a dozen kernel functions, the call-focus ring of
// 37 game functions, and the function entry and exit rings with their
// shadow call stack (fed by the BIOS-dispatch hook).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The recent-function ring: slot n mod 64 holds the n-th function entered.
extern u32 g_psx_recent_fn[64];
extern u32 g_psx_recent_fn_i;   // entries ever written
extern u32 g_psx_last_fn_entry; // read without a lock by the phase sampler
// The stack-guard trip record, written just before a guard halts.
extern u64 g_ce_trip_base, g_ce_trip_dealloc, g_ce_trip_sp;
extern u32 g_ce_trip_kb, g_ce_trip_frame;
extern u32 g_psx_recursion_func; // the guest function being entered at the trip

// The hook translated code calls at every function entry (KSEG0 address).
void debug_server_log_call_entry(u32 func);
// The same hook for the overlay services table.
void debug_server_log_call_entry_fn(u32 func);
// An interface entry only: does nothing.
void debug_server_log_call_entry_cpu(void);
// The next hook call starts the synthetic recursion that ends in the native guard.
void debug_server_synth_recurse_arm(void);

// At server start: allocates the entry, exit and call-focus rings once
// (they stay absent when that fails), resets the function trace, then reads
// PSX_FN_FILTER.
void debug_calls_init(void);

// The shadow-stack step for a dispatch into BIOS code: returns pop the
// entries they return through, calls push (or replace the top on a tail
// call) and write an entry record when the target passes the filter.
void debug_fn_trace_dispatch(u32 target);
// Function-entry records written so far (the EvCB snapshots' pairing key).
u64 debug_fn_entry_seq(void);

// One record of the per-frame profile: hook calls in a frame and the deepest
// host stack use seen in it.
typedef struct CallEntryFrameStat {
    u32 frame, entries, max_kb, max_func;
} CallEntryFrameStat;
// Records closed so far (ring of 512); 1 and record seq while it is held.
u64 debug_ce_stat_total(void);
int debug_ce_stat_get(u64 seq, CallEntryFrameStat* out);
// The frame still open (frame 0xFFFFFFFF before the first hook call).
CallEntryFrameStat debug_ce_stat_current(void);
// The call-entry profile and the stack guard's trip record as one object, for
// the ce_profile command and the last-run report; the length written.
int debug_ce_profile_json(char* buf, int size);

// The host's stack-use profile writer (stack_profile_json), for the
// stack_profile command and the last-run report; the length written, 0
// without a writer or when the profile did not fit.
void debug_set_stack_profile_writer(int (*writer)(char* buf, int size));
int debug_stack_profile_json(char* buf, int size);

// The function-trace switch and filter [lo, hi).
int debug_fn_trace_active(void);
void debug_fn_trace_filter(u32* lo, u32* hi);

#ifdef __cplusplus
}
#endif
