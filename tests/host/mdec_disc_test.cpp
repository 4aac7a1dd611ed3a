// The MDEC end to end: a build of the game program whose code set holds the
// sample BIOS and the MDEC guest program boots the test disc headless. The
// guest sends the encoded still by DMA channel 0, drains it in 15 bits by
// channel 1 and uploads it with GP0; the VRAM rectangle, read back through
// the debug server's vram_peek, equals the decode of the same words here.
// This program links the same code set, so the boot is also run here to see
// that no guest instruction ran interpreted.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu/gpu.h"
#include "host/launcher_dialogs.h"
#include "host/startup.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/devices/mdec_fixture.h"

extern char** environ;

namespace {

constexpr int kStillX = 640, kStillY = 32; // where the guest puts it (guest/mdec/mdecstill.c)

// The still as the guest has it: table words, decode words, then both runs.
std::vector<u32> still_words()
{
    std::ifstream in(QV_MDEC_STILL, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<u32> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), 4 * w.size());
    return w;
}

// The halfwords of a vram_peek reply's "hex", or nothing when it has none.
std::vector<u16> peek(int port, int x, int y, int w, int h)
{
    const std::string reply = request_raw(port, "{\"cmd\":\"vram_peek\",\"x\":" + std::to_string(x) +
                                                    ",\"y\":" + std::to_string(y) + ",\"w\":" + std::to_string(w) +
                                                    ",\"h\":" + std::to_string(h) + "}\n");
    const size_t at = reply.find("\"hex\":\"");
    std::vector<u16> px;
    if (at == std::string::npos || reply.size() < at + 7 + 4 * (size_t)(w * h))
        return px;
    for (int i = 0; i < w * h; i++)
        px.push_back(static_cast<u16>(std::stoul(reply.substr(at + 7 + 4 * i, 4), nullptr, 16)));
    return px;
}

// The decode of the still's words here, laid out as the 32 x 32 picture;
// empty when the file is not what the guest program holds.
std::vector<u16> expected_still()
{
    const std::vector<u32> still = still_words();
    if (still.size() < 2 || still.size() != 2 + (size_t)still[0] + still[1])
        return {};
    mdec_fresh();
    mdec_send(std::vector<u32>(still.begin() + 2, still.end()));
    const std::vector<u8> out = mdec_drain();
    if (out.size() != 32u * 32 * 2)
        return {};
    std::vector<u8> picture(out.size());
    mdec_enc_place(out.data(), 32, 32, 2, picture.data());
    std::vector<u16> px(32 * 32);
    std::memcpy(px.data(), picture.data(), picture.size());
    return px;
}

// The game program with its output drained all along, so it never blocks on the pipe.
struct Program {
    pid_t pid = 0;
    int out_fd = -1;
    std::mutex m;
    std::condition_variable changed;
    std::string text;
    bool ended = false;
    std::thread reader;

    bool spawn(char* const argv[], const std::string& dir)
    {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipe_fds[1]);
        out_fd = pipe_fds[0];
        if (!ok)
            return false;
        reader = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(out_fd, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> lock(m);
                text.append(buf, (size_t)n);
                changed.notify_all();
            }
            std::lock_guard<std::mutex> lock(m);
            ended = true;
            changed.notify_all();
        });
        return true;
    }
    // True once the debug server says it listens on port; false when its bind failed or the program ended.
    bool wait_listening(int port)
    {
        const std::string ok = "debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] {
            return ended || text.find(ok) != std::string::npos || text.find("debug server bind(") != std::string::npos;
        });
        return text.find(ok) != std::string::npos;
    }
    void kill_and_wait()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    ~Program()
    {
        kill_and_wait();
        if (reader.joinable())
            reader.join();
        if (out_fd >= 0)
            close(out_fd);
    }
};

