// The host's per-vblank frame and the input and audio services start-up
// configures (the window, pads, audio and pacing are not built yet: these are
// their least forms; pads are sampled every vblank).
#pragma once

#include "runtime/psx_runtime.h"

#include "host/pad_input.h"

// The GPU's vblank callback: the whole host frame.
void sdl_vblank_present(void);
// The mid-frame audio pump the interrupt path calls.
void sdl_audio_pump_midframe(void);
// Zeroes the host frame's per-boot state (pacing, presentation, audio fade-in).
void host_frame_reset_for_boot(void);
// Whether the save-state menu is open (the hotkeys toggle it).
bool host_frame_savestate_menu_open(void);
// Tests: where the menu's open/close goes (null: the savestate overlay).
void host_frame_set_savestate_menu_sink(void (*sink)(int open, int slot));
// The netplay local view's aspect; nothing without netplay.
void apply_netplay_local_viewport_aspect(bool netplay);
