// The mouse layer: mouse-controls.ini, the game's modes from its code in
// guest RAM, buttons and wheel pulses pressed into port 1's word, and the
// cursor written into the game's aiming fields. Events go through SDL's own
// queue and the program's (wrapped) SDL_PollEvent; the window under the
// mouse and the clock are the test's. Then a real window under Xvfb.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <SDL.h>

#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "host/boot_settings.h"
#include "host/frame_pacer.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/mouse.h"
#include "host/pad_input.h"
#include "host/window.h"
#include "mods/mod_hooks.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/host/mesa_leaks.h"
#include "tests/host/xvfb.h"

namespace {

using hvx_mouse::Settings;

// Bits of the pad word, which is active low: a pressed button clears its bit, and 0xFFFF means
// that nothing is pressed.
constexpr u16 CROSS = 0x4000, L2 = 0x0100, SQUARE = 0x8000, CIRCLE = 0x2000, TRIANGLE = 0x1000;

// The game's code as the layer looks for it.
const std::initializer_list<u32> k_aim_routine = {0x3C02800B, 0x8C426DE0, 0x27BDFF80, 0xAFBF0078, 0xAFB30074,
                                                  0xAFB20070, 0xAFB1006C, 0xAFB00068, 0x8C51001C};
// The second half of the aiming code. The layer needs this run as well as k_aim_routine before it
// reports mode 2; with its first word zeroed the mode is 0.
const std::initializer_list<u32> k_aim_coordinates = {0x9622036C, 0x9623036E, 0xA6220370, 0xA6230372,
                                                      0x3C03800B, 0x84636B70, 0x34020002, 0x1462004A};
// The closing zero is part of the pattern: a table row below changes only that ninth word, at
// offset 32, and the mode is then not recognised.
const std::initializer_list<u32> k_mode1 = {0x3C02800A, 0x24422C9C, 0x3C038020, 0x2463C0FC, 0xAC400000,
                                            0x24420004, 0x0043082B, 0x1420FFFC, 0x00000000};
const std::initializer_list<u32> k_mode3 = {0x3C08800B, 0x25085A9C, 0x3C098020, 0x2529AE14, 0xAD000000,
                                            0x25080004, 0x0109082B, 0x1420FFFC, 0x00000000};

// The mask keeps the offset within 2 MiB, so 0x8004A1D4, 0xA004A1D4 and 0x0004A1D4 all reach
// offset 0x4A1D4. It is applied to each word, so a run that passes the end of RAM continues at its
// start instead of writing outside the buffer.
void ram_words(u32 address, std::initializer_list<u32> words)
{
    u8* ram = memory_get_ram_ptr();
    for (u32 w : words) {
        std::memcpy(ram + (address & 0x1FFFFFu), &w, 4);
        address += 4;
    }
}
u16 ram_half(u32 address)
{
    u16 v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 2);
    return v;
}
// Both code runs alone do not select aiming: the word at 0x801F7544 must be set too. Passing 0
// gives a game whose aiming code is loaded but switched off.
void aiming_code(u32 enabled_word = 1)
{
    ram_words(0x8004A1D4, k_aim_routine);
    ram_words(0x8004A678, k_aim_coordinates);
    ram_words(0x801F7544, {enabled_word});
}
// The game's object at P, whose target Q holds the cursor fields (where RAM
// mirrors P + 0x1C, so that only the pointer checks can refuse it).
void aiming_pointers(u32 p, u32 q)
{
    // The chain has two steps: 0x800B6DE0 holds P, and the word at P + 0x1C holds Q. The cursor's
    // halves are then read back at Q + 0x36C and Q + 0x36E.
    ram_words(0x800B6DE0, {p});
    ram_words(p + 0x1C, {q});
}

// These variables stand in for the focused window and the clock. The time moves only when a test
// changes s_now, so a wheel pulse lasts exactly as long as the test lets it.
MouseFocus s_focus;
bool s_focused;
u64 s_now;
bool fake_focus(MouseFocus* out)
{
    if (s_focused)
        *out = s_focus;
    return s_focused;
}
u64 fake_now() { return s_now; }
const MouseSeams k_seams = {fake_focus, fake_now};

class Mouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the event subsystem is started: the queue works without video or a window, and the
        // fake focus supplies the window's id and size.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Guest RAM is shared by all tests in the process. Code left there by another test would
        // select a mode, so it is cleared before and after each one.
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        sio_init();
        // Window id 7 is also what the event helpers below put in their events. Events for another
        // id are ignored by the layer.
        s_focus = {7, 1280, 720};
        s_focused = true;
        s_now = 1000;
        use(Settings{});
    }
    void TearDown() override
    {
        mouse_reset_for_tests(nullptr, nullptr);
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    // Besides installing the settings, this forgets held buttons and queued wheel pulses. Tests
    // call it between steps so that one input does not show up in the next result.
    static void use(const Settings& s) { mouse_reset_for_tests(&s, &k_seams); }
    // Pushes the event and drains the queue through the program's poll.
    static void send(SDL_Event ev)
    {
        ASSERT_EQ(SDL_PushEvent(&ev), 1) << SDL_GetError();
        // The event's content is not needed here. The layer sees each event as it passes through
        // the wrapped SDL_PollEvent, so the queue has to be emptied before a test looks at the pad
        // word.
        SDL_Event got;
        while (SDL_PollEvent(&got)) {
        }
    }
    static void button(int which, bool down, u32 window = 7)
    {
        SDL_Event ev{};
        ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        ev.button.windowID = window;
        ev.button.button = (Uint8)which;
        ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        send(ev);
    }
    static void motion(int x, int y)
    {
        SDL_Event ev{};
        ev.type = SDL_MOUSEMOTION;
        ev.motion.windowID = 7;
        ev.motion.x = x;
        ev.motion.y = y;
        send(ev);
    }
    static void wheel(float y, bool flipped = false)
    {
        SDL_Event ev{};
        ev.type = SDL_MOUSEWHEEL;
        ev.wheel.windowID = 7;
        // The cast turns half a notch into 0, so fractional movement reaches the layer through
        // preciseY alone.
        ev.wheel.y = (Sint32)y;
        ev.wheel.preciseY = y;
        ev.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
        send(ev);
    }
    static void window_event(Uint8 what)
    {
        SDL_Event ev{};
        ev.type = SDL_WINDOWEVENT;
        ev.window.windowID = 7;
        ev.window.event = what;
        send(ev);
    }
    // Port 1's word after the layer saw a released pad.
    static u16 word()
    {
        // Writing a fully released pad first means that any cleared bit in the result was put
        // there by the mouse layer, not left from an earlier call. The call also gives the layer
        // its chance to notice changed focus, code or time.
        sio_set_pad_state_slot(0, 0xFFFF);
        return (u16)sio_get_pad_buttons_slot(0);
    }
    // For example, pressed(CROSS | L2) clears 0x4100 and gives 0xBEFF.
    static u16 pressed(u16 mask) { return (u16)(0xFFFF & ~mask); }
};

using Fields = std::tuple<bool, bool, bool, u16, u16, u16, u16>;
Fields fields(const Settings& s)
{
    return {s.enabled, s.invert_y, s.swap_wheel, s.left_action, s.right_action, s.wheel_up_action, s.wheel_down_action};
}

TEST_F(Mouse, SettingsFileLines)
{
    // In the third case spaces, tabs and CRs around words are dropped. The header, the line
    // without "=", the unknown key, the line starting with ";" and the value "yes" change nothing.
    // The last line sets wheel up to grenade over the earlier reload, though no newline ends it.
    struct Case {
        const char* text;
        Fields want;
    } cases[] = {
        {"", {true, false, false, CROSS, L2, SQUARE, CIRCLE}},
        // Exact words only: "True" and "Fire" leave what an earlier line set.
        {"enabled = false\nenabled = True\ninvert_y=true\nleft_action = rocket\nleft_action = Fire\n",
         {false, true, false, SQUARE, L2, SQUARE, CIRCLE}},
        {"[mouse]\r\n  right_action\t=\tnone \r\nwheel_up_action = reload\r\nwheel_down_action = fire\n"
         "swap_wheel = true\ninvert_y = yes\nenabled\nbogus = grenade\n; grenade = fire\nwheel_up_action = grenade",
         {true, false, true, CROSS, 0, CIRCLE, CROSS}},
        {"left_action == fire\n=true\nenabled=false=\n", {true, false, false, CROSS, L2, SQUARE, CIRCLE}},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, because read changes only the fields that a valid line
        // names.
        Settings s;
        std::istringstream in(c.text);
        s.read(in);
        EXPECT_EQ(fields(s), c.want) << c.text;
    }
}

