// Player 1's pad: gamepad choice, controller maps and the per-vblank sample.
// SDL2's GameController API: device indices open pads, instance ids start at
// 0 (so "none" is -1) and there are 21 buttons.

#include "host/pad_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <SDL.h>

#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "host/host_keymap.h"
#include "host/launcher.h"
#include "host/mouse.h"
#include "host/psx_keybinds.h"
#include "host/psx_stick.h"
#include "savestate/netplay.h"

// Turns keyboard and gamepad state into one active-low button word and four stick bytes, and hands
// them to port 1. refresh_player_devices opens the gamepad that g_players[0] asks for and tells
// the port what is attached. sample_pad_into_sio then reads the keys through the hotkey filter and
// the pad through its map, lets the controller policy settle digital or analog, applies the
// save-state guard and sends the result. apply_input_override_to_sio sends a given word instead
// and reads no live buttons. In button words a clear bit means pressed, so sources are merged with
// AND.
PlayerInput g_players[1];
int controller_anti_deadzone = 0;
// Both limits are now_ms times; a max of 0 means the guard is off. sample_pad_into_sio clears the
// pair together.
u32 g_savestate_input_guard_min_until = 0;
u32 g_savestate_input_guard_max_until = 0;

// -1 means PSX_DEV_INPUT has not been read yet; afterwards 0 or 1.
static int s_dev_any_input = -1;
static const char* s_test_keys;
static u32 (*s_clock)(void);

// Keys a hotkey took: hidden from the pad until they are released, so
// Alt+Return never presses the Start bound to Return.
static bool s_consumed[SDL_NUM_SCANCODES];
// Must equal the number of true entries in s_consumed: at 0 pad_input_keyboard_state skips the
// copy and returns the held keys directly.
static int s_consumed_count;
// Filtered copy handed out by pad_input_keyboard_state. Its contents last only until the next call
// that filters.
static char s_pad_keys[SDL_NUM_SCANCODES];

void pad_input_consume_key(int scancode)
{
    // Scancode 0 and values past the table are ignored. A key already taken is not counted twice,
    // which would leave the count above zero for good.
    if (scancode > 0 && scancode < SDL_NUM_SCANCODES && !s_consumed[scancode]) {
        s_consumed[scancode] = true;
        s_consumed_count++;
    }
}

const char* pad_input_raw_keyboard_state(void)
{
    return s_test_keys ? s_test_keys : reinterpret_cast<const char*>(SDL_GetKeyboardState(nullptr));
}

const char* pad_input_keyboard_state(void)
{
    const char* held = pad_input_raw_keyboard_state();
    if (!held)
        return held;
    // A combination's key can be down before its event is handled (the
    // low-latency sample pumps events without handling them).
    const int mod = SDL_GetModState();
    // Without Shift, Ctrl or Alt down, no combination can be starting, so the scan over the keys
    // is skipped.
    if (mod & (KMOD_SHIFT | KMOD_CTRL | KMOD_ALT))
        for (int sc = 1; sc < SDL_NUM_SCANCODES; sc++)
            if (held[sc] && !s_consumed[sc] && host_keymap_combination_key(sc, mod))
                pad_input_consume_key(sc);
    if (s_consumed_count == 0)
        return held;
    // SDL owns its key array and raw readers still need the true state, so keys are hidden in a
    // copy.
    std::memcpy(s_pad_keys, held, sizeof s_pad_keys);
    for (int sc = 1; sc < SDL_NUM_SCANCODES; sc++) {
        if (!s_consumed[sc])
            continue;
        // A taken key stays hidden for as long as it is down. Once it is seen up its mark is
        // dropped, and the next press reaches the pad again.
        if (held[sc]) {
            s_pad_keys[sc] = 0;
        } else {
            s_consumed[sc] = false;
            s_consumed_count--;
        }
    }
    return s_pad_keys;
}
void pad_input_set_keyboard_state(const char* state)
{
    // Only the pointer is kept, so the caller's array must outlive its use. Old marks are dropped
    // because they belong to the previous key source.
    s_test_keys = state;
    std::fill(std::begin(s_consumed), std::end(s_consumed), false);
    s_consumed_count = 0;
}
void pad_input_set_clock(u32 (*clock)(void)) { s_clock = clock; }
void pad_input_reset_dev_cache(void) { s_dev_any_input = -1; }
// The cut to 32 bits wraps after about 49 days, which is why guard times are compared by signed
// difference and not by size.
static u32 now_ms(void) { return s_clock ? s_clock() : static_cast<u32>(SDL_GetTicks64()); }

