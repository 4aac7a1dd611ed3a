// The save-state menu's modal loop inside the host frame. The loop's 8 ms
// sleep is the test's: it moves the test's clock and plays the next step of
// a script (pushed events, an SDL2 virtual gamepad's buttons), so a whole
// stay in the menu runs in one vblank without real time passing. The
// savestate calls the menu makes are recorded fakes.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <SDL.h>

#include "debug/crash_trace.h"
#include "debug/diagnostics.h"
#include "host/boot_settings.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/pad_input.h"
#include "host/savestate_menu.h"
#include "host/startup.h"
#include "savestate/savestate_hooks.h"
#include "tests/common/scratch_dir.h"
#include "tests/host/input_fixture.h"

namespace {

// What the menu asked of the savestate subsystem, and when (the test's clock).
struct Call {
    std::string what;
    int a, b;
    u32 at;
    bool operator==(const Call& o) const { return std::tie(what, a, b, at) == std::tie(o.what, o.a, o.b, o.at); }
};
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    return os << c.what << "(" << c.a << "," << c.b << ")@" << c.at;
}
std::vector<Call> s_calls;
std::set<int> s_existing;
int s_accept = 1;
u32 s_guard_at_load;

u32 s_ms;
int s_iterations;
std::function<void(int)> s_script; // called after the loop's n-th sleep
constexpr int k_iteration_limit = 2000;

u32 test_now() { return s_ms; }
void test_sleep(u32 ms)
{
    s_ms += ms;
    ++s_iterations;
    if (s_script)
        s_script(s_iterations);
    if (s_iterations >= k_iteration_limit) {
        ADD_FAILURE() << "the menu never closed";
        savestate_menu_open = 0;
    }
}
const HostPauseClock k_clock = {test_now, test_sleep};

} // namespace

extern "C" {
void __wrap_psx_savestate_menu_set_state(int open, int slot) { s_calls.push_back({"menu", open, slot, s_ms}); }
int __wrap_savestate_request_save(int slot)
{
    s_calls.push_back({"save", slot, 0, s_ms});
    return s_accept;
}
int __wrap_savestate_request_load(int slot)
{
    s_calls.push_back({"load", slot, 0, s_ms});
    s_guard_at_load = g_savestate_input_guard_min_until;
    return s_accept;
}
int __wrap_savestate_slot_exists(int slot) { return s_existing.count(slot) ? 1 : 0; }
void __real__Z16shutdown_runtimev(void);
void __wrap__Z16shutdown_runtimev(void)
{
    std::fprintf(stderr, "shutdown after %s\n", psx_crash_trace_exit_origin());
    __real__Z16shutdown_runtimev();
}
}

namespace {

class Menu : public InputFolder {
protected:
    int headless = 0, pad_chord = 0;
    double period = 0;
    int index = -1;
    SDL_Joystick* joy = nullptr;
    static constexpr u32 kStart = 100000;