TEST_F(Mouse, FileIsFoundBesideTheProgramOrUpToThreeFoldersAbove)
{
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qv_mouse_" + std::to_string(getpid()));
    // With the program in c, the three folders above are b, a and x. The root is the fourth, so a
    // file there must not be found.
    const std::filesystem::path program = root / "x/a/b/c";
    std::filesystem::create_directories(program);
    const std::string base = program.string() + "/";
    EXPECT_EQ(fields(hvx_mouse::load_settings(base.c_str())), fields(Settings{})) << "no file anywhere: the defaults";
    EXPECT_EQ(fields(hvx_mouse::load_settings(nullptr)), fields(Settings{}));
    struct Case {
        std::filesystem::path folder;
        bool found;
    } cases[] = {{program, true}, {root / "x/a", true}, {root / "x", true}, {root, false}};
    for (const Case& c : cases) {
        std::ofstream(c.folder / "mouse-controls.ini") << "enabled = false\n";
        EXPECT_EQ(hvx_mouse::load_settings(base.c_str()).enabled, !c.found) << c.folder;
        // Removed before the next round, or this nearer file would hide the one placed further up.
        std::filesystem::remove(c.folder / "mouse-controls.ini");
    }
    // The nearest file wins.
    std::ofstream(root / "x/mouse-controls.ini") << "enabled = false\n";
    std::ofstream(program / "mouse-controls.ini") << "invert_y = true\n";
    // Files are not merged: enabled stays true although the file in x says false, because the
    // nearer file does not mention it and the default applies.
    const Settings s = hvx_mouse::load_settings(base.c_str());
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.invert_y);
    std::filesystem::remove_all(root);
}

