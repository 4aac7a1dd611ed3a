// The built game program boots a disc whose guest program saves a sector to
// memory card 1 through the serial port; after the debug server's quit the
// card file holds it, and a second run's program reads it back from disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const int kPatternFrame = 100, kCopyFrame = 101, kStatusFrame = 40;

// What the guest program writes (guest/memcard/cardsave.c).
std::string pattern()
{
    std::string p(128, '\0');
    for (int i = 0; i < 128; i++)
        p[i] = (char)(i * 37 + 11);
    p[0] = 0x01;
    p[1] = (char)0x81;
    return p;
}

std::string status(const char* word)
{
    std::string s = std::string("QVMC") + word;
    s.resize(128, '\0');
    return s;
}

std::string frame(const std::string& card, int n) { return card.size() == 131072 ? card.substr(n * 128, 128) : ""; }

std::string read_card(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs quorvalin-game until card1.mcd's status frame starts with the word
// (each save replaces the file, so the folder's rename events wake the wait),
// then quits through the debug server. The card file as the exit left it.
std::string run_until_status(const fs::path& dir, const char* word)
{
    const fs::path cards = dir / "cards";
    fs::create_directories(cards);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    inotify_add_watch(watch, cards.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);

    // Another process may take the picked port before the program binds it:
    // then the program is started again on another, and quit goes only to ours.
    const std::string log = (dir / "game.log").string();
    int port = 0;
    pid_t pid = 0;
    for (int attempt = 0; attempt < 5 && !pid; attempt++) {
        port = free_loopback_port();
        const size_t log_start = read_card(log).size();
        std::vector<std::string> args = {QV_GAME_PROGRAM, "--headless",    "--bios",         QV_SAMPLE_ROM,
                                         "--disc",        QV_CARD_DISC,    "--memcard-dir",  cards.string(),
                                         "--debug-port",  std::to_string(port)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const std::string ok = "debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
        std::string said;
        bool ended = false;
        EXPECT_TRUE(wait_for([&] {
            said = read_card(log).substr(log_start);
            ended = waitpid(pid, nullptr, WNOHANG) == pid;
            return ended || said.find(ok) != std::string::npos || said.find("debug server bind(") != std::string::npos;
        }, 60000));
        if (said.find(ok) == std::string::npos) {
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = 0;
        }
    }
    EXPECT_GT(pid, 0) << "the debug server never listened:\n" << read_card(log);
    if (!pid)
        return {};

    // A guard against a hang, not a timing check.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    const std::string want = std::string("QVMC") + word;
    bool seen = false, exited = false;
    int status = 0;
    while (!seen && !exited && std::chrono::steady_clock::now() < give_up) {
        seen = frame(read_card(cards / "card1.mcd"), kStatusFrame).compare(0, want.size(), want) == 0;
        if (seen)
            break;
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(watch);
    EXPECT_TRUE(seen) << "no " << want << " status; the game's output:\n" << read_card(log);
    if (!exited) {
        const std::string reply = request_raw(port, "{\"cmd\":\"quit\",\"id\":7}\n");
        EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
        if (!seen)
            kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_card(log);
    return read_card(cards / "card1.mcd");
}

TEST(MemcardGame, ASavedSectorSurvivesOnDiskAndTheNextRunFindsIt)
{
    ScratchDir dir;
    std::string formatted(MEMCARD_BYTES, '\0');
    memcard_format((u8*)formatted.data());

    const std::string first = run_until_status(dir.path(), "WROTE");
    ASSERT_EQ(first.size(), 131072u);
    EXPECT_EQ(frame(first, kPatternFrame), pattern());
    EXPECT_EQ(frame(first, kStatusFrame), status("WROTE"));
    std::string expected = formatted;
    expected.replace(kPatternFrame * 128, 128, pattern());
    expected.replace(kStatusFrame * 128, 128, status("WROTE"));
    EXPECT_TRUE(first == expected) << "frames other than the saved ones changed";
    EXPECT_EQ(read_card(dir.path() / "cards/card2.mcd"), formatted);

    const std::string second = run_until_status(dir.path(), "FOUND");
    EXPECT_EQ(frame(second, kStatusFrame), status("FOUND")) << "the program's error code is at byte 9";
    EXPECT_EQ(frame(second, kCopyFrame), pattern());
    expected.replace(kCopyFrame * 128, 128, pattern());
    expected.replace(kStatusFrame * 128, 128, status("FOUND"));
    EXPECT_TRUE(second == expected);
}

} // namespace
