// The dirty-RAM dispatcher.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u32 g_dirty_safe_resume_pc;   // resume pc the interpreter publishes around its checks
extern u32 g_cosim_dirty_pump_site;  // nonzero while an interpreter pump site is active
extern int g_dirty_interp_active;
extern int g_exec_phase;             // 0 other, 1 interpreter, 2 overlay module, 3 compiled, 4 GPU
extern u64 g_sentinel_reach_traps;
extern u64 g_sentinel_reach_dirty;

// Runs code the BIOS table does not cover: compiled game code, overlays or the
// interpreter; 0 when not handled.
int dirty_ram_dispatch(CPUState* cpu, u32 target, u32 expected_return);
// Drops the interpreter's carried load delay (after a restore).
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