TEST_F(Mouse, GameCodeInRamSelectsTheModeAndItsButtons)
{
    // Both buttons are held together and each wheel direction is tried alone. Modes 1 and 3 give
    // the same button for both directions, while aiming tells them apart.
    struct Case {
        const char* name;
        void (*code)();
        int mode;
        u16 buttons, wheel_up, wheel_down; // left and right held; one notch up; one down
    } cases[] = {
        {"nothing", [] {}, 0, 0, 0, 0},
        {"mode 1", [] { ram_words(0x8006B1C0, k_mode1); }, 1, CROSS | SQUARE, CIRCLE, CIRCLE},
        {"mode 3", [] { ram_words(0x80078328, k_mode3); }, 3, CROSS | SQUARE, TRIANGLE, TRIANGLE},
        {"aiming", [] { aiming_code(); }, 2, CROSS | L2, SQUARE, CIRCLE},
        {"aiming switched off", [] { aiming_code(0); }, 0, 0, 0, 0},
        {"aiming over mode 1", [] { aiming_code(); ram_words(0x8006B1C0, k_mode1); }, 2, CROSS | L2, SQUARE, CIRCLE},
        {"aiming without its coordinates",
         [] {
             aiming_code();
             ram_words(0x8004A678, {0});
         },
         0, 0, 0, 0},
        {"mode 1 but its last word",
         [] {
             ram_words(0x8006B1C0, k_mode1);
             ram_words(0x8006B1C0 + 32, {1});
         },
         0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // RAM is cleared and the layer reset before the row's code is loaded, so neither old code
        // nor a mode found earlier can decide the result.
        std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
        use(Settings{});
        c.code();
        button(SDL_BUTTON_LEFT, true);
        button(SDL_BUTTON_RIGHT, true);
        EXPECT_EQ(word(), pressed(c.buttons));
        EXPECT_EQ(mouse_active_mode(), c.mode);
        // The reset drops the held buttons but leaves the game's code in RAM, so the next word
        // shows the wheel's press alone.
        use(Settings{});
        wheel(1);
        EXPECT_EQ(word(), pressed(c.wheel_up));
        use(Settings{});
        wheel(-1);
        EXPECT_EQ(word(), pressed(c.wheel_down));
    }
    // Code leaving RAM switches the layer off within the next call, letting go of what it held.
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    ram_words(0x8006B1C0, k_mode1);
    use(Settings{});
    button(SDL_BUTTON_LEFT, true);
    EXPECT_EQ(word(), pressed(CROSS));
    // Zeroing the first word is enough, since one changed word breaks the match. Putting it back
    // selects the mode again but does not revive the press: the player has to press the button
    // anew.
    ram_words(0x8006B1C0, {0});
    EXPECT_EQ(word(), 0xFFFF);
    ram_words(0x8006B1C0, k_mode1);
    EXPECT_EQ(word(), 0xFFFF) << "the button was let go";
}

TEST_F(Mouse, SettingsChooseTheAimingButtonsAndEnabledFalseDoesNothing)
{
    aiming_code();
    aiming_pointers(0x80100000, 0x80180000);
    Settings s;
    // The actions are plain pad masks: 0x0100 is L2 and 0x2000 is CIRCLE. An action of 0 presses
    // nothing, so the held right button adds no bit.
    s.left_action = 0x0100;
    s.right_action = 0;
    s.wheel_up_action = 0x2000;
    use(s);
    button(SDL_BUTTON_LEFT, true);
    button(SDL_BUTTON_RIGHT, true);
    EXPECT_EQ(word(), pressed(L2));
    button(SDL_BUTTON_LEFT, false);
    wheel(1);
    EXPECT_EQ(word(), pressed(CIRCLE));

    s = Settings{};
    s.enabled = false;
    use(s);
    button(SDL_BUTTON_LEFT, true);
    button(SDL_BUTTON_RIGHT, true);
    motion(640, 360);
    wheel(3);
    EXPECT_EQ(word(), 0xFFFF);
    EXPECT_EQ(mouse_active_mode(), 0);
    // This is the address where the aiming routine starts, the point at which a waiting cursor
    // would be written. The zero fields show that a disabled layer did not keep one from the
    // motion above.
    mod_runtime_on_dispatch(0x8004A1D4);
    EXPECT_EQ(ram_half(0x80180000 + 0x36C), 0);
    EXPECT_EQ(ram_half(0x80180000 + 0x36E), 0);
}

// The pad word at every 10 ms from now for ms milliseconds: the times it held mask.
std::vector<u64> pressed_times(u16 mask, u64 ms, u16 (*sample)())
{
    std::vector<u64> at;
    // The end is fixed before the loop moves s_now, and the clock stays there afterwards. A second
    // call therefore goes on from the end of the first and leaves no time unsampled between them.
    for (u64 end = s_now + ms; s_now < end; s_now += 10)
        if (!(sample() & mask))
            at.push_back(s_now);
    return at;
}
// The end is exclusive, as in pressed_times: span(1000, 1070) holds the seven samples from 1000 to
// 1060.
std::vector<u64> span(u64 from, u64 to)
{
    std::vector<u64> v;
    for (u64 t = from; t < to; t += 10)
        v.push_back(t);
    return v;
}
// A sample that does not follow its predecessor by 10 ms starts a new press. The times 1000, 1010
// and 1140 count as two.
int presses(const std::vector<u64>& times)
{
    int n = 0;
    for (size_t i = 0; i < times.size(); i++)
        n += i == 0 || times[i] != times[i - 1] + 10;
    return n;
}

TEST_F(Mouse, WheelNotchesAre70msPressesWithGapsAndAtMostEightWait)
{
    ram_words(0x8006B1C0, k_mode1);
    use(Settings{});
    for (int i = 0; i < 3; i++)
        wheel(1);
    // Each press lasts 70 ms and is followed by a gap of 70 ms, so they start 140 ms apart at
    // 1000, 1140 and 1280. Without the gaps three notches would look like one long press.
    std::vector<u64> want = span(1000, 1070);
    for (u64 t : span(1140, 1210))
        want.push_back(t);
    for (u64 t : span(1280, 1350))
        want.push_back(t);
    EXPECT_EQ(pressed_times(CIRCLE, 600, word), want);

    // Nine notches queued, or one event of twenty: eight presses each.
    for (int i = 0; i < 9; i++)
        wheel(1);
    // Eight presses at 140 ms each take 1120 ms, so a window of 3000 ms would also show a ninth.
    EXPECT_EQ(presses(pressed_times(CIRCLE, 3000, word)), 8);
    wheel(20);
    EXPECT_EQ(presses(pressed_times(CIRCLE, 3000, word)), 8);
    // Half notches add up.
    wheel(0.5f);
    // The half notch presses nothing in these 500 ms, yet it is kept: the next half completes a
    // whole notch and gives one press.
    EXPECT_EQ(presses(pressed_times(CIRCLE, 500, word)), 0);
    wheel(0.5f);
    EXPECT_EQ(presses(pressed_times(CIRCLE, 500, word)), 1);
}

TEST_F(Mouse, WheelDirectionWithFlippedDevicesAndSwappedSettings)
{
    aiming_code();
    // A flipped device and swap_wheel each reverse the direction, so together they cancel out. In
    // the last row -2 on a flipped device counts as up and gives SQUARE.
    struct Case {
        float y;
        bool flipped, swap;
        u16 want;
    } cases[] = {{1, false, false, SQUARE}, {-1, false, false, CIRCLE}, {1, true, false, CIRCLE},
                 {1, false, true, CIRCLE},  {1, true, true, SQUARE},    {-2, true, false, SQUARE}};
    for (const Case& c : cases) {
        Settings s;
        s.swap_wheel = c.swap;
        use(s);
        wheel(c.y, c.flipped);
        EXPECT_EQ(word(), pressed(c.want)) << c.y << c.flipped << c.swap;
    }
}

TEST_F(Mouse, CursorIsPlacedInsideTheLetterboxedPicture)
{
    aiming_code();
    aiming_pointers(0x80100000, 0x80180000);
    // At 4:3 a 1280 x 720 window shows a picture 960 wide with bars of 160. For x = 400, (400 -
    // 160) / 960 is 0.25, and 496 * 0.25 + 8 is 132. For y = 180 the share is also 0.25, giving
    // 64, or 176 when inverted to 0.75. Points outside are clamped to 8..504 and 8..232.
    struct Case {
        int w, h, num, den;
        bool invert_y;
        int x, y;
        u16 want_x, want_y; // lroundf(496 cx + 8), lroundf(224 cy + 8)
    } cases[] = {
        {1280, 720, 4, 3, false, 160, 0, 8, 8},       // the picture's left edge in a pillar-boxed window
        {1280, 720, 4, 3, false, 100, 720, 8, 232},   // inside the pillar-box: clamped
        {1280, 720, 4, 3, false, 400, 180, 132, 64},  // a quarter in
        {1280, 720, 4, 3, true, 400, 180, 132, 176},  // upside down
        {1280, 720, 4, 3, false, 1200, 360, 504, 120},
        {640, 720, 4, 3, false, 320, 120, 256, 8},    // letterboxed: 480 rows from row 120
        {1280, 720, 16, 9, false, 640, 540, 256, 176},
        {1280, 720, 16, 0, false, 160, 0, 8, 8},      // no aspect: 4:3 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Settings s;
        s.invert_y = c.invert_y;
        use(s);
        s_focus = {7, c.w, c.h};
        gl_renderer_set_display_aspect(c.num, c.den);
        // Window size and aspect must be set before the motion and the write, since the same mouse
        // position maps to different cursor values under another letterbox.
        motion(c.x, c.y);
        // Motion alone leaves the game's fields as they are. The write happens when the aiming
        // routine is entered, which this call imitates.
        mod_runtime_on_dispatch(0x8004A1D4);
        EXPECT_EQ(ram_half(0x80180000 + 0x36C), c.want_x);
        EXPECT_EQ(ram_half(0x80180000 + 0x36E), c.want_y);
    }
}

TEST_F(Mouse, AimingWriteNeedsPlausiblePointersAndWaitsForThem)
{
    aiming_code();
    const u32 good_p = 0x80100000, good_q = 0x80180000;
    // The limits come from the last byte needed. P needs 0x20 bytes, up to the end of the word at
    // 0x1C, and 0x801FFFE0 + 0x20 is exactly the end of RAM. Q needs 0x374 bytes, four more than
    // the two fields checked here, so 0x801FFC8C fits and 0x801FFC90 does not.
    struct Case {
        u32 p, q;
        bool written;
    } cases[] = {
        {good_p, good_q, true},
        {0xA0100000, good_q, true},     // KSEG1
        {0x00100000, good_q, true},     // KUSEG
        {0x801FFFE0, good_q, true},     // the last object that fits
        {good_p, 0x801FFC8C, true},     // the last target that fits
        {0, good_q, false},
        {0x8000FFF0, good_q, false},    // in the first 64 KiB
        {0x801FFFE4, good_q, false},
        {0x80100002, good_q, false},    // unaligned
        {0x60100000, good_q, false},    // not a RAM segment
        {good_p, 0, false},
        {good_p, 0x801FFC90, false},
        {good_p, 0xC0180000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.q));
        use(Settings{});
        // Only the upper half of RAM is cleared, where the good objects lie. The enabling word at
        // 0x801F7544 is in that half too, so aiming_code has to run again afterwards.
        std::memset(memory_get_ram_ptr() + 0x100000, 0, 0x100000);
        aiming_code();
        aiming_pointers(c.p, c.q);
        // The window's centre gives 256 and 120 under any aspect, so the result does not depend on
        // an aspect set by an earlier test.
        motion(640, 360);
        mod_runtime_on_dispatch(0x8004A1D4);
        // A refused row is checked at good_q, where a write through a bad P would land. The
        // refused target 0xC0180000 masks to the same RAM offset.
        const u32 q = c.written ? c.q : good_q;
        EXPECT_EQ(ram_half(q + 0x36C), c.written ? 256 : 0);
        EXPECT_EQ(ram_half(q + 0x36E), c.written ? 120 : 0);
        if (c.written)
            continue;
        // The cursor waits for the routine's next entry with good pointers,
        // as the function tracer sees every dispatch.
        aiming_pointers(good_p, good_q);
        CPUState cpu{};
        // The address is the KSEG1 alias of the routine's entry, so this also shows that the
        // segment bits do not matter when the entry is recognised.
        fntrace_record(&cpu, 0xA004A1D4);
        EXPECT_EQ(ram_half(good_q + 0x36C), 256);
    }
    // Written once: the next entry writes nothing new until the mouse moves.
    ram_words(good_q + 0x36C, {0});
    mod_runtime_on_dispatch(0x8004A1D4);
    EXPECT_EQ(ram_half(good_q + 0x36C), 0);
    // Only a waiting cursor makes the central dispatcher call the hook.
    EXPECT_EQ(g_dispatch_armed & PSX_DISPATCH_ARM_AIM, 0u);
    // Another routine's entry writes nothing; without focus the cursor is dropped.
    motion(160, 0);
    EXPECT_NE(g_dispatch_armed & PSX_DISPATCH_ARM_AIM, 0u);
    // Four bytes past the entry is not the entry, so the cursor keeps waiting and is still there
    // for the focus check that follows.
    mod_runtime_on_dispatch(0x8004A1D8);
    EXPECT_EQ(ram_half(good_q + 0x36C), 0);
    s_focused = false;
    // The entry is reached while the focus is away, and that discards the cursor. When the focus
    // returns, the next entry has nothing to write until the mouse moves again.
    mod_runtime_on_dispatch(0x8004A1D4);
    s_focused = true;
    mod_runtime_on_dispatch(0x8004A1D4);
    EXPECT_EQ(ram_half(good_q + 0x36C), 0);
}

