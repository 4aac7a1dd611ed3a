// The save-state menu. The host frame opens it from a hotkey or the pad
// chord and then runs its modal loop in the same vblank: the guest stands
// still because control does not go back to it until the menu closes, while
// the loop keeps reading input, presenting the held frame with the overlay
// and feeding the starvation watchdog. The menu's image and what a choice
// does belong to the savestate subsystem.
#pragma once

#include "runtime/psx_runtime.h"

extern int savestate_menu_open;
extern int savestate_menu_slot;                   // 0..11, kept between openings
extern int savestate_menu_open_key;               // the key that opened it (0: a pad); ignored until released
extern int savestate_menu_ignore_toggle_release;  // the pad chord must be let go once before it closes the menu

// The hotkey or chord: closes an open menu with its notice, else opens it on
// the selected slot. open_key: the keycode that opened it, 0 from a pad.
void savestate_menu_toggle(int open_key);
// Runs while the menu is open, then arms the pad's input guard.
void savestate_menu_host_pause_loop(void);
// Selects slot + delta, wrapped over the twelve slots.
void savestate_menu_move(int delta);
// Saves into or loads from the selected slot; an accepted request closes the
// menu, an empty slot only shows a notice.
void savestate_menu_submit(int save);
// Closed, slot 0, nothing latched (every boot).
void savestate_menu_reset(void);

// The clock and the 8 ms sleep of both pause loops (the menu and the rewind browser).
struct HostPauseClock {
    u32 (*now_ms)(void);
    void (*sleep_ms)(u32 ms);
};
// Tests: their own clock and sleep (null: SDL's ticks and delay).
void host_pause_set_clock(const HostPauseClock* clock);
u32 host_pause_now(void);
void host_pause_sleep(u32 ms);
