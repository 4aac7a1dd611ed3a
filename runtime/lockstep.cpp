// Lockstep record/replay. Not built yet: only its switches exist, all off.

#include "runtime/lockstep.h"

extern "C" {
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
}
