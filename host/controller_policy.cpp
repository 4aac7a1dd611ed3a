// The mod's presentation policy. The record is written field by field as
// little-endian u32s so its layout is fixed whatever the host's.

#include "host/controller_policy.h"

#include <cmath>
#include <cstdio>

#include <SDL.h>

#include "host/pad_input.h"
#include "host/psx_keybinds.h"

// With a null callback there is no policy, and both resolve functions return the base mode without
// building a record.
ControllerPolicy g_mod_controller_policy;

static void put32(u8* rec, int offset, u32 v)
{
    for (int i = 0; i < 4; i++)
        rec[offset + i] = static_cast<u8>(v >> (8 * i));
}

static bool left_stick_past(SDL_GameController* pad, int deadzone)
{
    // Doubles matter here: with both axes at -32768 the squares add up to 2147483648, one more
    // than a 32-bit int holds.
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > deadzone;
}

// Fills the 48-byte record, calls the policy and returns its answer if that is 1 or 2; any other
// answer is reported and the base mode stands. Both callers check the callback first. The sticks
// fill offsets 32 to 47, so another field needs a larger CONTROLLER_QUERY_SIZE, which is also the
// record's first word.
static int ask(int base_mode, bool stick_moved, bool dpad_active, u16 buttons, const u8 sticks[4])
{
    u8 rec[CONTROLLER_QUERY_SIZE] = {};
    const u32 mode = base_mode == 2 ? 2 : 1;
    put32(rec, 0, CONTROLLER_QUERY_SIZE);
    put32(rec, 4, 1);
    put32(rec, 8, 0);
    put32(rec, 12, mode);
    put32(rec, 16, mode);
    put32(rec, 20, stick_moved ? 1 : 0);
    put32(rec, 24, dpad_active ? 1 : 0);
    put32(rec, 28, buttons);
    for (int i = 0; i < 4; i++)
        put32(rec, 32 + 4 * i, sticks[i]);
    // As unsigned, a negative answer such as -1 becomes 4294967295 and fails the range test like
    // other bad values.
    const u32 answer = static_cast<u32>(g_mod_controller_policy.callback(rec));
    if (answer == 1 || answer == 2)
        return static_cast<int>(answer);
    std::fprintf(stderr, "quorvalin: mod controller policy returned invalid mode %u (player %u)\n", answer, 1u);
    return base_mode;
}

int controller_policy_resolve_mode(int base_mode, const PadSources& src, const PlayerInput& player, u16 buttons,
                                   const u8 sticks[4])
{
    if (!g_mod_controller_policy.callback)
        return base_mode;
    const bool own_pad = src.player_device && player.device == 2;
    bool moved = false;
    // A player deadzone below 1 counts as unset, and the shared controller_deadzone applies.
    if (own_pad && player.gamepad)
        moved = left_stick_past(player.gamepad, player.deadzone < 1 ? controller_deadzone : player.deadzone);
    if (!moved && src.any_gamepad)
        moved = pad_input_find_connected_pad(
            [](int, SDL_GameController* gc) { return left_stick_past(gc, controller_deadzone); });

    bool dpad = false;
    if (own_pad && controller_mapped_dpad_active(player, player.gamepad, player.deadzone)) {
        dpad = true;
    } else {
        if (src.any_gamepad)
            dpad = pad_input_find_connected_pad([](int i, SDL_GameController* gc) {
                // The D-pad check takes a PlayerInput, so each pad gets a temporary one carrying
                // its own GUID; i is used as a device index.
                PlayerInput temp;
                temp.device = 2;
                SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), temp.guid, sizeof temp.guid);
                return controller_mapped_dpad_active(temp, gc, controller_deadzone);
            });
        if (!dpad)
            dpad = src.keyboard && psx_keybinds_dpad_active(pad_input_keyboard_state(), 1);
    }
    return ask(base_mode, moved, dpad, buttons, sticks);
}

int controller_policy_resolve_override(int base_mode, u16 word, bool stick_taken, const u8 sticks[4])
{
    if (!g_mod_controller_policy.callback)
        return base_mode;
    // A pressed button is a 0 bit and bits 4 to 7 are the directions: 0xFFEF inverts to 0x0010
    // under the mask, so the D-pad counts as active.
    return ask(base_mode, stick_taken, (~word & 0x00F0u) != 0, word, sticks);
}

int psx_mod_set_controller_mode_override(u32 player, u32 mode)
{
    if (player != 0 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "quorvalin: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override = static_cast<int>(mode);
    return 1;
}

// A refusal leaves an earlier policy in place, and since a null callback is refused, this call
// cannot clear one.
int psx_mod_set_controller_presentation_policy(u32 player, int (*policy)(const void*), u32 initial_mode, int flag)
{
    if (player != 0 || !policy || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "quorvalin: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    g_mod_controller_policy = {policy, initial_mode, flag != 0 ? 1u : 0u};
    return 1;
}
