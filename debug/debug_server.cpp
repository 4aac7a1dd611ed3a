// Debug server core. One I/O thread ("psx-dbg-io") accepts a connection on
// 127.0.0.1, reads one request line and hands it to the main thread through
// a single slot; the main thread runs the command inside debug_server_poll,
// between guest instructions, and the I/O thread sends the collected reply
// and closes the connection. The only command the I/O thread answers itself
// is ping, so a client can tell a frozen emulator from a dead server.
//
// The hand-off is one mutex and two condition variables. Each queued request
// carries a sequence number: a request that timed out (busy reply) may still
// finish later on the main thread, and its reply must never reach the next
// client. The I/O thread takes a finished reply out of the slot under the lock
// and sends it unlocked, so a poll never waits on a slow client.
//
// Only connections from a process of our own user are served: the peer's
// socket is looked up in /proc/net/tcp (and tcp6) and its owner compared with
// ours, since commands write guest memory and steer the run. A peer that has
// already closed its socket has no owner left to compare and is refused.
//
// Commands may run on a guest fiber's stack inside the interrupt check: no
// large locals and no object with a destructor across a handler call.

#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/env.h"
#include "common/json.h"
#include "debug/crash_trace.h"
#include "debug/debug_calls.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/pc_probes.h"
#include "debug/read_trace.h"
#include "debug/sio_card_trace.h"
#include "debug/starvation_ring.h"
#include "debug/write_trace.h"
#include "debug/diagnostics.h"
#include "debug/phase_sampler.h"
#include "platform/clock.h"
#include "runtime/lockstep.h"

extern "C" {
CPUState* debug_cpu_ptr;
}

enum { REQ_MAX = 8191 };
static const std::size_t k_resp_initial = 65536;
static const std::size_t k_resp_limit = DEBUG_REPLY_LIMIT; // 64 MiB
static const std::size_t k_send_chunk = 1048576;
static const u64 k_send_budget_ms = 15000;
static const int k_reply_wait_steps = 30;
static const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
static const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

static int s_port = 4370;
static int s_listen = -1;
static int s_client = -1; // event clients do not exist in this build
static int s_listen_err;
static int s_wake[2] = {-1, -1}; // shutdown writes here to wake the I/O thread's polls
static pthread_t s_io_thread;
static int s_io_thread_started;
static std::atomic<int> s_io_running;
static std::atomic<int> s_reply_step_ms{1000};
static std::atomic<int> s_recv_deadline_ms{5000};

// Guarded by s_io_mutex.
static pthread_mutex_t s_io_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_io_req_cv = PTHREAD_COND_INITIALIZER;  // a request was queued
static pthread_cond_t s_io_resp_cv = PTHREAD_COND_INITIALIZER; // a reply is complete, sent, or shutdown
static int s_io_state;       // 0 idle, 1 request pending or running, 2 reply complete
static char s_io_req[REQ_MAX + 1];
static u64 s_io_req_seq;     // sequence of the request in the slot (also: requests queued)
static u64 s_io_done_seq;    // the request whose reply is complete (state 2)
static u64 s_io_sent_seq;    // the last request whose connection has been answered

// The reply being collected (main thread during a command); swapped with the
// I/O thread's send buffer when the I/O thread takes a finished reply.
static char* s_resp_buf;
static std::size_t s_resp_len;
static std::size_t s_resp_cap;
static char* s_send_buf;
static std::size_t s_send_cap;

// Main thread only.
static int s_io_ready; // the hand-off is usable (init succeeded)
static int s_in_command;
static u64 s_cmd_seq;
static char s_cmd_line[REQ_MAX + 1];
static char s_fmt_buf[65536];

static std::atomic<u64> s_tcp_send_stall_ms;
static CPUState* s_cpu;
static int s_fmv_quiet_allowed = -1;

extern "C" {
int g_debug_fmv_quiet;
}

static u64 now_ms(void) { return platform_monotonic_ns() / 1000000u; }

static timespec deadline_after_ms(int ms)
{
    const u64 at = platform_monotonic_ns() + (u64)ms * 1000000u;
    timespec ts;
    ts.tv_sec = (time_t)(at / 1000000000u);
    ts.tv_nsec = (long)(at % 1000000000u);
    return ts;
}

// ---- sockets ----

// Sends everything within 15 s, 2 s per send; a cut reply is not reported.
static void send_all_blocking(int fd, const char* data, std::size_t len)
{
    const u64 start = now_ms();
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    while (sent < len && now_ms() - start <= k_send_budget_ms) {
        std::size_t chunk = len - sent;
        if (chunk > k_send_chunk)
            chunk = k_send_chunk;
        const ssize_t n = send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += (std::size_t)n;
        starvation_watchdog_heartbeat(); // a long send is not a stalled emulator
    }
    s_tcp_send_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
}

