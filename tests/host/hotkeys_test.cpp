// The hotkey map from config.ini, gamepad chords on SDL2 virtual pads, the
// host frame's hotkeys with pushed key events, and the mod's mode policy.

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>

#include "host/fast_forward.h"
#include "host/frame_input.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/host_volume.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/savestate_menu.h"
#include "tests/host/input_fixture.h"

namespace {

// Drives the key map, gamepad chords, host frame and controller policy with a written config.ini,
// a virtual SDL pad and pushed key events. The fixtures stack: Keymap handles the config file,
// PadFixture adds SDL and the pad, and Frame and Policy add their own state. Much of that state is
// global, so set-up and tear-down reset it, the derived part first on the way out. Pad input goes
// from the virtual joystick into the gamepad that refresh_player_devices opens for g_players[0],
// and is then read by the chord check or the sampler.
constexpr int CTRL = KMOD_LCTRL, RCTRL = KMOD_RCTRL, SHIFT = KMOD_LSHIFT, ALT = KMOD_LALT;

class Keymap : public InputFolder {
protected:
    // The loaded map is global, so loading null puts the default keys back for whichever test runs
    // next.
    void TearDown() override
    {
        host_keymap_load(nullptr);
        InputFolder::TearDown();
    }
    void load(const std::string& text)
    {
        put(dir / "config.ini", text);
        host_keymap_load((dir / "config.ini").c_str());
    }
    // The result is copied into a string before the local buffer goes out of scope.
    static std::string label(int action)
    {
        char buf[32];
        return host_keymap_label(action, buf, sizeof buf);
    }
    // Derives the scancode from the keycode, so both describe the same key. A test that needs them
    // to disagree calls host_keymap_match_event itself.
    static bool key(int action, SDL_Keycode k, int mod = 0)
    {
        return host_keymap_match_event(action, k, SDL_GetScancodeFromKey(k), mod);
    }
};

TEST_F(Keymap, DefaultsWithoutAFileOrForUnboundActions)
{
    // No file at all, an empty one, and lines that bind nothing.
    const char* const files[] = {nullptr, "", "[KeyMap]\nRewind = None\nTurbo = (unbound), ,\n"};
    for (const char* file : files) {
        // A null entry stands for no file: it can't be turned into a std::string, so that round
        // loads a path that was never written.
        if (file)
            load(file);
        else
            host_keymap_load((dir / "missing.ini").c_str());
        SCOPED_TRACE(file ? file : "(none)");
        // Only fullscreen has two defaults, Alt+Return and Ctrl+F, both checked below.
        const int counts[HOTKEY_ACTIONS] = {2, 1, 1, 1, 1, 1, 1, 1, 1};
        for (int a = 0; a < HOTKEY_ACTIONS; a++)
            EXPECT_EQ(host_keymap_binding_count(a), counts[a]) << a;
        EXPECT_TRUE(key(HOTKEY_FULLSCREEN, SDLK_RETURN, ALT));
        EXPECT_TRUE(key(HOTKEY_FULLSCREEN, SDLK_f, CTRL));
        EXPECT_TRUE(key(HOTKEY_TURBO, SDLK_TAB));
        EXPECT_TRUE(key(HOTKEY_VOLUME_UP, SDLK_KP_PLUS));
        EXPECT_TRUE(key(HOTKEY_VOLUME_DOWN, SDLK_KP_MINUS));
        // Plain F and Ctrl+F belong to different actions, so the modifiers alone tell them apart.
        EXPECT_TRUE(key(HOTKEY_DISPLAY_PERF, SDLK_f));
        EXPECT_TRUE(key(HOTKEY_REWIND, SDLK_F8));
        EXPECT_TRUE(key(HOTKEY_SAVE_STATE_MENU, SDLK_F7));
        EXPECT_TRUE(key(HOTKEY_SCANLINES, SDLK_F6));
        EXPECT_TRUE(key(HOTKEY_TURBO_TOGGLE, SDLK_F9));
        EXPECT_EQ(label(HOTKEY_REWIND), "F8");
        // With two bindings the label shows just one, Alt+Return.
        EXPECT_EQ(label(HOTKEY_FULLSCREEN), "Alt+RETURN");
    }
}

TEST_F(Keymap, LinesReplaceAndKeepTheFirstFourBindings)
{
    // The section name matches in any case, but [KeyMap2] is a different section. A line without
    // an equals sign binds nothing, so Rewind keeps F8.
    load("; comment\n"
         "[keymap]\n"
         "  turbo = A\n"
         "Turbo = B, C, D, E, G\n"
         "Bogus = F1\n"
         "Rewind\n"
         "Scanlines = Ctrl+Shift+F1\n"
         "[KeyMap2]\n"
         "SaveStateMenu = F2\n"
         "[Other]\n"
         "TurboToggle = F3\n");
    // B, C, D and E fill the four places and G is dropped.
    EXPECT_EQ(host_keymap_binding_count(HOTKEY_TURBO), 4);
    for (SDL_Keycode k : {SDLK_b, SDLK_c, SDLK_d, SDLK_e})
        EXPECT_TRUE(key(HOTKEY_TURBO, k)) << k;
    EXPECT_FALSE(key(HOTKEY_TURBO, SDLK_a)); // replaced by the later line
    EXPECT_FALSE(key(HOTKEY_TURBO, SDLK_g)); // a fifth binding
    EXPECT_TRUE(key(HOTKEY_REWIND, SDLK_F8));
    EXPECT_TRUE(key(HOTKEY_SCANLINES, SDLK_F1, CTRL | SHIFT));
    EXPECT_FALSE(key(HOTKEY_SCANLINES, SDLK_F1, CTRL));
    EXPECT_EQ(label(HOTKEY_SCANLINES), "Ctrl+Shift+F1");
    // Other sections turn the table off.
    EXPECT_TRUE(key(HOTKEY_SAVE_STATE_MENU, SDLK_F7));
    EXPECT_FALSE(key(HOTKEY_SAVE_STATE_MENU, SDLK_F2));
    EXPECT_TRUE(key(HOTKEY_TURBO_TOGGLE, SDLK_F9));
}

// Either Ctrl key, or both, satisfies Ctrl, and Num Lock and GUI are ignored, but an added Shift
// or Alt spoils the match. The same table goes through the event, keycode and held-key lookups,
// which must agree.
TEST_F(Keymap, ModifiersMustMatchExactlyOnEitherSide)
{
    load("[KeyMap]\nFullscreen = Ctrl+F\n");
    struct Case {
        int mod;
        bool match;
    } cases[] = {{CTRL, true},          {RCTRL, true},          {CTRL | RCTRL, true}, {CTRL | KMOD_NUM, true},
                 {CTRL | KMOD_GUI, true}, {CTRL | SHIFT, false}, {CTRL | ALT, false},   {0, false}};
    // Indexed by scancode like SDL's own keyboard state, which has 512 entries.
    char held[512] = {};
    held[SDL_SCANCODE_F] = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(key(HOTKEY_FULLSCREEN, SDLK_f, c.mod), c.match) << std::hex << c.mod;
        EXPECT_EQ(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_f, c.mod), c.match) << std::hex << c.mod;
        EXPECT_EQ(host_keymap_down(HOTKEY_FULLSCREEN, held, c.mod), c.match) << std::hex << c.mod;
    }
    // The scancode matches too, whatever the layout makes of the key.
    EXPECT_TRUE(host_keymap_match_event(HOTKEY_FULLSCREEN, SDLK_q, SDL_SCANCODE_F, CTRL));
    // This form gets no scancode, so Q fails here although the event form accepted it by the key's
    // position.
    EXPECT_FALSE(host_keymap_match(HOTKEY_FULLSCREEN, SDLK_q, CTRL));
    held[SDL_SCANCODE_F] = 0;
    EXPECT_FALSE(host_keymap_down(HOTKEY_FULLSCREEN, held, CTRL));
    // A null key state counts as nothing held.
    EXPECT_FALSE(host_keymap_down(HOTKEY_FULLSCREEN, nullptr, CTRL));
    // These are the values just outside the valid range 0 to HOTKEY_ACTIONS - 1. They must match
    // nothing and give an empty label.
    for (int bad : {-1, static_cast<int>(HOTKEY_ACTIONS)}) {
        EXPECT_FALSE(host_keymap_match_event(bad, SDLK_f, SDL_SCANCODE_F, CTRL));
        EXPECT_FALSE(host_keymap_down(bad, held, 0));
        EXPECT_EQ(label(bad), "");
    }
}

