// Cycle-timed loads and the load-delay model.
//
// Every guest load that is not a RAM word or halfword on the inline fast path
// comes here: the issue cycle, the load-delay bookkeeping, the access charge
// of the addressed region, then the read through the bus. A load's access
// time may overlap the instructions that follow it: the next instruction
// commits it into a countdown that later issues consume for free.

#include "runtime/load_timing.h"

#include "common/env.h"
#include "runtime/memory.h"

extern "C" {
int g_psx_load_delay = -1;
}

static int s_mw = -1; // PSX_MMIO_WAIT: I/O regions cost their own time
static int s_pp_read;
static long long s_pp; // PSX_POLL_PROOF: extra cycles per RAM load

enum LoadKind { LOAD_WORD, LOAD_HALF, LOAD_BYTE, LOAD_LWC2 };

static bool is_ram(u32 address) { return (address & 0x1F800000u) == 0; }

static bool is_scratchpad(u32 address)
{
    u32 phys = address & 0x1FFFFFFFu;
    return phys >= 0x1F800000u && phys < 0x1F800400u;
}

static long long poll_proof(void)
{
    if (!s_pp_read) {
        s_pp = env_decimal("PSX_POLL_PROOF", 0);
        s_pp_read = 1;
    }
    return s_pp;
}

// Base access time by region for the word, halfword and byte columns; LWC2
// costs one cycle less than a word load everywhere.
static u32 access_time(u32 address, LoadKind kind)
{
    if (kind == LOAD_LWC2)
        return access_time(address, LOAD_WORD) - 1;
    const u32 phys = address & 0x1FFFFFFFu;
    if (is_ram(address))
        return 5;
    if (phys < 0x1F801000u || phys > 0x1F802FFFu)
        return 2; // ROM, expansion region 1, unmapped
    if (!env_switch(&s_mw, "PSX_MMIO_WAIT", ENV_OFF_WHEN_0))
        return 2;
    if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu)
        return kind == LOAD_WORD ? 38 : 18;
    if (phys >= 0x1F801800u && phys <= 0x1F80180Fu)
        return kind == LOAD_WORD ? 26 : kind == LOAD_HALF ? 14 : 8;
    if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u))
        return 3;
    if (phys <= 0x1F801023u || (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||
        (phys >= 0x1F801070u && phys <= 0x1F801077u) || (phys >= 0x1F801080u && phys <= 0x1F80113Fu))
        return 3;
    return 2;
}

void psx_load_delay_enabled(void)
{
    env_switch(&g_psx_load_delay, "PSX_LOAD_DELAY", ENV_OFF_WHEN_0);
    psx_modes_refresh();
}

// Charges an access at once, together with whatever the batch holds.
static void charge_access(u32 address, u32 base, u8 last_load)
{
    psx_advance_cycles(base + ((last_load >> 4) & 2u));
    if (is_ram(address) && poll_proof() > 0)
        psx_advance_cycles((u32)poll_proof());
}

// Issue, commit and access timing of a general-register load; false when the
// load-delay model is off and the caller only reads.
static bool timed_load(CPUState* cpu, u32 address, u32 dest, u32 mask, LoadKind kind)
{
    if (g_psx_load_delay == -1)
        psx_load_delay_enabled();
    if (g_psx_load_delay == 0)
        return false;

    const u8 check = cpu->delay_check_reg;
    if (cpu->reg_delay[check] > 0)
        cpu->reg_delay[check]--;
    else
        psx_cyc_charge(1);

    psx__clear_delays(cpu, mask & ~1u);

    const u8 pending = cpu->pending_load_reg;
    const u8 latency = (u8)cpu->pending_latency;
    if (pending == dest) {
        cpu->reg_delay[0] = latency;
        cpu->last_load_reg = 0;
        cpu->reg_delay[check] = 0;
    } else {
        cpu->reg_delay[pending] = latency;
        cpu->last_load_reg = pending;
        cpu->reg_delay[(pending & 31u) | check] = 0;
    }
    cpu->pending_load_reg = PSX_NO_REG;
    cpu->delay_check_reg = 0;

    if (is_scratchpad(address)) {
        cpu->pending_latency = 0;
        cpu->pending_load_reg = (u8)dest;
        return true;
    }
    const u32 base = access_time(address, kind);
    cpu->pending_latency = base;
    charge_access(address, base, cpu->last_load_reg);
    cpu->pending_load_reg = (u8)dest;
    return true;
}

u32 psx_cyc_load_word_slow(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    timed_load(cpu, address, rt, mask, LOAD_WORD);
    return psx_read_word(address);
}

u32 psx_cyc_load_half_slow(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    timed_load(cpu, address, rt, mask, LOAD_HALF);
    return psx_read_half(address) & 0xFFFFu;
}

u32 psx_cyc_load_byte(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    timed_load(cpu, address, rt, mask, LOAD_BYTE);
    return psx_read_byte(address) & 0xFFu;
}

void psx_cyc_load_word_timing_only(CPUState* cpu, u32 address, u32 rt, u32 mask)
{
    timed_load(cpu, address, rt, mask, LOAD_WORD);
}

u32 psx_cyc_lwc2_read(CPUState* cpu, u32 address)
{
    cpu->reg_delay[cpu->delay_check_reg] = 0;
    cpu->delay_check_reg = 0;
    if (is_scratchpad(address)) {
        cpu->pending_latency = 0;
    } else {
        const u32 base = access_time(address, LOAD_LWC2);
        cpu->pending_latency = base;
        charge_access(address, base, cpu->last_load_reg);
    }
    cpu->pending_load_reg = PSX_NO_REG;
    return psx_read_word(address);
}
