// Port 1's pad end to end: the main program's start-up and host frame run in
// this process with an SDL2 virtual gamepad and boot a test disc through the
// sample BIOS. Its guest program (translated with the BIOS into this
// program's code set) polls the pad through the serial port registers once
// per vblank and records each word; then it maps the motors with 0x4D and
// sends motor bytes with a 0x42 poll, which reach sio_get_pad_rumble and the
// gamepad's rumble.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/sio.h"
#include "guest/guest.h"
#include "host/frame_pacer.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/launcher_dialogs.h"
#include "host/startup.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/host/input_fixture.h"

namespace {

SDL_Joystick* s_pad;
u32 s_exit_pc;
int s_vblanks_done; // host frames since the guest marked itself done
u32 s_rumble_on, s_rumble_last; // the last pair with a motor running, the last pair (high << 16 | low)

u32 guest_word(u32 address)
{
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return v;
}

int record_rumble(void*, Uint16 low, Uint16 high)
{
    s_rumble_last = (u32)high << 16 | low;
    if (low || high)
        s_rumble_on = s_rumble_last;
    return 0;
}

// A fake clock far ahead on every read: the pacer never waits.
u64 s_now;
u64 racing_counter() { return s_now += 1000000000000ull; }
u64 nanosecond_frequency() { return 1000000000ull; }
void no_sleep(u32) {}
const FramePacerClock k_racing_clock = {racing_counter, nanosecond_frequency, no_sleep};

} // namespace

// The host frame is the GPU's vblank callback: the gamepad is set ahead of
// it for the guest's next poll, by how many words the guest has recorded.
static void (*s_host_frame)(void);
static void frame_with_gamepad(void)
{
    if (s_pad) {
        const u32 recorded = guest_word(GUEST_RESULTS + 4);
        SDL_JoystickSetVirtualButton(s_pad, SDL_CONTROLLER_BUTTON_A, recorded == 0); // south
        SDL_JoystickSetVirtualButton(s_pad, SDL_CONTROLLER_BUTTON_DPAD_UP, recorded == 1);
        SDL_JoystickUpdate();
        if (guest_word(GUEST_RESULTS) == GUEST_DONE)
            s_vblanks_done++;
    }
    s_host_frame();
}
extern "C" void __real_gpu_set_vblank_callback(void (*cb)(void));
extern "C" void __wrap_gpu_set_vblank_callback(void (*cb)(void))
{
    s_host_frame = cb;
    __real_gpu_set_vblank_callback(cb ? frame_with_gamepad : nullptr);
}

// The guest parks in its exit loop; after two host frames there (the rumble
// has been driven) the run ends.
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    if (s_exit_pc && s_vblanks_done >= 2 && ((pc ^ s_exit_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

namespace {

TEST(PadDisc, VirtualGamepadReachesTheGuestsSerialPortPollsAndItsMotorBytesComeBack)
{
    const std::vector<char> exe = [] {
        std::ifstream in(QV_PAD_EXE, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    ASSERT_GT(exe.size(), 2048u);
    u32 entry;
    std::memcpy(&entry, &exe[0x10], 4);

    ScratchDir dir;
    dir.write("prog/settings.toml", "[controller]\np1_device = \"gamepad\"\np1_mode = \"analog\"\n");
    // The program folder holds the shipped BIOS image, as the build lays it out.
    std::filesystem::create_directories(dir.path() / "prog/bios");
    std::filesystem::copy_file(QV_BIOS_ROM, dir.path() / "prog/bios/openbios.bin");
    launcher_set_program_folder(dir.path() / "prog");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    unsetenv("PSX_HEADLESS");
    g_headless = 0;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc d = virtual_gamepad_desc(0x1111, "qv virtual pad");
    d.Rumble = record_rumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    ASSERT_GE(index, 0) << SDL_GetError();
    s_pad = SDL_JoystickOpen(index);
    ASSERT_NE(s_pad, nullptr) << SDL_GetError();
    frame_pacer_set_clock(&k_racing_clock);

    s_exit_pc = entry + 0x10; // start.c's guest_exit_loop
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed

    s_vblanks_done = 0;
    s_rumble_on = s_rumble_last = 0xDEAD;
    psx_clear_return_to_lobby();
    const u64 interpreted_before = g_dirty_ram_insns_run;
    std::string bios = QV_BIOS_ROM, disc = QV_PAD_DISC, cards = (dir.path() / "cards").string(),
                port = std::to_string(free_loopback_port());
    std::string name = "quorvalin-game", o_bios = "--bios", o_disc = "--disc", o_cards = "--memcard-dir",
                o_port = "--debug-port";
    char* argv[] = {name.data(), o_bios.data(), bios.data(), o_disc.data(), disc.data(), o_cards.data(),
                    cards.data(), o_port.data(), port.data(), nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    startup_reset_for_tests();
    const int rc = quorvalin_main(9, argv);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const u64 interpreted = g_dirty_ram_insns_run - interpreted_before;
    s_pad = nullptr; // closed by the program's SDL_Quit
    s_exit_pc = 0;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    frame_pacer_set_clock(nullptr);
    launcher_set_program_folder({});

    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("quorvalin: present cadence: "), std::string::npos) << "no window frontend:\n" << out;
    ASSERT_EQ(guest_word(GUEST_RESULTS), GUEST_DONE) << out;
    std::vector<u32> records;
    for (u32 i = 0; i < guest_word(GUEST_RESULTS + 4) && i < 8; i++)
        records.push_back(guest_word(GUEST_RESULTS + 8 + 4 * i));
    // The analog pad's ID 0x73 and the button word for south, D-pad Up and
    // nothing; then configuration mode's 0xF3 in the motor map's answer.
    EXPECT_EQ(records, (std::vector<u32>{0x73BFFFu, 0x73FFEFu, 0x73FFFFu, 0xF3u}));
    u8 small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x01);
    EXPECT_EQ(large, 0xC0);
    // The gamepad's low-frequency motor follows the large one (0xC0 x 257), the
    // high-frequency one runs full for the small; both stop when the pad closes.
    EXPECT_EQ(s_rumble_on, (u32)0xFFFF << 16 | (0xC0 * 257)) << out;
    EXPECT_EQ(s_rumble_last, 0u);
    EXPECT_EQ(interpreted, 0u) << "guest code ran interpreted";
}

} // namespace