    void SetUp() override
    {
        InputFolder::SetUp();
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
        headless = g_headless;
        pad_chord = g_hotkey_pad_save_state_menu;
        period = g_frame_period_ms;
        g_headless = 0;
        g_frame_period_ms = 0; // no pacing: the frame never waits
        host_keymap_load(nullptr);
        host_frame_reset_for_boot();
        s_calls.clear();
        s_existing.clear();
        s_accept = 1;
        s_ms = kStart;
        s_iterations = 0;
        s_script = nullptr;
        host_pause_set_clock(&k_clock);
        pad_input_set_clock(test_now);
        host_osd_push("", 0);
    }
    void TearDown() override
    {
        s_script = nullptr;
        host_pause_set_clock(nullptr);
        close_player(g_players[0]);
        if (joy) {
            SDL_JoystickClose(joy);
            SDL_JoystickDetachVirtual(index);
        }
        SDL_Quit();
        host_keymap_load(nullptr);
        host_frame_reset_for_boot();
        g_headless = headless;
        g_hotkey_pad_save_state_menu = pad_chord;
        g_frame_period_ms = period;
        InputFolder::TearDown();
    }
    void attach_pad()
    {
        const SDL_VirtualJoystickDesc d = virtual_gamepad_desc(0x4242, "qv menu pad");
        index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr);
        g_players[0].device = 2;
        refresh_player_devices();
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    void hold(int button, bool down = true)
    {
        SDL_JoystickSetVirtualButton(joy, button, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    static void push_key(SDL_Keycode k, int mod = 0, bool up = false, bool repeat = false)
    {
        SDL_Event ev{};
        ev.type = up ? SDL_KEYUP : SDL_KEYDOWN;
        ev.key.state = up ? SDL_RELEASED : SDL_PRESSED;
        ev.key.repeat = repeat ? 1 : 0;
        ev.key.keysym.sym = k;
        ev.key.keysym.scancode = SDL_GetScancodeFromKey(k);
        ev.key.keysym.mod = static_cast<Uint16>(mod);
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
    }
    // One vblank; the iterations of the menu's loop it ran.
    static int vblank()
    {
        s_iterations = 0;
        sdl_vblank_present();
        return s_iterations;
    }
    // A loop iteration's work happens before its sleep: the n-th at kStart + 8 (n - 1).
    static Call menu(int open, int slot, u32 at = kStart) { return {"menu", open, slot, at}; }
};

TEST_F(Menu, SlotKeysSelectAndWrapEscapeClosesAndArmsTheGuard)
{
    // Every key is queued before the vblank: the frame's drain stops at the
    // key that opens the menu and the loop takes the rest.
    push_key(SDLK_F7);
    const SDL_Keycode keys[] = {SDLK_LEFT, SDLK_RIGHT, SDLK_5, SDLK_0, SDLK_MINUS, SDLK_EQUALS, SDLK_DOWN, SDLK_UP,
                                SDLK_ESCAPE};
    for (SDL_Keycode k : keys)
        push_key(k);
    EXPECT_EQ(vblank(), 1);
    const std::vector<Call> want = {menu(1, 0, kStart), menu(1, 11), menu(1, 0),  menu(1, 4),  menu(1, 9),
                                    menu(1, 10),        menu(1, 11), menu(1, 0), menu(1, 11), menu(0, 11)};
    EXPECT_EQ(s_calls, want);
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");
    EXPECT_EQ(host_osd_last_ms(), 800);
    // The guard runs from the end of the loop's last iteration.
    EXPECT_EQ(g_savestate_input_guard_min_until, kStart + 8 + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until, kStart + 8 + 700);

    // The selection survives closing; Backspace closes too.
    s_calls.clear();
    push_key(SDLK_F7);
    push_key(SDLK_BACKSPACE);
    EXPECT_EQ(vblank(), 1);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 11, kStart + 8), menu(0, 11, kStart + 8)}));
}

TEST_F(Menu, OpeningKeyHeldDoesNotCloseItReleasedAndPressedAgainDoes)
{
    put(dir / "config.ini", "[KeyMap]\nSaveStateMenu = F2\n");
    host_keymap_load((dir / "config.ini").c_str());
    push_key(SDLK_F7); // no longer the menu's key
    EXPECT_EQ(vblank(), 0);
    EXPECT_TRUE(s_calls.empty());

    push_key(SDLK_F2);
    s_script = [](int n) {
        if (n == 2)
            push_key(SDLK_F2); // a second key-down while it is held
        else if (n == 4)
            push_key(SDLK_F2, 0, true);
        else if (n == 6)
            push_key(SDLK_F2);
    };
    EXPECT_EQ(vblank(), 7);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 0, kStart), menu(0, 0, kStart + 48)}));
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");
}

TEST_F(Menu, PadBindingMustBeLetGoBeforeItClosesTheMenu)
{
    attach_pad();
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    hold(SDL_CONTROLLER_BUTTON_BACK);
    hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    s_script = [this](int n) {
        if (n == 3)
            hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
        else if (n == 6)
            hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    };
    EXPECT_EQ(vblank(), 7);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 0, kStart), menu(0, 0, kStart + 48)}));
    EXPECT_EQ(savestate_menu_open_key, 0);
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");
    // The chord that closed it is still held at the next vblank: no new edge, no reopening.
    s_script = nullptr;
    EXPECT_EQ(vblank(), 0);
    EXPECT_EQ(s_calls.size(), 2u);
}

TEST_F(Menu, HeldDirectionStepsAtOnceThenEvery160ms)
{
    attach_pad();
    push_key(SDLK_F7);
    s_script = [this](int n) {
        if (n == 2)
            hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
        else if (n == 43)
            hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
        else if (n == 45) {
            SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, -20000);
            SDL_JoystickUpdate();
        } else if (n == 50) {
            SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 0);
            SDL_JoystickUpdate();
        } else if (n == 52) {
            push_key(SDLK_ESCAPE);
        }
    };
    EXPECT_EQ(vblank(), 53);
    // Held from the 3rd iteration to the 43rd: steps at +16, +176 and +336 ms;
    // the stick to the left is a new direction and steps at once.
    const std::vector<Call> want = {menu(1, 0, kStart),       menu(1, 1, kStart + 16),  menu(1, 2, kStart + 176),
                                    menu(1, 3, kStart + 336), menu(1, 2, kStart + 360), menu(0, 2, kStart + 416)};
    EXPECT_EQ(s_calls, want);
}

