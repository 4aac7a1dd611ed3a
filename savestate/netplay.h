// The netplay facade: netplay is never active in this build.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Netplay parameters from the environment and the command line. The
// launcher reads only `enabled`; a session never starts in this build.
typedef struct PsxNetplayConfig {
  int enabled;
  int slot;
  int input_player;
  int delay;
  u32 session_id;
  char bind[64]; // at most 63 characters
  char peer[64];
} PsxNetplayConfig;

int psx_netplay_active(void);
void psx_netplay_poll_snap(CPUState* cpu, u32 resume_pc);
// No pc is ever supplied: always 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, u32* pc_out);
// Session shape for diagnostics: "off", 0 players, 0 joined; returns 0.
int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count);

#ifdef __cplusplus
}
#endif
