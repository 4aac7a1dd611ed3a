// Least host frame: no window, pads or pacing exist yet, so a vblank serves
// the debug server and the audio step.

#include "host/host_frame.h"

#include "debug/diagnostics.h"
#include "host/audio_out.h"
#include "host/launch_settings.h"
#include "runtime/bios_hle.h"

PlayerInput g_players[1];
int controller_anti_deadzone;

void sdl_vblank_present(void)
{
    debug_server_poll();
    sdl_audio_update(0, psx_bios_hle_boot_turbo_active() && g_turbo_audio_sink_enabled);
}
void host_frame_reset_for_boot(void) {}
void host_keymap_load(const char*) {}
int dev_any_input_enabled(void) { return 0; }
void apply_netplay_local_viewport_aspect(bool) {}