// Past 16000 either way, not at it.
TEST_F(Menu, TheStickStepsOnlyBeyondItsThreshold)
{
    attach_pad();
    const struct {
        int x, step;
    } cases[] = {{16000, 0}, {16001, +1}, {-16000, 0}, {-16001, -1}};
    for (const auto& c : cases) {
        s_calls.clear();
        push_key(SDLK_F7);
        s_script = [this, &c](int n) {
            if (n == 1) {
                SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(c.x));
                SDL_JoystickUpdate();
            } else if (n == 3) {
                push_key(SDLK_ESCAPE);
            }
        };
        const u32 t = s_ms;
        vblank();
        std::vector<Call> want = {menu(1, 0, t)};
        if (c.step)
            want.push_back(menu(1, c.step > 0 ? 1 : 11, t + 8));
        want.push_back(menu(0, c.step > 0 ? 1 : c.step < 0 ? 11 : 0, t + 24));
        EXPECT_EQ(s_calls, want) << c.x;
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTX, 0);
        SDL_JoystickUpdate();
        savestate_menu_reset();
    }
}

// A key's auto-repeats do nothing; a key the menu took is kept from the pad
// until it is let go, so the slot digit held on closing presses no button.
TEST_F(Menu, AutoRepeatsAreIgnoredAndATakenKeyIsHiddenFromThePadWhileHeld)
{
    push_key(SDLK_F7);
    push_key(SDLK_RIGHT, 0, false, true);
    push_key(SDLK_RETURN, 0, false, true);
    SDL_Event two{}; // with its scancode: SDL maps none without a video subsystem
    two.type = SDL_KEYDOWN;
    two.key.state = SDL_PRESSED;
    two.key.keysym.sym = SDLK_2;
    two.key.keysym.scancode = SDL_SCANCODE_2;
    ASSERT_EQ(SDL_PushEvent(&two), 1) << SDL_GetError();
    push_key(SDLK_ESCAPE);
    char keys[SDL_NUM_SCANCODES] = {};
    keys[SDL_SCANCODE_2] = 1;
    pad_input_set_keyboard_state(keys);
    EXPECT_EQ(vblank(), 1);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 0), menu(1, 1), menu(0, 1)}));
    EXPECT_STREQ(host_osd_last_text(), "Save states closed");
    EXPECT_EQ(pad_input_keyboard_state()[SDL_SCANCODE_2], 0) << "held since the menu took it";
    keys[SDL_SCANCODE_2] = 0;
    EXPECT_EQ(pad_input_keyboard_state()[SDL_SCANCODE_2], 0);
    keys[SDL_SCANCODE_2] = 1;
    EXPECT_EQ(pad_input_keyboard_state()[SDL_SCANCODE_2], 1) << "pressed again after the release";
    pad_input_set_keyboard_state(nullptr);
}

TEST_F(Menu, ReturnLoadsShiftReturnSavesAndAnEmptySlotOnlySaysSo)
{
    push_key(SDLK_F7);
    push_key(SDLK_3);
    push_key(SDLK_RETURN);
    s_script = [](int n) {
        if (n == 2)
            push_key(SDLK_RETURN, KMOD_RSHIFT);
    };
    EXPECT_EQ(vblank(), 3);
    // The accepted save closes the menu without a notice of its own.
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 0, kStart), menu(1, 2), {"save", 2, 0, kStart + 16},
                                          menu(0, 2, kStart + 16)}));
    EXPECT_STREQ(host_osd_last_text(), "Slot 3 is empty");
    EXPECT_EQ(host_osd_last_ms(), 1200);

    // A refused request keeps the menu open; an accepted load arms the guard before it is asked for.
    s_calls.clear();
    s_accept = 0;
    s_existing = {2};
    push_key(SDLK_F7);
    push_key(SDLK_s);
    push_key(SDLK_RETURN);
    s_script = [](int n) {
        if (n == 1) {
            s_accept = 1;
            push_key(SDLK_l);
        }
    };
    const u32 t = s_ms;
    EXPECT_EQ(vblank(), 2);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 2, t), {"save", 2, 0, t}, {"load", 2, 0, t}, {"load", 2, 0, t + 8},
                                          menu(0, 2, t + 8)}));
    EXPECT_EQ(s_guard_at_load, t + 8 + 90);
}

