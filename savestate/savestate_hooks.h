// The rewind polls and browser the host frame and the interrupt check drive,
// beside the save slots' requests and executor (savestate.h).
#pragma once

#include "runtime/psx_runtime.h"
#include "savestate/savestate.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_rewind_poll(CPUState* cpu, u32 resume_pc);
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(u32 bios_checksum, u32 game_entry);
void psx_rewind_shutdown(void);
// The save-state menu overlay opened (1) or closed (0) on a slot; no overlay is built yet.
void psx_savestate_menu_set_state(int open, int slot);
// The rewind browser the host frame drives (least forms: it never opens yet).
void psx_rewind_toggle(void);
int psx_rewind_is_open(void);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(u32 now_ms);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);
// What the host presents while paused: whether the menu or the panel must be
// shown, and their ARGB images (1 with the image; 0 with the outputs cleared).
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(void** pixels, int* w, int* h);
int psx_rewind_needs_present(void);
int psx_rewind_overlay_image(void** pixels, int* w, int* h);
// The panel's slide, 0 (hidden) to 1 (fully shown).
float psx_rewind_slide(void);

#ifdef __cplusplus
}
#endif
