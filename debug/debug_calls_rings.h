// The rings and counters of the guest call hooks, shared by the hooks
// (debug_calls.cpp) and their commands (debug_call_commands.cpp) only.
#pragma once

#include "runtime/psx_runtime.h"

#define FN_RING_SIZE 262144u
#define FN_STACK_SIZE 4096
#define CALL_FOCUS_RING_SIZE 1048576u
#define SREG_RING_SIZE 262144u

struct FnEntryRecord {
    u64 seq;
    u64 exit_seq; // 0 until the matching exit record is written
    u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3;
    u32 depth; // shadow-stack depth
    u32 frame;
    u32 lock; // odd while the record is being rewritten
};

struct FnExitRecord {
    u64 seq;
    u64 entry_seq;
    u32 func, v0, v1, depth, frame;
};

struct FnStackEntry {
    u32 func;
    u32 ra; // the guest return address at the call
    u64 entry_seq;
};

struct CallFocusRecord {
    u64 seq;
    u32 func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    u32 stk10, stk14, stk18, stk20, stk40;
    u32 obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40;
    u32 obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

struct SregTraceRecord {
    u64 seq;
    u32 tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3;
    u32 stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
    u8 reason; // 4, plus 2 when a saved register changed
};

// Allocated at server start (null otherwise); counts of records ever written.
extern FnEntryRecord* s_fn_entry;
extern FnExitRecord* s_fn_exit;
extern CallFocusRecord* s_call_focus;
extern u64 s_fn_entry_seq, s_fn_exit_seq, s_call_focus_seq;
extern SregTraceRecord s_sreg_trace[SREG_RING_SIZE];
extern u64 s_sreg_trace_seq;

extern int s_fn_trace_active;
extern u32 s_fn_trace_filter_lo, s_fn_trace_filter_hi;
extern FnStackEntry s_fn_stack[FN_STACK_SIZE];
extern int s_fn_stack_top;
extern u32 s_fn_prev_ra;
extern u64 s_fn_tail_calls, s_fn_stack_overflows, s_fn_unmatched_returns;
extern u64 s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;
extern int s_synth_recurse_armed;

// Empties both function rings and the shadow stack; switch and filter stay.
void debug_fn_clear(void);
// Empties the saved-register trace and its last-value slots.
void debug_sreg_clear(void);
// Empties the call-focus ring.
void debug_call_focus_clear(void);
