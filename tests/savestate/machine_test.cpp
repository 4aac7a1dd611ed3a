// The whole machine through the real start-up and host frame, in this
// process: the sample (its BIOS booting its disc) is saved into slot 3 at a
// vblank with the drive idle, runs on N vblanks, is recorded and loaded back;
// N vblanks after the load RAM and the CPU registers equal what was recorded
// and what a run that never saved holds at the same vblank. On a mismatch
// the digests name the part that differs.
//
// Then the same on disk: the save-state menu in a window on SDL's offscreen
// driver (pushed F7, three Rights, Shift+Return) writes slot 3's container and
// thumbnail, and the built program started with PSX_LOAD_SLOT=3 loads it and
// runs on.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disc/cdrom.h"
#include "guest/sample-bios/sample_bios.h"
#include "gte/gte.h"
#include "host/frame_pacer.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/launcher_dialogs.h"
#include "host/startup.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "savestate/savestate.h"
#include "savestate/savestate_hooks.h"
#include "savestate/state_digest.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/guest/sample_demo.h"
#include "tests/host/mesa_leaks.h"
#include "tests/savestate/whole_machine.h"

extern char** environ;

Scenario g_run;
void (*g_host_frame)(void);

namespace {

constexpr int kSlot = 3;
constexpr int kN = 2;

CPUState* s_cpu;

// Where two records differ, by the digests' names.
std::string differing_parts(const Record& a, const Record& b)
{
    std::string parts;
    for (size_t i = 0; i < a.digests.size() && i < b.digests.size(); i++)
        if (a.digests[i].second != b.digests[i].second)
            parts += a.digests[i].first + " ";
    return parts.empty() ? "(no digest differs)" : parts;
}

} // namespace

Record take_record()
{
    Record r;
    r.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + 0x200000);
    // The GTE keeps some registers as caches of others (LZCR of LZCS); a load
    // brings them to their normal form, so compare what the guest reads.
    CPUState c = *s_cpu;
    gte_canonicalize_cpu_state(&c);
    size_t at = 0;
    for (u32 v : c.gpr)
        r.regs[at++] = v;
    for (u32 v : {c.pc, c.hi, c.lo})
        r.regs[at++] = v;
    for (const u32* group : {c.cop0, c.cop2d, c.cop2c})
        for (int i = 0; i < 32; i++)
            r.regs[at++] = group[i];
    NetplayCoreDigest core;
    netplay_core_digest_parts(&c, &core);
    const char* names[6] = {"cpu", "timing", "timers", "ram", "dirty", "combined"};
    for (int i = 0; i < 6; i++)
        r.digests.emplace_back(names[i], core.part[i]);
    NetplaySioDigestParts sio;
    netplay_sio_digest_parts(&sio);
    for (int i = 0; i < 5; i++)
        r.digests.emplace_back("sio" + std::to_string(i), sio.part[i]);
    r.digests.emplace_back("av", netplay_av_digest());
    r.digests.emplace_back("aux", netplay_aux_digest());
    r.digests.emplace_back("cdrom", netplay_cdrom_digest());
    r.digests.emplace_back("spad", netplay_spad_digest());
    r.digests.emplace_back("dma", netplay_dma_digest());
    r.cycle = psx_cycle_count;
    return r;
}

void expect_same_machine(const Record& got, const Record& want, const char* what)
{
    EXPECT_EQ(got.cycle, want.cycle) << what;
    EXPECT_TRUE(got.ram == want.ram) << what << ": RAM differs; parts: " << differing_parts(got, want);
    std::string regs;
    for (size_t i = 0; i < got.regs.size(); i++)
        if (got.regs[i] != want.regs[i])
            regs += std::to_string(i) + ":" + std::to_string(got.regs[i]) + "/" + std::to_string(want.regs[i]) + " ";
    EXPECT_EQ(regs, "") << what << ": parts: " << differing_parts(got, want);
    // The devices, the timers and the clock too: every digest agrees.
    EXPECT_EQ(differing_parts(got, want), "(no digest differs)") << what;
}

