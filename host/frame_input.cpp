// Keys, chords and motors of the host frame. Hotkeys act on a first press
// in table order; a held key repeats only the CD reinsert and the volume.
// The rewind browser runs modally inside the frame, so the guest waits.

#include "host/frame_input.h"

#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "host/fast_forward.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_volume.h"
#include "host/launch_settings.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/savestate_menu.h"
#include "host/startup.h"
#include "host/window.h"
#include "savestate/savestate_hooks.h"

static bool s_pad_menu_was_down, s_pad_rewind_was_down, s_pad_ff_toggle_was_down;

static bool cd_reinsert_key(int key, int mod)
{
    if (key != SDLK_c || !(mod & KMOD_CTRL))
        return false;
    std::fputs("[DEBUG] Forzando reinserción de CD...\n", stdout);
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
    return true;
}

// The hotkey table in its order; the first match wins. A held key repeats
// only the CD reinsert and the volume steps. A key a hotkey acted on does not
// reach the pad while it stays down.
static bool hotkey_acted(const SDL_KeyboardEvent& k)
{
    const int key = k.keysym.sym, scan = k.keysym.scancode, mod = k.keysym.mod;
    const auto is = [&](int action) { return host_keymap_match_event(action, key, scan, mod); };
    if (k.repeat) {
        if (cd_reinsert_key(key, mod))
            return true;
        if (is(HOTKEY_VOLUME_UP))
            host_volume_adjust(+5);
        else if (is(HOTKEY_VOLUME_DOWN))
            host_volume_adjust(-5);
        else
            return false;
        return true;
    }
    if (is(HOTKEY_REWIND)) {
        psx_rewind_toggle();
    } else if (is(HOTKEY_SAVE_STATE_MENU)) {
        if (!psx_rewind_is_open())
            savestate_menu_toggle(key);
    } else if (cd_reinsert_key(key, mod)) {
    } else if (is(HOTKEY_TURBO_TOGGLE)) {
        fast_forward_toggle_flip();
    } else if (is(HOTKEY_DISPLAY_PERF)) {
        fps_readout_toggle();
    } else if (is(HOTKEY_SCANLINES)) {
        g_video_scanlines = !g_video_scanlines;
        gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
        char text[32];
        std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
        host_osd_push(text, 1200);
    } else if (is(HOTKEY_VOLUME_UP)) {
        host_volume_adjust(+5);
    } else if (is(HOTKEY_VOLUME_DOWN)) {
        host_volume_adjust(-5);
    } else if (is(HOTKEY_FULLSCREEN)) {
        if (sdl_window) {
            const bool full = (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) != 0;
            SDL_SetWindowFullscreen(sdl_window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            host_osd_push(full ? "Windowed" : "Fullscreen", 1500);
        }
    } else {
        return false;
    }
    return true;
}

bool frame_input_device_event(const SDL_Event& ev, bool any_removed)
{
    if (ev.type == SDL_QUIT) {
        // Ends the process from inside the guest's call stack; the exit handlers still run.
        psx_crash_trace_set_exit_origin("sdl_window_close");
        shutdown_runtime();
        std::exit(0);
    }
    if (ev.type == SDL_CONTROLLERDEVICEADDED) {
        refresh_player_devices();
    } else if (ev.type == SDL_CONTROLLERDEVICEREMOVED) {
        if (any_removed || ev.cdevice.which == g_players[0].joystick_id) {
            close_player(g_players[0]);
            refresh_player_devices();
        }
    } else {
        return false;
    }
    return true;
}

// The frame's events, or the rewind browser's: there any removed gamepad
// re-opens the player's, and only the rewind hotkey counts. Once a key opens
// the save-state menu the events behind it are the menu's (the release of
// that key among them), so the drain stops there.
static void drain_events(bool browser)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (frame_input_device_event(ev, browser) || ev.type != SDL_KEYDOWN)
            continue;
        const SDL_Keysym& k = ev.key.keysym;
        if (!browser) {
            if (hotkey_acted(ev.key))
                pad_input_consume_key(k.scancode);
            if (savestate_menu_open)
                return;
        } else if (!ev.key.repeat && host_keymap_match_event(HOTKEY_REWIND, k.sym, k.scancode, k.mod)) {
            psx_rewind_toggle();
        }
    }
}

void frame_input_poll_events(void) { drain_events(false); }

