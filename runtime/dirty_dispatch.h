// The dirty-RAM dispatcher: runs guest code that no compiled BIOS function
// takes — native forms first (compiled game code while its text is unchanged,
// static overlay variants, overlay modules), otherwise the interpreter, one
// run at a time until control leaves the changed code. Also the functions
// through which interpreted code calls compiled code.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Unsupported-instruction latch, set by the interpreter.
extern int g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char* g_unsupported_reason;

extern int g_dirty_interp_active;    // 1 while a dirty dispatch or a precise slice runs
extern int g_exec_phase;             // 0 other, 1 interpreter, 2 overlay module, 3 compiled, 4 GPU
extern int g_mixed_depth;            // interpreter-to-compiled nesting (diagnostic)
extern u32 g_dirty_safe_resume_pc;   // resume pc published around checks made by interpreted code
extern u32 g_cosim_dirty_pump_site;  // the site of that check (1-7)
extern u32 g_dirty_interp_chain_target;
extern int g_nl_exit_code;           // exit code of the last dispatch_nonlocal_call

extern u64 g_dirty_ram_insns_run; // instructions interpreted, delay slots and slices included
extern u64 g_dirty_ram_blocks_run;
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_ram_aborts; // unsupported instructions met
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_dirty_ram_unsupported_midblock;
extern u64 g_async_rfe_fire_count;
extern u64 g_sentinel_reach_dirty;
extern u64 g_sentinel_reach_traps;
extern u64 g_pczero_count;

// The last unsupported instruction (or instruction-guard yield) with its run.
extern const char* g_dirty_ram_last_unsupported_reason;
extern u32 g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc;
extern u64 g_dirty_ram_last_unsupported_insns;
extern u32 g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_sp,
    g_dirty_ram_last_unsupported_entry_ra;
extern int g_pczero_latched;
extern u32 g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;

typedef struct DirtyDispatchEntry {
    u32 address; // physical; 0 = free
    u64 dispatches;
    u64 insns;
    u64 entries;
} DirtyDispatchEntry;
#define DIRTY_PC_TABLE_SIZE 262144u
extern DirtyDispatchEntry g_dirty_ram_pc_table[DIRTY_PC_TABLE_SIZE];

// Runs code the BIOS table does not cover; 0 when not handled. With 1, cpu->pc
// holds the next guest pc to dispatch (0 for a return to the caller).
int dirty_ram_dispatch(CPUState* cpu, u32 target, u32 expected_return);
// Runs the compiled game function for target when one may; 0 when none did.
int interp_enter_compiled(CPUState* cpu, u32 target);
// 0 when a compiled callee returned normally, 1 when the caller must stop (call bail).
int psx_call_contract(CPUState* cpu, u32 return_pc, u32 sp_before);
// Boundary interrupt check at pc (cpu->pc already pc); 0 continue, 1 stop.
int dirty_ram_pump_boundary(CPUState* cpu, u32 pc, int site);
// Calls target through the central dispatcher expecting return_pc, after
// interp_enter_compiled found no row for it; 0 when it returned
// (*next_out = return_pc), 1 when cpu->pc says where control goes.
int dispatch_nonlocal_call(CPUState* cpu, u32 target, u32 return_pc, u32* next_out);
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
// Marks the instructions run so far as covered by an interrupt check.
void dirty_ram_note_pump_baseline(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
// The "dirty_ram" statistics as JSON into buf; the length written.
int dirty_ram_stats_json(char* buf, int size);

#ifdef __cplusplus
}
#endif
