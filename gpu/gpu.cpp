// GPU. Not built yet: its ports read 0 and ignore writes, a vblank changes
// nothing, no present is ever deferred and VRAM is a plain array that nothing draws.

#include "gpu/gpu.h"

void gpu_vblank_tick(void) {}
void gpu_vblank_clear_deferred_present(void) {}
u32 gpu_read_gpuread(void) { return 0; }
u32 gpu_read_gpustat(void) { return 0; }
void gpu_write_gp0(u32) {}
void gpu_write_gp1(u32) {}
void gpu_set_gp0_source(u32) {}

static u16 s_vram[512][1024];

u16 gr_vram_read(int x, int y) { return s_vram[y & 511][x & 1023]; }
void gr_vram_write(int x, int y, u16 value) { s_vram[y & 511][x & 1023] = value; }
