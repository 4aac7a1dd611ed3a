// Port 1's pad from SDL2 virtual gamepads and a test-filled key state.

#include <cstdlib>
#include <tuple>
#include <vector>

#include <SDL.h>

#include "gpu/gpu.h"
#include "host/boot_settings.h"
#include "host/frame_input.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/launcher.h"
#include "host/startup.h"
#include "runtime/memory.h"
#include "tests/host/input_fixture.h"

namespace {

u32 s_now;
u32 fake_clock() { return s_now; }

class PadInput : public InputFolder {
protected:
    struct Pad {
        int index;
        SDL_Joystick* joy;
    };
    std::vector<Pad> pads;

    void SetUp() override
    {
        InputFolder::SetUp();
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        if (!getenv("SDL_VIDEODRIVER") || std::string(getenv("SDL_VIDEODRIVER")) != "offscreen")
            setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        pad_input_reset_dev_cache();
        pads.reserve(8); // attach() hands out references
    }
    void TearDown() override
    {
        close_player(g_players[0]);
        for (auto it = pads.rbegin(); it != pads.rend(); ++it) {
            SDL_JoystickClose(it->joy);
            SDL_JoystickDetachVirtual(it->index);
        }
        SDL_Quit();
        unsetenv("PSX_DEV_INPUT");
        pad_input_reset_dev_cache();
        InputFolder::TearDown();
    }
    // A virtual game controller; vendors differ so each pad has its own GUID.
    Pad& attach(u16 vendor)
    {
        const SDL_VirtualJoystickDesc d = virtual_gamepad_desc(vendor, "qv virtual pad");
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        pads.push_back({index, SDL_JoystickOpen(index)});
        EXPECT_NE(pads.back().joy, nullptr) << SDL_GetError();
        SDL_JoystickUpdate();
        return pads.back();
    }
    static void button(Pad& p, int b, bool down)
    {
        SDL_JoystickSetVirtualButton(p.joy, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    static void axis(Pad& p, int a, int v)
    {
        SDL_JoystickSetVirtualAxis(p.joy, a, static_cast<Sint16>(v));
        SDL_JoystickUpdate();
    }
    // A virtual trigger reads (v + 32768) / 2.
    static void trigger(Pad& p, int a, int reading) { axis(p, a, reading * 2 - 32768); }
    static std::string guid_of(int index)
    {
        char g[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), g, sizeof g);
        return g;
    }
    static void use_gamepad(const char* guid, int mode)
    {
        PlayerInput& p = g_players[0];
        p.device = 2;
        p.mode = mode;
        std::snprintf(p.guid, sizeof p.guid, "%s", guid);
        refresh_player_devices();
    }
    static u16 word() { return static_cast<u16>(sio_get_pad_buttons_slot(0)); }
    static std::vector<int> sticks()
    {
        u8 st[4];
        sio_get_pad_sticks_slot(0, st);
        return {st[0], st[1], st[2], st[3]};
    }
};

TEST_F(PadInput, GamepadChoiceByGuidElseFirstPad)
{
    attach(0x1111);
    attach(0x2222);
    const std::string first = guid_of(0), second = guid_of(1);
    ASSERT_NE(first, second);
    use_gamepad(second.c_str(), 1);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].joystick_id, SDL_JoystickGetDeviceInstanceID(1));
    close_player(g_players[0]);
    EXPECT_EQ(g_players[0].joystick_id, -1);
    use_gamepad("03000000ffffffff0000000000000000", 1); // not connected
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(std::string(g_players[0].guid), first);
    EXPECT_EQ(g_players[0].joystick_id, SDL_JoystickGetDeviceInstanceID(0));
    // A second refresh keeps the open pad.
    SDL_GameController* open = g_players[0].gamepad;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, open);
    // Leaving the gamepad device closes it.
    g_players[0].device = 1;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
}