void frame_input_pad_hotkeys(void)
{
    const bool menu = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    const bool rewind = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    const bool ff_toggle = hotkey_pad_binding_down(g_hotkey_pad_fast_forward_toggle);
    if (menu && !s_pad_menu_was_down && !psx_rewind_is_open())
        savestate_menu_toggle(0);
    if (rewind && !s_pad_rewind_was_down && !psx_rewind_is_open())
        psx_rewind_toggle();
    if (ff_toggle && !s_pad_ff_toggle_was_down)
        fast_forward_toggle_flip();
    s_pad_menu_was_down = menu;
    s_pad_rewind_was_down = rewind;
    s_pad_ff_toggle_was_down = ff_toggle;
}

void frame_input_latch_pad_hotkeys(void)
{
    s_pad_menu_was_down = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu);
    s_pad_rewind_was_down = hotkey_pad_binding_down(g_hotkey_pad_rewind);
    s_pad_ff_toggle_was_down = hotkey_pad_binding_down(g_hotkey_pad_fast_forward_toggle);
}

void frame_input_rewind_browser(void)
{
    while (psx_rewind_is_open()) {
        drain_events(true);
        const u32 now = host_pause_now();
        static const char k_none[SDL_NUM_SCANCODES] = {};
        const char* held = pad_input_keyboard_state();
        const char* keys = held ? held : k_none;
        int left = keys[SDL_SCANCODE_LEFT], right = keys[SDL_SCANCODE_RIGHT];
        int accept = keys[SDL_SCANCODE_RETURN] | keys[SDL_SCANCODE_SPACE] | keys[SDL_SCANCODE_Z] | keys[SDL_SCANCODE_A];
        int cancel =
            keys[SDL_SCANCODE_ESCAPE] | keys[SDL_SCANCODE_BACKSPACE] | keys[SDL_SCANCODE_X] | keys[SDL_SCANCODE_B];
        const u32 word = pad_buttons_for(g_players[0], true);
        left |= !(word & 0x80);
        right |= !(word & 0x20);
        accept |= !(word & 0x4000);
        cancel |= (word & 0x2005) != 0x2005;
        if (SDL_GameController* pad = g_players[0].gamepad) {
            const int lx = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
            left |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || lx < -16000;
            right |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || lx > 16000;
            accept |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_A);
            cancel |= SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_B) ||
                      SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_BACK) ||
                      SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
        }
        psx_rewind_nav_held(left != 0, right != 0, accept != 0, cancel != 0, now);
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        shutdown_on_stop_signal(); // a stop signal ends the run here as at a frame
        host_pause_sleep(8);
    }
    savestate_input_guard_arm();
}

static bool rumble_trace(void)
{
    static const bool on = env_set_not_0("PSX_RUMBLE_TRACE");
    return on;
}

// Motors are re-sent every vblank while either runs, so SDL's 100 ms timeout
// never stops them early; a change to both off stops them at once.
RumbleCall rumble_decide(bool driven, u8 last_small, u8 last_large, u8 small, u8 large)
{
    const bool changed = driven && (small != last_small || large != last_large);
    RumbleCall c{};
    c.call = changed || small || large;
    if (c.call) {
        c.low = (u16)(large * 257u);
        c.high = small ? 0xFFFF : 0;
        c.ms = (small || large) ? 100 : 0;
    }
    return c;
}

void frame_input_rumble(void)
{
    PlayerInput& p = g_players[0];
    u8 small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    if (p.gamepad) {
        const RumbleCall c = rumble_decide(p.rumble_driven, p.rumble_small, p.rumble_large, small, large);
        if (c.call && SDL_GameControllerRumble(p.gamepad, c.low, c.high, c.ms) != 0 && !p.rumble_error_reported) {
            std::fprintf(stderr, "quorvalin runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
            p.rumble_error_reported = 1;
        }
        const bool changed = !p.rumble_driven || small != p.rumble_small || large != p.rumble_large;
        if (changed && rumble_trace())
            std::printf("quorvalin rumble: slot=%d small=%u large=%u\n", 1, (unsigned)small, (unsigned)large);
    }
    p.rumble_small = small;
    p.rumble_large = large;
    p.rumble_driven = 1;
}

void frame_input_reset(void)
{
    savestate_menu_reset();
    s_pad_menu_was_down = s_pad_rewind_was_down = s_pad_ff_toggle_was_down = false;
}
