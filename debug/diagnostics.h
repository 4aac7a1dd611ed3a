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
#include "debug/device_trace.h"
#include "debug/fntrace.h"
#include "debug/latency_ring.h"
#include "debug/parity_trace.h"
#include "debug/starvation_ring.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u32 g_debug_current_func_addr; // key the dispatcher runs
extern int g_ram_read_watch_active;

// Called before a compiled BIOS function runs; records the calls through the A0, B0 and C0 vectors.
void debug_server_trace_dispatch(u32 phys);
// 1 when an armed dirty-break range contains pc (it disarms and records).
int debug_server_dirty_break_maybe_pause(u32 pc, CPUState* cpu);
void psx_selfcheck_poll(CPUState* cpu, u32 pc);
void debug_server_log_thread_event(int kind, CPUState* cpu, u32 a, u32 b, u32 value);
void debug_server_log_restore_event(int kind, u32 pc, int status);
// One register snapshot into the probe trace (nothing with a null cpu).
void debug_server_log_probe(u32 pc, const CPUState* cpu);
// The name of a thread event kind in the thread trace ("unknown" for others).
const char* thread_kind_name(u32 kind);
u64 crash_trace_dispatch_seq_get(void);
u32 crash_trace_dispatch_ring_get(u32 index);
// 1 while the rollback self-check is in any phase.
int psx_selfcheck_enabled(void);
void debug_server_trace_ram_read_watch(u32 offset, u32 value);
void debug_server_trace_write_check(u32 phys, u32 old_value, u32 new_value, int width);
void debug_server_trace_mmio_write(u32 phys, u32 value, int width);
void debug_server_trace_mmio_read(u32 phys, u32 value, int width);
// Set while the write trace wants RAM and scratchpad stores: a store calls it only then.
extern int g_write_watch_armed;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// ---- start-up ----
void psx_selfcheck_init(CPUState* cpu, u32 bios_checksum, u32 game_entry);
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

#ifdef __cplusplus
}
#endif