void savestate_input_guard_arm(void)
{
    // Armed at 1000, the guard is unconditional until 1090 and ends at 1700 at the latest.
    const u32 now = now_ms();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

int dev_any_input_enabled(void)
{
    if (s_dev_any_input < 0) {
        const char* e = std::getenv("PSX_DEV_INPUT");
        // Case and surrounding spaces do not matter. An unset variable or any other word gives 0,
        // and the answer is kept until pad_input_reset_dev_cache.
        const std::string v = lower_copy(trim_copy(e ? e : ""));
        s_dev_any_input = v == "1" || v == "true" || v == "yes" || v == "on";
    }
    return s_dev_any_input;
}

int psx_sdl_joystick_id_for_index(int index)
{
    if (index < 0 || index >= SDL_NumJoysticks())
        return -1;
    return static_cast<int>(SDL_JoystickGetDeviceInstanceID(index));
}

const ControllerMap& controller_map_for(const PlayerInput& player)
{
    // An empty GUID, or one without its own map, gets the shared controller_map. The reference
    // points into the live table, so it must not be kept across a removal of that entry.
    if (player.guid[0]) {
        auto it = controller_maps_by_guid.find(player.guid);
        if (it != controller_maps_by_guid.end())
            return it->second;
    }
    return controller_map;
}

static int threshold_or_default(int threshold) { return threshold > 0 ? threshold : controller_deadzone; }

bool gamepad_source_active(const GamepadSource& src, SDL_GameController* pad, int threshold)
{
    // A code outside SDL's button range counts as not pressed and is not passed to SDL.
    if (src.kind == 1)
        return src.code >= 0 && src.code < SDL_CONTROLLER_BUTTON_MAX &&
               SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(src.code));
    if ((src.kind != 2 && src.kind != 3) || src.code < 0 || src.code >= SDL_CONTROLLER_AXIS_MAX)
        return false;
    const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(src.code));
    // Both comparisons are strict: with threshold 3277 an axis at 3277 is still idle and 3278 is
    // active; the negative side starts at -3278.
    return src.kind == 2 ? v > threshold : v < -threshold;
}

// One map over one pad; digital presentation also reads stick axes and the D-pad bits.
static u32 evaluate_map(const ControllerMap& map, SDL_GameController* pad, bool analog, int threshold)
{
    // Starts with everything released. The map's bits are 16 bits wide, so the upper half of the
    // word stays set.
    u32 word = 0xFFFFFFFFu;
    for (const PsxButtonMap& e : map) {
        bool pressed = false;
        for (const GamepadSource& s : e.sources) {
            // SDL axes 0 to 3 are the two sticks. The triggers, axes 4 and 5, still work as button
            // sources in analog mode.
            if (analog && s.kind != 1 && s.code >= 0 && s.code <= 3)
                continue; // the sticks feed the stick bytes instead
            if (gamepad_source_active(s, pad, threshold)) {
                pressed = true;
                break;
            }
        }
        if (!pressed)
            continue;
        word &= ~static_cast<u32>(e.pad_bit);
        if (!analog)
            word &= ~static_cast<u32>(e.dpad_bit);
    }
    return word;
}

u32 controller_pad_buttons(const ControllerMap& map, SDL_GameController* pad, bool analog, int threshold)
{
    if (!pad)
        return 0xFFFFFFFFu;
    return evaluate_map(map, pad, analog, threshold_or_default(threshold));
}

bool controller_mapped_dpad_active(const PlayerInput& player, SDL_GameController* pad, int threshold)
{
    if (!pad)
        return false;
    // Asking for the analog view leaves out stick axes and dpad_bit, so a stick pushed up does not
    // count as the D-pad. After inversion, 0xFFFFFFEF & 0x00F0 gives 0x10: active.
    return (~evaluate_map(controller_map_for(player), pad, true, threshold_or_default(threshold)) & 0x00F0u) != 0;
}