TEST_F(Keymap, UnknownKeysAreReportedOncePerTokenAndAddNothing)
{
    testing::internal::CaptureStderr();
    load("[KeyMap]\nScanlines = Nonesuch, F5, Alt+Nonesuch\nTurboToggle = Wibble\n");
    const std::string err = testing::internal::GetCapturedStderr();
    // The modifier is stripped before the report, so Alt+Nonesuch prints the same line as
    // Nonesuch. The comparison is exact, so any other output on stderr fails the test.
    EXPECT_EQ(err, "host_keymap: unknown key 'Nonesuch'\nhost_keymap: unknown key 'Nonesuch'\n"
                   "host_keymap: unknown key 'Wibble'\n");
    // The bad tokens don't spoil the line: F5 between them is still bound.
    EXPECT_EQ(host_keymap_binding_count(HOTKEY_SCANLINES), 1);
    EXPECT_TRUE(key(HOTKEY_SCANLINES, SDLK_F5));
    EXPECT_TRUE(key(HOTKEY_TURBO_TOGGLE, SDLK_F9)); // nothing bound: the default
}

TEST_F(Keymap, LabelsShortenPunctuationAndFitTheBuffer)
{
    load("[KeyMap]\nFullscreen = '\nTurbo = Alt+Ctrl+-\nVolumeUp = Shift+/\nDisplayPerf = \\\nScanlines = a\n");
    EXPECT_EQ(label(HOTKEY_FULLSCREEN), "APOS");
    // Modifiers are printed in a fixed order, not as written: Alt+Ctrl becomes Ctrl+Alt.
    EXPECT_EQ(label(HOTKEY_TURBO), "Ctrl+Alt+MINUS");
    EXPECT_EQ(label(HOTKEY_VOLUME_UP), "Shift+SLASH");
    EXPECT_EQ(label(HOTKEY_DISPLAY_PERF), "BSLH");
    EXPECT_EQ(label(HOTKEY_SCANLINES), "A");
    // Five bytes hold four characters and the terminator, so Ctrl+Alt+MINUS is cut to Ctrl.
    char small[5];
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, small, sizeof small), "Ctrl");
    // With no room or no buffer the caller still gets an empty string, not a null pointer.
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, small, 0), "");
    EXPECT_STREQ(host_keymap_label(HOTKEY_TURBO, nullptr, 8), "");
}

