// The idle-loop skipper.
//
// A guest loop that polls RAM (never I/O), stores nothing, and either leaves
// its registers alone or counts one register down by 1 per pass is recognised
// after four identical passes between interrupt checks. It is then jumped
// forward by whole passes to just past the next event that could interrupt it,
// at most 1,200,000 cycles at a time; a countdown loop always keeps at least
// one pass for the guest to run itself.

#include "runtime/cycles.h"

#include "common/env.h"
#include "debug/diagnostics.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/traps.h"
#include "savestate/netplay.h"

extern "C" {
int g_idle_skip_enabled = -1;
int g_idle_note_suppress;
u64 g_idle_skip_cycles;
u64 g_idle_skip_count;
u32 g_idle_skip_last_pc;
u32 g_idle_skip_last_quantum;
}

static const u32 IDLE_MAX_QUANTUM = 32768;
static const u32 IDLE_MAX_SKIP = 1200000;
static const u32 IDLE_STREAK_NEEDED = 4;
static const u32 IDLE_STREAK_CAP = 1000000;
static const int PROGRESS_NONE_YET = -2;
static const int PROGRESS_NO_REGISTER = -1;

static u32 s_idle_pc;
static u32 s_idle_streak;
static u32 s_idle_quantum;
static int s_idle_progress_reg = PROGRESS_NONE_YET;
static int s_idle_progress_delta;
static int s_idle_have_snap;
static u32 s_idle_gpr[32];
static u32 s_idle_hi;
static u32 s_idle_lo;
static u64 s_idle_last_cycle;
static u64 s_idle_last_stores;
static u64 s_idle_last_mmio;

int psx_idle_skip_is_enabled(void)
{
    if (psx_netplay_active() || psx_selfcheck_enabled())
        return 0;
    const bool unread = g_idle_skip_enabled < 0;
    const int on = env_switch(&g_idle_skip_enabled, "PSX_IDLE_SKIP", ENV_ON_WHEN_1);
    if (unread)
        psx_modes_refresh();
    return on;
}

void psx_idle_reset(void)
{
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_progress_reg = PROGRESS_NONE_YET;
    s_idle_last_cycle = psx_cycle_count;
}

static void take_snapshot(const CPUState* cpu, u64 now)
{
    for (int i = 1; i < 32; i++)
        s_idle_gpr[i] = cpu->gpr[i];
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = 1;
    s_idle_last_cycle = now;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

static void forget_pattern(void)
{
    s_idle_progress_reg = PROGRESS_NONE_YET;
    s_idle_progress_delta = 0;
    s_idle_quantum = 0;
    s_idle_streak = 0;
}

// Which register, if any, moved since the snapshot: -1 none, -2 a disqualifying change.
static int progress_register(const CPUState* cpu, int* delta)
{
    *delta = 0;
    if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo)
        return PROGRESS_NONE_YET;
    int reg = PROGRESS_NO_REGISTER;
    for (int i = 1; i < 32; i++) {
        if (cpu->gpr[i] == s_idle_gpr[i])
            continue;
        if (reg != PROGRESS_NO_REGISTER || cpu->gpr[i] != s_idle_gpr[i] - 1)
            return PROGRESS_NONE_YET;
        reg = i;
        *delta = -1;
    }
    return reg;
}

static u32 next_observable_event(void)
{
    const PsxSchedDevices* devices = psx_sched_devices();
    u32 next = 0xFFFFFFFFu;
    for (const PsxSchedDevice& d : devices->device) {
        u32 e = d.cycles_to_irq(i_mask);
        if (e < next)
            next = e;
    }
    return next ? next : 1;
}

u32 psx_idle_cycles_to_next_observable_event(void) { return next_observable_event(); }

static void try_skip(CPUState* cpu, u32 pc)
{
    const u32 quantum = s_idle_quantum;
    // The devices answer from the cycle they were last brought to, which the
    // count may be thousands of cycles past: brought up to now, the skip ends
    // at the first pass that sees the event, not that far after it.
    const u32 pending = i_stat & i_mask;
    psx_devices_mmio_sync();
    // A line the sync raised is the event: the check takes it now. (One pending
    // before, with interrupts held off, does not stop the skip.)
    if (i_stat & i_mask & ~pending)
        return;
    const u32 horizon = next_observable_event();
    if (quantum >= horizon)
        return;
    const u64 passes = ((u64)horizon + quantum - 1) / quantum;
    u64 skip;
    if (s_idle_progress_reg == PROGRESS_NO_REGISTER) {
        skip = quantum * passes;
        if (skip > IDLE_MAX_SKIP)
            return;
    } else {
        u32& counter = cpu->gpr[s_idle_progress_reg];
        if (counter <= 1)
            return;
        const u64 taken = passes < counter - 1u ? passes : counter - 1u;
        skip = quantum * taken;
        if (skip > IDLE_MAX_SKIP)
            return;
        counter -= (u32)taken;
    }
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    g_idle_skip_count++;
    g_idle_skip_last_quantum = quantum;
    psx_advance_cycles((u32)skip);
    s_idle_streak = 0;
    take_snapshot(cpu, psx_get_cycle_count());
}

void psx_idle_note_check(CPUState* cpu, u32 pc)
{
    if (g_ls_replay_active || !psx_idle_skip_is_enabled() || g_idle_note_suppress)
        return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        return;
    }
    const u64 now = psx_get_cycle_count();
    if (pc != s_idle_pc || g_guest_store_count != s_idle_last_stores || g_mmio_access_count != s_idle_last_mmio) {
        s_idle_pc = pc;
        forget_pattern();
        s_idle_have_snap = 0;
        s_idle_last_cycle = now;
        s_idle_last_stores = g_guest_store_count;
        s_idle_last_mmio = g_mmio_access_count;
        return;
    }
    if (!s_idle_have_snap) {
        forget_pattern();
        take_snapshot(cpu, now);
        return;
    }
    int delta;
    const int reg = progress_register(cpu, &delta);
    const u32 elapsed = (u32)(now - s_idle_last_cycle);
    if (reg != PROGRESS_NONE_YET && elapsed >= 1 && elapsed <= IDLE_MAX_QUANTUM) {
        if (elapsed == s_idle_quantum && reg == s_idle_progress_reg && delta == s_idle_progress_delta) {
            if (s_idle_streak < IDLE_STREAK_CAP)
                s_idle_streak++;
        } else {
            s_idle_quantum = elapsed;
            s_idle_progress_reg = reg;
            s_idle_progress_delta = delta;
            s_idle_streak = 1;
        }
    } else {
        forget_pattern();
    }
    take_snapshot(cpu, now);
    if (s_idle_streak >= IDLE_STREAK_NEEDED)
        try_skip(cpu, pc);
}
