// Exception delivery and the interrupt check.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 while the guest's exception handler runs as a nested call.
int psx_get_in_exception(void);
// The interrupt check at a point with no resume address of its own.
void psx_check_interrupts(CPUState* cpu);
// Like psx_check_interrupts_at, skipped when already checked at this cycle and address.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, u32 pc);
// Leaves the exception handler frame when an RFE escape is pending.
void psx_rfe_escape_check(CPUState* cpu);
// Back to no handler running: flags, nesting, counters, cooldown, deferred
// switch, resume latches, escape state and the dirty interpreter's resume pc.
void psx_exception_state_reset(void);

#ifdef __cplusplus
}
#endif
