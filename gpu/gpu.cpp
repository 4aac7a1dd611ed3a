// GPU. Not built yet: its ports read 0 and ignore writes, a vblank changes
// nothing and no present is ever deferred.

#include "gpu/gpu.h"

void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
u32 gpu_read_gpuread(void) { return 0; }
u32 gpu_read_gpustat(void) { return 0; }
void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
void gpu_set_gp0_source(u32) {}
