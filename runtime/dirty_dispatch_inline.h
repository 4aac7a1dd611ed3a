// The dirty-RAM dispatcher's path to a validated compiled game function, in
// line: the central dispatcher's loop runs it for every remembered route, and
// a call per dispatch would cost its register saves. The rare cases stay out
// of line in dirty_dispatch.cpp.
#pragma once

#include "debug/diagnostics.h"
#include "runtime/boundary_probe.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/lockstep.h"

extern "C" {
// g_dirty_ram_insns_run at the last interrupt check made for interpreted code.
extern u64 g_dirty_last_pump_insns;
}

// A longer run of interpreted instructions without a check gets one.
static const u64 DIRTY_PUMP_GAP = 4095;
// The recursion limit is never below this.
static const int DIRTY_MIN_RECURSION_LIMIT = 32;

void dirty_ram_recursion_check(void);
void dirty_ram_pczero_note(CPUState* cpu, u32 target);
void dirty_ram_gap_note(CPUState* cpu, u64 gap);

// What a dispatch saves on entry and puts back on exit.
struct DirtyPhase {
    int saved_active;
    int saved_phase;
};

// What every dispatch does before it looks for a native form. Targets below
// 0x10000 (where the call tables are) only come with Low set.
template <bool Low> static inline __attribute__((always_inline)) DirtyPhase dirty_ram_begin(CPUState* cpu, u32 target)
{
    const u32 phys = target & 0x1FFFFFFFu;
    if (Low && (phys == 0xA0 || phys == 0xB0 || phys == 0xC0))
        debug_server_trace_dispatch(phys);
    if (__builtin_expect(g_psx_dispatch_depth > DIRTY_MIN_RECURSION_LIMIT, 0))
        dirty_ram_recursion_check();
    fntrace_maybe_mark_game_started_quick(cpu, target);
    const DirtyPhase saved{g_dirty_interp_active, g_exec_phase};
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    xprobe_site_note_dispatch_quick(target);
    return saved;
}

// Runs the compiled code of the row the caller has just validated for target.
// Without Hooks no dispatch hook is armed (g_dispatch_armed is 0).
template <bool Hooks = true>
static inline __attribute__((always_inline)) int dirty_ram_run_compiled(CPUState* cpu, u32 target,
                                                                         const PsxGameDispatchEntry* row)
{
    g_mixed_depth++;
    if (Hooks && g_lsf_frame_hi)
        ls_func_enter(target, cpu);
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_row_inline<Hooks>(cpu, target, row);
    g_exec_phase = saved_phase;
    if (Hooks && g_ls_leader_armed) // a function window in progress keeps it set
        ls_func_exit(target, cpu, r);
    g_mixed_depth--;
    return r;
}

// The common end of a handled dispatch.
static inline __attribute__((always_inline)) int dirty_ram_handled_exit(CPUState* cpu, u32 target, DirtyPhase saved)
{
    if (__builtin_expect(cpu->pc == 0, 0))
        dirty_ram_pczero_note(cpu, target);
    const u64 gap = g_dirty_ram_insns_run - g_dirty_last_pump_insns;
    if (__builtin_expect(gap > g_dirty_pump_max_gap_insns || gap > DIRTY_PUMP_GAP, 0))
        dirty_ram_gap_note(cpu, gap);
    g_dirty_interp_active = saved.saved_active;
    g_exec_phase = saved.saved_phase;
    return 1;
}

// dirty_ram_dispatch for a target at 0x10000 or above whose validated game
// row is known: always handled.
template <bool Hooks = true>
static inline __attribute__((always_inline)) int dirty_ram_dispatch_row_inline(CPUState* cpu, u32 target,
                                                                                const PsxGameDispatchEntry* row)
{
    const DirtyPhase saved = dirty_ram_begin<false>(cpu, target);
    xprobe_event_quiet(cpu->gpr[31], 4, 1, target, 0, cpu->gpr[29], cpu->gpr[31]);
    dirty_ram_run_compiled<Hooks>(cpu, target, row);
    return dirty_ram_handled_exit(cpu, target, saved);
}
