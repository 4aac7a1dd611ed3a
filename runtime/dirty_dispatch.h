// The dirty-RAM dispatcher, and the functions through which interpreted code
// calls compiled code.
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
extern u64 g_dirty_ram_aborts;    // unsupported instructions met
extern u64 g_dirty_ram_insns_run; // instructions interpreted, delay slots included
extern u32 g_dirty_safe_resume_pc;  // resume pc the interpreter publishes around its checks
extern u32 g_cosim_dirty_pump_site; // nonzero while an interpreter pump site is active
extern int g_dirty_interp_active;
extern int g_exec_phase; // 0 other, 1 interpreter, 2 overlay module, 3 compiled, 4 GPU
extern u64 g_sentinel_reach_traps;
extern u64 g_sentinel_reach_dirty;
extern int g_nl_exit_code; // exit code of the last dispatch_nonlocal_call

// Runs code the BIOS table does not cover: compiled game code, overlays or the
// interpreter; 0 when not handled.
int dirty_ram_dispatch(CPUState* cpu, u32 target, u32 expected_return);
void dirty_ram_irq_ambient_resync_after_restore(void);
// Runs the compiled game function for target when one may; 0 when none did.
int interp_enter_compiled(CPUState* cpu, u32 target);
// 0 when a compiled callee returned normally, 1 when the caller must stop (call bail).
int psx_call_contract(CPUState* cpu, u32 return_pc, u32 sp_before);
// Boundary interrupt check at pc (cpu->pc already pc); 0 continue, 1 stop.
int dirty_ram_pump_boundary(CPUState* cpu, u32 pc, int site);
// Calls target through the central dispatcher expecting return_pc; 0 when it
// returned (*next_out = return_pc), 1 when cpu->pc says where control goes.
int dispatch_nonlocal_call(CPUState* cpu, u32 target, u32 return_pc, u32* next_out);

#ifdef __cplusplus
}
#endif
