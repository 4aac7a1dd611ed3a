// Gamepad sticks to DualShock bytes: a radial deadzone that keeps the
// direction, or full deflection when input.ini remaps the stick directions.

#include "host/psx_stick.h"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "host/pad_input.h"

// Turns a gamepad's two sticks into four DualShock bytes, x then y for the left stick and then the
// right, with 0x80 as the centre. For each stick pad_sticks_for checks the player's mapping: the
// natural one sends both axes through the radial conversion, and any other tests each direction's
// sources and pushes its byte to 0x00 or 0xFF. The conversion scales both axes by one factor taken
// from the distance to the centre.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8* out_x, u8* out_y)
{
    x = static_cast<int16_t>(x);
    y = static_cast<int16_t>(y);
    // Keeps the divisor 32767 - dz below at 1 or more.
    if (deadzone > 32766) {
        *out_x = *out_y = 0x80;
        return;
    }
    const double dz = deadzone < 0 ? 0.0 : deadzone;
    const double mag = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
    // Equality counts as inside, so a centred stick with a zero deadzone leaves here and never
    // divides by mag.
    if (dz >= mag) {
        *out_x = *out_y = 0x80;
        return;
    }
    // With a deadzone of 7767, an anti-deadzone of 2767 and x = 20267, y = 0, t is 12500 / 25000 =
    // 0.5. The output length is 2767 + 30000 * 0.5 = 17767, which ends as byte 197.
    const double t = std::clamp((std::min(mag, 32767.0) - dz) / (32767.0 - dz), 0.0, 1.0);
    const double ad = std::clamp(anti_deadzone, 0, 32767);
    const double scale = (ad + (32767.0 - ad) * t) / mag;
    const long ox = std::clamp(std::lround(x * scale), -32768L, 32767L);
    const long oy = std::clamp(std::lround(y * scale), -32768L, 32767L);
    *out_x = static_cast<u8>((ox + 32768) >> 8);
    *out_y = static_cast<u8>((oy + 32768) >> 8);
}

// The four direction entries of one stick each hold exactly its own axis.
static bool natural_mapping(const ControllerMap& map, int first, int axis_x, int axis_y)
{
    const struct {
        int kind, code;
    } want[4] = {{3, axis_y}, {2, axis_y}, {3, axis_x}, {2, axis_x}}; // up, down, left, right
    for (int i = 0; i < 4; i++) {
        const auto& src = map[first + i].sources;
        // An empty direction or one with an extra source also fails, which selects the digital
        // path.
        if (src.size() != 1 || src[0].kind != want[i].kind || src[0].code != want[i].code)
            return false;
    }
    return true;
}

static bool entry_active(const PsxButtonMap& e, SDL_GameController* pad, int threshold)
{
    for (const GamepadSource& s : e.sources)
        if (gamepad_source_active(s, pad, threshold))
            return true;
    return false;
}

void pad_sticks_for(const PlayerInput& player, u8 out[4])
{
    const ControllerMap& map = controller_map_for(player);
    // A player's deadzone of 0 or less falls back to the shared setting.
    const int threshold = player.deadzone > 0 ? player.deadzone : controller_deadzone;
    for (int stick = 0; stick < 2; stick++) {
        const int first = stick == 0 ? MAP_LS_UP : MAP_RS_UP;
        const int ax = stick * 2, ay = stick * 2 + 1;
        u8* o = out + stick * 2;
        if (natural_mapping(map, first, ax, ay)) {
            psx_stick_to_dualshock(SDL_GameControllerGetAxis(player.gamepad, static_cast<SDL_GameControllerAxis>(ax)),
                                   SDL_GameControllerGetAxis(player.gamepad, static_cast<SDL_GameControllerAxis>(ay)),
                                   threshold, controller_anti_deadzone, &o[0], &o[1]);
            continue;
        }
        // Starts centred. The tests run in order, so right overrides left and down overrides up
        // when both are active.
        o[0] = o[1] = 0x80;
        if (entry_active(map[first + 2], player.gamepad, threshold))
            o[0] = 0x00;
        if (entry_active(map[first + 3], player.gamepad, threshold))
            o[0] = 0xFF;
        if (entry_active(map[first + 0], player.gamepad, threshold))
            o[1] = 0x00;
        if (entry_active(map[first + 1], player.gamepad, threshold))
            o[1] = 0xFF;
    }
}
