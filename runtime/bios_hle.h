// BIOS HLE: optional shortcuts through the central dispatcher's hook.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tried before any BIOS code; nonzero when the routine was run in the host.
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, u32 phys_pc);

void psx_bios_hle_configure(int call_hle, int boot_skip);

#ifdef __cplusplus
}
#endif
