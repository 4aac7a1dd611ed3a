// Port 1's digital/analog presentation as a mod may decide it: a start-up
// override, or a per-sample policy answering from a 48-byte query record.
#pragma once

#include "runtime/psx_runtime.h"

struct PlayerInput;

// What one pad sample reads from.
struct PadSources {
    bool player_device = false;
    bool keyboard = true;
    bool any_gamepad = false;
};

struct ControllerPolicy {
    int (*callback)(const void* query) = nullptr;
    u32 initial_mode = 1; // 1 analog, 2 digital
    u32 config_flag = 0;
};
extern ControllerPolicy g_mod_controller_policy;
// -1 none, else 1 analog or 2 digital.
extern int g_mod_controller_mode_override;

constexpr int CONTROLLER_QUERY_SIZE = 48;

// Mode presented this sample: the policy's answer, else the base mode.
int controller_policy_resolve_mode(int base_mode, const PadSources& sources, const PlayerInput& player, u16 buttons,
                                   const u8 sticks[4]);
// The same for an injected word; stick_taken: a debug-server axis override is given.
int controller_policy_resolve_override(int base_mode, u16 word, bool stick_taken, const u8 sticks[4]);

extern "C" {
// Mod host functions: player 0 only; 1 when recorded.
int psx_mod_set_controller_mode_override(u32 player, u32 mode);
int psx_mod_set_controller_presentation_policy(u32 player, int (*policy)(const void*), u32 initial_mode, int flag);
}
