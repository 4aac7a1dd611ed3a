// The debug server: TCP on 127.0.0.1, one JSON request line per connection.
// An I/O thread moves bytes and answers ping; every other command runs on the
// main thread inside debug_server_poll, between guest instructions.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern CPUState* debug_cpu_ptr; // the registered guest CPU record, read by every hook

// Listens on 127.0.0.1:port (a port <= 0 keeps 4370) and starts the I/O thread; 0 on success.
int debug_server_init(int port);
// Stops the I/O thread and closes the sockets; a pending request gets the busy reply.
void debug_server_shutdown(void);
// Runs the pending request, if any, on the calling (main) thread; beats the watchdog.
void debug_server_poll(void);
// Serial-port register writes (debug/sio_card_trace.h keeps the rings).
void debug_server_log_sio_write(u32 addr, u32 value, int width);
// 1 once the server has listened in this process (its rings outlive a shutdown).
int debug_server_started(void);
// The port while listening, 0 when not.
int debug_server_listening_port(void);
// listening, port and the last socket()/bind() errno; each may be null.
void debug_server_get_status(int* listening, int* port, int* last_error);
// 1 when an event client is connected: never in this build.
int debug_server_is_connected(void);
// The most a reply may hold, line feeds included: a line that would pass it
// is dropped whole, so dumps size their buffers below it.
#define DEBUG_REPLY_LIMIT 67108864u
// Appends one reply line (and a line feed); ignored outside a command.
void debug_server_send_line(const char* line);
// Bytes the reply being built may still take before DEBUG_REPLY_LIMIT: a
// dump sent in pieces stops before a record that might not fit.
size_t debug_server_reply_room(void);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Marks the running command's reply complete and waits until it has been sent,
// at most the 15 s send budget (quit).
void debug_server_flush_reply(void);
// For a fatal halt inside a command, which never returns: the reply
// collected so far is completed for its client and polls serve again.
void debug_server_abandon_command(void);
// Runs one request line on the calling thread as a poll runs a queued one and
// returns the reply ("" for none; *len its length), valid until the next
// request. Null inside a command or while a socket reply waits to be sent.
// For tests and the fuzzer; the socket path never calls it.
const char* debug_server_run_request(const char* line, size_t* len);
// Milliseconds spent sending replies, summed.
u64 debug_server_get_tcp_stall_ms(void);
// Replies dropped: always 0.
int debug_server_get_tcp_drops(void);
// Requests handed to the main thread so far.
u64 debug_server_requests_queued(void);
// Tests only: the reply wait (30 steps of step_ms) and the per-connection receive deadline.
void debug_server_set_timeouts_ms(int reply_step_ms, int receive_deadline_ms);

void debug_server_set_cpu(CPUState* cpu);
// ra and sp of the registered CPU, 0 without one.
u32 debug_guest_ra(void);
u32 debug_guest_sp(void);
// Mutes the hooks while an FMV plays, unless PSX_DEBUG_FMV_QUIET starts with 0.
void debug_server_set_fmv_quiet(int fmv_active);
int debug_server_fmv_quiet(void);
extern int g_debug_fmv_quiet; // the same switch, for the hooks' inline test
// Pausing is not part of the server: does nothing.
void debug_server_wait_if_paused(void);

#ifdef __cplusplus
}
#endif
