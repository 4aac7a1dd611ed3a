// The save-state menu image: twelve slots, three to a page, each a card with
// its thumbnail (or a placeholder) and the slot file's date, under a title
// band and over a legend of the pad's and the keyboard's controls. The host
// blends it over the paused picture. It is drawn only when the state or the
// slots changed; the thumbnail files are read again on every redraw.

#include <cstdio>
#include <ctime>

#include "savestate/overlay_canvas.h"
#include "savestate/savestate_hooks.h"
#include "savestate/savestate_internal.h"

namespace {

// Keeps a finished menu picture in a static buffer and hands it to the host on request. State
// changes and slot notices only raise a dirty flag. The image call, made while the menu is open,
// sees that flag, reloads the thumbnails, repaints the whole panel and clears it. A change made
// while closed therefore costs no file reads until the menu is next shown.
constexpr int k_thumb_px = SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;

int s_open;
int s_selected;
int s_dirty = 1;
u32 s_panel[SAVESTATE_MENU_W * SAVESTATE_MENU_H];
u32 s_thumbs[SAVESTATE_SLOTS][k_thumb_px];
// Nonzero where the last redraw filled the matching s_thumbs entry; the pixels are drawn only
// then.
int s_have_thumb[SAVESTATE_SLOTS];

constexpr u32 k_background = 0xFF0F1118u, k_band = 0xFF171B25u, k_gold = 0xFFFFD24Du, k_light = 0xFFE2E5EBu;
constexpr u32 k_dim = 0xFFB8BDC8u;

void draw_card(const OverlayCanvas& c, int row, int slot)
{
    // Cards are 108 high with a 6-pixel gap: rows start at 58, 172 and 286, so the last ends at
    // 394, above the legend at 410.
    const int top = 58 + 114 * row;
    const bool sel = slot == s_selected;
    canvas_fill(c, 28, top, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
    canvas_outline(c, 28, top, 584, 108, sel ? k_gold : 0xFF303746u);
    char text[32];
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    canvas_text(c, 46, top + 18, text, sel ? k_gold : k_light);
    if (s_have_thumb[slot]) {
        canvas_blit_scaled(c, 146, top + 3, 136, 102, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H, true);
    } else {
        canvas_fill(c, 146, top + 3, 136, 102, 0xFF242A35u);
        canvas_outline(c, 146, top + 3, 136, 102, 0xFF3A4352u);
        canvas_text(c, 197, top + 46, "NEW", 0xFF707887u);
    }
    // The date is looked up separately from the thumbnail, so a card can show one without the
    // other.
    s64 mtime = 0;
    char date[32] = "NEW SLOT";
    if (savestate_slot_mtime(slot, &mtime)) {
        const std::time_t t = (std::time_t)mtime;
        std::tm local{};
        // strftime returning 0 leaves the buffer's contents unspecified, so the text is rewritten
        // rather than drawn as it is.
        if (!localtime_r(&t, &local) || !std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local))
            std::snprintf(date, sizeof date, "?");
    }
    canvas_text(c, 306, top + 42, date, sel ? 0xFFFFFFFFu : 0xFFB2B8C2u);
    if (sel)
        canvas_text(c, 524, top + 82, "SELECT", k_gold);
}

// Pad symbols and the words beside them, then the keyboard's keys.
void draw_legend(const OverlayCanvas& c)
{
    canvas_fill(c, 0, 410, SAVESTATE_MENU_W, 70, k_band);
    canvas_pad_plus(c, 41, 433);
    canvas_text(c, 56, 428, "SLOT", k_light);
    canvas_pad_cross(c, 135, 427);
    canvas_text(c, 156, 428, "LOAD", k_light);
    // Two nested outlines, 13 and 11 pixels wide, make the square symbol's thicker border.
    canvas_outline(c, 233, 427, 13, 13, 0xFFFF7EB6u);
    canvas_outline(c, 234, 428, 11, 11, 0xFFFF7EB6u);
    canvas_text(c, 254, 428, "SAVE", k_light);
    canvas_pad_circle(c, 337, 433, k_band);
    canvas_text(c, 352, 428, "BACK", k_light);
    canvas_text(c, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", k_dim);
}

void redraw(void)
{
    const OverlayCanvas c{s_panel, SAVESTATE_MENU_W, SAVESTATE_MENU_H};
    canvas_fill(c, 0, 0, c.w, c.h, k_background);
    canvas_fill(c, 0, 0, c.w, 46, k_band);
    canvas_text(c, 24, 14, "SAVE STATES", k_gold, 2);
    char text[80];
    savestate_hotkey_menu_text(6, "F7", text, sizeof text);
    canvas_text(c, 432, 18, text, k_dim);
    // Loads all twelve slots, not just the three drawn, so even a selection move rereads every
    // thumbnail.
    for (int slot = 0; slot < SAVESTATE_SLOTS; slot++)
        s_have_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], SAVESTATE_THUMB_W, SAVESTATE_THUMB_H);
    // The window keeps the selection in the middle row except at the ends: slot 0 gives first 0,
    // slot 5 gives 4 ("05-07 / 12"), slot 11 is held at 9 ("10-12 / 12").
    int first = s_selected - 1;
    first = first < 0 ? 0 : first > SAVESTATE_SLOTS - 3 ? SAVESTATE_SLOTS - 3 : first;
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, SAVESTATE_SLOTS);
    canvas_text(c, 24, 42, text, 0xFF7F8796u);
    for (int row = 0; row < 3; row++)
        draw_card(c, row, first + row);
    draw_legend(c);
    s_dirty = 0;
}

} // namespace

void psx_savestate_menu_set_state(int open, int selected)
{
    open = open ? 1 : 0;
    selected = selected < 0 ? 0 : selected >= SAVESTATE_SLOTS ? SAVESTATE_SLOTS - 1 : selected;
    // Compared after clamping, so repeating the same state every frame causes no redraw.
    if (open != s_open || selected != s_selected)
        s_dirty = 1;
    s_open = open;
    s_selected = selected;
}

// Needed because saving over the selected slot changes neither value that the setter compares.
void psx_savestate_menu_note_slots_changed(void) { s_dirty = 1; }
int psx_savestate_menu_needs_present(void) { return s_open; }

int psx_savestate_menu_overlay_image(void** pixels, int* w, int* h)
{
    // The pointer is to the module's own buffer, which the caller must not free and a later redraw
    // overwrites.
    if (pixels)
        *pixels = s_open ? s_panel : nullptr;
    if (w)
        *w = s_open ? SAVESTATE_MENU_W : 0;
    if (h)
        *h = s_open ? SAVESTATE_MENU_H : 0;
    if (!s_open)
        return 0;
    if (s_dirty)
        redraw();
    return 1;
}
