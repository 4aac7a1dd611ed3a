// Exception delivery and the interrupt check.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 while the guest's exception handler runs as a nested call.
int psx_get_in_exception(void);
// Back to no handler running: flags, nesting, counters, cooldown, deferred
// switch, resume latches, escape state and the dirty interpreter's resume pc.
void psx_exception_state_reset(void);

#ifdef __cplusplus
}
#endif
