// The keyboard hotkey table from config.ini [KeyMap], its match tests, the
// overlay labels, and player 1's gamepad chord test.
#pragma once

#include <cstddef>
#include <cstdio>

enum {
    HOTKEY_FULLSCREEN,
    HOTKEY_TURBO,
    HOTKEY_VOLUME_UP,
    HOTKEY_VOLUME_DOWN,
    HOTKEY_DISPLAY_PERF,
    HOTKEY_REWIND,
    HOTKEY_SAVE_STATE_MENU,
    HOTKEY_SCANLINES,
    HOTKEY_TURBO_TOGGLE,
    HOTKEY_ACTIONS
};

// Clears the table, reads path's [KeyMap] when readable, then defaults every unbound action.
void host_keymap_load(const char* path);
// The same over an open file (null: defaults only).
void host_keymap_load_stream(std::FILE* f);
// Does a key-down event (keycode, scancode, modifiers) match the action?
bool host_keymap_match_event(int action, int keycode, int scancode, int mod);
// The same by keycode only.
bool host_keymap_match(int action, int keycode, int mod);
// Is the action's key held in a 512-byte keyboard state with the given modifiers?
bool host_keymap_down(int action, const char* keyboard_state, int mod);
// Is the key, with these modifiers held, the key of a hotkey combination (Alt+Return)?
bool host_keymap_combination_key(int scancode, int mod);
// Overlay label of the action's first binding, cut to size; returns buf.
const char* host_keymap_label(int action, char* buf, size_t size);
// Bindings of an action (0..4); -1 out of range.
int host_keymap_binding_count(int action);
// Gamepad chord code held on player 1's open gamepad?
bool hotkey_pad_binding_down(int code);
