// Diagnostics hooks that the runtime calls: tracing of dispatches, stores,
// I/O and devices, the starvation watchdog, the pc sampler and the rollback
// self-check.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern CPUState* debug_cpu_ptr;       // the one guest CPU record once registered
extern u64 s_frame_count;             // presented host frames
extern u32 g_debug_current_func_addr; // key the dispatcher runs
extern int g_ram_read_watch_active;

// The per-dispatch function tracer (also runs text translation and the mod dispatch hook).
void fntrace_record(CPUState* cpu, u32 target);
// Called before a compiled BIOS function runs.
void debug_server_trace_dispatch(u32 phys);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
// 1 while the rollback self-check is in any phase.
int psx_selfcheck_enabled(void);
// Appends a record to the device trace when it is armed.
void device_trace_note(int source, int value);
// 1 once game-start detection has fired.
int fntrace_is_game_started(void);
// Sets the game-start flag until game-start detection exists (launcher and tests).
void fntrace_force_game_started(int started);
void debug_server_trace_ram_read_watch(u32 offset, u32 value);
void debug_server_trace_write_check(u32 phys, u32 old_value, u32 new_value, int width);
void debug_server_trace_mmio_write(u32 phys, u32 value, int width);
void debug_server_trace_mmio_read(u32 phys, u32 value, int width);
void parity_trace_note_write(u32 address, u32 width, u32 source_pc);
void card_data_writes_check(u32 address, u32 value, u32 width);

#ifdef __cplusplus
}
#endif
