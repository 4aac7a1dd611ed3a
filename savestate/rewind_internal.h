// Rewind's module state, shared by its capture and browser half
// (rewind.cpp) and its panel (rewind_panel.cpp).
#pragma once

#include <cstddef>

#include "savestate/savestate_hooks.h"
#include "savestate/snap_ring.h"

struct RewindThumb {
    u32 tick;
    u32 px[REWIND_THUMB_W * REWIND_THUMB_H];
};

struct RewindState {
    // Settings: -1 until resolved or given.
    int enabled = -1, enabled_pref = -1;
    int interval = 15, interval_pref = -1;
    int fmv_interval = 4;
    int depth = 50, depth_pref = -1;
    bool resolved = false;
    bool env_enable; // PSX_REWIND decided, the setter no longer does

    // Captures. The thumbnail list is a circle of capacity entries (the depth
    // at configuration) from head, oldest first, holding the ring's ticks in
    // capture order.
    int configured = 0;
    u32 bios = 0, entry = 0;
    RbeSnapRing* ring = nullptr;
    RewindThumb* thumbs = nullptr;
    u32 capacity = 0, head = 0, count = 0;
    u32 frame = 0;
    long long last_capture = -1;
    int capture_due = 0;
    // The container the last store displaced, written over by the next capture.
    u8* spare = nullptr;
    size_t spare_capacity = 0;

    // The browser.
    int open = 0;
    u32 sel = 0;
    int anim_dir = 0; // 1 opening, -1 closing
    u32 anim_t0 = 0;
    float slide = 0.0f;
    int load_pending = 0;
    u32 load_tick = 0;
    int left_was = 0, right_was = 0, acc_was = 0, can_was = 0;
    int rep_dir = 0;
    u32 rep_next = 0;
    int panel_dirty = 1;
};

extern RewindState g_rewind;

// Entry i of the thumbnail list, oldest first (i below the count).
RewindThumb& rewind_thumb_at(u32 i);
// The panel image (640 x 176), redrawn when marked dirty.
const u32* rewind_panel_image(void);
