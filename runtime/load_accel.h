// Load accelerator: vsync-query horizon sites.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nonzero when the accelerator ran the call at this compiled game address itself.
int psx_vsync_query_hle_try(CPUState* cpu, u32 address);

#ifdef __cplusplus
}
#endif
