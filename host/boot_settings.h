// Boot-time device and guest settings: between loading the BIOS and entering
// the guest, start-up configures the renderer and GPU, player 1's pad, the
// disc with its timing, the memory cards, the BIOS boot plan, savestates and
// rewind, and the developer traces.
#pragma once

#include <string>

#include "host/launcher.h"

extern int s_netplay_gl_present, s_netplay_sim_native_scale, s_netplay_sw_gpu_locked;
extern int g_ws_engaged;                               // 1 until a wide aspect is configured
extern double g_guest_frame_period_ms, g_frame_period_ms; // 20 ms for a PAL disc

// Resets the statics above to their defaults (NTSC frame period).
void boot_settings_reset();
// Renderer choice, GPU init, enhancements and the video summary lines.
void boot_renderer_and_gpu(bool netplay);
// Player 1's device kind, mode and deadzone, then the pad in port 1.
void boot_player1_pad(const StartupContext& ctx, bool netplay);
// Windowed runs: SDL's video and gamepads, input.ini and keybinds.ini, the
// deadzone and player 1's gamepad; false (after "SDL_Init failed") on failure.
// Without a display (SDL fell back to a window nobody sees) it says so and
// turns the run headless.
bool boot_input_bring_up(const StartupContext& ctx, const char* argv0);
// cdrom_init; false (after the warning) when a given image cannot be mounted.
bool boot_mount_disc(const std::string& mounted);
// Warm routes, disc identity and timing, the text guard, mod patches and disc
// speed; the game's entry point (the built-in sample's when no game config
// names one), 0 when unknown.
u32 boot_disc_setup(const StartupContext& ctx, const std::string& mounted);
// Until the drive reads discs, the built-in sample's game is the PS-X EXE in
// the shipped ROM: its text becomes the guest text image, so that its
// compiled functions run while guest RAM still holds them. Its entry point,
// 0 when the ROM holds no such EXE.
u32 boot_arm_sample_exe_text();
// The frame timing of an identified disc region.
void boot_apply_disc_region(const std::string& region, const std::string& serial);
// "instant" 0, "4x" 4, "2x" 2, anything else 1.
int disc_speed_divisor(const std::string& text);
void boot_memory_cards(const StartupContext& ctx);
void boot_bios_plan(const StartupContext& ctx);
// entry_pc (never 0) names the states: game.toml's, or the built-in sample executable's.
void boot_savestates(const StartupContext& ctx, u32 entry_pc, bool netplay);
void boot_developer_traces();
// The netplay session checks; they always refuse in this build (false).
bool boot_netplay_checks(StartupContext& ctx, const std::string& mounted);
