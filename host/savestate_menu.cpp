// The save-state menu's loop. Keys act on their key-down events; the gamepad
// and the pad chord are sampled once per 8 ms iteration, on rising edges,
// with a held direction repeating every 160 ms.

#include "host/savestate_menu.h"

#include <cstdio>

#include <SDL.h>

#include "debug/starvation_ring.h"
#include "host/frame_input.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/pad_input.h"
#include "host/present.h"
#include "host/startup.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

int savestate_menu_open;
int savestate_menu_slot;
int savestate_menu_open_key;
int savestate_menu_ignore_toggle_release;

// Edge detection and auto-repeat of the gamepad and the chord.
static int s_prev_load, s_prev_save, s_prev_cancel, s_prev_toggle, s_held_dir;
static u32 s_last_step_ms;
constexpr u32 k_repeat_ms = 160;
constexpr u32 k_iteration_ms = 8;
constexpr int k_stick_threshold = 16000;

static HostPauseClock s_clock;

void host_pause_set_clock(const HostPauseClock* clock) { s_clock = clock ? *clock : HostPauseClock{}; }
u32 host_pause_now(void) { return s_clock.now_ms ? s_clock.now_ms() : SDL_GetTicks(); }
void host_pause_sleep(u32 ms)
{
    if (s_clock.sleep_ms)
        s_clock.sleep_ms(ms);
    else
        SDL_Delay(ms);
}

static void close_menu(bool notice)
{
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (notice)
        host_osd_push("Save states closed", 800);
}

void savestate_menu_toggle(int open_key)
{
    if (savestate_menu_open) {
        close_menu(true);
        return;
    }
    savestate_menu_open_key = open_key;
    savestate_menu_open = 1;
    savestate_menu_ignore_toggle_release = 1;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

static void select_slot(int slot)
{
    savestate_menu_slot = ((slot % SAVESTATE_SLOTS) + SAVESTATE_SLOTS) % SAVESTATE_SLOTS;
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void savestate_menu_move(int delta) { select_slot(savestate_menu_slot + delta); }

void savestate_menu_submit(int save)
{
    if (psx_netplay_active() && !psx_netplay_is_host()) {
        host_osd_push("Save states are host-only in netplay", 1500);
        return;
    }
    int accepted;
    if (save) {
        accepted = savestate_request_save(savestate_menu_slot);
    } else {
        if (!savestate_slot_exists(savestate_menu_slot)) {
            char text[32];
            std::snprintf(text, sizeof text, "Slot %d is empty", savestate_menu_slot + 1);
            host_osd_push(text, 1200);
            return;
        }
        savestate_input_guard_arm();
        accepted = savestate_request_load(savestate_menu_slot);
    }
    // The save or load itself runs at the interrupt path's next poll, after the host frame returns.
    if (accepted && savestate_menu_open)
        close_menu(false);
}

// True when the menu acted on the key.
static bool menu_key_down(const SDL_KeyboardEvent& k)
{
    const int key = k.keysym.sym;
    if (k.repeat || (savestate_menu_open_key != 0 && key == savestate_menu_open_key))
        return false;
    if (key >= SDLK_1 && key <= SDLK_9)
        select_slot(key - SDLK_1);
    else if (key == SDLK_0 || key == SDLK_MINUS || key == SDLK_EQUALS)
        select_slot(key == SDLK_0 ? 9 : key == SDLK_MINUS ? 10 : 11);
    else if (host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, key, k.keysym.scancode, k.keysym.mod) ||
             key == SDLK_ESCAPE || key == SDLK_BACKSPACE)
        close_menu(true);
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

static void drain_menu_events(void)
{
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (frame_input_device_event(ev, true) || !savestate_menu_open)
            continue;
        if (ev.type == SDL_KEYDOWN) {
            // A key the menu took must not reach the game while it stays down.
            if (menu_key_down(ev.key))
                pad_input_consume_key(ev.key.keysym.scancode);
        } else if (ev.type == SDL_KEYUP && savestate_menu_open_key != 0 &&
                   ev.key.keysym.sym == savestate_menu_open_key) {
            savestate_menu_open_key = 0;
        }
    }
}

struct MenuPad {
    bool left, right, load, save, cancel;
};

static MenuPad read_gamepad(void)
{
    SDL_GameController* pad = g_players[0].gamepad;
    if (!pad)
        return {};
    const auto down = [pad](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
    const int lx = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    MenuPad m;
    m.left = down(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || down(SDL_CONTROLLER_BUTTON_DPAD_UP) || lx < -k_stick_threshold;
    m.right = down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || down(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || lx > k_stick_threshold;
    m.load = down(SDL_CONTROLLER_BUTTON_A);
    m.save = down(SDL_CONTROLLER_BUTTON_X);
    m.cancel = down(SDL_CONTROLLER_BUTTON_B);
    return m;
}

static void poll_nav(void)
{
    const MenuPad pad = read_gamepad();
    bool cancel = pad.cancel && !s_prev_cancel;
    const int toggle = hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) ? 1 : 0;
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle)
            savestate_menu_ignore_toggle_release = 0;
    } else if (toggle && !s_prev_toggle) {
        cancel = true;
    }
    s_prev_toggle = toggle;
    const bool load = pad.load && !s_prev_load, save = pad.save && !s_prev_save;
    s_prev_load = pad.load;
    s_prev_save = pad.save;
    s_prev_cancel = pad.cancel;
    // Once one of them closed the menu the others have nothing to act on.
    if (load)
        savestate_menu_submit(0);
    if (save && savestate_menu_open)
        savestate_menu_submit(1);
    if (cancel && savestate_menu_open)
        close_menu(true);
    if (!savestate_menu_open)
        return;

    const int dir = pad.right ? +1 : pad.left ? -1 : 0;
    if (dir == 0) {
        s_held_dir = 0;
        return;
    }
    const u32 now = host_pause_now();
    if (dir != s_held_dir || now - s_last_step_ms >= k_repeat_ms) {
        savestate_menu_move(dir);
        s_held_dir = dir;
        s_last_step_ms = now;
    }
}

void savestate_menu_host_pause_loop(void)
{
    // Buttons already down when the menu opens (the jump the player was
    // holding) act only once let go and pressed again: a held Cross must not
    // load a slot over the running game.
    const MenuPad held = read_gamepad();
    s_prev_load = held.load;
    s_prev_save = held.save;
    s_prev_cancel = held.cancel;
    s_held_dir = 0;
    while (savestate_menu_open) {
        drain_menu_events();
        if (savestate_menu_open)
            poll_nav();
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        shutdown_on_stop_signal(); // a stop signal ends the run here as at a frame
        host_pause_sleep(k_iteration_ms);
    }
    // The button that confirmed or cancelled must not leak into the game.
    savestate_input_guard_arm();
}

void savestate_menu_reset(void)
{
    savestate_menu_open = savestate_menu_slot = 0;
    savestate_menu_open_key = savestate_menu_ignore_toggle_release = 0;
    s_prev_load = s_prev_save = s_prev_cancel = s_prev_toggle = s_held_dir = 0;
    s_last_step_ms = 0;
}