u32 pad_buttons_for(const PlayerInput& player, bool analog)
{
    if (player.device == 1)
        return psx_keybinds_pad_word(pad_input_keyboard_state(), 1);
    if (player.device == 2)
        return controller_pad_buttons(controller_map_for(player), player.gamepad, analog, player.deadzone);
    return 0xFFFFFFFFu;
}

void close_player(PlayerInput& p)
{
    if (p.gamepad) {
        // The motors have to be stopped while the handle is still open. The guid is left alone, so
        // a later refresh looks for the same pad first.
        if (p.rumble_small || p.rumble_large)
            SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
        p.gamepad = nullptr;
        p.joystick_id = -1;
    }
    p.rumble_small = p.rumble_large = p.rumble_driven = p.rumble_error_reported = 0;
}

static void guid_of_index(int index, char out[40])
{
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), out, 40);
}

// A gamepad does nothing while player 1 plays on the keyboard (the default):
// each connected pad is named once, with the setting that selects it.
static void tell_unused_gamepads(void)
{
    // Kept for the life of the process. SDL gives a replugged pad a new instance id, so it is
    // named again.
    static std::vector<int> s_told;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        const int id = psx_sdl_joystick_id_for_index(i);
        if (!SDL_IsGameController(i) || id < 0 || std::find(s_told.begin(), s_told.end(), id) != s_told.end())
            continue;
        s_told.push_back(id);
        const char* name = SDL_GameControllerNameForIndex(i);
        std::printf("quorvalin: gamepad \"%s\" is connected, but player 1 plays on the keyboard; set p1_device = "
                    "\"auto\" under [controller] in settings.toml to play with it\n",
                    name ? name : "(unnamed)");
    }
}

void refresh_player_devices(void)
{
    PlayerInput& p = g_players[0];
    if (p.device == 1)
        tell_unused_gamepads();
    // A player not set to a gamepad gives up an open one. One that already has a pad keeps it, so
    // repeated calls do not reopen anything.
    if (p.device != 2) {
        close_player(p);
    } else if (!p.gamepad) {
        // A GUID match ends the scan at once; first is the fallback. If the wanted pad is absent,
        // or none is named, the lowest gamepad index is taken.
        int chosen = -1, first = -1;
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; i++) {
            if (!SDL_IsGameController(i))
                continue;
            char g[40];
            guid_of_index(i, g);
            if (p.guid[0] && std::strcmp(p.guid, g) == 0) {
                chosen = i;
                break;
            }
            if (first < 0)
                first = i;
        }
        if (chosen < 0)
            chosen = first;
        if (chosen >= 0) {
            if (SDL_GameController* gc = SDL_GameControllerOpen(chosen)) {
                p.gamepad = gc;
                SDL_Joystick* joy = SDL_GameControllerGetJoystick(gc);
                p.joystick_id = joy ? static_cast<int>(SDL_JoystickInstanceID(joy)) : -1;
                // Records the pad really opened, so controller_map_for finds that pad's map even
                // when the fallback was chosen.
                if (joy)
                    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), p.guid, sizeof p.guid);
                const char* name = SDL_GameControllerName(gc);
                std::printf("quorvalin runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
                p.rumble_driven = p.rumble_error_reported = 0;
            }
        }
    }
    // During netplay the host device is still opened or closed above, but the emulated port's
    // setup is left untouched.
    if (psx_netplay_active())
        return;
    // The multitap is not modelled, so only the keyboard forces digital.
    const int effective = p.device == 1 ? 2 : p.mode;
    const ControllerPolicy& pol = g_mod_controller_policy;
    sio_set_pad_connected(0, p.device != 0);
    // With a policy callback its initial_mode and config_flag replace the player's own mode. The
    // sticks start centred at 0x80.
    sio_set_pad_analog(0, pol.callback ? pol.initial_mode == 1 : effective == 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_config_capable(0, pol.callback ? pol.config_flag != 0 : effective != 2);
}

