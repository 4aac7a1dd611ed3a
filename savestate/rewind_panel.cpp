// The rewind panel: a translucent 640 x 176 strip the host slides up from
// the bottom edge, with the selection's place and tick, the thumbnails
// around the selection (the selected one larger and framed) and the legend
// of the pad's controls. Redrawn only when marked dirty.

#include <cstdio>

#include "savestate/overlay_canvas.h"
#include "savestate/rewind_internal.h"
#include "savestate/savestate_internal.h"

namespace {

u32 s_panel[REWIND_PANEL_W * REWIND_PANEL_H];

constexpr u32 k_background = 0xE0101218u, k_gold = 0xFFFFD24Du, k_light = 0xFFE2E5EBu;

void draw_legend(const OverlayCanvas& c)
{
    canvas_pad_plus(c, 21, 163);
    canvas_text(c, 36, 159, "SEEK", k_light);
    canvas_pad_cross(c, 120, 158);
    canvas_text(c, 140, 159, "LOAD", k_light);
    canvas_pad_circle(c, 225, 163, k_background);
    canvas_text(c, 240, 159, "CLOSE", k_light);
    char text[80];
    savestate_hotkey_menu_text(5, "F8", text, sizeof text);
    canvas_text(c, 512, 159, text, 0xFFAAAAAAu);
}

// Entry i placed around the selection; the selected one 120 x 90 in a
// 3-pixel gold frame, the others 96 x 72 in a 1-pixel grey one.
void draw_strip(const OverlayCanvas& c)
{
    const RewindState& r = g_rewind;
    for (u32 i = 0; i < r.count; i++) {
        const bool sel = i == r.sel;
        const int x = 260 + ((int)i - (int)r.sel) * 106 + (i > r.sel ? 24 : 0);
        const int w = sel ? 120 : 96, h = sel ? 90 : 72, y = sel ? 20 : 28, frame = sel ? 3 : 1;
        if (x > c.w - 1 || x + w - 1 < 0)
            continue;
        for (int k = 1; k <= frame; k++)
            canvas_outline(c, x - k, y - k, w + 2 * k, h + 2 * k, sel ? k_gold : 0xFF3A3A3Au);
        canvas_blit_scaled(c, x, y, w, h, rewind_thumb_at(i).px, REWIND_THUMB_W, REWIND_THUMB_H, false);
    }
}

void redraw(void)
{
    const RewindState& r = g_rewind;
    const OverlayCanvas c{s_panel, REWIND_PANEL_W, REWIND_PANEL_H};
    canvas_fill(c, 0, 0, c.w, c.h, k_background);
    canvas_text(c, 12, 8, "REWIND", k_gold);
    if (r.count) {
        char text[64];
        std::snprintf(text, sizeof text, "%u / %u   F%u", (unsigned)r.sel + 1, (unsigned)r.count,
                      (unsigned)rewind_thumb_at(r.sel).tick);
        canvas_text(c, 120, 8, text, 0xFFE8E8E8u);
    } else {
        canvas_text(c, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    }
    draw_legend(c);
    draw_strip(c);
}

} // namespace

const u32* rewind_panel_image(void)
{
    if (g_rewind.panel_dirty) {
        redraw();
        g_rewind.panel_dirty = 0;
    }
    return s_panel;
}
