// The overlay system end to end, in a build of the game program with the
// stand-in recompiler in its toolchain folder. The disc's program reads a
// code blob by CD-ROM DMA into RAM above the overlay floor and calls it 64
// times per vblank. First run: the calls start interpreted, periodic
// autocapture writes a snapshot, the code provider runs the stand-in, which
// builds a module for the blob into the cache, and the module is committed
// and run natively; the blob's results in RAM are those of a run with native
// execution off. A second run over the same cache loads the module at the
// first call and starts no recompiler.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/scratch_dir.h"
#include "tests/debug/debug_client.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr unsigned kTable = 0x801E0000u, kStop = 0x801E0400u, kFrames = 0x801E0404u, kDone = 0x801E0408u;
const fs::path kGameDir = fs::path(QV_OVERLAY_GAME).parent_path();

// The game program with its output collected in a file (so it never blocks on a pipe).
struct Game {
    pid_t pid = 0;
    fs::path log;
    int port = 0;

    ~Game() { stop(); }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    std::string output() const
    {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// Starts the game on the test disc with the debug server on a free port; extra
// environment entries (NAME=VALUE) are added to the test's own.
bool start(Game& g, const fs::path& log, const std::vector<std::string>& extra_env)
{
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; e++)
        env_text.push_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    for (int attempt = 0; attempt < 5; attempt++) {
        g.port = free_loopback_port();
        std::string program = QV_OVERLAY_GAME, disc = QV_OVERLAY_DISC, port = std::to_string(g.port);
        std::string headless = "--headless", o_disc = "--disc", o_port = "--debug-port";
        char* argv[] = {program.data(), headless.data(), o_disc.data(), disc.data(), o_port.data(), port.data(),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        g.log = log;
        const bool ok = posix_spawn(&g.pid, argv[0], &actions, nullptr, argv, env.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!ok)
            return false;
        const std::string listening = "debug server LISTENING on 127.0.0.1:" + port;
        if (wait_for([&] { return g.output().find(listening) != std::string::npos; }, 20000))
            return true;
        g.stop();
    }
    return false;
}

// A guest word through the debug server; all ones when it cannot be read.
unsigned read_word(int port, unsigned address)
{
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"0x%08X\",\"count\":1}\n", address);
    const std::string reply = request_raw(port, line);
    const size_t at = reply.find("\"words\":[\"");
    return at == std::string::npos ? ~0u : (unsigned)std::stoul(reply.substr(at + 10, 10), nullptr, 16);
}

// The blob's 256 results, as hex text; empty when they cannot be read.
std::string table(int port)
{
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0x%08X\",\"len\":1024}\n", kTable);
    const std::string reply = request_raw(port, line);
    const size_t at = reply.find("\"hex\":\"");
    return at == std::string::npos ? std::string() : reply.substr(at + 7, 2048);
}

// Sets the stop word (its low byte) through the debug server.
void request_stop(int port)
{
    char line[160];
    std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"id\":4,\"addr\":\"0x%08X\",\"val\":\"0x1\"}\n", kStop);
    request_raw(port, line);
}

// A number of the program's exit report (the code provider's status), -1 when absent.
long report_number(const std::string& out, const std::string& key)
{
    const size_t at = out.find("\"" + key + "\":", out.find("overlay-report: "));
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + key.size() + 3, nullptr, 10);
}

// Stops the program's calls, waits for its last full pass and ends the run;
// the table and the program's output.
std::pair<std::string, std::string> finish(Game& g)
{
    request_stop(g.port);
    EXPECT_TRUE(wait_for([&] { return read_word(g.port, kDone) == 0xC0FFEEu; }, 20000));
    const std::string t = table(g.port);
    request_raw(g.port, "{\"cmd\":\"quit\",\"id\":9}\n");
    int status = 0;
    const bool ended = wait_for([&] { return waitpid(g.pid, &status, WNOHANG) == g.pid; }, 20000);
    EXPECT_TRUE(ended);
    if (ended)
        g.pid = 0;
    return {t, g.output()};
}

} // namespace

TEST(OverlayGame, TheBlobIsBuiltWhileTheGameRunsAndThenRunsNatively)
{
    const fs::path cache = kGameDir / "cache";
    fs::remove_all(cache);
    fs::remove(kGameDir / "overlay_captures.json");
    fs::remove_all(kGameDir / "overlay_captures.json.d");
    // The game's output: a failure shows it, so the folder goes either way.
    const ScratchDir scratch;
    const fs::path& logs = scratch.path();

    // The reference: every call interpreted.
    std::string reference;
    {
        Game g;
        ASSERT_TRUE(start(g, logs / "off.txt", {"PSX_OVERLAY_NATIVE_OFF=1", "PSX_OVERLAY_AUTOCOMPILE_OFF=1"}))
            << g.output();
        ASSERT_TRUE(wait_for([&] { return read_word(g.port, kFrames) >= 2; }, 20000)) << g.output();
        const auto [t, out] = finish(g);
        reference = t;
        ASSERT_EQ(reference.size(), 2048u) << out;
        EXPECT_NE(out.find("overlay-report: native_calls=0 "), std::string::npos) << out;
    }
    fs::remove_all(cache);

    // First run: interpreted until a module for the blob is committed.
    const fs::path modules = cache / "OVLCALL" / "gcc" / "linux-x64";
    // The recompiler's working folders come and go while this looks, so every
    // step of the walk takes an error code (a range-for's increment throws).
    auto module_built = [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(modules, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().rfind("000A0000_", 0) == 0 && it->path().extension() == ".so")
                return true;
        return false;
    };
    {
        Game g;
        ASSERT_TRUE(start(g, logs / "first.txt", {})) << g.output();
        // The recompiler and gcc run at a lowered priority: on a busy machine they wait their turn.
        ASSERT_TRUE(wait_for(module_built, 120000)) << g.output();
        // Committed at a frame after it was announced: a few more frames.
        const unsigned at = read_word(g.port, kFrames);
        ASSERT_TRUE(wait_for([&] { return read_word(g.port, kFrames) >= at + 30; }, 20000));
        const auto [t, out] = finish(g);
        EXPECT_EQ(t, reference);
        EXPECT_NE(out.find("quorvalin: gcc tier using bundled toolchain"), std::string::npos) << out;
        EXPECT_EQ(out.find("overlay-report: native_calls=0 "), std::string::npos) << out;
        // One run or more (a later snapshot may start another, which finds the modules built).
        EXPECT_GE(report_number(out, "runs"), 1) << out;
        EXPECT_EQ(report_number(out, "fails"), 0) << out;
    }

    // Second run: the module is there from the first call on, and nothing is
    // built again. (A capture the first run stored after its commit may start a
    // recompiler run; it finds the module built, as the first run's later runs do.)
    {
        Game g;
        ASSERT_TRUE(start(g, logs / "second.txt", {})) << g.output();
        ASSERT_TRUE(wait_for([&] { return read_word(g.port, kFrames) >= 2; }, 20000)) << g.output();
        const auto [t, out] = finish(g);
        EXPECT_EQ(t, reference);
        EXPECT_EQ(out.find("overlay-report: native_calls=0 "), std::string::npos) << out;
        EXPECT_EQ(report_number(out, "shard_ok"), 0) << out;
        EXPECT_EQ(report_number(out, "fails"), 0) << out;
    }
}