TEST_F(PadInput, PadAndKeyboardAreAnded)
{
    Pad& pad = attach(0x1111);
    use_gamepad("", 1);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    keys[SDL_SCANCODE_X] = 1; // Cross on the keyboard as well
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xBFFF);
    keys[SDL_SCANCODE_X] = 0;
    keys[SDL_SCANCODE_S] = 1; // Circle
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xBFFF & 0xDFFF);
    button(pad, SDL_CONTROLLER_BUTTON_A, false);
    keys[SDL_SCANCODE_S] = 0;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
}

TEST_F(PadInput, NoDeviceNeverWritesAndAbsentPadLeavesTheKeyboard)
{
    sio_set_pad_state_slot(0, 0x1234);
    keys[SDL_SCANCODE_X] = 1;
    sample_pad_into_sio(); // device 0, PSX_DEV_INPUT unset
    EXPECT_EQ(word(), 0x1234);
    use_gamepad("", 1); // no pad connected
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xBFFF);
    u8 st[4];
    EXPECT_EQ(sio_get_pad_sticks_slot(0, st), 1); // still presented as configured
}

TEST_F(PadInput, DisabledMappingLeavesTheKeyboardOnly)
{
    Pad& pad = attach(0x1111);
    put(dir / "input.ini", "[controller]\nenabled = false\n");
    load_input_config("prog");
    use_gamepad("", 2);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, -30000);
    keys[SDL_SCANCODE_S] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xDFFF);
}

TEST_F(PadInput, TiltedStickIsDpadWhenDigitalAndStickBytesWhenAnalog)
{
    Pad& pad = attach(0x1111);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    axis(pad, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    use_gamepad("", 2);
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFDF); // Right
    EXPECT_EQ(sticks(), (std::vector<int>{0x80, 0x80, 0x80, 0x80}));
    close_player(g_players[0]);
    use_gamepad("", 1);
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
    EXPECT_EQ(sticks(), (std::vector<int>{0xFF, 0x80, 0x80, 0x00}));
    // Half deflection goes through the radial conversion, not full deflection.
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 16384);
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 0xB8);
    // ls_left on a button: digital emulation for the whole left stick.
    apply_sources_to_map("ls_left", "x");
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    button(pad, SDL_CONTROLLER_BUTTON_X, true);
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 0x00);
    EXPECT_EQ(word(), 0x7FFF); // the button still presses Square
    button(pad, SDL_CONTROLLER_BUTTON_X, false);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 20000); // leftx+ is an axis source, so it still moves
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 0xFF);
}

// Stick directions on buttons: full deflection, each to its own byte and end.
TEST_F(PadInput, StickDirectionsOnButtonsDeflectFully)
{
    Pad& pad = attach(0x1111);
    const char* const names[8] = {"ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
    const int buttons[8] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                            SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_A,
                            SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_B};
    const char* const sources[8] = {"dpup", "dpdown", "dpleft", "dpright", "y", "a", "x", "b"};
    for (int i = 0; i < 8; i++)
        apply_sources_to_map(names[i], sources[i]);
    use_gamepad("", 1);
    const struct {
        int dir;
        std::vector<int> want;
    } cases[] = {{0, {0x80, 0x00, 0x80, 0x80}}, {1, {0x80, 0xFF, 0x80, 0x80}}, {2, {0x00, 0x80, 0x80, 0x80}},
                 {3, {0xFF, 0x80, 0x80, 0x80}}, {4, {0x80, 0x80, 0x80, 0x00}}, {5, {0x80, 0x80, 0x80, 0xFF}},
                 {6, {0x80, 0x80, 0x00, 0x80}}, {7, {0x80, 0x80, 0xFF, 0x80}}};
    for (const auto& c : cases) {
        button(pad, buttons[c.dir], true);
        sample_pad_into_sio();
        EXPECT_EQ(sticks(), c.want) << names[c.dir];
        button(pad, buttons[c.dir], false);
    }
    sample_pad_into_sio();
    EXPECT_EQ(sticks(), (std::vector<int>{0x80, 0x80, 0x80, 0x80}));
}

