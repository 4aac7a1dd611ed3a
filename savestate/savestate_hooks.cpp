// Rewind and the save-state menu overlay. Not built yet: rewind never
// captures and its browser never opens; the overlay keeps nothing.

#include "savestate/savestate_hooks.h"

void psx_rewind_poll(CPUState*, u32) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_configure(u32, u32) {}
void psx_rewind_shutdown(void) {}
void psx_savestate_menu_set_state(int, int) {}
void psx_rewind_toggle(void) {}
int psx_rewind_is_open(void) { return 0; }
void psx_rewind_note_frame(void) {}
void psx_rewind_present_tick(u32) {}
void psx_rewind_nav_held(int, int, int, int, u32) {}

static int no_image(void** pixels, int* w, int* h)
{
    if (pixels)
        *pixels = nullptr;
    if (w)
        *w = 0;
    if (h)
        *h = 0;
    return 0;
}
int psx_savestate_menu_needs_present(void) { return 0; }
int psx_savestate_menu_overlay_image(void** pixels, int* w, int* h) { return no_image(pixels, w, h); }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_overlay_image(void** pixels, int* w, int* h) { return no_image(pixels, w, h); }
float psx_rewind_slide(void) { return 0.0f; }
