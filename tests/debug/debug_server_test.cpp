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

#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/starvation_ring.h"
#include "gpu/gpu.h"
#include "platform/clock.h"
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
        {"a name that only begins with ping runs on the polling thread", "{\"cmd\":\"pingx\",\"id\":4}\n",
         "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"keys of a second line are not read", "{\"cmd\":\"nope\"}\n{\"id\":2}\n",
         "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"the CR goes before a bare cmd token ends the line", "{\"id\":2,\"cmd\":continue\r\n",
         "{\"id\":2,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
        {"bare line with trailing blanks", "pause \t\n", "{\"id\":0,\"ok\":false,\"error\":\"" + pause_text + "\"}\n"},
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

// Hexadecimal keys read as strtoul of a 32-bit long does: past 32 bits the
// value saturates, and a minus sign negates within 32 bits.
TEST(DebugArgs, HexKeysReadAs32BitStrtoul)
{
    const struct {
        const char* line;
        u32 want;
    } cases[] = {
        {"{\"addr\":\"80010000\"}", 0x80010000u},
        {"{\"addr\":\"0x80010000\"}", 0x80010000u},
        {"{\"addr\":2147549184}", 0x80010000u}, // bare decimal
        {"{\"addr\":\"4096\"}", 0x4096u},       // quoted: as typed
        {"{\"addr\":\"0x100000000\"}", 0xFFFFFFFFu},
        {"{\"addr\":\"-5\"}", 0xFFFFFFFBu},
        {"{\"addr\":-10}", 0xFFFFFFF0u},
        {"{\"addr\":\"-FFFFFFFF\"}", 1u},
        {"{\"addr\":\"-100000000\"}", 0xFFFFFFFFu},
        {"{\"addr\":\"-0x20\"}", 0xFFFFFFE0u},
    };
    for (const auto& c : cases) {
        u32 v = 0;
        EXPECT_EQ(debug_arg_hex(c.line, "addr", &v), 1) << c.line;
        EXPECT_EQ(v, c.want) << c.line;
    }
    u32 v = 7;
    EXPECT_EQ(debug_arg_hex("{\"x\":1}", "addr", &v), 0);
    EXPECT_EQ(v, 7u);
}

TEST_F(DebugServer, VramPeekReadsARectangleRowAfterRow)
{
    gpu_init();
    u16* vram = gpu_get_vram();
    vram[5 * 1024 + 1022] = 0x1234;
    vram[5 * 1024 + 1023] = 0xABCD;
    vram[6 * 1024 + 1022] = 0x7FFF;
    vram[0] = 0x0042;
    vram[511 * 1024 + 1023] = 0x0BAD;
    const struct {
        const char* sent;
        std::string want;
    } cases[] = {
        // The third column lies past the right edge and reads 0.
        {"{\"cmd\":\"vram_peek\",\"id\":4,\"x\":1022,\"y\":5,\"w\":3,\"h\":2}\n",
         "{\"id\":4,\"ok\":true,\"x\":1022,\"y\":5,\"w\":3,\"h\":2,\"hex\":\"1234abcd00007fff00000000\"}\n"},
        {"{\"cmd\":\"vram_peek\"}\n",
         "{\"id\":0,\"ok\":true,\"x\":0,\"y\":0,\"w\":8,\"h\":1,\"hex\":\"0042" + std::string(28, '0') + "\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"w\":0,\"h\":0,\"x\":1023,\"y\":511}\n",
         "{\"id\":0,\"ok\":true,\"x\":1023,\"y\":511,\"w\":1,\"h\":1,\"hex\":\"0bad\"}\n"},
        {"{\"cmd\":\"vram_peek\",\"w\":500,\"h\":129}\n",
         "{\"id\":0,\"ok\":true,\"x\":0,\"y\":0,\"w\":128,\"h\":128,\"hex\":\"0042" + std::string(128 * 128 * 4 - 4, '0') + "\"}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_with_polls(port, c.sent), c.want) << c.sent;
    // A corner outside VRAM, or a size beyond it, is refused before any
    // arithmetic on it (x + column would overflow for the first).
    for (const char* keys : {"\"x\":2147483647", "\"w\":0x7FFFFFFF", "\"h\":2147483647", "\"x\":-1", "\"y\":512",
                             "\"x\":1024", "\"h\":-2", "\"w\":1025", "\"y\":\"-2147483648\"", "\"x\":99999999999"})
        EXPECT_EQ(request_with_polls(port, std::string("{\"cmd\":\"vram_peek\",\"id\":3,") + keys + "}\n"),
                  "{\"id\":3,\"ok\":false,\"error\":\"rect out of range\"}\n")
            << keys;
    vram[5 * 1024 + 1022] = vram[5 * 1024 + 1023] = vram[6 * 1024 + 1022] = vram[0] = vram[511 * 1024 + 1023] = 0;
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

// A client under uid 65534 sends request, then closes at once or waits for
// a reply. Its exit status: 0 when no reply came, 1 when one did, 3 or 4
// when it could not drop to that user or connect; -1 when it did not exit.
static int other_user_client(int port, const char* request, bool wait_for_reply)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int fd = connect_loopback(port);
        if (fd < 0)
            _exit(4);
        send(fd, request, std::strlen(request), MSG_NOSIGNAL);
        char buf[64];
        const ssize_t n = wait_for_reply ? recv(fd, buf, sizeof buf, 0) : 0; // 0 or a reset: refused
        _exit(n <= 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DebugServer, RefusesAnotherUsersConnection)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client under another uid needs root";
    testing::internal::CaptureStderr();
    const int status = other_user_client(port, "{\"cmd\":\"ping\"}\n", true);
    ASSERT_TRUE(wait_for([&] { return request_raw(port, "{\"cmd\":\"ping\"}\n") == k_pong; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << "1: the other user got a reply";
    EXPECT_NE(err.find("quorvalin: debug server refused a connection from uid 65534\n"), std::string::npos) << err;
}

// The client's end of a connection that another user opened and closed at
// once is a time-wait row whose uid field reads 0, root's: it must not pass
// for ours. A silent connection of our own holds the I/O thread until every
// attempt has closed, so each is looked up after its client is gone.
TEST_F(DebugServer, AnotherUserWhoClosesAtOnceIsRefusedToo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client under another uid needs root";
    // The holder stays until it closes; a request that slipped through would not hold the test.
    debug_server_set_timeouts_ms(10, 600000);
    const int holder = connect_loopback(port);
    ASSERT_GE(holder, 0);
    const u64 queued = debug_server_requests_queued();
    const int attempts = 8;
    int exited_ok = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < attempts; i++)
        exited_ok += other_user_client(port, "{\"cmd\":\"nope\"}\n", false) == 0;
    close(holder);
    // Connections are served in their order: the pong comes after every attempt.
    const std::string pong = request_raw(port, "{\"cmd\":\"ping\"}\n");
    for (int i = 0; i < 4; i++)
        debug_server_poll();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(exited_ok, attempts);
    EXPECT_EQ(pong, k_pong);
    EXPECT_EQ(debug_server_requests_queued(), queued) << "a request of another user was queued";
    std::string want;
    for (int i = 0; i < attempts; i++)
        want += "quorvalin: debug server refused a connection: its owner was not found\n";
    EXPECT_EQ(err, want);
}

// A client of our own on an IPv6 socket reaches the IPv4 listener through the
// mapped address ::ffff:127.0.0.1; its end is listed in /proc/net/tcp6.
TEST_F(DebugServer, OwnUserOnAnIpv6SocketIsAnswered)
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        GTEST_SKIP() << "no IPv6 sockets here";
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons((uint16_t)port);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr), 1);
    ASSERT_EQ(connect(fd, (sockaddr*)&a, sizeof a), 0) << std::strerror(errno);
    std::string reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        const std::string request = "{\"cmd\":\"step\",\"id\":6}\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        reply = read_until_closed(fd);
        done = true;
    });
    while (!done)
        debug_server_poll();
    client.join();
    close(fd);
    EXPECT_EQ(reply.rfind("{\"id\":6,\"ok\":false,\"error\":\"step is removed", 0), 0u) << reply;
}

// In a fresh process (the death test runs the case again on its own). A
// frame counts whenever a CPU is registered, also when the port was taken
// (a second instance): its traces and heartbeat need the frame number. A
// program that never registered one counts nothing. Only a server that
// listened keeps the history, and it outlives a shutdown.
TEST(DebugServerStart, FramesCountWithACpuAndAreRecordedOnceTheServerListened)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto history = [] { return request_in_process("{\"cmd\":\"history\"}"); };
            const auto frame_0 = [] { return request_in_process("{\"cmd\":\"get_frame\",\"frame\":0}"); };
            int taken = 0;
            if (listen_loopback_any(&taken) < 0)
                std::exit(2);
            if (debug_server_init(taken) == 0)
                std::exit(3);
            for (int i = 0; i < 3; i++)
                debug_server_record_frame();
            if (s_frame_count != 0)
                std::exit(4); // counted without a CPU
            CPUState cpu{};
            debug_server_set_cpu(&cpu);
            for (int i = 0; i < 3; i++)
                debug_server_record_frame();
            if (s_frame_count != 3 || history().find("\"count\":0,") == std::string::npos ||
                frame_0().find("frame not in buffer") == std::string::npos)
                std::exit(5); // not counted, or recorded without a history
            if (debug_server_start_on_free_port() <= 0)
                std::exit(6);
            debug_server_record_frame();
            debug_server_shutdown();
            debug_server_record_frame();
            if (s_frame_count != 5 || history().find("\"count\":5,") == std::string::npos ||
                request_in_process("{\"cmd\":\"get_frame\",\"frame\":4}").find("\"ok\":true") == std::string::npos ||
                frame_0().find("frame record mismatch") == std::string::npos)
                std::exit(7);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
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

// The quit request timed out (the client got the busy reply and left) before
// the emulator polled: its ok can go nowhere, and the process still ends with 0.
TEST(DebugServerQuit, AfterATimeOutStillExitsWithZero)
{
    // The child tells the port its server got, then waits for the go.
    int go[2], got[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(got), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(got[0]);
        debug_server_set_timeouts_ms(10, 0);
        const int listening = debug_server_start_on_free_port();
        if (listening <= 0 || write(got[1], &listening, sizeof listening) != (ssize_t)sizeof listening)
            _exit(3);
        char byte;
        if (read(go[0], &byte, 1) != 1) // no poll until the client has its busy reply
            _exit(5);
        wait_for([] {
            debug_server_poll();
            return false;
        }, 20000);
        _exit(4);
    }
    close(go[0]);
    close(got[1]);
    int port = 0;
    const ssize_t n = read(got[0], &port, sizeof port);
    close(got[0]);
    ASSERT_EQ(n, (ssize_t)sizeof port) << "the child's server did not start";
    int fd = -1;
    ASSERT_TRUE(wait_for([&] { return (fd = connect_loopback(port)) >= 0; }));
    send(fd, "{\"cmd\":\"quit\",\"id\":9}\n", 22, MSG_NOSIGNAL);
    EXPECT_EQ(read_until_closed(fd), k_busy);
    close(fd);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(go[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A command that runs past the starvation timeout (a long dump) beats the
// watchdog when it finishes: the device scheduler's next check finds the
// host side alive and the run goes on.
TEST(DebugServerWatchdog, ACommandEndsWithAHeartbeat)
{
    EXPECT_EXIT(
        {
            setenv("PSX_STARVATION_TIMEOUT_US", "50000", 1);
            starvation_watchdog_heartbeat();
            g_in_command_hook = [] {
                const u64 until = platform_monotonic_ns() + 100000000u; // twice the timeout
                while (platform_monotonic_ns() < until) {
                }
            };
            request_in_process("{\"cmd\":\"frame\"}");
            starvation_watchdog_check();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
