// Starvation ring and watchdog. The guest can spin in a loop that never
// reaches a vblank: guest time advances, the host frame and the debug server
// never run. The device scheduler checks here every 65536 guest cycles how
// long ago the host side last beat; past the timeout the ring of recent
// serial-port events and pc samples is written out and the run ends with
// code 2, so the spin can be read afterwards.
//
// Records come from the emulation thread only and take no lock; the
// heartbeat also comes from the debug server's I/O thread, so it is one
// relaxed 64-bit atomic.

#include "debug/starvation_ring.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/plain_name.h"
#include "debug/diagnostics.h"
#include "platform/clock.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "savestate/netplay.h"

static const char k_dump_name[] = "starvation_dump.jsonl";
static const u64 k_default_timeout_us = 4000000;

static StarvationRingEntry s_ring[STARVATION_RING_SIZE];
static u64 s_seq;
static std::atomic<u64> s_last_heartbeat_us;
static int s_dump_done;
static int s_timeout_read;
static u64 s_timeout_us = k_default_timeout_us;

static u64 now_us(void) { return platform_monotonic_ns() / 1000u; }

// The slot of the next entry with the fields every kind carries.
static StarvationRingEntry* next_entry(int kind)
{
    StarvationRingEntry* e = &s_ring[s_seq % STARVATION_RING_SIZE];
    std::memset(e, 0, sizeof *e);
    e->seq = s_seq++;
    e->cyc = psx_get_cycle_count();
    e->us = now_us();
    e->func = g_debug_current_func_addr;
    e->pc = g_debug_last_store_pc;
    e->kind = (u8)kind;
    e->in_exc = (u8)(psx_get_in_exception() != 0);
    e->i_stat = i_stat;
    e->i_mask = i_mask;
    return e;
}

void starvation_ring_record(int kind, u8 tx, u8 rx, u16 ctrl, u16 stat, u8 shift_act, s32 shift_rem, u8 buf,
                            u8 ack_pend, s32 ack_rem, u8 owner, u32 bbidx, u8 dev, u8 mc, u8 pad, u8 slot, u8 gact)
{
    StarvationRingEntry* e = next_entry(kind);
    e->tx = tx;
    e->rx = rx;
    e->ctrl = ctrl;
    e->stat = stat;
    e->shift_act = shift_act;
    e->shift_rem = shift_rem;
    e->buf = buf;
    e->ack_pend = ack_pend;
    e->ack_rem = ack_rem;
    e->owner = owner;
    e->bbidx = bbidx;
    e->dev = dev;
    e->mc = mc;
    e->pad = pad;
    e->slot = slot;
    e->gact = gact;
    e->tx_rdy = (u8)(stat & 1u);
    e->tx_em = (u8)((stat >> 2) & 1u);
}

void starvation_ring_pc_sample(void) { next_entry(15); }

u64 starvation_ring_total(void) { return s_seq; }

int starvation_ring_get(u64 seq, StarvationRingEntry* out)
{
    if (seq >= s_seq || s_seq - seq > STARVATION_RING_SIZE)
        return 0;
    *out = s_ring[seq % STARVATION_RING_SIZE];
    return out->seq == seq;
}

void starvation_ring_reset(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    s_seq = 0;
    s_last_heartbeat_us.store(0, std::memory_order_relaxed);
    s_dump_done = 0;
}

void starvation_watchdog_heartbeat(void) { s_last_heartbeat_us.store(now_us(), std::memory_order_relaxed); }

const char* starvation_kind_name(int kind)
{
    static const char* const names[] = {
        "?",          "TX_WRITE",    "RX_READ",     "STAT_READ",     "CTRL_WRITE",     "MODE_WRITE",
        "BAUD_WRITE", "SHIFT_START", "BUFFER_LOAD", "TX_DROPPED",    "SHIFT_DONE",     "ACK_FIRE",
        "SELECT_ASSERT", "SELECT_DEASSERT", "RESET", "PC_SAMPLE",
    };
    return kind >= 1 && kind <= 15 ? names[kind] : "?";
}

void starvation_ring_dump(const char* path)
{
    if (s_dump_done)
        return;
    s_dump_done = 1;
    // The program's own dump goes to its plain name in the working folder (never through a link).
    FILE* f = path ? std::fopen(path, "w") : plain_file_open_write(k_dump_name);
    if (!f)
        return;
    const u64 total = s_seq;
    const u64 shown = total < STARVATION_RING_SIZE ? total : STARVATION_RING_SIZE;
    char arch[32] = "off";
    int max_players = 0, player_count = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &player_count);
    std::fprintf(f,
                 "{\"meta\":{\"total\":%llu,\"shown\":%llu,\"last_heartbeat_us\":%llu,\"now_us\":%llu,"
                 "\"psx_cycle_count\":%llu,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                 "\"in_exception\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"net_arch\":\"%s\","
                 "\"max_players\":%d,\"player_count\":%d}}\n",
                 (unsigned long long)total, (unsigned long long)shown,
                 (unsigned long long)s_last_heartbeat_us.load(std::memory_order_relaxed),
                 (unsigned long long)now_us(), (unsigned long long)psx_get_cycle_count(), g_debug_current_func_addr,
                 g_debug_last_store_pc, psx_get_in_exception() != 0, i_stat, i_mask, arch, max_players, player_count);
    for (u64 seq = total - shown; seq < total; seq++) {
        const StarvationRingEntry* e = &s_ring[seq % STARVATION_RING_SIZE];
        std::fprintf(f,
                     "{\"seq\":%llu,\"kind\":\"%s\",\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                     "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"in_exc\":%u,"
                     "\"shift_act\":%u,\"shift_rem\":%d,\"buf\":%u,\"ack_pend\":%u,\"ack_rem\":%d,\"owner\":%u,"
                     "\"bbidx\":%u,\"dev\":%u,\"mc\":%u,\"pad\":%u,\"slot\":%u,\"gact\":%u,\"tx_rdy\":%u,"
                     "\"tx_em\":%u,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"}\n",
                     (unsigned long long)e->seq, starvation_kind_name(e->kind), (unsigned long long)e->cyc,
                     (unsigned long long)e->us, e->func, e->pc, e->ctrl, e->stat, e->tx, e->rx, e->in_exc,
                     e->shift_act, e->shift_rem, e->buf, e->ack_pend, e->ack_rem, e->owner, e->bbidx, e->dev, e->mc,
                     e->pad, e->slot, e->gact, e->tx_rdy, e->tx_em, e->i_stat, e->i_mask);
    }
    std::fclose(f);
}

void starvation_watchdog_check(void)
{
    const u64 last = s_last_heartbeat_us.load(std::memory_order_relaxed);
    if (s_dump_done || last == 0)
        return;
    if (!s_timeout_read) {
        s_timeout_read = 1;
        const long long value = env_decimal("PSX_STARVATION_TIMEOUT_US", (long long)k_default_timeout_us);
        s_timeout_us = value >= 0 ? (u64)value : k_default_timeout_us;
    }
    if (s_timeout_us == 0)
        return;
    const u64 now = now_us();
    // The I/O thread may beat between the load and now: never a negative gap.
    if (now <= last || now - last <= s_timeout_us)
        return;
    const u64 elapsed = now - last;
    starvation_ring_dump(nullptr);
    std::fprintf(stderr,
                 "starvation_watchdog: %llu us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, "
                 "aborting\n",
                 (unsigned long long)elapsed);
    std::fflush(stderr);
    std::exit(2);
}
