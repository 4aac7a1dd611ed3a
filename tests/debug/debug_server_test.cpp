// The debug server over real loopback connections: the ping fast path, the
// hand-off to the polling thread, its time-out and its sequence, the receive
// deadline, shutdown, the peer check and quit.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "runtime/lockstep.h"
#include "tests/debug/debug_client.h"

// Runs inside the command bracket of debug_server_poll when a test sets it.
static std::function<void()> g_in_command_hook;

extern "C" void __real_ls_suppress_begin(void);
extern "C" void __wrap_ls_suppress_begin(void)
{
    if (g_in_command_hook) {
        std::function<void()> hook = std::move(g_in_command_hook);
        g_in_command_hook = nullptr;
        hook();
    }
    __real_ls_suppress_begin();
}

namespace {

const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

class DebugServer : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override
    {
        port = debug_server_start_on_free_port();
        ASSERT_GT(port, 0);
    }
    void TearDown() override
    {
        debug_server_shutdown();
        debug_server_set_timeouts_ms(0, 0);
        g_in_command_hook = nullptr;
    }
};

TEST_F(DebugServer, RequestsAndReplies)
{
    struct Case {
        const char* what;
        std::string sent;
        std::string want;
    };
    const std::string pause_text = "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
                                   "gpu_frame_dump, etc.) instead of synthesizing a snapshot";
    const Case cases[] = {
        {"unknown command keeps a negative id", "{\"cmd\":\"nope\",\"id\":-3}\n",
         "{\"id\":-3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"a quoted ping elsewhere in the line runs the command", "{\"cmd\":\"nope\",\"arg\":\"ping\",\"id\":5}\n",
         "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"bare line with CR names the command", "pause\r\n", "{\"id\":0,\"ok\":false,\"error\":\"" + pause_text + "\"}\n"},
        {"keys in any order", "{\"id\":2,\"cmd\":\"continue\"}\n",
         "{\"id\":2,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
        {"only the first of two lines runs", "{\"cmd\":\"nope\",\"id\":1}\n{\"cmd\":\"nope\",\"id\":2}\n",
         "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"names are case-sensitive", "{\"cmd\":\"Pause\"}\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"empty line: no reply", "\n", ""},
        {"closed before a line feed: no reply", "{\"cmd\":\"nope\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::string reply;
        std::thread client([&] {
            const int fd = connect_loopback(port);
            send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR); // the last case ends without a line feed
            reply = read_until_closed(fd);
            close(fd);
            done = true;
        });
        while (!done)
            debug_server_poll();
        client.join();
        EXPECT_EQ(reply, c.want);
    }
}

TEST_F(DebugServer, VramPeekReadsARectangleRowAfterRow)
{
    gpu_init();
    u16* vram = gpu_get_vram();
    vram[5 * 1024 + 1022] = 0x1234;
    vram[5 * 1024 + 1023] = 0xABCD;
    vram[6 * 1024 + 1022] = 0x7FFF;
    vram[0] = 0x0042;
    const struct {
        const char* sent;
        std::string want;
    } cases[] = {
        // The third column lies past the right edge and reads 0.
        {"{\"cmd\":\"vram_peek\",\"id\":4,\"x\":1022,\"y\":5,\"w\":3,\"h\":2}\n",
         "{\"id\":4,\"ok\":true,\"x\":1022,\"y\":5,\"w\":3,\"h\":2,\"hex\":\"1234abcd00007fff00000000\"}\n"},
        {"{\"cmd\":\"vram_peek\"}\n",
         "{\"id\":0,\"ok\":true,\"x\":0,\"y\":0,\"w\":8,\"h\":1,\"hex\":\"0042" + std::string(28, '0') + "\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"w\":0,\"h\":-2,\"x\":-1}\n",
         "{\"id\":0,\"ok\":true,\"x\":-1,\"y\":0,\"w\":1,\"h\":1,\"hex\":\"0000\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"w\":500,\"h\":129}\n",
         "{\"id\":0,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":128,\"hex\":\"0042" + std::string(128 * 128 * 4 - 4, '0') + "\"}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_with_polls(port, c.sent), c.want) << c.sent;
    vram[5 * 1024 + 1022] = vram[5 * 1024 + 1023] = vram[6 * 1024 + 1022] = vram[0] = 0;
}

TEST_F(DebugServer, PingIsAnsweredWithoutThePollingThread)
{
    const u64 before = debug_server_requests_queued();
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"ping\",\"id\":7}\n"), k_pong);
    EXPECT_EQ(request_raw(port, "{\"cmd\" : \"ping\"}\r\n"), k_pong);
    EXPECT_EQ(debug_server_requests_queued(), before);
}

TEST_F(DebugServer, BarePingWaitsForThePoll)
{
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const u64 before = debug_server_requests_queued();
    send(fd, "ping\n", 5, MSG_NOSIGNAL);
    ASSERT_TRUE(wait_for([&] { return debug_server_requests_queued() == before + 1; }));
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1); // queued, not answered
    EXPECT_EQ(errno, EAGAIN);
    debug_server_poll();
    const std::string reply = read_until_closed(fd);
    close(fd);
    EXPECT_EQ(reply, "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0}\n");
}

TEST_F(DebugServer, LongLineIsCutAt8191Bytes)
{
    // "id":7 ends at byte 8190, the last one kept; the 3 after it would make 73.
    std::string line = "{\"cmd\":\"nope\",\"pad\":\"";
    line.append(8185 - line.size() - 2, 'x');
    line += "\",\"id\":7";
    ASSERT_EQ(line.find("\"id\":7"), 8185u);
    line += "3";
    line.append(9000 - line.size(), 'y');
    EXPECT_EQ(request_with_polls(port, line), "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST_F(DebugServer, TimedOutRequestNeverAnswersTheNextClient)
{
    debug_server_set_timeouts_ms(10, 0); // 30 steps of 10 ms
    const u64 base = debug_server_requests_queued();
    std::string first_reply, second_reply;
    std::thread second;
    std::atomic<bool> second_done{false};
    std::thread first([&] { first_reply = request_raw(port, "{\"cmd\":\"step\",\"id\":1}\n"); });
    // Request 1 starts running, times out, and request 2 is queued while it still runs.
    g_in_command_hook = [&] {
        debug_server_poll(); // from inside a command: does nothing
        first.join();
        second = std::thread([&] {
            second_reply = request_raw(port, "{\"cmd\":\"step\",\"id\":2}\n");
            second_done = true;
        });
        EXPECT_TRUE(wait_for([&] { return debug_server_requests_queued() == base + 2; }));
    };
    ASSERT_TRUE(wait_for([&] {
        debug_server_poll();
        return second.joinable();
    }));
    while (!second_done)
        debug_server_poll();
    second.join();
    EXPECT_EQ(first_reply, k_busy);
    EXPECT_EQ(second_reply.rfind("{\"id\":2,\"ok\":false,\"error\":\"step is removed", 0), 0u) << second_reply;
}

TEST_F(DebugServer, SilentClientIsDroppedAndPingsGoOn)
{
    debug_server_set_timeouts_ms(0, 100);
    const int silent = connect_loopback(port);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(request_raw(port, "{\"cmd\":\"ping\"}\n"), k_pong);
    bool closed = false;
    EXPECT_EQ(read_until_closed(silent, 10000, &closed), "");
    EXPECT_TRUE(closed);
    close(silent);
}

// Shutdown from another thread, failing rather than hanging when it does not return.
static bool shutdown_returns()
{
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        debug_server_shutdown();
        done = true;
    });
    const bool ok = wait_for([&] { return done.load(); });
    if (ok)
        stopper.join();
    else
        stopper.detach();
    return ok;
}

TEST_F(DebugServer, ShutdownWakesTheIoThread)
{
    // Blocked in accept.
    ASSERT_TRUE(shutdown_returns());
    EXPECT_EQ(debug_server_listening_port(), 0);
    EXPECT_LT(connect_loopback(port), 0);
    // Blocked on a client that never sends (the receive deadline is far away).
    debug_server_set_timeouts_ms(0, 600000);
    port = debug_server_start_on_free_port();
    ASSERT_GT(port, 0);
    const int silent = connect_loopback(port);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(shutdown_returns());
    close(silent);
    // Waiting for the polling thread: the request gets the busy reply.
    port = debug_server_start_on_free_port();
    ASSERT_GT(port, 0);
    const int fd = connect_loopback(port);
    const u64 before = debug_server_requests_queued();
    send(fd, "{\"cmd\":\"nope\"}\n", 15, MSG_NOSIGNAL);
    ASSERT_TRUE(wait_for([&] { return debug_server_requests_queued() == before + 1; }));
    ASSERT_TRUE(shutdown_returns());
    EXPECT_EQ(read_until_closed(fd), k_busy);
    close(fd);
    debug_server_poll(); // nothing is pending any more
}

TEST(DebugServerStart, PortInUsePrintsTheBindFailure)
{
    int port = 0;
    const int holder = listen_loopback_any(&port);
    ASSERT_GE(holder, 0);
    testing::internal::CaptureStdout();
    EXPECT_NE(debug_server_init(port), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quorvalin: debug server bind(" + std::to_string(port) + ") FAILED\n");
    int listening = -1, status_port = 0, err = 0;
    debug_server_get_status(&listening, &status_port, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(status_port, port);
    EXPECT_EQ(err, EADDRINUSE);
    debug_server_poll(); // a server that never started only beats the watchdog
    close(holder);
}

TEST_F(DebugServer, RefusesAnotherUsersConnection)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client under another uid needs root";
    testing::internal::CaptureStderr();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int fd = connect_loopback(port);
        if (fd < 0)
            _exit(4);
        send(fd, "{\"cmd\":\"ping\"}\n", 15, MSG_NOSIGNAL);
        char buf[64];
        const ssize_t n = recv(fd, buf, sizeof buf, 0); // 0 or a reset: refused
        _exit(n <= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(wait_for([&] { return request_raw(port, "{\"cmd\":\"ping\"}\n") == k_pong; }));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user got a reply";
    EXPECT_NE(err.find("quorvalin: debug server refused a connection from uid 65534\n"), std::string::npos) << err;
}

TEST(DebugServerQuit, RepliesThenExitsWithZero)
{
    // The child tells the port its server got.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const int got = debug_server_start_on_free_port();
        if (got <= 0 || write(fds[1], &got, sizeof got) != (ssize_t)sizeof got)
            _exit(3);
        wait_for([] {
            debug_server_poll();
            return false;
        }, 20000);
        _exit(4);
    }
    close(fds[1]);
    int port = 0;
    const ssize_t n = read(fds[0], &port, sizeof port);
    close(fds[0]);
    ASSERT_EQ(n, (ssize_t)sizeof port) << "the child's server did not start";
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    send(fd, "{\"cmd\":\"quit\",\"id\":9}\n", 22, MSG_NOSIGNAL);
    EXPECT_EQ(read_until_closed(fd), "{\"id\":9,\"ok\":true}\n");
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