// Gamepads of the developer all-pads mode, opened on demand and left open.
bool pad_input_find_connected_pad(const std::function<bool(int, SDL_GameController*)>& fn)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (!SDL_IsGameController(i))
            continue;
        // Reuses a handle that is already open. SDL counts each open, so opening again on every
        // sample would pile up references.
        SDL_GameController* gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!gc)
            gc = SDL_GameControllerOpen(i);
        if (gc && fn(i, gc))
            return true;
    }
    return false;
}

template <typename F> static void for_each_connected_pad(F&& fn)
{
    // Answering false keeps the search going, so fn sees each connected gamepad.
    pad_input_find_connected_pad([&](int i, SDL_GameController* gc) {
        fn(i, gc);
        return false;
    });
}

// Whatever could still be the save-state menu's key or button.
static bool guard_input_held(const char* keys)
{
    if (keys) {
        if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
            keys[SDL_SCANCODE_L])
            return true;
        // Also catches keys bound to pad buttons. Only the low 16 bits carry buttons, so the rest
        // is masked off.
        if ((psx_keybinds_pad_word(keys, 1) & 0xFFFFu) != 0xFFFFu)
            return true;
    }
    bool held = false;
    for_each_connected_pad([&](int, SDL_GameController* gc) {
        // The test on held stops the loop at the first pressed button; otherwise the next one
        // would overwrite the answer.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; b++)
            held = SDL_GameControllerGetButton(gc, static_cast<SDL_GameControllerButton>(b)) != 0;
    });
    return held;
}

static void output_to_sio(u16 word, const u8 st[4], bool analog)
{
    __wrap_sio_set_pad_state_slot(0, word);
    sio_set_pad_sticks(0, st[0], st[1], st[2], st[3]);
    sio_request_pad_type(0, analog ? 1 : 0);
    psx_selfcheck_note_pad(0, word, st[0], st[1], st[2], st[3], analog ? 1 : 0);
}