TEST_F(Mouse, LeavingTheWindowOrItsFocusLetsGoAtOnce)
{
    ram_words(0x8006B1C0, k_mode1);
    use(Settings{});
    button(SDL_BUTTON_LEFT, true, 8);
    EXPECT_EQ(word(), 0xFFFF) << "another window's button";
    button(SDL_BUTTON_MIDDLE, true);
    EXPECT_EQ(word(), 0xFFFF);
    // Both buttons are pressed anew in each round, because the first event already let them go and
    // the second would otherwise have nothing to release.
    for (Uint8 what : {SDL_WINDOWEVENT_LEAVE, SDL_WINDOWEVENT_FOCUS_LOST}) {
        button(SDL_BUTTON_LEFT, true);
        button(SDL_BUTTON_RIGHT, true);
        EXPECT_EQ(word(), pressed(CROSS | SQUARE));
        window_event(what);
        EXPECT_EQ(word(), 0xFFFF) << (int)what;
    }
    button(SDL_BUTTON_LEFT, true);
    // No event is sent this time: the layer must find the lost focus by asking for it when the pad
    // word is next handled.
    s_focused = false;
    EXPECT_EQ(word(), 0xFFFF);
    s_focused = true;
    EXPECT_EQ(word(), 0xFFFF) << "let go, not only hidden";
}

