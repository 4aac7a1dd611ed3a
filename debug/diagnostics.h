// Diagnostics hooks that the runtime calls: the starvation watchdog, the pc
// sampler, the rollback self-check, the device trace and the last store pc.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
// 1 while the rollback self-check is in any phase.
int psx_selfcheck_enabled(void);
// Appends a record to the device trace when it is armed.
void device_trace_note(int source, int value);

#ifdef __cplusplus
}
#endif