TEST_F(PadInput, TriggerPressesL2PastTheThresholdInBothModes)
{
    Pad& pad = attach(0x1111);
    for (int mode : {1, 2}) {
        close_player(g_players[0]);
        use_gamepad("", mode);
        trigger(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 3200);
        sample_pad_into_sio();
        EXPECT_EQ(word(), 0xFFFF) << "mode " << mode;
        // At the threshold is not yet past it (raw values SDL reads as 3277 and 3278).
        for (const auto& [raw, reading, w] : {std::tuple{-26213, 3277, 0xFFFF}, std::tuple{-26211, 3278, 0xFEFF}}) {
            axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw);
            ASSERT_EQ(SDL_GameControllerGetAxis(g_players[0].gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT), reading);
            sample_pad_into_sio();
            EXPECT_EQ(word(), w) << "mode " << mode << " reading " << reading;
        }
        trigger(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    }
}

TEST_F(PadInput, SavestateGuard)
{
    Pad& pad = attach(0x1111);
    use_gamepad("", 1);
    pad_input_set_clock(fake_clock);
    s_now = 0xFFFFFF00u; // the guard compares across the wrap
    savestate_input_guard_arm();
    button(pad, SDL_CONTROLLER_BUTTON_A, false);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    s_now += 89;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
    EXPECT_EQ(sticks(), (std::vector<int>{0x80, 0x80, 0x80, 0x80}));
    // At 90 ms with nothing held the guard ends at once.
    s_now += 1;
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 0xFF);
    savestate_input_guard_arm();
    s_now += 89;
    // Past 90 ms, a held button (any pad, any button) keeps it neutral...
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    s_now += 50;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
    // ...and so does the menu's Return key...
    button(pad, SDL_CONTROLLER_BUTTON_A, false);
    keys[SDL_SCANCODE_RETURN] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
    // ...until nothing is held: the guard ends and live input returns.
    keys[SDL_SCANCODE_RETURN] = 0;
    sample_pad_into_sio();
    EXPECT_EQ(sticks()[0], 0xFF);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    keys[SDL_SCANCODE_RETURN] = 1; // Start again, unguarded
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFF7);
    keys[SDL_SCANCODE_RETURN] = 0;

    // Held throughout: never longer than 700 ms.
    savestate_input_guard_arm();
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    s_now += 699;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xFFFF);
    s_now += 1;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0xBFFF);
}

// Past 90 ms, each key that could be the menu's keeps the guard; so does a bound key.
TEST_F(PadInput, SavestateGuardKeys)
{
    Pad& pad = attach(0x1111);
    use_gamepad("", 1);
    axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad_input_set_clock(fake_clock);
    for (SDL_Scancode held : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L,
                              SDL_SCANCODE_Q, SDL_SCANCODE_K}) {
        s_now = 5000;
        savestate_input_guard_arm();
        s_now += 100;
        keys[held] = 1;
        sample_pad_into_sio();
        const bool guards = held != SDL_SCANCODE_K; // K is bound to nothing
        EXPECT_EQ(sticks()[0], guards ? 0x80 : 0xFF) << SDL_GetScancodeName(held);
        keys[held] = 0;
        sample_pad_into_sio();
        EXPECT_EQ(sticks()[0], 0xFF) << SDL_GetScancodeName(held);
    }
}

TEST_F(PadInput, InjectedWordsAndTheirSticks)
{
    const struct {
        int device, mode;
        u16 word;
        std::vector<int> sticks;
        int analog;
    } cases[] = {
        {2, 1, 0xFFAF, {0x80, 0xFF, 0x80, 0x80}, 1}, // Up+Down: Down tested later
        {2, 1, 0xFFEF, {0x80, 0x00, 0x80, 0x80}, 1},
        {2, 1, 0xFF5F, {0xFF, 0x80, 0x80, 0x80}, 1}, // Left+Right
        {2, 2, 0xFFAF, {0x80, 0x80, 0x80, 0x80}, 0},
        {1, 1, 0xFFEF, {0x80, 0x80, 0x80, 0x80}, 0}, // keyboard presents digital
        {0, 1, 0xBFFF, {0x80, 0x80, 0x80, 0x80}, 1},
    };
    for (const auto& c : cases) {
        g_players[0].device = c.device;
        g_players[0].mode = c.mode;
        apply_input_override_to_sio(c.word);
        EXPECT_EQ(word(), c.word);
        u8 st[4];
        EXPECT_EQ(sio_get_pad_sticks_slot(0, st), c.analog) << std::hex << c.word;
        EXPECT_EQ(sticks(), c.sticks) << std::hex << c.word << " device " << c.device << " mode " << c.mode;
    }
    // No device: digital as configured, but analog in the developer all-pads mode.
    g_players[0].device = 0;
    g_players[0].mode = 2;
    u8 st[4];
    for (bool dev : {false, true}) {
        setenv("PSX_DEV_INPUT", dev ? "1" : "0", 1);
        pad_input_reset_dev_cache();
        apply_input_override_to_sio(0xFFEF);
        EXPECT_EQ(sio_get_pad_sticks_slot(0, st), dev ? 1 : 0);
        EXPECT_EQ(sticks()[1], dev ? 0x00 : 0x80);
    }
}

