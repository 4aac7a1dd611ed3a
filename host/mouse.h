// Mouse controls for the game this build runs: the left and right buttons and
// the wheel press port 1's pad buttons, and in the game's aiming mode the
// cursor's place inside the picture is written into the game's own aiming
// fields in guest RAM. The game's modes are told apart by fixed instruction
// words of its code in RAM, so the layer switches itself on and off as the
// game loads and unloads that code.
//
// The layer sits on four operations of other modules: the linker's --wrap
// sends every call of SDL_PollEvent, sio_set_pad_state_slot,
// mod_runtime_on_dispatch and gl_renderer_set_display_aspect to the wrapper
// of the same role, which does its own work and calls the real operation.
#pragma once

#include <istream>

#include "runtime/psx_runtime.h"

union SDL_Event;

namespace hvx_mouse {

// mouse-controls.ini. The actions are pad-bit masks (active-low word layout).
struct Settings {
    bool enabled = true;
    bool invert_y = false;
    bool swap_wheel = false;
    u16 left_action = 0x4000;       // "fire": Cross
    u16 right_action = 0x0100;      // "reload": L2
    u16 wheel_up_action = 0x8000;   // "rocket": Square
    u16 wheel_down_action = 0x2000; // "grenade": Circle

    // Applies the key = value lines of an open file (at most 1 MiB is read);
    // unknown keys and values leave the settings as they were.
    void read(std::istream& in);
};

// The defaults, then the first mouse-controls.ini found: base_path (the
// program's folder, ending in a separator) and up to three folders above it.
// A null base_path gives the defaults.
Settings load_settings(const char* base_path);

} // namespace hvx_mouse

extern "C" {
// What SDL_PollEvent answers, after the layer has seen the event.
int __wrap_SDL_PollEvent(SDL_Event* event);
// Slot 0's word with the mouse's buttons pressed into it, then stored.
void __wrap_sio_set_pad_state_slot(int slot, u16 word);
// The mods' hook first; then, when the game enters its aiming routine, the
// pending cursor goes into the aiming fields.
void __wrap_mod_runtime_on_dispatch(u32 pc);
// Remembers the picture's aspect for the cursor, then sets it.
void __wrap_gl_renderer_set_display_aspect(int num, int den);
}

// The game mode the layer recognised last: 0 none, 1, 2 (aiming) or 3.
int mouse_active_mode(void);

// Tests: the window under the mouse and the millisecond clock.
struct MouseFocus {
    u32 window_id;
    int w, h;
};
struct MouseSeams {
    bool (*focus)(MouseFocus* out); // false: no window has both focuses
    u64 (*now_ms)(void);
};
// Tests: forgets all input and the mode, uses settings in place of the file
// (null: the file is read again on first use) and the seams (null: SDL's).
void mouse_reset_for_tests(const hvx_mouse::Settings* settings, const MouseSeams* seams);
