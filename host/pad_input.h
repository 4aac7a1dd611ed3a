// Port 1's pad from the host: the player record, controller maps, gamepad
// choice and the per-vblank sample handed to the serial port.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/psx_runtime.h"

#include "host/controller_policy.h"

typedef struct _SDL_GameController SDL_GameController;

// Player 1's devices; only port 1 takes live input.
struct PlayerInput {
    int device = 0; // 0 none, 1 keyboard, 2 gamepad
    char guid[40] = {}; // wanted or opened pad's SDL GUID; empty: any pad
    int mode = 1; // 1 analog, 2 digital
    int deadzone = 3277; // below 1: controller_deadzone applies
    SDL_GameController* gamepad = nullptr;
    int joystick_id = -1;
    u8 rumble_small = 0, rumble_large = 0, rumble_driven = 0, rumble_error_reported = 0;
};
extern PlayerInput g_players[1];

// One source of a map entry: kind 1 button, 2 axis above +threshold, 3 below -threshold.
struct GamepadSource {
    int kind = 0;
    int code = 0;
};

struct PsxButtonMap {
    u16 pad_bit = 0;
    const char* ini_name = "";
    std::vector<GamepadSource> sources;
    u16 dpad_bit = 0; // pressed too while the pad is digital
};
constexpr int PSX_MAP_ENTRIES = 24;
using ControllerMap = std::array<PsxButtonMap, PSX_MAP_ENTRIES>;

// Map entries the stick code addresses by position.
enum { MAP_LS_UP = 16, MAP_LS_DOWN, MAP_LS_LEFT, MAP_LS_RIGHT, MAP_RS_UP, MAP_RS_DOWN, MAP_RS_LEFT, MAP_RS_RIGHT };

// Input model state shared with the input.ini reader and the stick code.
extern ControllerMap controller_map;
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern int controller_deadzone;
extern int controller_anti_deadzone;
extern u32 g_savestate_input_guard_min_until;
extern u32 g_savestate_input_guard_max_until;

// The 24 entries with empty sources, in file order.
ControllerMap controller_map_blank(void);
void sample_pad_into_sio(void);
void apply_input_override_to_sio(int word);
void refresh_player_devices(void);
void close_player(PlayerInput& player);
// Joystick instance id at a device index; -1 out of range.
int psx_sdl_joystick_id_for_index(int index);
const ControllerMap& controller_map_for(const PlayerInput& player);
u32 controller_pad_buttons(const ControllerMap& map, SDL_GameController* pad, bool analog, int threshold);
bool controller_mapped_dpad_active(const PlayerInput& player, SDL_GameController* pad, int threshold);
u32 pad_buttons_for(const PlayerInput& player, bool analog);
// Whether one map source is active on a pad (stick axes included).
bool gamepad_source_active(const GamepadSource& src, SDL_GameController* pad, int threshold);
// Connected gamepads in order (opened on demand, left open) until fn answers true; whether one did.
bool pad_input_find_connected_pad(const std::function<bool(int index, SDL_GameController* pad)>& fn);
// PSX_DEV_INPUT: every connected pad drives port 1 (read once).
int dev_any_input_enabled(void);
// Arms the post-load guard: neutral for 90 ms, at most 700 ms while a key is held.
void savestate_input_guard_arm(void);

// Held keys as the pad sees them (SDL's state, or what a test filled),
// without the keys a hotkey took.
const char* pad_input_keyboard_state(void);
// Every held key, those hotkeys took included: held hotkeys (fast forward)
// test their own combination against this.
const char* pad_input_raw_keyboard_state(void);
// A hotkey acted on this key: the pad ignores it until it is released.
void pad_input_consume_key(int scancode);
// Tests: a 512-byte key state to read in place of SDL's (null: SDL's again).
void pad_input_set_keyboard_state(const char* state);
// Tests: the millisecond clock of the guard (null: SDL_GetTicks).
void pad_input_set_clock(u32 (*clock)(void));
// Tests: forget the cached PSX_DEV_INPUT answer.
void pad_input_reset_dev_cache(void);
