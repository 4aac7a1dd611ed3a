// The host frame's input side: SDL events with the hotkey table, the pad
// hotkey chords, the modal rewind browser, and the gamepad's motors.
#pragma once

// Drains SDL's events: window close, gamepads coming and going, hotkeys.
void frame_input_poll_events(void);
// The three pad chords, each on its rising edge.
void frame_input_pad_hotkeys(void);
// Runs the rewind browser until it closes, then arms the input guard.
void frame_input_rewind_browser(void);
// The guest's motor levels onto player 1's gamepad.
void frame_input_rumble(void);
void frame_input_reset(void);
