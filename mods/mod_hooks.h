// Mod system hooks the runtime calls.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls every function-entry plugin registered for this guest pc.
void psx_mod_function_entry(CPUState* cpu, u32 pc);
// Runs the vblank callbacks of the active mod plugins (none until the mod runtime is built).
void mod_runtime_on_vblank(void);

#ifdef __cplusplus
}
#endif