// A real window on an X server of its own: once the mouse is warped into it
// the window has both focuses, and the host frame presses the mouse's button
// into port 1's word at the next vblank.
u64 s_pacer_now;
// Each reading advances the clock by one tick, so a loop that polls it still ends. At 1,000,000
// ticks a second a sleep of 1 ms adds 1000, and no real time passes.
u64 pacer_counter() { return ++s_pacer_now; }
u64 pacer_frequency() { return 1000000; }
void pacer_sleep(u32 ms) { s_pacer_now += (u64)ms * 1000; }
const FramePacerClock k_pacer_clock = {pacer_counter, pacer_frequency, pacer_sleep};

TEST(MouseUnderXvfb, ButtonPressesCrossAtTheNextVblankAndFocusLossLetsGo)
{
    Xvfb x;
    if (!x.start())
        GTEST_SKIP() << "Xvfb did not start";
    // Kept so that the end of the test can put the flag back for others in the same program.
    const int headless = g_headless;
    launcher_settings_reset();
    boot_settings_reset();
    host_keymap_load(nullptr);
    host_frame_reset_for_boot();
    frame_pacer_set_clock(&k_pacer_clock);
    sio_init();
    gpu_init();
    g_players[0] = PlayerInput{};
    g_players[0].device = 1; // the keyboard: no key held
    // All keys are up, so the keyboard pad reads 0xFFFF and any cleared bit comes from the mouse.
    char keys[512] = {};
    pad_input_set_keyboard_state(keys);
    g_headless = 0;
    g_video_renderer = 0;
    g_video_vsync = 0;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    // Null seams select the real window focus and clock in place of the fixture's fakes.
    mouse_reset_for_tests(nullptr, nullptr);
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    ASSERT_TRUE(window_bring_up("mouse", nullptr));
    pin_gl_driver();
    SDL_RaiseWindow(sdl_window);
    const Uint32 both = SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS;
    // Focus arrives asynchronously from the X server, so it is polled up to 50 times with waits of
    // at most 100 ms. The target moves by a pixel each time, so that every warp is a real
    // movement. SDL_WaitEventTimeout with a null event leaves the event queued for the host frame
    // to handle.
    for (int i = 0; i < 50 && (SDL_GetWindowFlags(sdl_window) & both) != both; i++) {
        SDL_WarpMouseInWindow(sdl_window, 100 + i, 100);
        SDL_WaitEventTimeout(nullptr, 100);
        sdl_vblank_present();
    }
    EXPECT_EQ(SDL_GetWindowFlags(sdl_window) & both, both) << "the window never got both focuses";
    EXPECT_EQ(SDL_GetMouseFocus(), sdl_window);

    ram_words(0x8006B1C0, k_mode1);
    // Unlike word(), this only reads. The host frame itself must have written the pad state, which
    // is what the test is about.
    const auto port1 = [] { return (u16)sio_get_pad_buttons_slot(0); };
    sdl_vblank_present();
    EXPECT_EQ(port1(), 0xFFFF);
    SDL_Event ev{};
    ev.type = SDL_MOUSEBUTTONDOWN;
    // The event carries the real window's id, since the layer ignores buttons that belong to other
    // windows.
    ev.button.windowID = SDL_GetWindowID(sdl_window);
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.state = SDL_PRESSED;
    SDL_PushEvent(&ev);
    sdl_vblank_present();
    EXPECT_EQ(port1(), 0xFFFF & ~CROSS);
    sdl_vblank_present();
    EXPECT_EQ(port1(), 0xFFFF & ~CROSS) << "held until let go";
    // Only the event is sent and the X server's focus is not changed, so the release comes from
    // handling the event itself.
    SDL_Event lost{};
    lost.type = SDL_WINDOWEVENT;
    lost.window.windowID = SDL_GetWindowID(sdl_window);
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&lost);
    sdl_vblank_present();
    EXPECT_EQ(port1(), 0xFFFF);

    window_tear_down();
    SDL_Quit();
    mouse_reset_for_tests(nullptr, nullptr);
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    // The key array is local to this test, so the pad code must give up its pointer before the
    // function returns.
    pad_input_set_keyboard_state(nullptr);
    frame_pacer_set_clock(nullptr);
    g_headless = headless;
}

} // namespace
