// The VRAM dirty-row mask: one bit per VRAM row written since the savestate
// writer's last capture, an all-rows flag and the tracking switch.
#pragma once

#include <stdbool.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_vram_dirty_tracking; // writers test it before marking; 0 at start

// On: every row dirty until the first clear. Off: mask and flag cleared.
void gpu_vram_dirty_set_tracking(int on);
bool gpu_vram_dirty_tracking(void);
// Sets the bit of row mod 512 whatever the switch (callers test it first).
void gpu_vram_dirty_mark_row_impl(u32 row);
// Rows first .. first + count - 1, wrapping at 512; count >= 512 marks all.
void gpu_vram_dirty_mark_rows(u32 first, u32 count);
// Rows y .. y + h - 1 of a rectangle; x is ignored; an empty rectangle marks nothing.
void gpu_vram_dirty_mark_rect(s32 x, u32 y, s32 w, s32 h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
// True when not tracking, when all rows are dirty or when any row is.
bool gpu_vram_dirty_any(void);
// 512 when not tracking or all rows are dirty, else the marked rows.
u32 gpu_vram_dirty_row_count(void);
// The 8 mask words: bit r % 64 of word r / 64 is row r.
const u64* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY set and not starting with '0' (read once).
bool gpu_vram_dirty_verify_enabled(void);

#ifdef __cplusplus
}
#endif
