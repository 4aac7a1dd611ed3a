// The host frame's input side: SDL events with the hotkey table, the pad
// hotkey chords, the modal rewind browser, and the gamepad's motors.
#pragma once

#include "runtime/psx_runtime.h"

// Drains SDL's events: window close, gamepads coming and going, hotkeys.
void frame_input_poll_events(void);
// The three pad chords, each on its rising edge.
void frame_input_pad_hotkeys(void);
// Runs the rewind browser until it closes, then arms the input guard.
void frame_input_rewind_browser(void);
// The open save-state menu: step the selected slot (wrapping over the twelve),
// and save into or load from it (an accepted request closes the menu).
void savestate_menu_move(int delta);
void savestate_menu_submit(int save);
// The guest's motor levels onto player 1's gamepad.
void frame_input_rumble(void);

// One vblank's motor call from the last and the current levels: whether SDL
// is called, and its low (large motor) and high (small motor) strengths and
// duration. driven: levels were seen before.
struct RumbleCall {
    bool call;
    u16 low, high;
    u32 ms;
};
RumbleCall rumble_decide(bool driven, u8 last_small, u8 last_large, u8 small, u8 large);
void frame_input_reset(void);
