// The parts of the netplay facade that do something: the configuration
// record with its defaults and environment, pad normalisation, the lobby
// address and the two Start-button traces. The inactive session, rollback,
// scheduler and lobby operations are in netplay_inactive.cpp.

#include "savestate/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "devices/sio.h"

void psx_netplay_config_defaults(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    cfg->input_player = -1;
    cfg->delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    std::snprintf(cfg->bind, sizeof cfg->bind, "%s", "0.0.0.0:7777");
}

// A variable that is set and not empty.
static const char* env_value(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Leading decimal text as strtol reads it, no range check.
static void env_int(const char* name, int* out)
{
    if (const char* v = env_value(name))
        *out = (int)std::strtol(v, nullptr, 10);
}

static void env_text(const char* name, char (&out)[64])
{
    if (const char* v = env_value(name))
        std::snprintf(out, sizeof out, "%s", v);
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg)
{
    if (!cfg)
        return;
    if (const char* v = env_value("PSX_NETPLAY"); v && v[0] != '0')
        cfg->enabled = 1;
    env_int("PSX_NET_SLOT", &cfg->slot);
    env_int("PSX_NET_SLOTS", &cfg->slots);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (const char* v = env_value("PSX_NET_SESSION_ID"))
        cfg->session_id = (u32)std::strtoul(v, nullptr, 10);
    env_text("PSX_NET_BIND", cfg->bind);
    env_text("PSX_NET_PEER", cfg->peer);
    if (const char* v = env_value("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            cfg->transport = 2;
    }
    if (const char* v = env_value("PSX_NET_FORCE_TURN"); v && v[0] != '0')
        cfg->force_turn = 1;
    if (const char* v = env_value("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            cfg->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            cfg->mode = 0;
    }
}

void psx_netplay_normalize_pad(PsxNetplayPad* pad)
{
    if (!pad)
        return;
    pad->present = 1;
    for (u8& axis : pad->axes)
        if (axis >= 105 && axis <= 151)
            axis = 128; // dead zone around the centre
    if (!pad->analog)
        for (u8& axis : pad->axes)
            axis = 0x80;
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(1); }

const char* psx_lobby_default_url(void)
{
    if (const char* v = env_value("PSX_NET_LOBBY_URL"))
        return v;
    return "ws://127.0.0.1:8765";
}

// ---- Start-button traces ----

namespace {

// A switch read on first use: on only when the variable is exactly "1".
struct Switch {
    const char* name;
    const char* announce; // printed once when it turns on, or null
    int state = -1;
};

Switch s_bisect{"PSX_START_BISECT", "quorvalin: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start "
                                    "sample; hold Start 1s offline + online; compare streams)"};
Switch s_no_gc_update{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                      "quorvalin: start-bisect NO GameControllerUpdate in admit spin"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "quorvalin: start-bisect NO TipHold capture refresh"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "quorvalin: start-bisect NO catch-up budget"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "quorvalin: start-bisect NO Replay tip produce"};
Switch s_spin{"PSX_START_BISECT_SPIN", nullptr};
Switch s_consumer{"PSX_START_CONSUMER", "quorvalin: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at "
                                        "SIO apply; hold Start offline + online; compare game-visible timelines)"};

int on(Switch& s)
{
    if (s.state < 0) {
        const char* v = std::getenv(s.name);
        s.state = v && std::strcmp(v, "1") == 0;
        if (s.state && s.announce) {
            std::fprintf(stderr, "%s\n", s.announce);
            std::fflush(stderr);
        }
    }
    return s.state;
}

u32 mono_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (u32)((u64)t.tv_sec * 1000u + (u64)t.tv_nsec / 1000000u);
}

const char* sample(int v) { return v < 0 ? "na" : v ? "1" : "0"; }

u32 s_bisect_lines, s_consumer_lines, s_offline_frame;
bool s_consumer_seen;
u32 s_consumer_last_sim;
int s_consumer_last_start;

} // namespace

int psx_start_bisect_enabled(void) { return on(s_bisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return on(s_no_gc_update); }
int psx_start_bisect_no_tiphold_capture(void) { return on(s_no_tiphold); }
int psx_start_bisect_no_catchup(void) { return on(s_no_catchup); }
int psx_start_bisect_no_replay_produce(void) { return on(s_no_replay); }
int psx_start_bisect_spin_log(void) { return on(s_spin); }
int psx_start_consumer_enabled(void) { return on(s_consumer); }

void psx_start_bisect_log(const char* path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim)
{
    if (!on(s_bisect))
        return;
    std::fprintf(stderr,
                 "quorvalin: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 ++s_bisect_lines, "offline", path ? path : "?", mono_ms(), sim, sample(sdl), sample(cap),
                 sample(deb), sample(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
    std::fflush(stderr);
}

u32 psx_start_consumer_offline_frame(void) { return on(s_consumer) ? ++s_offline_frame : 0; }

void psx_start_consumer_note(int resim, u32 sim, u16 buttons)
{
    if (!on(s_consumer) || resim)
        return;
    const int start = (buttons & 0x0008) == 0; // active low
    const char* edge;
    if (!s_consumer_seen)
        edge = "-";
    else if (start != s_consumer_last_start)
        edge = start ? "↓" : "↑";
    else if (sim != s_consumer_last_sim)
        edge = "-";
    else
        return; // same tick, no change
    std::fprintf(stderr,
                 "quorvalin: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 ++s_consumer_lines, "offline", sim, 0, start, edge, buttons, mono_ms(), 0);
    std::fflush(stderr);
    s_consumer_seen = true;
    s_consumer_last_sim = sim;
    s_consumer_last_start = start;
}