// Ends a connection without a reset: request bytes we did not read would make
// close send one, and the client could lose the reply it has not read yet.
static void close_connection(int fd)
{
    shutdown(fd, SHUT_WR);
    char scratch[4096];
    for (int i = 0; i < 16 && recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; i++) {
    }
    close(fd);
}

// /proc/net/tcp prints an IPv4 endpoint as the raw address word and the port,
// in hex; /proc/net/tcp6 prints the four words of the address, where an IPv6
// client of our IPv4 socket appears under its mapped address ::ffff:a.b.c.d.
static void format_endpoint(char out[48], const sockaddr_in& a, int mapped)
{
    if (mapped)
        std::snprintf(out, 48, "0000000000000000%08X%08X:%04X", (unsigned)htonl(0xFFFFu), (unsigned)a.sin_addr.s_addr,
                      (unsigned)ntohs(a.sin_port));
    else
        std::snprintf(out, 48, "%08X:%04X", (unsigned)a.sin_addr.s_addr, (unsigned)ntohs(a.sin_port));
}

// Scans one table for the client's end of the connection; 1 when found. A row
// with inode 0 is a closed socket (time-wait or orphaned): its uid field reads
// 0 whoever owned it, so it proves nothing and counts as not found.
static int find_socket_owner(const char* table, const char* want_local, const char* want_remote, unsigned* uid_out)
{
    FILE* f = std::fopen(table, "re");
    if (!f)
        return 0;
    char line[512];
    int found = 0;
    while (!found && std::fgets(line, sizeof line, f)) {
        char local[64], remote[64];
        unsigned uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %63s %63s %*s %*s %*s %*s %u %*d %lu", local, remote, &uid, &inode) == 4 &&
            inode != 0 && std::strcmp(local, want_local) == 0 && std::strcmp(remote, want_remote) == 0) {
            *uid_out = uid;
            found = 1;
        }
    }
    std::fclose(f);
    return found;
}

// The owner of the client's end of the connection; 1 when found. The tables
// are read in pieces while other sockets come and go, and a read can skip a
// row that stays in place, so a miss is looked for again a few times.
static int peer_uid(int fd, unsigned* uid_out)
{
    sockaddr_in peer{}, self{};
    socklen_t peer_len = sizeof peer, self_len = sizeof self;
    if (getpeername(fd, (sockaddr*)&peer, &peer_len) != 0 || getsockname(fd, (sockaddr*)&self, &self_len) != 0 ||
        peer.sin_family != AF_INET)
        return 0;
    for (int attempt = 0; attempt < 4; attempt++)
        for (int mapped = 0; mapped < 2; mapped++) {
            char want_local[48], want_remote[48];
            format_endpoint(want_local, peer, mapped);
            format_endpoint(want_remote, self, mapped);
            if (find_socket_owner(mapped ? "/proc/net/tcp6" : "/proc/net/tcp", want_local, want_remote, uid_out))
                return 1;
        }
    return 0;
}

static int peer_is_our_user(int fd)
{
    unsigned uid = 0;
    if (!peer_uid(fd, &uid)) {
        // A client that closed before sending anything (a probe for the port)
        // is dropped quietly; one that left a request behind is refused aloud.
        char byte;
        if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0)
            std::fprintf(stderr, "quorvalin: debug server refused a connection: its owner was not found\n");
        return 0;
    }
    if (uid != (unsigned)geteuid()) {
        std::fprintf(stderr, "quorvalin: debug server refused a connection from uid %u\n", uid);
        return 0;
    }
    return 1;
}

