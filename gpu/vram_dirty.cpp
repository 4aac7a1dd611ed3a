// VRAM dirty rows, the least the GPU core and renderers call: one bit per row
// and an all-rows flag, marked only while tracking is on.

#include "gpu/vram_dirty.h"

int g_psx_vram_dirty_tracking;

static u64 s_rows[8];
static int s_all;

void gpu_vram_dirty_mark_row_impl(u32 row)
{
    row &= 511u;
    s_rows[row >> 6] |= 1ull << (row & 63u);
}

void gpu_vram_dirty_mark_all(void)
{
    if (!g_psx_vram_dirty_tracking)
        return;
    for (u64& w : s_rows)
        w = ~0ull;
    s_all = 1;
}

void gpu_vram_dirty_mark_rect(s32, u32 y, s32 w, s32 h)
{
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0)
        return;
    if (h > 511) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (s32 i = 0; i < h; i++)
        gpu_vram_dirty_mark_row_impl(y + static_cast<u32>(i));
}