TEST(MdecDisc, GamesVramHoldsTheStillItsGuestDecodedByDmaAndUploaded)
{
    const std::vector<u16> expected = expected_still();
    ASSERT_EQ(expected.size(), 32u * 32);

    ScratchDir dir;
    // Another process may take the picked port before the program binds it: then another port.
    std::unique_ptr<Program> game;
    int port = 0;
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; attempt++) {
        port = free_loopback_port();
        ASSERT_GT(port, 0);
        std::string program = QV_GAME_PROGRAM, bios = QV_BIOS_ROM, disc = QV_MDEC_DISC,
                    cards = (dir.path() / "cards").string(), port_text = std::to_string(port);
        std::string headless = "--headless", o_bios = "--bios", o_disc = "--disc", o_cards = "--memcard-dir",
                    o_port = "--debug-port";
        char* argv[] = {program.data(), headless.data(), o_bios.data(), bios.data(), o_disc.data(), disc.data(),
                        o_cards.data(), cards.data(), o_port.data(), port_text.data(), nullptr};
        game = std::make_unique<Program>();
        ASSERT_TRUE(game->spawn(argv, dir.path().string()));
        listening = game->wait_listening(port);
    }
    ASSERT_TRUE(listening) << game->text;

    // The server answers once per frame; the mark below the still comes last.
    const std::vector<u16> mark = {0x600D, 0xF00D};
    bool marked = false;
    for (int tries = 0; tries < 20000 && !marked; tries++) {
        marked = peek(port, kStillX, kStillY + 32, 2, 1) == mark;
        if (!marked && waitpid(game->pid, nullptr, WNOHANG) == game->pid) {
            game->pid = 0;
            break;
        }
    }
    std::vector<u16> vram;
    if (marked)
        vram = peek(port, kStillX, kStillY, 32, 32);
    std::string quit;
    if (game->pid && marked) {
        quit = request_raw(port, "{\"cmd\":\"quit\",\"id\":9}\n");
        int status = 0;
        waitpid(game->pid, &status, 0);
        game->pid = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    game->kill_and_wait();
    game->reader.join();
    const std::string text = game->text;
    ASSERT_TRUE(marked) << text;
    EXPECT_EQ(quit, "{\"id\":9,\"ok\":true}\n");
    EXPECT_NE(text.find("quorvalin: bios_backend=LLE (recompiled BIOS)"), std::string::npos) << text;
    ASSERT_EQ(vram.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(vram[i], expected[i]) << "pixel (" << i % 32 << ", " << i / 32 << ")";
}

} // namespace

// The same boot in this process, where the run can be stopped in the guest's
// exit loop: every instruction ran native, and VRAM holds the decode.
u32 s_exit_pc;
extern "C" void __wrap_debug_server_cyc_observe(u32 pc)
{
    if (s_exit_pc && ((pc ^ s_exit_pc) & 0x1FFFFFFFu) == 0)
        psx_request_return_to_lobby();
}

namespace {

TEST(MdecDisc, InProcessBootRunsTheDiscsProgramNatively)
{
    const std::vector<u16> expected = expected_still();
    ASSERT_EQ(expected.size(), 32u * 32);
    std::ifstream in(QV_MDEC_EXE, std::ios::binary);
    const std::string exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 2048u);
    u32 entry;
    std::memcpy(&entry, &exe[0x10], 4);

    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "prog/bios");
    std::filesystem::copy_file(QV_BIOS_ROM, dir.path() / "prog/bios/openbios.bin");
    launcher_set_program_folder(dir.path() / "prog");
    std::string name = "quorvalin-game", headless = "--headless", o_disc = "--disc", disc = QV_MDEC_DISC,
                o_cards = "--memcard-dir", cards = (dir.path() / "cards").string(), o_port = "--debug-port",
                port = std::to_string(free_loopback_port());
    char* argv[] = {name.data(),    headless.data(), o_disc.data(), disc.data(), o_cards.data(),
                    cards.data(), o_port.data(),   port.data(),   nullptr};
    s_exit_pc = entry + 0x10; // start.c's guest_exit_loop
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); // block leaders reach the wrapped hook only when armed
    psx_clear_return_to_lobby();
    const u64 interpreted_before = g_dirty_ram_insns_run;
    testing::internal::CaptureStdout();
    startup_reset_for_tests();
    const int rc = quorvalin_main(8, argv);
    const std::string out = testing::internal::GetCapturedStdout();
    const u64 interpreted = g_dirty_ram_insns_run - interpreted_before;
    s_exit_pc = 0;
    psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0);
    psx_clear_return_to_lobby();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    launcher_set_program_folder({});

    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(interpreted, 0u) << "guest code ran interpreted";
    std::vector<u16> vram;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            vram.push_back(gpu_vram_peek(kStillX + x, kStillY + y));
    EXPECT_EQ(vram, expected);
}

} // namespace
