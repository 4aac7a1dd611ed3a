// GPU ports as the I/O decode reaches them, the vblank event that the
// interrupt controller drives, and VRAM pixel access.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Once per vblank: field flip, frame hooks, line 0 and the host frame.
void gpu_vblank_tick(void);
// Drops a present that netplay deferred (after a state load).
void gpu_vblank_clear_deferred_present(void);
u32 gpu_read_gpuread(void);
u32 gpu_read_gpustat(void);
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);
// Records where the next GP0 word came from (the GP0 trace ring).
void gpu_set_gp0_source(u32 address);
// One 16-bit VRAM pixel at column x (0..1023), row y (0..511).
u16 gr_vram_read(int x, int y);
// Stores one pixel and marks its row for redrawing.
void gr_vram_write(int x, int y, u16 value);

#ifdef __cplusplus
}
#endif
