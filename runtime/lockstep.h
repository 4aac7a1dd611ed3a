// Lockstep record/replay switches that the bus, the loads and the cycle functions test.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ls_mode;          // 0 off, 1 record, 2 replay
extern int g_ls_replay_active; // 1 while a replay runs: the devices hold still
extern int g_ls_suppress_record;

#ifdef __cplusplus
}
#endif