// Reads until a line feed or REQ_MAX bytes; 0 when the peer closed, a read
// failed, the deadline passed or the server is stopping.
static int read_request(int fd, char* buf)
{
    std::size_t n = 0;
    buf[0] = '\0';
    const u64 deadline = now_ms() + (u64)s_recv_deadline_ms.load();
    while (n < REQ_MAX && !std::memchr(buf, '\n', n)) {
        const u64 now = now_ms();
        if (now >= deadline || !s_io_running.load())
            return 0;
        pollfd fds[2] = {{fd, POLLIN, 0}, {s_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, (int)(deadline - now));
        if (ready < 0 && errno != EINTR)
            return 0;
        if (ready <= 0)
            continue;
        if (fds[1].revents)
            return 0;
        const ssize_t got = recv(fd, buf + n, REQ_MAX - n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        n += (std::size_t)got;
        buf[n] = '\0';
    }
    char* lf = (char*)std::memchr(buf, '\n', n);
    if (lf) {
        *lf = '\0';
        n = (std::size_t)(lf - buf);
    }
    if (n > 0 && buf[n - 1] == '\r')
        buf[--n] = '\0';
    return 1;
}

static int is_ping(const char* line)
{
    char name[64];
    return json_get_str(line, "cmd", name) && std::strcmp(name, "ping") == 0;
}

// Queues the line, waits for its own reply (30 steps) and sends it or the busy reply.
static void hand_off(int fd, const char* line)
{
    pthread_mutex_lock(&s_io_mutex);
    const u64 seq = ++s_io_req_seq;
    std::snprintf(s_io_req, sizeof s_io_req, "%s", line);
    s_io_state = 1;
    pthread_cond_signal(&s_io_req_cv);
    int timeouts = 0;
    while (s_io_running.load() && !(s_io_state == 2 && s_io_done_seq == seq) && timeouts < k_reply_wait_steps) {
        const timespec at = deadline_after_ms(s_reply_step_ms.load());
        if (pthread_cond_clockwait(&s_io_resp_cv, &s_io_mutex, CLOCK_MONOTONIC, &at) == ETIMEDOUT)
            timeouts++;
    }
    const char* reply = k_busy;
    std::size_t reply_len = sizeof k_busy - 1;
    if (s_io_state == 2 && s_io_done_seq == seq) {
        char* buf = s_resp_buf;
        const std::size_t cap = s_resp_cap;
        reply = buf;
        reply_len = s_resp_len;
        s_resp_buf = s_send_buf;
        s_resp_cap = s_send_cap;
        s_resp_len = 0;
        s_send_buf = buf;
        s_send_cap = cap;
        s_io_state = 0;
    }
    pthread_mutex_unlock(&s_io_mutex);
    if (reply_len > 0)
        send_all_blocking(fd, reply, reply_len);
    pthread_mutex_lock(&s_io_mutex);
    s_io_sent_seq = seq;
    pthread_cond_broadcast(&s_io_resp_cv);
    pthread_mutex_unlock(&s_io_mutex);
}

static void serve_connection(int fd)
{
    char line[REQ_MAX + 1];
    if (!peer_is_our_user(fd) || !read_request(fd, line) || line[0] == '\0')
        return;
    if (is_ping(line))
        send_all_blocking(fd, k_pong, sizeof k_pong - 1);
    else
        hand_off(fd, line);
}

static void* io_thread_main(void*)
{
    while (s_io_running.load()) {
        pollfd fds[2] = {{s_listen, POLLIN, 0}, {s_wake[0], POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (!s_io_running.load() || (ready > 0 && fds[1].revents))
            break;
        if (ready < 0 && errno != EINTR)
            platform_sleep_until_ns(platform_monotonic_ns() + 5000000u);
        if (ready <= 0)
            continue;
        const int fd = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!s_io_running.load())
                break;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                platform_sleep_until_ns(platform_monotonic_ns() + 5000000u);
            continue;
        }
        serve_connection(fd);
        close_connection(fd);
    }
    return nullptr;
}

// ---- lifecycle ----

static void close_fd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Console signals go to the main thread, never to the I/O thread.
static int start_io_thread(void)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    s_io_running.store(1);
    const int rc = pthread_create(&s_io_thread, nullptr, io_thread_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        s_io_running.store(0);
        return 0;
    }
    pthread_setname_np(s_io_thread, "psx-dbg-io");
    s_io_thread_started = 1;
    return 1;
}

int debug_server_init(int port)
{
    if (s_listen >= 0)
        return 0; // already listening
    if (port > 0)
        s_port = port;
    write_trace_arm(); // fingerprints and the record frame need no socket
    debug_frames_read_env();
    read_trace_read_env();
    pc_probe_read_env();
    s_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s_listen < 0) {
        s_listen_err = errno;
        std::printf("quorvalin: debug server socket() FAILED\n");
        std::fflush(stdout);
        return -1;
    }
    const int on = 1;
    setsockopt(s_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u16)s_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never any other address
    if (bind(s_listen, (sockaddr*)&addr, sizeof addr) != 0 || listen(s_listen, 16) != 0) {
        s_listen_err = errno;
        std::printf("quorvalin: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        close_fd(&s_listen);
        return -1;
    }
    std::printf("quorvalin: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    debug_frames_init(); // the rings exist only for a server that listens
    write_trace_init();
    debug_calls_init();
    read_trace_init();
    evcb_ring_init();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");

    if (!s_resp_buf) {
        s_resp_buf = (char*)std::malloc(k_resp_initial);
        s_resp_cap = s_resp_buf ? k_resp_initial : 0;
    }
    // Without the thread nobody would ever answer: stop listening rather than
    // leave clients hanging in the backlog.
    if (!s_resp_buf || pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0 || !start_io_thread()) {
        std::fprintf(stderr, "quorvalin: debug server I/O thread FAILED\n");
        close_fd(&s_wake[0]);
        close_fd(&s_wake[1]);
        close_fd(&s_listen);
        return -1;
    }
    pthread_mutex_lock(&s_io_mutex);
    s_io_state = 0;
    pthread_mutex_unlock(&s_io_mutex);
    s_io_ready = 1;
    phase_sampler_start();
    return 0;
}

void debug_server_shutdown(void)
{
    phase_sampler_stop();
    s_io_running.store(0);
    if (s_listen >= 0)
        shutdown(s_listen, SHUT_RDWR);
    if (s_wake[1] >= 0) {
        const char byte = 1;
        if (write(s_wake[1], &byte, 1) < 0) {
            // the pipe is non-blocking and empty: a write cannot fail here
        }
    }
    if (s_io_thread_started) {
        pthread_mutex_lock(&s_io_mutex);
        pthread_cond_broadcast(&s_io_resp_cv); // a waiting request gets the busy reply
        pthread_mutex_unlock(&s_io_mutex);
        pthread_join(s_io_thread, nullptr);
        s_io_thread_started = 0;
    }
    close_fd(&s_listen);
    close_fd(&s_wake[0]);
    close_fd(&s_wake[1]);
    close_fd(&s_client);
    pthread_mutex_lock(&s_io_mutex);
    s_io_state = 0; // a later poll finds nothing pending
    pthread_mutex_unlock(&s_io_mutex);
}

int debug_server_started(void) { return s_io_ready; }

int debug_server_listening_port(void) { return s_listen >= 0 ? s_port : 0; }

void debug_server_get_status(int* listening, int* port, int* last_error)
{
    if (listening)
        *listening = s_listen >= 0;
    if (port)
        *port = s_port;
    if (last_error)
        *last_error = s_listen_err;
}

int debug_server_is_connected(void) { return s_client >= 0; }
u64 debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(std::memory_order_relaxed); }
int debug_server_get_tcp_drops(void) { return 0; }

u64 debug_server_requests_queued(void)
{
    pthread_mutex_lock(&s_io_mutex);
    const u64 n = s_io_req_seq;
    pthread_mutex_unlock(&s_io_mutex);
    return n;
}

void debug_server_set_timeouts_ms(int reply_step_ms, int receive_deadline_ms)
{
    s_reply_step_ms.store(reply_step_ms > 0 ? reply_step_ms : 1000);
    s_recv_deadline_ms.store(receive_deadline_ms > 0 ? receive_deadline_ms : 5000);
}

// ---- the main thread's side ----

size_t debug_server_reply_room(void) { return s_resp_len < k_resp_limit ? k_resp_limit - s_resp_len : 0; }

void debug_server_send_line(const char* line)
{
    if (!s_in_command || !line)
        return;
    const std::size_t len = std::strlen(line);
    const std::size_t need = s_resp_len + len + 2;
    if (need > s_resp_cap) {
        std::size_t cap = s_resp_cap ? s_resp_cap : k_resp_initial;
        while (cap < need && cap <= k_resp_limit)
            cap *= 2;
        if (cap > k_resp_limit)
            return; // dropped whole; the lines before it stay
        char* grown = (char*)std::realloc(s_resp_buf, cap);
        if (!grown)
            return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, line, len);
    s_resp_len += len;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = '\0';
}

void debug_server_send_fmt(const char* format, ...)
{
    if (!s_in_command || !format)
        return;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(s_fmt_buf, sizeof s_fmt_buf, format, args);
    va_end(args);
    if (n >= 0 && (std::size_t)n < sizeof s_fmt_buf) {
        debug_server_send_line(s_fmt_buf);
    } else if (n >= 0) {
        char* big = (char*)std::malloc((std::size_t)n + 1);
        if (big) {
            std::vsnprintf(big, (std::size_t)n + 1, format, again);
            debug_server_send_line(big);
            std::free(big);
        }
    }
    va_end(again);
}

void debug_server_flush_reply(void)
{
    if (!s_in_command)
        return;
    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state == 1 && s_io_req_seq == s_cmd_seq) {
        s_io_state = 2;
        s_io_done_seq = s_cmd_seq;
        pthread_cond_broadcast(&s_io_resp_cv);
        // A client that stopped reading costs at most the send budget, then the caller goes on.
        const u64 give_up = now_ms() + k_send_budget_ms;
        while (s_io_sent_seq < s_cmd_seq && s_io_running.load() && now_ms() < give_up) {
            const timespec at = deadline_after_ms(100);
            pthread_cond_clockwait(&s_io_resp_cv, &s_io_mutex, CLOCK_MONOTONIC, &at);
        }
    }
    pthread_mutex_unlock(&s_io_mutex);
}

