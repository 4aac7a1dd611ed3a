// What the host frame, the interrupt check and the presentation code reach
// of the savestate subsystem beside the save slots (savestate.h): the
// save-state menu's image and rewind (settings, captures into the snapshot
// ring, the browser and its panel image).
#pragma once

#include "runtime/psx_runtime.h"
#include "savestate/savestate.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- the save-state menu image (640 x 480 ARGB, redrawn only after a change) ----

#define SAVESTATE_MENU_W 640
#define SAVESTATE_MENU_H 480

// The host's menu state: shown or not, and the selected slot (clamped to 0..11).
void psx_savestate_menu_set_state(int open, int selected);
// A slot's files changed (a save finished): the next image is redrawn.
void psx_savestate_menu_note_slots_changed(void);
// 1 while the menu is shown (the host keeps presenting).
int psx_savestate_menu_needs_present(void);
// 1 with the image and its size while the menu is shown; else 0 with the
// outputs cleared.
int psx_savestate_menu_overlay_image(void** pixels, int* w, int* h);

// ---- rewind ----

#define REWIND_PANEL_W 640
#define REWIND_PANEL_H 176
#define REWIND_THUMB_W 128
#define REWIND_THUMB_H 96

// The player's settings, given before psx_rewind_configure: the interval is
// snapped to 1, 4, 8, 12 or 15 frames and the depth to 50, 100, 150 or 200
// snapshots. PSX_REWIND, PSX_REWIND_INTERVAL, PSX_REWIND_FMV_INTERVAL and
// PSX_REWIND_DEPTH override them; all are resolved once for the run.
void psx_rewind_set_enabled(int on);
void psx_rewind_set_interval(int frames);
void psx_rewind_set_depth(int count);
// Start-up: the ring and thumbnails for the containers' identity (nothing while rewind is off).
void psx_rewind_configure(u32 bios_checksum, u32 entry_pc);
// Releases everything (shutdown, the return to the netplay lobby).
void psx_rewind_shutdown(void);
// 1 when rewind is on and has its ring.
int psx_rewind_enabled(void);
// Once per vblank from the host frame: the capture interval in effect when
// the frame counted (0 while off, in the browser or during netplay).
int psx_rewind_note_frame(void);
// From the interrupt check, after the save slots' poll: a requested load
// (which restarts the guest and does not return), else a due capture.
void psx_rewind_poll(CPUState* cpu, u32 resume_hint);

// The browser: the hotkey (1 when it opened or closed), the held inputs once
// per host frame while it is open, and single steps.
int psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, u32 now_ms);
int psx_rewind_move(int delta);
int psx_rewind_accept(void);
int psx_rewind_cancel(void);
int psx_rewind_is_open(void);
// 1 while the panel is shown or sliding.
int psx_rewind_needs_present(void);
// The panel's slide, 0 (hidden) to 1 (shown), and its animation (180 ms).
float psx_rewind_slide(void);
void psx_rewind_present_tick(u32 now_ms);
// 1 with the 640 x 176 panel while it shows; else 0 with the outputs cleared.
int psx_rewind_overlay_image(void** pixels, int* w, int* h);

// What the browser holds, oldest first (for tests and tools):
// the snapshot count, the selection, thumbnail i (128 x 96, null outside the
// list) with its tick, and the frame counter the ticks come from.
u32 psx_rewind_count(void);
u32 psx_rewind_selected(void);
const u32* psx_rewind_thumb(u32 index, u32* out_tick);
u32 psx_rewind_frame(void);
// The settings in effect (resolving them first).
u32 psx_rewind_interval(void);
u32 psx_rewind_fmv_interval(void);
u32 psx_rewind_depth(void);
// Back to before any setting or environment variable applied (tests, a new boot).
void psx_rewind_reset(void);

#ifdef __cplusplus
}
#endif
