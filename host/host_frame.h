// The host's per-vblank frame and the input and audio services start-up
// configures (the window, pads, audio and pacing are not built yet: these are
// their least forms).
#pragma once

#include "runtime/psx_runtime.h"

// Player 1's pad as start-up configures it.
struct PlayerInput {
    int device_kind = 1; // 0 none, 1 keyboard, 2 gamepad
    char device_id[40] = {};
    int pad_mode = 1; // 1 analog, 2 digital
    int stick_deadzone = 3277;
};
extern PlayerInput g_players[1];
extern int controller_anti_deadzone;

// The GPU's vblank callback: the whole host frame.
void sdl_vblank_present(void);
// The mid-frame audio pump the interrupt path calls.
void sdl_audio_pump_midframe(void);
// Zeroes the host frame's per-boot state (pacing, presentation, audio fade-in).
void host_frame_reset_for_boot(void);
// Loads the hotkey map from a config.ini, or the defaults with null.
void host_keymap_load(const char* path);
// 1 when any input device may drive player 1 though none is configured.
int dev_any_input_enabled(void);
// The netplay local view's aspect; nothing without netplay.
void apply_netplay_local_viewport_aspect(bool netplay);
