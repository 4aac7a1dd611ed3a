// Netplay facade: every query answers that netplay is inactive.

#include "savestate/netplay.h"

#include <cstdio>

// Answers session calls and queries with fixed values, so callers can run without a session and
// need no special case. The configuration is what does real work: psx_netplay_config_defaults
// clears the struct first, then psx_netplay_apply_env overlays the environment variables that hold
// acceptable values. No state is kept between calls, and psx_netplay_start refuses whatever the
// configuration says.
int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_request_save(void) { return 0; }
int psx_netplay_request_load(void) { return 0; }
int psx_netplay_local_slot(void) { return -1; }
void psx_netplay_poll_snap(CPUState*, u32) {}
int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }

#include <cstdlib>
#include <cstring>

void psx_netplay_config_defaults(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    std::memset(cfg, 0, sizeof *cfg);
    // Set after the clear, which would wipe it.
    cfg->delay = 2;
}

// Decimal, in range, or the value stays as it was.
static void env_int(const char* name, int lo, int hi, int* out)
{
    const char* v = std::getenv(name);
    if (!v || !*v)
        return;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // For "3x" end stops on the x and the value is rejected; a number too big for strtoll
    // saturates and fails the range test.
    if (*end == '\0' && n >= lo && n <= hi)
        *out = (int)n;
}

static void env_text(const char* name, char (&out)[64])
{
    const char* v = std::getenv(name);
    // A value of 64 characters or more is dropped whole, not cut; a set but empty variable clears
    // the field.
    if (!v || std::strlen(v) > sizeof out - 1)
        return;
    std::memcpy(out, v, std::strlen(v) + 1);
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    // This can only switch netplay on: "0" leaves enabled as it was.
    if (const char* v = std::getenv("PSX_NETPLAY"); v && *v && *v != '0')
        cfg->enabled = 1;
    env_int("PSX_NETPLAY_SLOT", 0, 7, &cfg->slot);
    env_int("PSX_NETPLAY_PLAYER", 0, 7, &cfg->input_player);
    env_int("PSX_NETPLAY_DELAY", 0, 30, &cfg->delay);
    // env_int writes an int, so the unsigned id passes through a local.
    int session = (int)cfg->session_id;
    env_int("PSX_NETPLAY_SESSION", 0, 0x7FFFFFFF, &session);
    cfg->session_id = (u32)session;
    env_text("PSX_NETPLAY_BIND", cfg->bind);
    env_text("PSX_NETPLAY_PEER", cfg->peer);
}

int psx_netplay_start(PsxNetplayConfig*) { return -1; }
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_lobby_set_disc_fp(const char*) {}
u32 psx_netplay_rb_sticky_bb_pc(void) { return 0; }

int psx_netplay_diag_snapshot(char* arch, size_t arch_size, int* max_players, int* player_count)
{
    if (arch && arch_size > 0)
        std::snprintf(arch, arch_size, "off");
    if (max_players)
        *max_players = 0;
    if (player_count)
        *player_count = 0;
    return 0;
}

int psx_start_consumer_enabled(void) { return 0; }
u32 psx_start_consumer_offline_frame(void) { return 0; }
void psx_start_consumer_note(int, u32, u16) {}
int psx_start_bisect_enabled(void) { return 0; }
void psx_start_bisect_log(const char*, u32, int, int, int, int, int, int, int) {}
