// Loopback client helpers of the debug server tests.

#include "tests/debug/debug_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "debug/debug_server.h"

// Talks to the debug server over loopback sockets or directly in process, and reads values out of
// its text replies. A socket request connects, sends its text and gathers bytes until the peer
// closes or the time runs out; request_with_polls does this on a second thread while the caller
// drives the server. The in-process helpers skip the socket, and the keyed forms wrap their keys
// with id 1, the id error_reply also carries.
int free_loopback_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int debug_server_start_on_free_port()
{
    // The port found is free again once its probe socket closes, so another process can take it
    // before the server binds; each try therefore asks for a new one.
    for (int tries = 0; tries < 50; tries++) {
        const int port = free_loopback_port();
        if (port > 0 && debug_server_init(port) == 0)
            return debug_server_listening_port();
    }
    return -1;
}

// On success the caller owns the returned socket; on failure it gets -1 and *port stays unwritten.
int listen_loopback_any(int* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, (sockaddr*)&a, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int connect_loopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_until_closed(int fd, int deadline_ms, bool* closed)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    if (closed)
        *closed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return got;
        pollfd p = {fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
        if (poll(&p, 1, (int)left.count()) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // An orderly close (0) and a receive error (-1) both count as closed; running out of time
        // leaves the flag false and returns the bytes so far.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return got;
        }
        got.append(buf, (size_t)n);
    }
}

std::string request_raw(int port, const std::string& text)
{
    const int fd = connect_loopback(port);
    if (fd < 0)
        return "(connect failed)";
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply = read_until_closed(fd);
    close(fd);
    return reply;
}

std::string request_with_polls(int port, const std::string& text)
{
    std::atomic<bool> done{false};
    std::string reply;
    std::thread client([&] {
        reply = request_raw(port, text);
        done = true;
    });
    // The client blocks until its reply is complete, so the polling has to happen on this thread
    // meanwhile.
    while (!done)
        debug_server_poll();
    client.join();
    return reply;
}

std::string request_in_process(const std::string& line)
{
    size_t len = 0;
    const char* reply = debug_server_run_request(line.c_str(), &len);
    return reply ? std::string(reply, len) : "(refused)";
}

std::string request_keys(const std::string& keys) { return request_in_process("{\"id\":1," + keys + "}"); }

std::string request_keys_joined(const std::string& keys)
{
    std::string out;
    for (char c : request_keys(keys))
        if (c != '\n')
            out += c;
    return out;
}

std::string error_reply(const std::string& text) { return "{\"id\":1,\"ok\":false,\"error\":\"" + text + "\"}\n"; }

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

unsigned long long reply_field(const std::string& reply, const std::string& key)
{
    const size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos)
        return ~0ull;
    const char* v = reply.c_str() + at + key.size() + 3;
    // Base 0 follows the prefix, so "0x10" in quotes gives 16 and a bare 10 gives 10.
    return std::strtoull(*v == '"' ? v + 1 : v, nullptr, 0);
}

bool wait_for(const std::function<bool()>& until_true, int deadline_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of 0.
    while (!until_true()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::yield();
    }
    return true;
}
