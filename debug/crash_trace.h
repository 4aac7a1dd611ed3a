// Crash handlers, the last-run report and the fatal halt. Every end of the
// process leaves psx_last_run_report.json in the working folder: a normal
// exit through the exit handler, a fatal halt, a fault or abort through the
// signal handlers. SIGINT, SIGTERM and SIGHUP (the console's close events)
// only raise a flag that the host frame, debug_server_poll and the fatal
// halt's loop act on; a second one ends the process at once.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reason of the first fatal event (fatal halt, fault, abort); null until then.
extern const char* g_psx_fatal_reason;

// What a fault handler hands to the report: the signal and its context.
typedef struct PsxCrashException {
    int signal;
    const siginfo_t* info;
    const ucontext_t* context;
} PsxCrashException;

// First act of main: the stop, abort and fault handlers on an alternate
// stack, the module table and the program's text range for the report, and
// the exit handler. Once per process.
void psx_crash_trace_install_handlers(void);
// Writes the report when no fatal event has (the fatal paths wrote theirs).
void psx_atexit_handler(void);
// Who asked for the exit ("sdl_window_close", "tcp_quit", ...); the pointer
// is kept, a null one ignored.
void psx_crash_trace_set_exit_origin(const char* origin);
// The normal exit then writes no last-run report (the program never ran).
void psx_crash_trace_skip_exit_report(void);
const char* psx_crash_trace_exit_origin(void);
// Writes psx_last_run_report.json (reason null: "(unknown)"); exception_info
// is a PsxCrashException or null. Never from a signal handler.
void psx_crash_trace_dump(const char* reason, void* exception_info);
// Ends an unrecoverable guest condition: the first call writes the report;
// without a listening debug server the process exits with 1, otherwise it
// prints the FATAL line and serves debug commands until quit or a stop signal.
__attribute__((noreturn)) void psx_fatal_halt(const char* reason);

// The first stop signal's number; 0 while none came.
int psx_crash_trace_stop_signal(void);
// Tests: how long a first stop signal may wait before a repeat ends the
// process without its exit handlers (2000 ms).
void psx_crash_trace_set_stop_escape_ms(int ms);
// The host's ordered teardown, run when a stop signal is acted on; it ends
// the process with the code it is given and does not return.
void psx_crash_trace_set_stop_handler(void (*end_run)(int sig, int code));
// After a stop signal: ends the run with 0 (1 once a fatal halt happened),
// through the stop handler when one is set. Otherwise returns at once.
void psx_crash_trace_act_on_stop(void);

#ifdef __cplusplus
}
#endif
