// Least host frame: no window, pads, audio or pacing exist yet, so a vblank
// only serves the debug server and the audio pump has no device to feed.

#include "host/host_frame.h"

#include "debug/diagnostics.h"
#include "host/present.h"

PlayerInput g_players[1];
int controller_anti_deadzone;

void sdl_vblank_present(void)
{
    debug_server_poll();
    present_host_vblank();
}
void sdl_audio_pump_midframe(void) {}
void host_frame_reset_for_boot(void) {}
void host_keymap_load(const char*) {}
int dev_any_input_enabled(void) { return 0; }
void apply_netplay_local_viewport_aspect(bool) {}
