// The VRAM dirty-row mask (not built yet: the marks the GPU needs, nothing reads them).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_vram_dirty_tracking; // writers test it before marking; 0 at start

// Sets the bit of row mod 512 whatever the switch (callers test it first).
void gpu_vram_dirty_mark_row_impl(u32 row);
// Rows y .. y + h - 1 of a rectangle; x is ignored; an empty rectangle marks nothing.
void gpu_vram_dirty_mark_rect(s32 x, u32 y, s32 w, s32 h);
void gpu_vram_dirty_mark_all(void);

#ifdef __cplusplus
}
#endif
