// Lockstep record/replay. Not built yet: its switches stay off and the hooks log nothing.

#include "runtime/lockstep.h"

extern "C" {
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
}

int g_ls_dirty_observe;
void ls_note_exception_entry(void) {}
void ls_func_enter(u32, CPUState*) {}
void ls_func_exit(u32, CPUState*, int) {}
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}
