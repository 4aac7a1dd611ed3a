// The instruction cache. A slot holds its fetch address, segment bits
// included, while valid, and that address plus 2 while its line is filled but
// the slot is not; fetch addresses are multiples of 4, so neither an invalid
// slot nor the reset value 1 can ever match one. A miss fills the line from
// the missed word on and costs 7 cycles less one per word skipped; KSEG1
// fetches bypass the cache at 4 cycles each.

#include "runtime/icache.h"

#include <cstring>

#include "common/env.h"
#include "runtime/lockstep.h"

extern "C" {
u32 g_psx_icache_tv[PSX_ICACHE_SLOTS];
int g_psx_icache_active = -1;
u32 g_psx_icache_gen;
}

enum ShadowState { SHADOW_IDLE, SHADOW_RECORDED, SHADOW_REPLAYING };

static int s_icache_switch = -1;
static int s_icache_shadow_state = SHADOW_IDLE;
static u32 s_icache_shadow_entry[PSX_ICACHE_SLOTS];
static u32 s_icache_shadow_live[PSX_ICACHE_SLOTS];

int psx_icache_enabled(void) { return env_switch(&s_icache_switch, "PSX_ICACHE", ENV_OFF_WHEN_0); }

void psx_icache_reset(void)
{
    g_psx_icache_active = psx_icache_enabled();
    psx_modes_refresh();
    for (u32& slot : g_psx_icache_tv)
        slot = 1;
    g_psx_icache_gen++;
}

void psx_icache_fetch(CPUState* cpu, u32 pc)
{
    if (g_ls_replay_active && s_icache_shadow_state != SHADOW_REPLAYING)
        return;
    if (g_psx_icache_active == -1) {
        g_psx_icache_active = psx_icache_enabled();
        psx_modes_refresh();
    }
    if (!g_psx_icache_active)
        return;
    const u32 index = (pc >> 2) & (PSX_ICACHE_SLOTS - 1);
    if (g_psx_icache_tv[index] == pc)
        return;
    // The fill stalls the pipeline: an outstanding load no longer overlaps.
    cpu->reg_delay[cpu->delay_check_reg] = 0;
    cpu->delay_check_reg = 0;
    u32 cost = 4;
    if (pc <= 0x9FFFFFFFu) {
        const u32 word = index & 3;
        const u32 line = index & ~3u;
        const u32 base = pc & ~0xFu;
        for (u32 k = 0; k < 4; k++)
            g_psx_icache_tv[line + k] = base + 4 * k + (k < word ? 2 : 0);
        cost = 7 - word;
        g_psx_icache_gen++;
    }
    psx_advance_cycles(cost);
}

void psx_icache_restore(const u8* slots)
{
    std::memcpy(g_psx_icache_tv, slots, sizeof g_psx_icache_tv);
    g_psx_icache_gen++;
}

void psx_icache_fetch_fn(CPUState* cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_fetch_miss(CPUState* cpu, u32 pc) { psx_icache_fetch(cpu, pc); }

int psx_icache_shadow_record_begin(void)
{
    if (s_icache_shadow_state != SHADOW_IDLE)
        return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = SHADOW_RECORDED;
    return 1;
}

int psx_icache_shadow_replay_begin(void)
{
    if (s_icache_shadow_state != SHADOW_RECORDED)
        return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    g_psx_icache_gen++;
    s_icache_shadow_state = SHADOW_REPLAYING;
    return 1;
}

void psx_icache_shadow_abort(void)
{
    if (s_icache_shadow_state == SHADOW_REPLAYING) {
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
        g_psx_icache_gen++;
    }
    s_icache_shadow_state = SHADOW_IDLE;
}

// Unlike an abort, ending leaves a recording that never replayed in place.
void psx_icache_shadow_replay_end(void)
{
    if (s_icache_shadow_state == SHADOW_REPLAYING)
        psx_icache_shadow_abort();
}