TEST_F(PadInput, DeveloperModeReadsEveryPad)
{
    setenv("PSX_DEV_INPUT", " Yes ", 1);
    pad_input_reset_dev_cache();
    Pad& a = attach(0x1111);
    Pad& b = attach(0x2222);
    button(a, SDL_CONTROLLER_BUTTON_A, true);
    button(b, SDL_CONTROLLER_BUTTON_B, true);
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    axis(b, SDL_CONTROLLER_AXIS_LEFTX, 32767); // the later pad wins the stick
    g_players[0].device = 0;
    sample_pad_into_sio();
    EXPECT_EQ(word(), 0x9FFF);
    EXPECT_EQ(sticks()[0], 0xFF);
    // A stick moved on one axis only still replaces both of its bytes.
    axis(a, SDL_CONTROLLER_AXIS_LEFTX, 0);
    axis(b, SDL_CONTROLLER_AXIS_LEFTX, 0);
    axis(b, SDL_CONTROLLER_AXIS_LEFTY, 32767);
    axis(a, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    sample_pad_into_sio();
    EXPECT_EQ(sticks(), (std::vector<int>{0x80, 0xFF, 0x80, 0x00}));
}

// What refresh presents before any sample: the keyboard is digital and takes no
// configuration commands; no device leaves the port unplugged.
TEST_F(PadInput, RefreshSetsUpThePortForTheDevice)
{
    const struct {
        int device, mode;
        int connected, analog;
    } cases[] = {{1, 1, 1, 0}, {2, 1, 1, 1}, {2, 2, 1, 0}, {0, 1, 0, -1}};
    for (const auto& c : cases) {
        g_players[0].device = c.device;
        g_players[0].mode = c.mode;
        refresh_player_devices();
        EXPECT_EQ(sio_get_pad_connected(0) != 0, c.connected != 0) << c.device << "/" << c.mode;
        if (c.analog >= 0) {
            EXPECT_EQ(sio_get_pad_analog(0) != 0, c.analog != 0) << c.device << "/" << c.mode;
        }
    }
}

// A key held with a modifier is hidden from the pad only when a hotkey binds
// that combination: Right Shift (Select) with Return (Start) is no Alt+Return.
TEST_F(PadInput, OnlyBoundCombinationsHideTheirKeys)
{
    host_keymap_load(nullptr);
    g_players[0].device = 1;
    const struct {
        SDL_Keymod mod;
        SDL_Scancode modifier_key;
        u16 word;
    } cases[] = {{KMOD_RSHIFT, SDL_SCANCODE_RSHIFT, 0xFFF6}, {KMOD_LALT, SDL_SCANCODE_LALT, 0xFFFF},
                 {KMOD_LCTRL, SDL_SCANCODE_LCTRL, 0xFFF7}};
    for (const auto& c : cases) {
        pad_input_set_keyboard_state(keys); // forgets the keys taken before
        keys[SDL_SCANCODE_RETURN] = keys[c.modifier_key] = 1;
        SDL_SetModState(c.mod);
        EXPECT_EQ(psx_keybinds_pad_word(pad_input_keyboard_state(), 1) & 0xFFFFu, c.word) << std::hex << c.mod;
        keys[SDL_SCANCODE_RETURN] = keys[c.modifier_key] = 0;
    }
    SDL_SetModState(KMOD_NONE);
}

// Only the removal of the player's own gamepad closes it (and re-opens a pad that is left).
TEST_F(PadInput, RemovingAnotherGamepadKeepsThePlayers)
{
    attach(0x1111);
    attach(0x2222);
    use_gamepad(guid_of(0).c_str(), 1);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    const int own = g_players[0].joystick_id;
    const int other = SDL_JoystickGetDeviceInstanceID(1);
    for (int which : {other, own}) {
        SDL_Event ev{};
        ev.type = SDL_CONTROLLERDEVICEREMOVED;
        ev.cdevice.which = which;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(frame_input_device_event(ev, false));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("opened controller") != std::string::npos, which == own) << which << "\n" << out;
        EXPECT_NE(g_players[0].gamepad, nullptr);
    }
}

