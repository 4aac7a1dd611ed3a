// The dispatch hook. The central dispatcher calls fntrace_record once for
// every dispatch target, before it looks the target up; the hook hands the
// target to the mod runtime, keeps the recent-dispatch and stack-domain
// rings, runs text translation and the parity trace, notes call bails,
// detects the start of the game (the guest leaving the boot phase) and
// records the function trace: dispatches to armed targets, or all of them,
// in a ring of 4194304 records whose tail the exit trace writes.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- the function trace ----
#define FNTRACE_RING_SIZE 4194304u
typedef struct FntraceRecord {
    u32 frame; // low 32 bits of s_frame_count
    u32 target; // as dispatched
    u32 ra, a0, a1, a2, a3, s3, sp;
} FntraceRecord;
// Record n sits at index n & (FNTRACE_RING_SIZE - 1); g_fntrace_seq counts the records written.
extern FntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];
extern u64 g_fntrace_seq;
#define FNTRACE_ARM_MAX 32u

// ---- the recent-dispatch ring: every dispatch ----
#define FNTRACE_DISP_TAIL 128u
typedef struct DispatchTailEntry {
    u64 cycle;
    u32 target, ra, sp;
} DispatchTailEntry;
extern DispatchTailEntry g_disp_tail[FNTRACE_DISP_TAIL];
// Dispatches seen by the hook since start: also the frame history's total.
extern u64 g_disp_tail_seq;

// ---- the stack-domain ring: dispatches whose sp left its 64 KiB window ----
#define FNTRACE_SPDOM_RING 512u
typedef struct StackDomainEntry {
    u64 seq, cycle;
    u32 prev_sp, new_sp, target, ra;
    u32 tcb; // the current TCB: the word the PCB pointer at 0x108 points to
    u32 frame;
} StackDomainEntry;
extern StackDomainEntry g_spdom_ring[FNTRACE_SPDOM_RING];
extern u64 g_spdom_seq;

// The dispatch hook.
void fntrace_record(CPUState* cpu, u32 target);

// ---- game start ----
extern int g_fntrace_game_started;
// The game's physical entry while game start is still to be detected, else 0.
extern u32 g_fntrace_start_watch;
// 1 once the guest has left the boot phase (never without a known entry).
static inline int fntrace_is_game_started(void) { return g_fntrace_game_started; }
// Not started, waiting for this entry (0: the game never counts as started); the second argument is unused.
void fntrace_set_game_range(u32 entry, u32 unused);
// The game-start test and its actions alone, for dispatches the dirty-RAM dispatcher handles.
void fntrace_maybe_mark_game_started(CPUState* cpu, u32 target);
static inline void fntrace_maybe_mark_game_started_quick(CPUState* cpu, u32 target)
{
    if (__builtin_expect(g_fntrace_start_watch != 0, 0))
        fntrace_maybe_mark_game_started(cpu, target);
}
// The game-start actions, once per run: clears the boot's dirty pages and
// RAM 0-15, switches the CD-ROM to the game speed, writes the armed boot capture.
void fntrace_mark_game_started(CPUState* cpu);

// ---- arming ----
// 0 clears the arming, 0xFFFFFFFF records every dispatch, any other value
// is armed unless it is already or 32 targets are.
void fntrace_arm(u32 value);
void fntrace_arm_clear(void);
u32 fntrace_arm_count(void);
// The index-th armed target, 0 past the count.
u32 fntrace_arm_get(u32 index);
// Arms from a list of numbers (base 0) and the word "all" in the variable name;
// separators are blanks, tabs, line ends, commas and semicolons.
void fntrace_arm_from_env(const char* name);
// Restarts the ring at slot 0 (the old records are overwritten as new ones come).
void fntrace_clear(void);

// ---- clocks and the guest read of the parity and device traces ----
u32 parity_host_frame(void);
u64 parity_host_cycle(void);
// The word at addr through the CPU state's read-word bus hook (cpu is a CPUState*).
u32 parity_rw_cb(void* cpu, u32 addr);
// The parity trace says when it starts and stops recording, so that the hook calls it only then.
void fntrace_gate_parity(int recording);

#ifdef __cplusplus
}
#endif