void sample_pad_into_sio(void)
{
    PlayerInput& p = g_players[0];
    const u32 trace_frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    const bool any = dev_any_input_enabled() != 0;
    // With no device and no all-pads mode, nothing is written to the port.
    if (!any && p.device == 0)
        return;
    const char* keys = pad_input_keyboard_state();

    PadSources sources;
    sources.player_device = p.device != 0;
    sources.any_gamepad = any;
    const bool policy = g_mod_controller_policy.callback != nullptr;
    u8 s[4] = {0x80, 0x80, 0x80, 0x80};
    int base;
    if (p.device == 1) {
        base = 2;
        if (policy)
            psx_keybinds_sticks(keys, 1, s);
    } else {
        base = p.mode;
        // The sticks are read only when the pad may be analog or a policy wants to see them;
        // otherwise they stay centred.
        if ((base == 1 || policy) && p.device == 2 && p.gamepad)
            pad_sticks_for(p, s);
    }
    // The mode is not settled yet, but settling it needs a button word. This one takes the analog
    // view; the word that is sent is read again below with the resolved mode.
    const u32 provisional = p.device != 0 ? pad_buttons_for(p, true) : 0xFFFFu;
    const bool analog =
        controller_policy_resolve_mode(base, sources, p, static_cast<u16>(provisional), s) == 1;

    bool neutral = false;
    if (g_savestate_input_guard_max_until != 0) {
        const u32 now = now_ms();
        // The signed difference survives the clock's wrap: now 0x10 against a limit of 0xFFFFFFF0
        // gives +32, so it has passed.
        if (static_cast<int32_t>(now - g_savestate_input_guard_max_until) >= 0)
            neutral = false;
        else if (static_cast<int32_t>(now - g_savestate_input_guard_min_until) < 0)
            neutral = true;
        else
            neutral = guard_input_held(keys);
        // The first live sample disarms the guard for good, so pressing a key before the maximum
        // cannot silence the pad again.
        if (!neutral)
            g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    }

    u32 word = 0xFFFFu;
    u8 st[4] = {0x80, 0x80, 0x80, 0x80};
    if (!neutral) {
        // AND presses a button if either source does: 0xFFF7 and 0xFFEF give 0xFFE7. The bound
        // keys count for gamepad players too.
        word = psx_keybinds_pad_word(keys, 1) & (p.device != 0 ? pad_buttons_for(p, analog) : 0xFFFFu);
        if (any) {
            for_each_connected_pad([&](int i, SDL_GameController* gc) {
                // A throwaway player that carries only the GUID, so each pad is read through its
                // own map.
                PlayerInput temp;
                temp.device = 2;
                guid_of_index(i, temp.guid);
                word &= controller_pad_buttons(controller_map_for(temp), gc, analog, controller_deadzone);
            });
        }
        if (analog) {
            std::memcpy(st, s, sizeof st);
            psx_keybinds_sticks(keys, 1, st);
            if (any) {
                for_each_connected_pad([&](int, SDL_GameController* gc) {
                    for (int stick = 0; stick < 2; stick++) {
                        u8 x, y;
                        psx_stick_to_dualshock(
                            SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(stick * 2)),
                            SDL_GameControllerGetAxis(gc, static_cast<SDL_GameControllerAxis>(stick * 2 + 1)),
                            controller_deadzone, controller_anti_deadzone, &x, &y);
                        // A centred stick leaves the earlier value in place. Of several deflected
                        // pads the last one wins, with both bytes of that stick.
                        if (x != 0x80 || y != 0x80) {
                            st[stick * 2] = x;
                            st[stick * 2 + 1] = y;
                        }
                    }
                });
            }
        }
    }
    // A guarded sample is sent too, with no button down and centred sticks, so the pad type still
    // follows the resolved mode.
    output_to_sio(static_cast<u16>(word), st, analog);

    if (psx_start_consumer_enabled())
        psx_start_consumer_note(0, trace_frame, static_cast<u16>(word));
    if (psx_start_bisect_enabled()) {
        // raw is Start as the device shows it, while pressed comes from the word after the guard
        // and merging. The log can then show where a press was dropped.
        const bool raw = p.device == 2 && p.gamepad ? SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START)
                                                    : !(psx_keybinds_pad_word(keys, 1) & 0x0008u);
        const int pressed = !(word & 0x0008u);
        psx_start_bisect_log("offline", trace_frame, raw ? 1 : 0, pressed, pressed,
                             !(sio_get_pad_buttons_slot(0) & 0x0008u), 1, 0, 0);
    }
}

void apply_input_override_to_sio(int word)
{
    const PlayerInput& p = g_players[0];
    const u16 w = static_cast<u16>(word);
    __wrap_sio_set_pad_state_slot(0, w);
    u8 a[4] = {0x80, 0x80, 0x80, 0x80};
    // An axis override with all four bytes at 0x80 counts as none, so the D-pad can still drive
    // the stick below.
    const bool taken = debug_server_get_axis_override(a) && (a[0] != 0x80 || a[1] != 0x80 || a[2] != 0x80 || a[3] != 0x80);
    int base = p.mode;
    if (p.device == 1)
        base = 2;
    else if (p.device == 0 && dev_any_input_enabled())
        base = 1;
    const bool analog = controller_policy_resolve_override(base, w, taken, a) == 1;
    u8 st[4] = {0x80, 0x80, 0x80, 0x80};
    if (analog) {
        if (taken) {
            std::memcpy(st, a, sizeof st);
        } else {
            // Without an axis override the D-pad bits push the left stick fully: 0xFFEF gives
            // st[1] = 0x00, up. Down and right are tested last, so they win over their opposites.
            if (!(w & 0x0010))
                st[1] = 0x00;
            if (!(w & 0x0040))
                st[1] = 0xFF;
            if (!(w & 0x0080))
                st[0] = 0x00;
            if (!(w & 0x0020))
                st[0] = 0xFF;
        }
    }
    sio_set_pad_sticks(0, st[0], st[1], st[2], st[3]);
    sio_request_pad_type(0, analog ? 1 : 0);
    psx_selfcheck_note_pad(0, w, st[0], st[1], st[2], st[3], analog ? 1 : 0);
}
