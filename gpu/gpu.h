// GPU: the vblank event that the interrupt controller drives.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Once per vblank: field flip, frame hooks, line 0 and the host frame.
void gpu_vblank_tick(void);
// Drops a present that netplay deferred (after a state load).
void gpu_vblank_clear_deferred_present(void);

#ifdef __cplusplus
}
#endif
