// Diagnostics hooks that the runtime calls: tracing of dispatches, stores,
// I/O and devices, the starvation watchdog, the pc sampler and the rollback
// self-check.
#pragma once

#include "debug/crash_trace.h"
#include "debug/debug_control.h"
#include "debug/debug_frames.h"
#include "debug/debug_records.h"
#include "debug/debug_server.h"
#include "debug/card_read_summary.h"
#include "debug/freeze_heartbeat.h"
#include "debug/psx_selfcheck.h"
#include "debug/starvation_ring.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u32 g_debug_current_func_addr; // key the dispatcher runs
extern int g_ram_read_watch_active;

// The per-dispatch function tracer (also runs text translation and the mod dispatch hook).
void fntrace_record(CPUState* cpu, u32 target);
// Dispatches the dispatch hook has counted: it counts none yet (the history's total_dispatches).
extern u64 g_fntrace_dispatch_count;
// Called before a compiled BIOS function runs; records the calls through the A0, B0 and C0 vectors.
void debug_server_trace_dispatch(u32 phys);
// Game-start detection for dispatches that reach the dirty-RAM dispatcher.
void fntrace_maybe_mark_game_started(CPUState* cpu, u32 pc);
// The game's physical entry point until the game has started, then 0.
extern u32 g_fntrace_start_watch;
// fntrace_maybe_mark_game_started reached only for the entry point it waits for.
static inline void fntrace_maybe_mark_game_started_quick(CPUState* cpu, u32 pc)
{
    if (__builtin_expect(g_fntrace_start_watch != 0 && (pc & 0x1FFFFFFFu) == g_fntrace_start_watch, 0))
        fntrace_maybe_mark_game_started(cpu, pc);
}
// 1 when an armed dirty-break range contains pc (it disarms and records).
int debug_server_dirty_break_maybe_pause(u32 pc, CPUState* cpu);
void psx_selfcheck_poll(CPUState* cpu, u32 pc);
void debug_server_log_thread_event(int kind, CPUState* cpu, u32 a, u32 b, u32 value);
void debug_server_log_restore_event(int kind, u32 pc, int status);
int parity_trace_is_armed(void);
void parity_trace_record(int kind, u32 value, u32 first, u32 second, u32 third, u32 (*read_word)(void*, u32),
                         void* user);
u64 crash_trace_dispatch_seq_get(void);
u32 crash_trace_dispatch_ring_get(u32 index);
// 1 while the rollback self-check is in any phase.
int psx_selfcheck_enabled(void);
// Appends a record to the device trace when it is armed.
void device_trace_note(int source, int value);
// 1 once game-start detection has fired.
extern int g_fntrace_game_started;
static inline int fntrace_is_game_started(void) { return g_fntrace_game_started; }
// Sets the game-start flag until game-start detection exists (launcher and tests).
void fntrace_force_game_started(int started);
void debug_server_trace_ram_read_watch(u32 offset, u32 value);
void debug_server_trace_write_check(u32 phys, u32 old_value, u32 new_value, int width);
void debug_server_trace_mmio_write(u32 phys, u32 value, int width);
void debug_server_trace_mmio_read(u32 phys, u32 value, int width);
void parity_trace_note_write(u32 address, u32 width, u32 source_pc);
// Set while each store watcher wants RAM and scratchpad stores: a store calls
// a watcher only then.
extern int g_write_watch_armed, g_parity_trace_armed;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// ---- start-up ----
// Game-start detection for function tracing.
void fntrace_set_game_range(u32 entry, u32 end);
void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 game_entry);
void parity_trace_config(u32 tcb, u32 trigger, int a, int b, const u32* watch, int count);
void parity_trace_arm(int on);
void device_trace_arm(int on);

// The function-trace ring: record n at index n & (FNTRACE_RING_SIZE - 1).
#define FNTRACE_RING_SIZE 4194304u
typedef struct FntraceRecord {
    u32 frame, target, ra, a0, a1, sp;
} FntraceRecord;
extern FntraceRecord g_fntrace_ring[FNTRACE_RING_SIZE];
extern u64 g_fntrace_seq; // records written so far
// The rollback self-check's view of the pads: noted samples, replayed input, mashing.
void psx_selfcheck_note_pad(int pad, u16 buttons, u8 lx, u8 ly, u8 rx, u8 ry, int analog);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_mash_override(int* word);
// The rest of the host frame's self-check, watchpoint and latency hooks (least forms until they are built).
void psx_selfcheck_finish_frame(int multitap_pads);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_flush_load(void);
void debug_server_check_watchpoints(void);
void latency_ring_frame_begin(void);
void latency_ring_mark(int stage);
void latency_ring_restamp_input(void);

#ifdef __cplusplus
}
#endif
