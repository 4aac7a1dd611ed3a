// Lockstep: native code checked against the interpreter by logging the loads
// and stores of one execution and replaying them under the other. Block and
// function lockstep record compiled game code and replay it interpreted; the
// overlay loader's shadow runs record the interpreter and replay native code.
// During a replay the bus answers loads from the log and compares stores with
// it, so guest memory is never touched.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ls_mode;            // 0 off, 1 record, 2 replay (the fast loads go slow while set)
extern int g_ls_replay_active;   // 1 during any replay: replay clock, frozen I-cache, no native calls
extern int g_ls_suppress_record; // nesting count; while positive the bus records nothing
extern int g_ls_leader_armed;    // a frame window or a watched function entry: ls_at_leader has work
extern int g_ls_dirty_observe;   // set while the dirty dispatcher announces an interpreted leader

// Bus hooks (size in bytes). Record: logs the load and returns value; replay:
// the logged value (0 and a flagged mismatch or exhaustion when it differs).
u32 ls_read_hook(u32 addr, int size, u32 value);
// Record: logs the store; replay: compares it with the log.
void ls_write_hook(u32 addr, int size, u32 value);

// Shadow runs of the overlay loader. Each returns 0 when the log is not theirs to take.
int ls_shadow_record_begin(void);
// 1 unless the log overflowed; *ops logged, *saw_exception when one was entered.
int ls_shadow_record_end(int* ops, int* saw_exception);
int ls_shadow_replay_begin(void);
// 1 only when the replay matched and used every recorded operation; any output may be null.
int ls_shadow_replay_end(int* idx, int* kind, u32* pc, u32* addr, u32* expected, u32* actual);
void ls_shadow_abort(void);
// The interrupt delivery entered an exception.
void ls_note_exception_entry(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);

// Debug controls: windows in frames (inclusive, hi 0 = off) and record-only switches.
void ls_set_window(u32 lo, u32 hi);
void ls_set_record_only(int on);
void ls_func_set_window(u32 lo, u32 hi);
void ls_func_set_record_only(int on);
// The block and function divergence reports; characters written.
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);

// At every block leader of compiled code and of interpreted runs (pc physical).
void ls_at_leader(u32 pc, CPUState* cpu);
// Around every compiled game function the dirty-RAM dispatcher calls.
void ls_func_enter(u32 target, CPUState* cpu);
extern u32 g_lsf_frame_hi; // 0 when no function window is armed (ls_func_enter then does nothing)
void ls_func_exit(u32 target, CPUState* cpu, int result);

#ifdef __cplusplus
}
#endif
