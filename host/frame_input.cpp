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
#include "host/startup.h"
#include "host/window.h"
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
        host_osd_push("Save states closed", 800);
        return;
    }
    s_menu_open_key = open_key;
    s_menu_open = true;
    s_menu_ignore_toggle_release = 1;
    sink(1, s_menu_slot);
}

// The slot keys of the open menu (its modal loop is not built: the menu
// stays open across frames and these keys act in the frame's event drain).
static void savestate_menu_select(int slot)
{
    void (*sink)(int, int) = s_menu_sink ? s_menu_sink : psx_savestate_menu_set_state;
    s_menu_slot = ((slot % SAVESTATE_SLOTS) + SAVESTATE_SLOTS) % SAVESTATE_SLOTS;
    sink(s_menu_open, s_menu_slot);
}

void savestate_menu_move(int delta) { savestate_menu_select(s_menu_slot + delta); }

void savestate_menu_submit(int save)
{
    int accepted;
    if (save) {
        accepted = savestate_request_save(s_menu_slot);
    } else {
        if (!savestate_slot_exists(s_menu_slot)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", s_menu_slot + 1);
            host_osd_push(text, 1200);
            return;
        }
        savestate_input_guard_arm();
        accepted = savestate_request_load(s_menu_slot);
    }
    if (accepted && s_menu_open) {
        void (*sink)(int, int) = s_menu_sink ? s_menu_sink : psx_savestate_menu_set_state;
        s_menu_open = false;
        sink(0, s_menu_slot);
    }
}

static bool menu_key(const SDL_KeyboardEvent& k)
{
    const int key = k.keysym.sym;
    if (key >= SDLK_1 && key <= SDLK_9)
        savestate_menu_select(key - SDLK_1);
    else if (key == SDLK_0 || key == SDLK_MINUS || key == SDLK_EQUALS)
        savestate_menu_select(key == SDLK_0 ? 9 : key == SDLK_MINUS ? 10 : 11);
    else if (key == SDLK_ESCAPE || key == SDLK_BACKSPACE)
        toggle_savestate_menu(0);
    else if (key == SDLK_LEFT || key == SDLK_UP)
        savestate_menu_move(-1);
    else if (key == SDLK_RIGHT || key == SDLK_DOWN)
        savestate_menu_move(+1);
    else if (key == SDLK_RETURN || key == SDLK_SPACE)
        savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) != 0);
    else if (key == SDLK_l || key == SDLK_s)
        savestate_menu_submit(key == SDLK_s);
    else
        return false;
    return true;
}

static bool cd_reinsert_key(int key, int mod)
{
    if (key != SDLK_c || !(mod & KMOD_CTRL))
        return false;
    std::fputs("[DEBUG] Forzando reinserción de CD...\n", stdout);
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
    return true;
}

static void quit_from_window(void)
{
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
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
            toggle_savestate_menu(key);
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

static void handle_key_down(const SDL_KeyboardEvent& k)
{
    if (s_menu_open && !k.repeat && !host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, k.keysym.sym, k.keysym.scancode,
                                                             k.keysym.mod) && menu_key(k))
        pad_input_consume_key(k.keysym.scancode);
    else if (hotkey_acted(k))
        pad_input_consume_key(k.keysym.scancode);
}

// The frame's events, or the rewind browser's: there any removed gamepad
// re-opens the player's, and only the rewind hotkey counts.
static void drain_events(bool browser)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) {
            quit_from_window();
        } else if (ev.type == SDL_CONTROLLERDEVICEADDED) {
            refresh_player_devices();
        } else if (ev.type == SDL_CONTROLLERDEVICEREMOVED) {
            if (browser || ev.cdevice.which == g_players[0].joystick_id) {
                close_player(g_players[0]);
                refresh_player_devices();
            }
        } else if (ev.type == SDL_KEYDOWN && !browser) {
            handle_key_down(ev.key);
        } else if (ev.type == SDL_KEYDOWN && !ev.key.repeat &&
                   host_keymap_match_event(HOTKEY_REWIND, ev.key.keysym.sym, ev.key.keysym.scancode,
                                           ev.key.keysym.mod)) {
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
        toggle_savestate_menu(0);
    if (rewind && !s_pad_rewind_was_down && !psx_rewind_is_open())
        psx_rewind_toggle();
    if (ff_toggle && !s_pad_ff_toggle_was_down)
        fast_forward_toggle_flip();
    s_pad_menu_was_down = menu;
    s_pad_rewind_was_down = rewind;
    s_pad_ff_toggle_was_down = ff_toggle;
}

void frame_input_rewind_browser(void)
{
    while (psx_rewind_is_open()) {
        drain_events(true);
        const u32 now = SDL_GetTicks();
        const u8* keys = SDL_GetKeyboardState(nullptr);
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
        starvation_watchdog_heartbeat();
        SDL_Delay(8);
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
    s_menu_open = false;
    s_menu_open_key = s_menu_ignore_toggle_release = s_menu_slot = 0;
    s_pad_menu_was_down = s_pad_rewind_was_down = s_pad_ff_toggle_was_down = false;
}
