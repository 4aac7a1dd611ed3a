// The host frame each vblank runs: the debug server, SDL events with the
// hotkey table and pad chords, port 1's pad, the audio step, then pacing and
// presentation. The rest of the full frame (fast forward, the FPS readout,
// the menus' own loops) is not built yet.

#include "host/host_frame.h"

#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "host/audio_out.h"
#include "host/host_keymap.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/startup.h"
#include "runtime/bios_hle.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"


static bool s_menu_open;
static int s_menu_open_key, s_menu_ignore_toggle_release, s_menu_slot;
static bool s_pad_menu_was_down, s_pad_rewind_was_down, s_pad_ff_toggle_was_down;
static void (*s_menu_sink)(int, int);

bool host_frame_savestate_menu_open(void) { return s_menu_open; }
void host_frame_set_savestate_menu_sink(void (*sink)(int, int)) { s_menu_sink = sink; }

static void toggle_savestate_menu(int open_key)
{
    void (*sink)(int, int) = s_menu_sink ? s_menu_sink : psx_savestate_menu_set_state;
    if (s_menu_open) {
        s_menu_open = false;
        sink(0, s_menu_slot);
        return;
    }
    s_menu_open_key = open_key;
    s_menu_open = true;
    s_menu_ignore_toggle_release = 1;
    sink(1, s_menu_slot);
}

static bool cd_reinsert_key(int key, int mod)
{
    if (key != SDLK_c || !(mod & KMOD_CTRL))
        return false;
    std::fputs("[DEBUG] Forzando reinserción de CD...\n", stdout);
    debug_force_cd_reinsert();
    return true;
}

// The hotkey table in its order, first match wins. Rewind, fast forward, the
// FPS readout, volume and fullscreen have no service yet: they only take the key.
static void handle_key_down(const SDL_KeyboardEvent& k)
{
    const int key = k.keysym.sym, scan = k.keysym.scancode, mod = k.keysym.mod;
    const auto is = [&](int action) { return host_keymap_match_event(action, key, scan, mod); };
    if (k.repeat) {
        cd_reinsert_key(key, mod);
        return;
    }
    if (is(HOTKEY_REWIND))
        return;
    if (is(HOTKEY_SAVE_STATE_MENU)) {
        toggle_savestate_menu(key);
        return;
    }
    if (cd_reinsert_key(key, mod) || is(HOTKEY_TURBO_TOGGLE) || is(HOTKEY_DISPLAY_PERF))
        return;
    if (is(HOTKEY_SCANLINES)) {
        g_video_scanlines = !g_video_scanlines;
        gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    }
}

static void pad_hotkeys(void)
{
    const bool menu = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    const bool rewind = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    const bool ff_toggle = hotkey_pad_binding_down(g_hotkey_pad_fast_forward_toggle);
    if (menu && !s_pad_menu_was_down)
        toggle_savestate_menu(0);
    s_pad_menu_was_down = menu;
    s_pad_rewind_was_down = rewind;
    s_pad_ff_toggle_was_down = ff_toggle;
}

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
            } else if (ev.type == SDL_KEYDOWN) {
                handle_key_down(ev.key);
            }
        }
        pad_hotkeys();
    }
    if (!psx_selfcheck_replay_input())
        sample_pads();
    cdrom_savestate_boost_vblank();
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
void host_frame_reset_for_boot(void)
{
    s_menu_open = false;
    s_menu_open_key = s_menu_ignore_toggle_release = 0;
    s_pad_menu_was_down = s_pad_rewind_was_down = s_pad_ff_toggle_was_down = false;
}
void apply_netplay_local_viewport_aspect(bool) {}
