// The services that stand between module code and the guest runtime: calls
// into guest code (slot 0), interrupt check points (slots 1 and 2) and the
// report of an entry at a pc the module does not know (slot 16).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set by psx_native_bad_entry during a native call; the dispatcher clears it.
extern int g_native_bad_entry;

// Slot 0: guest code at target that returns to return_address, with the
// execution phase at 3 and the call probe noted before and after.
void overlay_dispatch_call_probed(CPUState* cpu, u32 target, u32 return_address);
// Slots 1 and 2: interrupt check points reached from module code.
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, u32 resume_pc);
// The bad entries counted so far, the last owner and pc (any output may be null).
void overlay_loader_bad_entry_stats(u32* owner, u32* pc, u64* count);

#ifdef __cplusplus
}
#endif