TEST_F(Menu, GamepadButtonsActOnTheirPressNotOnAHoldFromBeforeTheMenu)
{
    attach_pad();
    s_existing = {0};
    // South held in the game while F7 opens the menu: it loads nothing until pressed again.
    hold(SDL_CONTROLLER_BUTTON_A);
    push_key(SDLK_F7);
    s_script = [this](int n) {
        if (n == 3)
            hold(SDL_CONTROLLER_BUTTON_A, false);
        else if (n == 5)
            hold(SDL_CONTROLLER_BUTTON_A);
    };
    EXPECT_EQ(vblank(), 6);
    EXPECT_EQ(s_calls, (std::vector<Call>{menu(1, 0, kStart), {"load", 0, 0, kStart + 40}, menu(0, 0, kStart + 40)}));
    hold(SDL_CONTROLLER_BUTTON_A, false);

    // West saves, east closes with the notice.
    struct Case {
        int button;
        std::vector<std::string> calls;
        const char* notice;
    } cases[] = {{SDL_CONTROLLER_BUTTON_X, {"menu", "save", "menu"}, ""},
                 {SDL_CONTROLLER_BUTTON_B, {"menu", "menu"}, "Save states closed"}};
    for (const Case& c : cases) {
        s_calls.clear();
        host_osd_push("", 0);
        push_key(SDLK_F7);
        s_script = [this, &c](int n) {
            if (n == 1)
                hold(c.button);
        };
        EXPECT_EQ(vblank(), 2) << c.button;
        std::vector<std::string> got;
        for (const Call& call : s_calls)
            got.push_back(call.what);
        EXPECT_EQ(got, c.calls) << c.button;
        EXPECT_STREQ(host_osd_last_text(), c.notice) << c.button;
        hold(c.button, false);
    }
}

TEST_F(Menu, WindowCloseExitsZeroAfterTheShutdown)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch; // the fresh run makes its own input folder
    EXPECT_EXIT(
        {
            push_key(SDLK_F7);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            vblank();
            std::exit(3); // the loop returned: wrong
        },
        ::testing::ExitedWithCode(0), "shutdown after sdl_window_close");
}

// The teardown stops a rumble still running on port 1's gamepad: a pad
// driven over HID keeps its motors going after the process has gone.
TEST_F(Menu, TheShutdownStopsARunningRumble)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    EXPECT_EXIT(
        {
            SDL_VirtualJoystickDesc d = virtual_gamepad_desc(0x4243, "qv rumble pad");
            d.Rumble = [](void*, Uint16 low, Uint16 high) {
                std::fprintf(stderr, "rumble %u %u\n", unsigned(low), unsigned(high));
                return 0;
            };
            const int i = SDL_JoystickAttachVirtualEx(&d);
            g_players[0].device = 2;
            refresh_player_devices();
            if (i < 0 || !g_players[0].gamepad)
                std::exit(3);
            SDL_GameControllerRumble(g_players[0].gamepad, 0x1234, 0x5678, 0);
            g_players[0].rumble_large = 0x56;
            shutdown_runtime();
            std::exit(g_players[0].gamepad ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "rumble 4660 22136\nshutdown after [^\n]*\nrumble 0 0\n");
}

// A stop signal while the menu or the rewind browser is open ends the run
// there, through the same teardown as at a frame (not only once the player
// closes it, nor by a second signal that skips saving the options and cards).
TEST_F(Menu, AStopSignalWhileAMenuIsOpenEndsTheRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch; // the fresh run makes its own input folder
    for (SDL_Keycode key : {SDLK_F7, SDLK_F8}) {
        EXPECT_EXIT(
            {
                if (key == SDLK_F8) {
                    setenv("PSX_REWIND", "1", 1);
                    psx_rewind_reset();
                    psx_rewind_configure(0, 0x80010000);
                }
                psx_crash_trace_install_handlers();
                shutdown_take_stop_signals();
                push_key(key);
                s_script = [](int n) {
                    if (n == 2)
                        raise(SIGTERM);
                    else if (n == 200)
                        std::exit(3); // still open long after the signal
                };
                vblank();
                std::exit(4);
            },
            ::testing::ExitedWithCode(0), "") // 3: still open long after the signal; 4: the loop returned
            << key;
    }
}

// The menu opened from the keyboard and closed by its pad chord: the chord
// still held at the next frame does not open it again.
TEST_F(Menu, TheChordThatClosedTheMenuDoesNotReopenIt)
{
    attach_pad();
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    push_key(SDLK_F7);
    s_script = [this](int n) {
        if (n == 3) {
            hold(SDL_CONTROLLER_BUTTON_BACK);
            hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
        }
    };
    vblank();
    EXPECT_EQ(savestate_menu_open, 0);
    s_calls.clear();
    s_script = [this](int n) {
        if (n == 2) {
            hold(SDL_CONTROLLER_BUTTON_BACK, false);
            hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
        } else if (n == 4) {
            push_key(SDLK_ESCAPE);
        }
    };
    EXPECT_EQ(vblank(), 0) << "the menu loop ran again at the next frame";
    EXPECT_TRUE(s_calls.empty());
}

} // namespace
