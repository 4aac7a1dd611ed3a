// The diagnostics switches and globals the runtime tests inline. The hooks
// themselves (the block-leader observer, the dispatch hook, the store and I/O
// hooks, the parity and device traces, the card recorders, the heartbeat and
// the self-check) have their own files.

#include "debug/diagnostics.h"

extern "C" {
u32 g_debug_last_store_pc;
u32 g_debug_current_func_addr;
int g_debug_cyc_observe_armed;
// The call hooks are always on: the recent-function ring and the stack
// guards work whether or not the debug server listens.
int g_debug_call_entry_armed = 1;
}

// The write trace's switch; debug_server_init arms it.
int g_write_watch_armed;