// The command name: the "cmd" value, else the raw line less trailing blanks
// and carriage returns, so a bare line such as ping runs that command.
static void command_name(const char* line, char name[64])
{
    if (json_get_str(line, "cmd", name, 64))
        return;
    std::size_t n = strnlen(line, 63);
    std::memcpy(name, line, n);
    name[n] = '\0';
    while (n > 0 && (name[n - 1] == '\r' || name[n - 1] == ' ' || name[n - 1] == '\t'))
        name[--n] = '\0';
}

// Runs the line as a command (or answers "unknown command"); an empty line
// runs nothing and leaves no reply. s_resp_len and s_in_command are set here.
static void run_command(const char* line)
{
    s_resp_len = 0;
    s_in_command = 1;
    if (line[0]) {
        char name[64];
        command_name(line, name);
        const int id = json_get_int(line, "id", 0);
        const DebugCommand* command = debug_command_find(name);
        if (command) {
            ls_suppress_begin();
            command->handler(id, line);
            ls_suppress_end();
            starvation_watchdog_heartbeat(); // a long dump is not a stalled emulator
        } else {
            debug_reply_error(id, "unknown command");
        }
    }
    s_in_command = 0;
}

void debug_server_poll(void)
{
    starvation_watchdog_heartbeat();
    if (s_in_command)
        return; // a poll from inside a handler does nothing
    psx_crash_trace_act_on_stop(); // a first SIGINT or SIGTERM ends the run here, on this thread
    if (!s_io_ready)
        return;
    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state != 1) {
        pthread_mutex_unlock(&s_io_mutex);
        return;
    }
    const u64 seq = s_io_req_seq;
    std::memcpy(s_cmd_line, s_io_req, sizeof s_cmd_line);
    pthread_mutex_unlock(&s_io_mutex);

    s_cmd_seq = seq;
    run_command(s_cmd_line);

    pthread_mutex_lock(&s_io_mutex);
    // A newer request in the slot means this one timed out: its reply is dropped.
    if (s_io_state == 1 && s_io_req_seq == seq) {
        s_io_state = 2;
        s_io_done_seq = seq;
        pthread_cond_broadcast(&s_io_resp_cv);
    }
    pthread_mutex_unlock(&s_io_mutex);
}