void pin_window_libraries(void)
{
    pin_gl_driver();
    dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void push_key(SDL_Keycode key, Uint16 mod)
{
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = key;
    ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
    ev.type = SDL_KEYUP;
    ev.key.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
}

namespace {

// The demo runs and the drive has nothing pending (a load shortens a pending command).
bool demo_running_with_drive_idle()
{
    CdromDebugSnapshot s;
    cdrom_debug_snapshot(&s);
    return sample_text_ring().find("demo: start") != std::string::npos && !s.reading && !s.second_response_active &&
           !s.queued_busy;
}


void frame(void)
{
    Scenario& r = g_run;
    if (r.own_frame)
        return r.own_frame();
    r.vblank++;
    if (!r.a && demo_running_with_drive_idle())
        r.a = r.vblank;
    if (r.plan == Plan::Menu && r.vblank == 1)
        pin_window_libraries();
    if (r.plan == Plan::Menu && r.a) {
        const int k = r.vblank - r.a;
        // The menu's loop runs inside the vblank that opens it, so every key
        // is queued before that vblank.
        if (k == 0) {
            push_key(SDLK_F7);
            for (int i = 0; i < kSlot; i++)
                push_key(SDLK_RIGHT);
            push_key(SDLK_RETURN, KMOD_LSHIFT);
        } else if (savestate_slot_exists(kSlot) || k > 30)
            r.done = true;
    } else if (r.a && r.vblank == r.a && r.plan == Plan::SaveAndLoad) {
        savestate_request_save(kSlot);
    } else if (r.a && r.vblank == r.a + kN) {
        r.at_a_plus_n = take_record();
        if (r.plan == Plan::SaveAndLoad)
            savestate_request_load(kSlot);
        else
            r.done = true;
    } else if (r.plan == Plan::SaveAndLoad && savestate_take_load_completed()) {
        r.loaded_at = r.vblank;
    }
    if (r.loaded_at && r.vblank == r.loaded_at + kN - 1) {
        // The frame that noticed the load is the first after it.
        r.after_load = take_record();
        r.done = true;
    }
    g_host_frame();
    if (r.done || r.vblank > 200)
        psx_request_return_to_lobby();
}

// A fake clock far ahead on every read: the pacer never waits.
u64 s_now;
u64 racing_counter() { return s_now += 1000000000000ull; }
u64 nanosecond_frequency() { return 1000000000ull; }
void no_sleep(u32) {}
const FramePacerClock k_racing_clock = {racing_counter, nanosecond_frequency, no_sleep};

} // namespace

extern "C" void __real_gpu_set_vblank_callback(void (*cb)(void));
extern "C" void __wrap_gpu_set_vblank_callback(void (*cb)(void))
{
    g_host_frame = cb;
    __real_gpu_set_vblank_callback(cb ? frame : nullptr);
}
extern "C" void __real_debug_server_set_cpu(CPUState* c);
extern "C" void __wrap_debug_server_set_cpu(CPUState* c)
{
    s_cpu = c;
    __real_debug_server_set_cpu(c);
}

void WholeMachine::SetUp()
{
    game = dir.write("game/game.toml", "[game]\nname = \"Sample\"\nid = \"QVS\"\nexe = \"" + std::string(QV_SAMPLE_EXE) +
                                           "\"\ndiscs = [\"" + std::string(QV_SAMPLE_DISC) +
                                           "\"]\n[recompiler]\nseeds = \"s.txt\"\n")
               .string();
    cards = (dir.path() / "cards").string();
    // What the run leaves in its working folder (exit trace, reports) lands in the scratch folder.
    old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The program folder holds the shipped BIOS image, as the build lays it out.
    std::filesystem::create_directories(dir.path() / "prog/bios");
    std::filesystem::copy_file(QV_SAMPLE_ROM, dir.path() / "prog/bios/openbios.bin");
    launcher_set_program_folder(dir.path() / "prog");
    frame_pacer_set_clock(&k_racing_clock);
}

void WholeMachine::TearDown()
{
    frame_pacer_set_clock(nullptr);
    launcher_set_program_folder({});
    std::filesystem::current_path(old_cwd);
}

std::string WholeMachine::run(Plan plan, std::vector<std::string> extra, void (*own_frame)(void))
{
    g_run = Scenario{};
    g_run.plan = plan;
    g_run.own_frame = own_frame;
    std::vector<std::string> args = {"quorvalin-game", "--game", game, "--memcard-dir", cards, "--debug-port",
                                     std::to_string(free_loopback_port())};
    g_headless = 0; // a run before may have left it set
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    startup_reset_for_tests();
    // Rewind reads its variables once a process; each run here is a process of its own.
    psx_rewind_reset();
    psx_clear_return_to_lobby();
    const int rc = quorvalin_main((int)args.size(), argv.data());
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0) << out;
    return out;
}

std::string WholeMachine::slot_file(const char* ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "state_%08X_slot%02d.%s", 0x80010000u, kSlot, ext);
    return (std::filesystem::path(cards) / "openbios" / name).string();
}

