// Keyboard (and mouse-button) bindings of the five player slots, kept in
// keybinds.ini beside the program. Fixed static tables; nothing allocates.
#pragma once

#include <cstdio>

#include "runtime/psx_runtime.h"

// Number of bindable inputs: 16 pad buttons and 8 stick directions.
constexpr int PSX_KEYBINDS_INPUTS = 24;

// Derives the path from argv0's folder, then loads the file or writes the
// defaults: 0, or the error of that write (the caller tells the player).
int psx_keybinds_init(const char* argv0);
// Active-low pad word of the player's held keys; 0xFFFFFFFF for a bad player or null state.
u32 psx_keybinds_pad_word(const char* keyboard_state, int player);
// Pushes the player's held stick directions into out[4] (other bytes untouched).
void psx_keybinds_sticks(const char* keyboard_state, int player, u8 out[4]);
// True when one of the player's D-pad keys is held.
bool psx_keybinds_dpad_active(const char* keyboard_state, int player);

// Settings-page accessors.
const int (*psx_keybinds_get(void))[PSX_KEYBINDS_INPUTS];
int psx_keybinds_button_count(void);
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int code);
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int code);
void psx_keybinds_reset_player(int player);
// Writes the file whole; 0 when it cannot (said once per run).
int psx_keybinds_save(void);

// The binding code of a key name SDL does not know (0 unbound, 513..517 mouse).
int name_to_scancode(const char* name);
// Reads bindings from an open file into the tables, as loading does.
void psx_keybinds_load_stream(std::FILE* f);
// The file psx_keybinds_init chose ("keybinds.ini" before it ran).
const char* psx_keybinds_path(void);
