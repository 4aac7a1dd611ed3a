// The host frame's input side: SDL events with the hotkey table, the pad
// hotkey chords, the modal rewind browser, and the gamepad's motors.
#pragma once

#include "runtime/psx_runtime.h"

union SDL_Event;

// Drains SDL's events: window close, gamepads coming and going, hotkeys.
void frame_input_poll_events(void);
// The three pad chords, each on its rising edge.
void frame_input_pad_hotkeys(void);
// After the menu or the rewind browser: chords held as it closed (the one
// that closed it) count as already seen, so they act again only when let go
// and pressed anew.
void frame_input_latch_pad_hotkeys(void);
// Runs the rewind browser until it closes, then arms the input guard.
void frame_input_rewind_browser(void);
// The events every loop of the frame handles alike: a window close ends the
// process (shutdown, exit 0), gamepads coming and going refresh player 1's.
// A removed pad counts when it is the player's, or any with any_removed.
// False for every other event.
bool frame_input_device_event(const SDL_Event& ev, bool any_removed);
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