// The never-saved run goes first, in a child of its own (a second start-up in
// one process is a rematch, which boots differently); it hands its record over a file.
Record never_saved_record(WholeMachine& t, const std::string& path, std::string* out,
                          std::vector<std::string> extra, void (*own_frame)(void))
{
    const pid_t child = fork();
    if (child == 0) {
        t.run(Plan::NeverSaved, extra, own_frame);
        const Record& r = g_run.at_a_plus_n;
        std::ofstream f(path, std::ios::binary);
        const u32 a = (u32)g_run.a;
        f.write((const char*)&a, 4);
        f.write((const char*)&r.cycle, 8);
        f.write((const char*)r.regs.data(), sizeof r.regs);
        for (auto& [name, v] : r.digests)
            f.write((const char*)&v, 4);
        f.write((const char*)r.ram.data(), (std::streamsize)r.ram.size());
        _exit(r.ram.empty() ? 1 : 0);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    Record r;
    std::ifstream f(path, std::ios::binary);
    u32 a = 0;
    f.read((char*)&a, 4);
    f.read((char*)&r.cycle, 8);
    f.read((char*)r.regs.data(), sizeof r.regs);
    const char* names[] = {"cpu", "timing", "timers", "ram", "dirty", "combined", "sio0", "sio1",
                           "sio2", "sio3", "sio4", "av", "aux", "cdrom", "spad", "dma"};
    for (const char* n : names) {
        u32 v = 0;
        f.read((char*)&v, 4);
        r.digests.emplace_back(n, v);
    }
    r.ram.resize(0x200000);
    f.read((char*)r.ram.data(), (std::streamsize)r.ram.size());
    *out = std::to_string(a);
    return r;
}

namespace {

TEST_F(WholeMachine, LoadedSlotResumesTheMachineExactly)
{
    std::string never_a;
    const Record never = never_saved_record(*this, (dir.path() / "never.bin").string(), &never_a);

    const std::string out = run(Plan::SaveAndLoad);
    const Scenario& r = g_run;
    ASSERT_GT(r.a, 0) << out;
    EXPECT_EQ(std::to_string(r.a), never_a);
    ASSERT_NE(out.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << out;
    ASSERT_NE(out.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << out;
    ASSERT_GT(r.loaded_at, 0) << out;
    EXPECT_TRUE(std::filesystem::exists(slot_file("pst")));
    EXPECT_TRUE(std::filesystem::exists(slot_file("thumb")));

    // Saving changed nothing; the load took the machine back to where it was saved.
    expect_same_machine(r.at_a_plus_n, never, "the saving run against the never-saved one");
    expect_same_machine(r.after_load, r.at_a_plus_n, "N vblanks after the load");
    // And the demo ran to its end from the saved point, printing what it always prints.
    const std::string text = sample_text_ring();
    ASSERT_NE(text.find("demo: start"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("demo: start")), kSampleDemoText);
}

TEST_F(WholeMachine, MenuSavesSlotThreeAndTheProgramLoadsItAtStartUp)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const std::string out = run(Plan::Menu, {"--renderer", "software"});
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_GT(g_run.a, 0) << out;
    EXPECT_NE(out.find("quorvalin: present cadence: "), std::string::npos) << "no window frontend:\n" << out;
    ASSERT_NE(out.find("savestate: SAVED slot 3 @ pc=0x"), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(slot_file("pst"))) << out;
    ASSERT_EQ(std::filesystem::file_size(slot_file("thumb")), 49164u);
    // The thumbnail shows the intro's picture, not a blank display.
    const std::string thumb = read_file(slot_file("thumb"));
    u32 first;
    std::memcpy(&first, thumb.data() + 12, 4);
    EXPECT_EQ(first >> 24, 0xFFu);
    EXPECT_NE(thumb.find_first_not_of(thumb.substr(12, 4)), std::string::npos);

    // The built program with PSX_LOAD_SLOT=3: staged at start-up, loaded at
    // its first poll, and the guest runs on (its debug server answers).
    const int port = free_loopback_port();
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, "PSX_", 4) != 0)
            vars.push_back(*e);
    vars.push_back("PSX_LOAD_SLOT=3");
    vars.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> env;
    for (std::string& v : vars)
        env.push_back(v.data());
    env.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    std::string program = QV_GAME_PROGRAM, headless = "--headless", o_game = "--game", o_cards = "--memcard-dir",
                o_port = "--debug-port", port_text = std::to_string(port);
    char* argv[] = {program.data(), headless.data(), o_game.data(), game.data(), o_cards.data(), cards.data(),
                    o_port.data(), port_text.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    const std::string loaded = "savestate: LOADED slot 3 -> resuming pc=0x";
    char buf[4096];
    while (text.find(loaded) == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    EXPECT_NE(text.find("quorvalin: PSX_LOAD_SLOT=3 staged\n"), std::string::npos) << text;
    EXPECT_NE(text.find(loaded), std::string::npos) << text;
    const std::string reply = request_raw(port, "{\"cmd\":\"ping\",\"id\":3}\n");
    EXPECT_NE(reply.find("\"pong\":true"), std::string::npos) << reply << text;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the program ended after the load:\n" << text;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
}

} // namespace
