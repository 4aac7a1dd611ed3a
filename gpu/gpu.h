// GPU ports as the I/O decode reaches them.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

u32 gpu_read_gpuread(void);
u32 gpu_read_gpustat(void);
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
// Records where the next GP0 word came from (the GP0 trace ring).
void gpu_set_gp0_source(u32 address);

#ifdef __cplusplus
}
#endif
