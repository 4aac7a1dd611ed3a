// Least host frame: no window or pacing exist yet, so a vblank serves the
// debug server, the gamepad events, port 1's pad and the audio step.

#include "host/host_frame.h"

#include <cstdlib>

#include <SDL.h>

#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "debug/diagnostics.h"
#include "savestate/netplay.h"
#include "host/audio_out.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "runtime/bios_hle.h"
#include "host/startup.h"
#include "host/present.h"

static void sample_pads(void);

void sdl_vblank_present(void)
{
    debug_server_poll();
    if (!g_headless) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                psx_crash_trace_set_exit_origin("sdl_window_close");
                shutdown_runtime();
                std::exit(0);
            } else if (ev.type == SDL_CONTROLLERDEVICEADDED) {
                refresh_player_devices();
            } else if (ev.type == SDL_CONTROLLERDEVICEREMOVED) {
                if (ev.cdevice.which == g_players[0].joystick_id) {
                    close_player(g_players[0]);
                    refresh_player_devices();
                }
            }
        }
    }
    if (!psx_selfcheck_replay_input())
        sample_pads();
    sdl_audio_update(0, psx_bios_hle_boot_turbo_active() && g_turbo_audio_sink_enabled);
    present_host_vblank();
}

// The pad step: an injected word, the self-check's mashing, released pads
// without a window, or the players' own devices.
static void sample_pads(void)
{
    const int override_word = debug_server_get_input_override();
    int mash = 0;
    if (override_word >= 0)
        apply_input_override_to_sio(override_word);
    else if (psx_selfcheck_mash_override(&mash) == 1)
        apply_input_override_to_sio(mash);
    else if (g_headless) {
        __wrap_sio_set_pad_state_slot(0, 0xFFFF);
        __wrap_sio_set_pad_state_slot(1, 0xFFFF);
    } else {
        sample_pad_into_sio();
    }
}
void host_frame_reset_for_boot(void) {}
void host_keymap_load(const char*) {}
void apply_netplay_local_viewport_aspect(bool) {}