// Start-up's input bring-up, then the host frame once per vblank. The GPU's
// vblank is not wired to the frame yet, so the test calls the frame itself.
TEST_F(PadInput, HostFrameSamplesAfterTheStartupBringUp)
{
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    StartupContext ctx;
    ctx.controller_device = "auto";
    ctx.pad_mode = 1;
    ctx.stick_deadzone = 40000;
    boot_player1_pad(ctx, false);
    const int headless = g_headless;
    g_headless = 0;
    ASSERT_TRUE(boot_input_bring_up(ctx, "prog"));
    EXPECT_TRUE(std::filesystem::exists(dir / "input.ini"));
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    // The pad arrives after start-up: the frame's gamepad-added event opens it.
    Pad& pad = attach(0x1111);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    sdl_vblank_present();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    // The next vblank runs the host frame, as start-up registers it.
    gpu_set_vblank_callback(sdl_vblank_present);
    gpu_vblank_tick();
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFBFFFu);
    // Headless frames release the pad.
    g_headless = 1;
    sdl_vblank_present();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFFFFFu);
    g_headless = headless;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// The bring-up's stick deadzone: the player's setting, else game.toml's,
// else 3277 (a tenth of the stick's travel), at most 32767.
TEST_F(PadInput, StartupDeadzoneFromThePlayerThenTheGame)
{
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const int headless = g_headless;
    g_headless = 0;
    const struct {
        int stick, game, want;
    } cases[] = {{-1, -1, 3277}, {-1, 5000, 5000}, {-1, 40000, 32767}, {1200, 5000, 1200}, {0, 5000, 0}};
    for (const auto& c : cases) {
        StartupContext ctx;
        ctx.stick_deadzone = c.stick;
        ctx.game_deadzone = c.game;
        ASSERT_TRUE(boot_input_bring_up(ctx, "prog"));
        EXPECT_EQ(controller_deadzone, c.want) << c.stick << " " << c.game;
        EXPECT_EQ(g_players[0].deadzone, c.want) << c.stick << " " << c.game;
    }
    g_headless = headless;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// The default device is the keyboard: a gamepad that arrives is named once,
// with the setting that selects it, and presses nothing.
TEST_F(PadInput, KeyboardPlayerIsToldOnceOfAConnectedGamepad)
{
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    StartupContext ctx;
    boot_player1_pad(ctx, false);
    ASSERT_EQ(g_players[0].device, 1);
    const int headless = g_headless;
    g_headless = 0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(boot_input_bring_up(ctx, "prog"));
    Pad& pad = attach(0x1111);
    button(pad, SDL_CONTROLLER_BUTTON_A, true);
    sdl_vblank_present(); // the gamepad-added event
    refresh_player_devices();
    sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "is connected, but player 1 plays on the keyboard; set p1_device = \"auto\" under "
                             "[controller] in settings.toml to play with it\n";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "told twice:\n" << out;
    const size_t begin = out.rfind('\n', at) + 1;
    EXPECT_EQ(out.substr(begin, at - begin), "quorvalin: gamepad \"qv virtual pad\" ");
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(word(), 0xFFFF);
    g_headless = headless;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// One exchange with port 1 through the guest bus: each byte's interrupt is
// awaited and acknowledged as a guest's pad driver does.
std::vector<u8> bus_exchange(std::vector<u8> bytes)
{
    std::vector<u8> rx;
    psx_write_word(0x1F80104Au, 0x1003);
    for (u8 b : bytes) {
        psx_write_word(0x1F801040u, b);
        psx_advance_cycles_slow(1088 + 170);
        rx.push_back(static_cast<u8>(psx_read_word(0x1F801040u)));
        psx_write_word(0x1F80104Au, 0x1013);
    }
    psx_write_word(0x1F80104Au, 0);
    return rx;
}

// The gamepad's buttons reach a poll through the serial port's registers, and
// the motor bytes the poll carries come back to the gamepad's rumble.
TEST_F(PadInput, GamepadReachesThePortsPollAndItsMotorsComeBack)
{
    SDL_Quit();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    StartupContext ctx;
    ctx.controller_device = "auto";
    ctx.pad_mode = 1; // analog: the pad takes configuration commands
    boot_player1_pad(ctx, false);
    const int headless = g_headless;
    g_headless = 0;
    ASSERT_TRUE(boot_input_bring_up(ctx, "prog"));
    Pad& pad = attach(0x2222);
    sdl_vblank_present();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    sio_set_pad_connected(0, 1);
    const struct {
        int button;
        u16 word;
    } cases[] = {{SDL_CONTROLLER_BUTTON_A, 0xBFFF}, {SDL_CONTROLLER_BUTTON_DPAD_UP, 0xFFEF}, {-1, 0xFFFF}};
    for (const auto& c : cases) {
        if (c.button >= 0)
            button(pad, c.button, true);
        sdl_vblank_present();
        const std::vector<u8> rx = bus_exchange({0x01, 0x42, 0x00, 0x00, 0x00});
        ASSERT_EQ(rx.size(), 5u);
        EXPECT_EQ(rx[1], 0x73);
        EXPECT_EQ(rx[2], 0x5A);
        EXPECT_EQ(rx[3] | rx[4] << 8, c.word) << c.button;
        if (c.button >= 0)
            button(pad, c.button, false);
    }
    bus_exchange({0x01, 0x43, 0x00, 0x01, 0x00});
    bus_exchange({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    bus_exchange({0x01, 0x43, 0x00, 0x00, 0x00});
    bus_exchange({0x01, 0x42, 0x00, 0x01, 0xC0});
    u8 small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x01);
    EXPECT_EQ(large, 0xC0);
    sdl_vblank_present();
    EXPECT_EQ(g_players[0].rumble_small, 0x01);
    EXPECT_EQ(g_players[0].rumble_large, 0xC0);
    g_headless = headless;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
}

// The teardown stops a running rumble before it closes player 1's pad (the
// test's own handle keeps the pad open, so SDL does not stop it itself).
std::vector<std::pair<int, int>> s_motor_calls;
TEST_F(PadInput, ShutdownStopsTheRumbleThenClosesThePad)
{
    SDL_VirtualJoystickDesc d = virtual_gamepad_desc(0x3333, "qv rumble pad");
    d.Rumble = [](void*, Uint16 low, Uint16 high) {
        s_motor_calls.emplace_back(low, high);
        return 0;
    };
    const int index = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index, 0) << SDL_GetError();
    pads.push_back({index, SDL_JoystickOpen(index)});
    use_gamepad(guid_of(index).c_str(), 1);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    ASSERT_EQ(SDL_GameControllerRumble(g_players[0].gamepad, 0x0100, 0xC000, 5000), 0);
    g_players[0].rumble_small = 1; // as the frame's motor step leaves it
    g_players[0].rumble_large = 0xC0;
    s_motor_calls.clear();
    shutdown_runtime();
    EXPECT_EQ(s_motor_calls, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].joystick_id, -1);
    EXPECT_EQ(g_players[0].rumble_small | g_players[0].rumble_large, 0);
}

} // namespace
