// The VRAM dirty-row mask. The savestate writer keeps a mirror of VRAM and,
// while tracking is on, copies only the rows marked here since its last
// capture. Tracking starts off, and while it is off every query answers
// "all rows dirty", so a writer that forgets to mark can never leave the
// mirror stale.

#include "gpu/vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

int g_psx_vram_dirty_tracking = 0; // C linkage from the header

static u64 s_mask[8];
static int s_all = 1;
static int s_verify = -1;

static void set_all(void)
{
    s_all = 1;
    std::memset(s_mask, 0xFF, sizeof s_mask);
}

static void clear_all(void)
{
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
}

void gpu_vram_dirty_set_tracking(int on)
{
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        set_all();
    } else {
        clear_all();
        g_psx_vram_dirty_tracking = 0;
    }
}

bool gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking != 0; }

void gpu_vram_dirty_mark_row_impl(u32 row)
{
    row &= 511;
    s_mask[row >> 6] |= 1ull << (row & 63);
}

void gpu_vram_dirty_mark_rows(u32 first, u32 count)
{
    if (!g_psx_vram_dirty_tracking || count == 0)
        return;
    if (count >= 512) {
        set_all();
        return;
    }
    for (u32 i = 0; i < count; i++)
        gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(s32, u32 y, s32 w, s32 h)
{
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0)
        return;
    gpu_vram_dirty_mark_rows(y, (u32)h);
}

void gpu_vram_dirty_mark_all(void)
{
    if (g_psx_vram_dirty_tracking)
        set_all();
}

void gpu_vram_dirty_clear(void)
{
    if (g_psx_vram_dirty_tracking)
        clear_all();
}

bool gpu_vram_dirty_any(void)
{
    if (!g_psx_vram_dirty_tracking || s_all)
        return true;
    for (u64 word : s_mask)
        if (word)
            return true;
    return false;
}

u32 gpu_vram_dirty_row_count(void)
{
    if (!g_psx_vram_dirty_tracking || s_all)
        return 512;
    u32 n = 0;
    for (u64 word : s_mask)
        n += (u32)std::popcount(word);
    return n;
}

const u64* gpu_vram_dirty_mask(void) { return s_mask; }

bool gpu_vram_dirty_verify_enabled(void)
{
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = v && v[0] != '\0' && v[0] != '0';
    }
    return s_verify != 0;
}
