// Precise slicing of compiled blocks.
//
// Generated code asks at every block leader; the block runs natively unless
// an interrupt is deliverable or the next device event falls inside it (plus
// a margin). A slice never nests: inside one the interpreter makes no native
// calls, and the slicer answers 0.

#include "runtime/precise_slice.h"

#include "common/env.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/traps.h"

extern "C" {
int g_psx_precise_slice;
int g_precise_mode;
u64 g_slice_fired;
u64 g_slice_irq_taken;
int g_slice_entry_deliverable;
u32 g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed;
u32 g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
u32 g_slice_exit_pc;
int g_slice_exit_reason;
int g_slice_exit_iter, g_slice_exit_want, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;
}

static int s_slice_always = -1;
static int s_slice_margin = -1;
static const int SLICE_LIMIT = 200000;

void psx_precise_slice_init_from_env(void)
{
    g_psx_precise_slice = env_starts_with("PSX_PRECISE_SLICE", '1');
    psx_modes_refresh();
}

int psx_precise_pc_dispatchable(u32 pc)
{
    return !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc & 0x1FFFFFFFu) || psx_game_is_function_entry(pc);
}

static bool deliverable(const CPUState* cpu)
{
    const u32 sr = cpu->cop0[12];
    const u32 soft = sr & cpu->cop0[13] & 0x300u;
    return ((i_stat & i_mask) || soft) && !psx_get_in_exception() && (sr & 1u) && ((sr & 0x400u) || soft);
}

// Takes the interrupt at p; the pc dispatching continues at afterwards.
static u32 take_interrupt(CPUState* cpu, u32 p, bool before_first)
{
    cpu->pc = p;
    g_slice_last_committed = p;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[12];
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = p;
    g_cosim_dirty_pump_site = 7;
    dirty_ram_note_pump_baseline();
    dirty_ram_ld_delay_flush(cpu->gpr); // the handler must not receive a held-back load
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
    g_slice_irq_taken++;
    if (cpu->pc)
        return cpu->pc;
    if (before_first)
        g_async_rfe_fire_count++;
    return p;
}

// After a control transfer or a taken interrupt: 1 when native execution can
// resume at pc, 4 at the instruction limit, 0 to go on interpreting.
static int after_transfer(u32 pc, int* n)
{
    if (psx_precise_pc_dispatchable(pc))
        return 1;
    return ++*n >= SLICE_LIMIT ? 4 : 0;
}

static int slice_run(CPUState* cpu, u32 block_pc)
{
    const int saved_mode = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_slice_fired++;
    cpu->pc = block_pc;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc & 0x1FFFFFFFu);
    g_slice_exit_pc = block_pc;
    g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = g_slice_exit_dispatchable = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(block_pc & 0x1FFFFFFFu);
    g_slice_exit_in_text = psx_game_address_in_text(block_pc);

    u32 pc = block_pc;
    int n = 0, reason = 0;
    bool taken = false;
    for (;;) {
        if (!taken && deliverable(cpu)) {
            pc = take_interrupt(cpu, pc, n == 0);
            taken = true;
            if ((reason = after_transfer(pc, &n)) != 0)
                break;
        }
        g_unsupported_seen = 0;
        u32 next = pc + 4;
        const int r = exec_one_fetched(cpu, pc, fetch_word(pc & 0x1FFFFFFFu), &next);
        g_dirty_ram_insns_run++;
        u32 now = r ? cpu->pc : next;
        if (g_unsupported_seen) {
            g_unsupported_seen = 0;
            pc = now;
            reason = 2;
            break;
        }
        if (!taken && deliverable(cpu)) {
            now = take_interrupt(cpu, now, false);
            taken = true;
        }
        cpu->pc = now;
        pc = now;
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (taken || r) {
            if ((reason = after_transfer(pc, &n)) != 0)
                break;
        } else if (++n >= SLICE_LIMIT) {
            reason = 4;
            break;
        }
    }
    dirty_ram_ld_delay_flush(cpu->gpr); // native code resumes here
    g_slice_exit_reason = reason;
    g_slice_exit_iter = n;
    g_slice_exit_want = reason == 1;
    cpu->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_dispatchable = psx_precise_pc_dispatchable(pc);
    g_slice_exit_dirty = dirty_ram_is_dirty(pc & 0x1FFFFFFFu);
    g_slice_exit_in_text = psx_game_address_in_text(pc);
    g_precise_mode = saved_mode;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

int psx_slice_block_impl(CPUState* cpu, u32 block_pc, u32 block_cycles, int force)
{
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    if (s_slice_always < 0) {
        s_slice_always = env_starts_with("PSX_PRECISE_ALWAYS", '1');
        const long long m = env_decimal("PSX_PRECISE_MARGIN", 0);
        s_slice_margin = m > 0 ? (int)(m > 0x7FFFFFFF ? 0x7FFFFFFF : m) : 0;
    }
    // The devices answer from the cycle they were last brought to; the count
    // may be past it, and by that much nearer the event.
    const u64 lag = psx_get_cycle_count() - psx_devices_synced_cycle();
    const u32 to_event = cycles_to_next_event();
    const u32 ev = to_event > lag ? to_event - (u32)lag : 0;
    const u32 window = block_cycles + (u32)s_slice_margin;
    const bool wrapped = window < block_cycles;
    const bool irq = deliverable(cpu);
    if (!(wrapped || irq || s_slice_always || window >= ev || force))
        return 0;
    g_slice_entry_deliverable = irq;
    return slice_run(cpu, block_pc);
}