void debug_server_abandon_command(void)
{
    if (!s_in_command)
        return;
    s_in_command = 0;
    ls_suppress_end(); // the handler's bracket, which it will never close
    if (s_cmd_seq == 0)
        return; // an in-process request: nobody waits on the socket
    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state == 1 && s_io_req_seq == s_cmd_seq) {
        s_io_state = 2;
        s_io_done_seq = s_cmd_seq;
        pthread_cond_broadcast(&s_io_resp_cv);
    }
    pthread_mutex_unlock(&s_io_mutex);
}

const char* debug_server_run_request(const char* line, std::size_t* len)
{
    if (s_in_command || !line)
        return nullptr;
    pthread_mutex_lock(&s_io_mutex);
    const int reply_waiting = s_io_state == 2; // the I/O thread still has to take it from the buffer
    pthread_mutex_unlock(&s_io_mutex);
    if (reply_waiting)
        return nullptr;
    std::snprintf(s_cmd_line, sizeof s_cmd_line, "%s", line);
    s_cmd_seq = 0; // no socket request: quit's flush has nothing to wait for
    run_command(s_cmd_line);
    if (len)
        *len = s_resp_len;
    return s_resp_len ? s_resp_buf : "";
}

// ---- CPU record and FMV muting ----

void debug_server_set_cpu(CPUState* cpu)
{
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
}

u32 debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }

void debug_server_set_fmv_quiet(int fmv_active)
{
    const int allowed = env_switch(&s_fmv_quiet_allowed, "PSX_DEBUG_FMV_QUIET", ENV_OFF_WHEN_0);
    g_debug_fmv_quiet = fmv_active && allowed;
}

int debug_server_fmv_quiet(void) { return g_debug_fmv_quiet; }

void debug_server_wait_if_paused(void) {}
