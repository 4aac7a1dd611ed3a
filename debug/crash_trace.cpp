// Crash handlers, exit origin, stop signals and the fatal halt.
//
// SIGINT, SIGTERM and SIGHUP never end the process from the handler: exit
// handlers that run on an interrupted thread can deadlock on a lock it holds.
// The first one only sets a flag; the host frame, debug_server_poll and the
// fatal halt's loop act on it on the emulation thread, through the host's
// ordered teardown. A second one means that did not happen: the handler
// writes the signal-safe report and ends the process with _exit(0).
//
// Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) and SIGABRT write the report from
// the handler, on an alternate stack so that a stack overflow still gets
// one, then end the process by the signal's default action.

#include "debug/crash_trace.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/crash_native.h"
#include "debug/crash_report.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "platform/process.h"

extern "C" {
const char* g_psx_fatal_reason;
}

static const char* volatile s_exit_origin = "unknown";
static volatile sig_atomic_t s_stop_signal;
static void (*s_stop_handler)(int sig, int code);
static int s_halted;  // the first fatal halt has written its report
static int s_stopping; // a stop is being acted on
static int s_installed;
static char s_signal_reason[64];
alignas(16) static char s_alt_stack[65536];

void psx_crash_trace_set_exit_origin(const char* origin)
{
    if (origin)
        s_exit_origin = origin;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void psx_crash_trace_dump(const char* reason, void* exception_info)
{
    crash_report_write(reason, (const PsxCrashException*)exception_info, 0);
}

static bool s_skip_exit_report;

void psx_crash_trace_skip_exit_report(void) { s_skip_exit_report = true; }

void psx_atexit_handler(void)
{
    freeze_heartbeat_stop();
    if (!g_psx_fatal_reason && !s_skip_exit_report)
        psx_crash_trace_dump("atexit", nullptr);
}

// "signal_<n>" into the signal reason buffer, without stdio.
static const char* signal_reason(int sig)
{
    char digits[12];
    int n = 0;
    unsigned v = (unsigned)sig;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v && n < 11);
    std::memcpy(s_signal_reason, "signal_", 7);
    for (int i = 0; i < n; i++)
        s_signal_reason[7 + i] = digits[n - 1 - i];
    s_signal_reason[7 + n] = '\0';
    return s_signal_reason;
}

static s64 monotonic_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t); // async-signal-safe
    return (s64)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The first stop signal is acted on at the next frame or poll. A repeat ends
// the process at once only when that has not happened for a while: signals
// that come together (a supervisor signalling the process and its group,
// Ctrl+C pressed twice) must still let the cards and options be written.
static s64 s_first_stop_ms;
static s64 s_stop_escape_ms = 2000;

static void psx_soft_exit_handler(int sig)
{
    if (!s_stop_signal) {
        s_first_stop_ms = monotonic_ms();
        s_stop_signal = sig;
        s_exit_origin = sig == SIGINT ? "sigint" : sig == SIGTERM ? "sigterm" : "sighup";
        return;
    }
    if (monotonic_ms() - s_first_stop_ms < s_stop_escape_ms)
        return;
    crash_report_write(signal_reason(sig), nullptr, 1);
    process_groups_kill();
    _exit(0);
}

void psx_crash_trace_set_stop_escape_ms(int ms) { s_stop_escape_ms = ms; }

// Ends the process by the signal's default action once the handler returns.
static void raise_default(int sig)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // blocked while the handler runs: delivered when it returns
}

// SIGABRT: the report's stack scan starts where abort was called, not on the
// alternate stack this handler runs on.
static void psx_signal_handler(int sig, siginfo_t*, void* context)
{
    crash_report_set_stack_context((const ucontext_t*)context);
    const char* reason = signal_reason(sig);
    crash_report_write(reason, nullptr, 1);
    process_groups_kill();
    if (!g_psx_fatal_reason)
        g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
    raise_default(sig);
}

static void psx_seh_handler(int sig, siginfo_t* info, void* context)
{
    const PsxCrashException e = {sig, info, (const ucontext_t*)context};
    crash_report_write("seh", &e, 1);
    process_groups_kill();
    if (!g_psx_fatal_reason)
        g_psx_fatal_reason = "seh";
    freeze_heartbeat_fatal_dump("seh");
    raise_default(sig);
}

void psx_crash_trace_install_handlers(void)
{
    if (s_installed)
        return;
    s_installed = 1;
    crash_native_prepare();
    stack_t alt = {};
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    sigaltstack(&alt, nullptr);

    // While one handler runs, the others wait: a dump is never interrupted by another one.
    static const int k_stop[] = {SIGINT, SIGTERM, SIGHUP};
    static const int k_faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : k_stop)
        sigaddset(&mask, s);
    for (int s : k_faults)
        sigaddset(&mask, s);
    sigaddset(&mask, SIGABRT);

    struct sigaction sa = {};
    sa.sa_mask = mask;
    sa.sa_handler = psx_soft_exit_handler;
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    for (int s : k_stop)
        sigaction(s, &sa, nullptr);
    sa.sa_sigaction = psx_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGABRT, &sa, nullptr);
    sa.sa_sigaction = psx_seh_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int s : k_faults)
        sigaction(s, &sa, nullptr);
    std::atexit(psx_atexit_handler);
}

int psx_crash_trace_stop_signal(void) { return s_stop_signal; }

void psx_crash_trace_set_stop_handler(void (*end_run)(int sig, int code)) { s_stop_handler = end_run; }

void psx_crash_trace_act_on_stop(void)
{
    const int sig = s_stop_signal;
    if (!sig || s_stopping)
        return;
    s_stopping = 1;
    const int code = s_halted ? 1 : 0;
    if (s_stop_handler)
        s_stop_handler(sig, code);
    std::exit(code);
}

void psx_fatal_halt(const char* reason)
{
    if (!s_halted) {
        s_halted = 1;
        g_psx_fatal_reason = reason ? reason : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason, nullptr);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
        // No ordered shutdown follows a halt: a running recompiler ends here.
        process_groups_kill();
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) {
        std::fprintf(stderr, "quorvalin: fatal: %s\n", g_psx_fatal_reason);
        std::fflush(stderr);
        std::exit(1); // the exit handlers run; the report stays the fatal one
    }
    // A halt inside a command: that command never returns, so its reply goes
    // out now and the polls below serve the next requests.
    debug_server_abandon_command();
    std::fprintf(stderr,
                 "FATAL: %s \u2014 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (;;) {
        psx_crash_trace_act_on_stop();
        debug_server_poll();
        const timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}
