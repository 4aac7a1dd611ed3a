// Diagnostics. Not built yet: nothing is traced, the watchdog never fires,
// the self-check is off and the game never counts as started.

#include "debug/diagnostics.h"

extern "C" {
u32 g_debug_last_store_pc;
CPUState* debug_cpu_ptr;
u64 s_frame_count;
u32 g_debug_current_func_addr;
int g_ram_read_watch_active;
}

static int s_game_started;

void fntrace_record(CPUState*, u32) {}
void debug_server_trace_dispatch(u32) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
int psx_selfcheck_enabled(void) { return 0; }
void device_trace_note(int, int) {}
int fntrace_is_game_started(void) { return s_game_started; }
void fntrace_force_game_started(int started) { s_game_started = started; }
void debug_server_trace_ram_read_watch(u32, u32) {}
void debug_server_trace_write_check(u32, u32, u32, int) {}
void debug_server_trace_mmio_write(u32, u32, int) {}
void debug_server_trace_mmio_read(u32, u32, int) {}
void parity_trace_note_write(u32, u32, u32) {}
void card_data_writes_check(u32, u32, u32) {}