// An SDL2 virtual game controller opened as player 1's gamepad.
class PadFixture : public Keymap {
protected:
    int index = -1;
    SDL_Joystick* joy = nullptr;

    void SetUp() override
    {
        Keymap::SetUp();
        // The test has no focused window, and without this hint SDL drops joystick presses in the
        // background. SDL reads it from the environment, so it is set before SDL_Init.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pad_input_reset_dev_cache();
        g_mod_controller_policy = ControllerPolicy{};
        host_frame_reset_for_boot();
    }
    void TearDown() override
    {
        g_mod_controller_policy = ControllerPolicy{};
        // The player's gamepad handle is closed first, then the raw joystick, then the virtual
        // device is detached. All of it has to happen before SDL_Quit.
        close_player(g_players[0]);
        // Tests that never attach a pad leave joy null and have nothing to detach.
        if (joy) {
            SDL_JoystickClose(joy);
            SDL_JoystickDetachVirtual(index);
        }
        SDL_Quit();
        Keymap::TearDown();
    }
    void attach_as_player(int mode = 1)
    {
        const SDL_VirtualJoystickDesc d = virtual_gamepad_desc(0x3636, "qv chord pad");
        index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        // This handle is for feeding input in. The player's own gamepad handle is opened
        // separately by refresh_player_devices, which needs the device and mode set first.
        joy = SDL_JoystickOpen(index);
        ASSERT_NE(joy, nullptr);
        g_players[0].device = 2;
        g_players[0].mode = mode;
        refresh_player_devices();
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
    // Changes only the listed buttons; the others keep their state, so a test has to release what
    // it pressed. The update at the end is what makes the new values readable.
    void hold(std::initializer_list<int> buttons, bool down = true)
    {
        for (int b : buttons)
            SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    // The value is narrowed to 16 bits, so it must stay within -32768 to 32767.
    void axis(int a, int v)
    {
        SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
        SDL_JoystickUpdate();
    }
};

using Chords = PadFixture;

TEST_F(Chords, CodesOnAVirtualGamepad)
{
    EXPECT_FALSE(hotkey_pad_binding_down(1272)); // no gamepad open yet
    attach_as_player();
    const int back = SDL_CONTROLLER_BUTTON_BACK;
    // From 1000 up a code is a mask of buttons that must all be down: this one is 1000 + 1 + 512 =
    // 1513. Likewise 1272 is 1000 + 16 + 256, Back and button 8.
    const int mask_0_9 = 1000 + (1 << 0) + (1 << 9);
    hold({0, 1, 2, 3, back, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    // Even with every button down these stay false. 1000 is a mask with no bits, which must not
    // count as satisfied, and bits 21 and 26 name no button on this pad.
    for (int never : {0, 50, 1000, -5, 99, 112, 999, 22, 26, 1000 + (1 << 21), 1000 + (1 << 26)})
        EXPECT_FALSE(hotkey_pad_binding_down(never)) << never;
    // An unknown bit beside a real one is ignored, so the last code needs just button 0.
    for (int held : {1, 5, 9, 1272, mask_0_9, 101, 1000 + (1 << 26) + 1})
        EXPECT_TRUE(hotkey_pad_binding_down(held)) << held;
    hold({0, 1, 2, 3, back, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, false);

    // Code 9 is Back with button 8 (the right stick's click); 111 Back with the
    // right trigger past 16000 (a virtual trigger reads (v + 32768) / 2).
    struct Step {
        // Axis codes are 100 + 2 * axis, plus 1 for the positive side, and need Back as well: 100
        // and 101 are left X, 111 is the right trigger. The limit is strict, so 16000 fails and
        // 16001 passes. A raw trigger value of -768 reads (-768 + 32768) / 2 = 16000 and fails
        // too.
        std::initializer_list<int> buttons;
        int left_x, right_trigger;
        bool b101, b100, b1272, mask, b9, b111;
    } steps[] = {
        {{back}, 16001, -32768, true, false, false, false, false, false},
        {{back}, 16000, -32768, false, false, false, false, false, false},
        {{back}, -16001, -32768, false, true, false, false, false, false},
        {{}, 32767, 32767, false, false, false, false, false, false},
        {{back, 8}, 0, -32768, false, false, true, false, true, false},
        {{8}, 0, -32768, false, false, false, false, false, false},
        {{back, 9}, 0, -32768, false, false, false, false, false, false},
        {{0}, 0, -32768, false, false, false, false, false, false},
        {{9}, 0, -32768, false, false, false, false, false, false},
        {{0, 9}, 0, -32768, false, false, false, true, false, false},
        {{back}, 0, 32767, false, false, false, false, false, true},
        {{back}, 0, -32768 + 2 * 16000, false, false, false, false, false, false},
    };
    for (const Step& s : steps) {
        hold(s.buttons);
        axis(SDL_CONTROLLER_AXIS_LEFTX, s.left_x);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, s.right_trigger);
        SCOPED_TRACE(s.left_x);
        EXPECT_EQ(hotkey_pad_binding_down(101), s.b101);
        EXPECT_EQ(hotkey_pad_binding_down(100), s.b100);
        EXPECT_EQ(hotkey_pad_binding_down(1272), s.b1272);
        EXPECT_EQ(hotkey_pad_binding_down(mask_0_9), s.mask);
        EXPECT_EQ(hotkey_pad_binding_down(9), s.b9);
        EXPECT_EQ(hotkey_pad_binding_down(111), s.b111);
        EXPECT_FALSE(hotkey_pad_binding_down(110)); // a trigger never reads below -16000
        // Without this release the buttons would carry over into the next step.
        hold(s.buttons, false);
    }
}

class Frame : public PadFixture {
protected:
    int headless = 0;
    void SetUp() override
    {
        PadFixture::SetUp();
        // Saved so that tear-down can restore the value these tests replace with 0.
        headless = g_headless;
        g_headless = 0;
    }
    void TearDown() override
    {
        g_headless = headless;
        host_frame_reset_for_boot();
        PadFixture::TearDown();
    }
    // Pushes one key-down and presents one frame, so the effect can be checked on return. No
    // key-up is ever sent: a repeat is recognised by its flag alone, and a second call with repeat
    // 0 counts as a new press.
    static void press(SDL_Keycode k, int repeat = 0)
    {
        // Zeroing the event leaves its modifier field empty, so only bindings without modifiers
        // can match.
        SDL_Event ev{};
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.repeat = static_cast<Uint8>(repeat);
        ev.key.keysym.sym = k;
        ev.key.keysym.scancode = SDL_GetScancodeFromKey(k);
        // SDL returns 1 when the event was queued, 0 when a filter dropped it and a negative value
        // on error.
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
        sdl_vblank_present();
    }
};

// (The bound key opening the menu is the menu loop's test: it stays open there.)
TEST_F(Frame, BoundKeyReplacesTheDefaultAndOtherHotkeysStay)
{
    load("[KeyMap]\nSaveStateMenu = F2\n");
    // F7 is the default that F2 has replaced, so it must no longer open the menu.
    press(SDLK_F7);
    EXPECT_FALSE(savestate_menu_open);
    // F6 keeps flipping the scanlines; a held key's repeats do not.
    const u8 scanlines = g_video_scanlines;
    press(SDLK_F6);
    EXPECT_EQ(g_video_scanlines, !scanlines);
    press(SDLK_F6, 1);
    // Two real presses flip twice and end at the starting value; had the repeat counted, the third
    // flip would show.
    press(SDLK_F6);
    EXPECT_EQ(g_video_scanlines, scanlines);
}

// The volume keys step by 5 on the press and again on every repeat.
TEST_F(Frame, HeldVolumeKeysRepeatTheirStep)
{
    host_keymap_load(nullptr); // the default keys, whatever ran before
    host_volume_set(50);
    press(SDLK_KP_MINUS);
    press(SDLK_KP_MINUS, 1);
    // 50 - 5 - 5 = 40, and the three steps up below give 55.
    EXPECT_EQ(host_volume_get(), 40);
    press(SDLK_KP_PLUS);
    press(SDLK_KP_PLUS, 1);
    press(SDLK_KP_PLUS, 1);
    EXPECT_EQ(host_volume_get(), 55);
}

// The fast-forward toggle chord flips the latch once per press, not every frame it is held.
TEST_F(Frame, FastForwardToggleChordFlipsOncePerPress)
{
    attach_as_player();
    const int saved = g_hotkey_pad_fast_forward_toggle;
    // Back is button 4 and Y is button 3, so the code is 1000 + 16 + 8 = 1024.
    g_hotkey_pad_fast_forward_toggle = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_Y);
    g_manual_turbo_latched = 0;
    frame_input_reset();
    hold({SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_Y});
    for (int i = 0; i < 3; i++)
        frame_input_pad_hotkeys();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    // Letting go of one button breaks the chord. A frame has to run in that state before pressing
    // Y again counts as a new press.
    hold({SDL_CONTROLLER_BUTTON_Y}, false);
    frame_input_pad_hotkeys();
    hold({SDL_CONTROLLER_BUTTON_Y});
    frame_input_pad_hotkeys();
    // The second frame of the same hold must not flip again. One flip takes the latch from 1 to 0;
    // a flip per frame would bring it back to 1.
    frame_input_pad_hotkeys();
    EXPECT_EQ(g_manual_turbo_latched, 0);
    hold({SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_Y}, false);
    g_hotkey_pad_fast_forward_toggle = saved;
}

// The policy's view of each sample, and its answer.
std::vector<std::vector<u32>> s_queries;
u32 s_answer;
int policy(const void* rec)
{
    const u8* b = static_cast<const u8*>(rec);
    std::vector<u32> fields(12);
    // The record is read as twelve little-endian 32-bit words, 48 bytes in all. Going byte by byte
    // avoids any alignment need, and the cast keeps a high top byte from overflowing a signed
    // shift.
    for (int i = 0; i < 12; i++)
        fields[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<u32>(b[4 * i + 3]) << 24;
    s_queries.push_back(fields);
    return static_cast<int>(s_answer);
}

class Policy : public PadFixture {
protected:
    void SetUp() override
    {
        PadFixture::SetUp();
        // The list is global, so queries from an earlier test would upset the counts.
        s_queries.clear();
    }
    // The answer is what the callback returns for each sample; the initial mode passed here is 1
    // whatever the answer.
    void install(u32 answer)
    {
        s_answer = answer;
        ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 0), 1);
    }
    // Returns the mode slot 0 presents, 1 for analog and 0 for digital. The stick bytes go to the
    // caller's four-byte array, or to a scratch one if none is given.
    static int presented(u8 st[4] = nullptr)
    {
        u8 tmp[4];
        return sio_get_pad_sticks_slot(0, st ? st : tmp);
    }
};

TEST_F(Policy, WithoutAPolicyTheDeviceDecides)
{
    g_players[0].device = 1;
    keys[SDL_SCANCODE_RIGHT] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(presented(), 0);
    keys[SDL_SCANCODE_RIGHT] = 0;
    attach_as_player(1);
    sample_pad_into_sio();
    EXPECT_EQ(presented(), 1);
    // Neither the D-pad nor a moved stick may switch the mode while no policy is installed.
    hold({SDL_CONTROLLER_BUTTON_DPAD_UP});
    axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    sample_pad_into_sio();
    EXPECT_EQ(presented(), 1);
    EXPECT_TRUE(s_queries.empty());
}

TEST_F(Policy, InvalidAnswerIsReportedEverySampleAndKeepsTheBaseMode)
{
    // Modes 1 (analog) and 2 (digital) are valid answers, so 3 has to be refused.
    install(3);
    attach_as_player(1);
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    sample_pad_into_sio();
    const std::string line = "quorvalin: mod controller policy returned invalid mode 3 (player 1)\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    EXPECT_EQ(presented(), 1);
    // The base mode follows the device: the gamepad in mode 1 stayed analog, and the keyboard
    // falls back to digital.
    g_players[0].device = 1;
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(presented(), 0);
}

TEST_F(Policy, AnalogAnswerForAKeyboardPlayerMovesItsSticks)
{
    install(1);
    g_players[0].device = 1;
    keys[SDL_SCANCODE_RIGHT] = 1;
    sample_pad_into_sio();
    u8 st[4];
    EXPECT_EQ(presented(st), 1);
    EXPECT_EQ(st[0], 0xFF);
    ASSERT_EQ(s_queries.size(), 1u);
    const std::vector<u32>& q = s_queries[0];
    // Word 0 is the record's size in bytes. Word 5 tells whether the left stick moved and word 6
    // whether the D-pad is pressed, so the Right key counts as D-pad here.
    EXPECT_EQ((std::vector<u32>(q.begin(), q.begin() + 7)), (std::vector<u32>{48, 1, 0, 2, 2, 0, 1}));
    EXPECT_EQ(q[8], 0xFFu); // the keyboard's stick bind, provisional
}

TEST_F(Policy, RecordSeesTheGamepadsLeftStickPastTheDeadzone)
{
    install(2);
    attach_as_player(1);
    // The dead zone of 8000 is a circle: exactly 8000 on one axis isn't past it, but 6000 on both
    // is, at a distance of about 8485.
    struct Case {
        int x, y;
        u32 moved;
    } cases[] = {{0, 0, 0}, {8000, 0, 0}, {6000, 6000, 1}, {-20000, 0, 1}};
    // The player's own dead zone; then one below 1, which defers to the global one.
    for (const auto& [own, global] : {std::pair{8000, 3277}, std::pair{0, 8000}}) {
        // In the first pass 8000 on X would be past the global 3277, so a result of not moved
        // proves that the player's own value wins.
        g_players[0].deadzone = own;
        controller_deadzone = global;
        for (const Case& c : cases) {
            axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
            axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
            s_queries.clear();
            sample_pad_into_sio();
            ASSERT_EQ(s_queries.size(), 1u);
            EXPECT_EQ(s_queries[0][0], 48u);
            EXPECT_EQ(s_queries[0][3], 1u);
            EXPECT_EQ(s_queries[0][4], 1u);
            EXPECT_EQ(s_queries[0][5], c.moved) << c.x << "," << c.y << " player dead zone " << own;
            EXPECT_EQ(presented(), 0); // digital, as answered
        }
    }
    controller_deadzone = 3277;
    // Without a device of its own, the developer all-pads mode asks every pad.
    close_player(g_players[0]);
    // The player's handle is closed, but the virtual pad is still attached and can be found by the
    // all-pads mode.
    g_players[0].device = 0;
    setenv("PSX_DEV_INPUT", "1", 1);
    pad_input_reset_dev_cache();
    for (int x : {0, 20000}) {
        axis(SDL_CONTROLLER_AXIS_LEFTX, x);
        axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
        s_queries.clear();
        sample_pad_into_sio();
        ASSERT_EQ(s_queries.size(), 1u);
        EXPECT_EQ(s_queries[0][5], x ? 1u : 0u);
    }
    unsetenv("PSX_DEV_INPUT");
    // The reset follows each change of the variable, so that later samples don't go by the earlier
    // setting.
    pad_input_reset_dev_cache();
}

TEST_F(Policy, InjectedWordAsksWithItsDpadBits)
{
    install(2);
    g_players[0].mode = 1;
    struct Case {
        // A cleared bit means pressed. Bits 4 to 7 are the D-pad, so 0xFFEF (bit 4) and 0xFF7F
        // (bit 7) count, while 0xFFF7 clears bit 3, which is Start.
        int word;
        u32 dpad;
    } cases[] = {{0xFFFF, 0}, {0xFFEF, 1}, {0xFF7F, 1}, {0xFFF7, 0}};
    for (const Case& c : cases) {
        s_queries.clear();
        apply_input_override_to_sio(c.word);
        ASSERT_EQ(s_queries.size(), 1u);
        // The injected word carries buttons only, so the stick is reported as unmoved.
        EXPECT_EQ(s_queries[0][5], 0u);
        EXPECT_EQ(s_queries[0][6], c.dpad) << std::hex << c.word;
        EXPECT_EQ(s_queries[0][7], static_cast<u32>(c.word));
        EXPECT_EQ(presented(), 0);
    }
}

TEST_F(Policy, SettersRejectOtherPlayersAndModes)
{
    testing::internal::CaptureStderr();
    // Each call breaks one rule: a slot other than 0, a null callback, an initial mode of 3, and
    // an override mode of 0.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, policy, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 3, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quorvalin: mod rejected controller-presentation policy (player 1, initial mode 1)\n"),
              std::string::npos);
    EXPECT_NE(err.find("quorvalin: mod rejected controller-mode override (player 0, mode 0)\n"), std::string::npos);
    // A refused call must not leave its callback installed.
    EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
    EXPECT_EQ(g_mod_controller_mode_override, 2);
    // -1 means no override. The fixture resets the policy but not this variable, so the test has
    // to.
    g_mod_controller_mode_override = -1;
    // An installed policy presents its initial mode and flag on refresh.
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
    g_players[0].device = 1;
    // No sample is taken, so the analog result can't come from the callback. A keyboard player
    // would otherwise present digital.
    refresh_player_devices();
    EXPECT_EQ(presented(), 1);
}

} // namespace
