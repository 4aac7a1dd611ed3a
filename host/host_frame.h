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
// Loads the hotkey map from a config.ini, or the defaults with null.
void host_keymap_load(const char* path);
// The netplay local view's aspect; nothing without netplay.
void apply_netplay_local_viewport_aspect(bool netplay);
