// The dirty-RAM dispatcher.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the emulation thread runs: 0 other, 1 interpreter, 2 native overlay
// module code, 3 compiled guest code, 4 GPU command processing.
extern int g_exec_phase;

// Runs code the BIOS table does not cover: compiled game code, overlays or the
// interpreter; 0 when not handled.
int dirty_ram_dispatch(CPUState* cpu, u32 target, u32 expected_return);
// Drops the interpreter's carried load delay (after a restore).
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
