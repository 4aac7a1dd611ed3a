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

// Defaults: disabled, slot 0, input player 0, delay 2, no session, empty bind and peer.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// PSX_NETPLAY (enabled when non-empty and not starting with '0'), PSX_NETPLAY_SLOT,
// PSX_NETPLAY_PLAYER, PSX_NETPLAY_DELAY, PSX_NETPLAY_SESSION, PSX_NETPLAY_BIND, PSX_NETPLAY_PEER.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// A session cannot start in this build: always -1.
int psx_netplay_start(PsxNetplayConfig* cfg);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_lobby_set_disc_fp(const char* fingerprint);

int psx_netplay_active(void);
// A rollback re-simulation never runs in this build: always 0.
int psx_netplay_is_resimulating(void);
// Host role and the host's savestate requests: never, in this build (all 0).
int psx_netplay_is_host(void);
int psx_netplay_request_save(void);
int psx_netplay_request_load(void);
// The local player's slot; -1 without a session (always, in this build).
int psx_netplay_local_slot(void);
void psx_netplay_poll_snap(CPUState* cpu, u32 resume_pc);
// No pc is ever supplied: always 0.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, u32* pc_out);
// The rollback's sticky basic-block pc; 0 without a rollback.
u32 psx_netplay_rb_sticky_bb_pc(void);
// Session shape for diagnostics: "off", 0 players, 0 joined; returns 0.
int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count);

// The start-consumer and start-bisect traces of the Start button (off in this build).
int psx_start_consumer_enabled(void);
u32 psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int resim, u32 frame, u16 word);
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char* path_tag, u32 frame, int raw, int captured, int staged, int sio, int flag,
                          int resim_a, int resim_b);

#ifdef __cplusplus
}
#endif
