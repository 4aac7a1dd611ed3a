// Lockstep record/replay switches that the bus, the loads and the cycle functions test.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ls_mode;          // 0 off, 1 record, 2 replay
extern int g_ls_replay_active; // 1 while a replay runs: the devices hold still
extern int g_ls_suppress_record;

extern int g_ls_dirty_observe; // set while the dirty dispatcher announces an interpreted block
void ls_note_exception_entry(void);
void ls_func_enter(u32 target, CPUState* cpu);
void ls_func_exit(u32 target, CPUState* cpu, int result);
// Record: logs a bus read; replay: returns the logged value.
u32 ls_read_hook(u32 address, u32 width, u32 value);
// Record: logs a store before it happens; replay: compares it with the log.
void ls_write_hook(u32 address, u32 width, u32 value);

#ifdef __cplusplus
}
#endif
