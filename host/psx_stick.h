// Gamepad sticks to the four DualShock stick bytes.
#pragma once

#include "runtime/psx_runtime.h"

struct PlayerInput;

// One stick: radial deadzone and anti-deadzone, then the byte conversion.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8* out_x, u8* out_y);
// All four stick bytes from the player's open gamepad and its map.
void pad_sticks_for(const PlayerInput& player, u8 out[4]);
