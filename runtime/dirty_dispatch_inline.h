// The dirty-RAM dispatcher's path to a validated compiled game function, in
// line: the central dispatcher's loop runs it for every remembered route, and
// a call per dispatch would cost its register saves. The rare cases stay out
// of line in dirty_dispatch.cpp.
#pragma once

#include "debug/diagnostics.h"
#include "runtime/boundary_probe.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/lockstep.h"

extern "C" {
// g_dirty_ram_insns_run at the last interrupt check made for interpreted code.
extern u64 g_dirty_last_pump_insns;
// The least of g_dirty_pump_max_gap_insns and DIRTY_PUMP_GAP: a longer gap
// has a note (kept where the maximum is raised).
extern u64 g_dirty_pump_note_above;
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

// interp_enter_compiled for a row psx_game_native_row gave for target.
int interp_enter_compiled_row(CPUState* cpu, u32 target, const PsxGameDispatchEntry* row);
// interp_enter_compiled in line up to a row whose code may run.
static inline __attribute__((always_inline)) int interp_enter_compiled_quick(CPUState* cpu, u32 target)
{
    xprobe_site_note_interp_quick(target);
    const PsxGameDispatchEntry* row = psx_game_native_row_quick(target);
    return row ? interp_enter_compiled_row(cpu, target, row) : 0;
}

// Runs the compiled code of the row the caller has just validated for target.
static inline __attribute__((always_inline)) int dirty_ram_run_compiled(CPUState* cpu, u32 target,
                                                                         const PsxGameDispatchEntry* row)
{
    g_mixed_depth++;
    if (g_lsf_frame_hi)
        ls_func_enter(target, cpu);
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_row_inline(cpu, target, row);
    g_exec_phase = saved_phase;
    if (g_ls_leader_armed) // a function window in progress keeps it set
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
    if (__builtin_expect(gap > g_dirty_pump_note_above, 0))
        dirty_ram_gap_note(cpu, gap);
    g_dirty_interp_active = saved.saved_active;
    g_exec_phase = saved.saved_phase;
    return 1;
}

// dirty_ram_dispatch for a target at 0x10000 or above whose validated game
// row is known: always handled.
static inline __attribute__((always_inline)) int dirty_ram_dispatch_row_inline(CPUState* cpu, u32 target,
                                                                                const PsxGameDispatchEntry* row)
{
    const DirtyPhase saved = dirty_ram_begin<false>(cpu, target);
    xprobe_event_quiet(cpu->gpr[31], 4, 1, target, 0, cpu->gpr[29], cpu->gpr[31]);
    dirty_ram_run_compiled(cpu, target, row);
    return dirty_ram_handled_exit(cpu, target, saved);
}

// dirty_ram_dispatch_row_inline while no dispatch hook is armed and the
// function trace's gates are clear (so no game start is watched): the same
// counts, and the same phases wherever a call can see them. The interpreter
// phase a dispatch opens with is replaced by the compiled phase at once, so
// it is written only before the rare calls. site: xprobe_site_counted(target)
// (any nonzero value for true); now: the cycle count as the caller found it,
// which only a call changes.
static inline __attribute__((always_inline)) void dirty_ram_dispatch_row_quiet(CPUState* cpu, u32 target,
                                                                               const PsxGameDispatchEntry* row,
                                                                               u32 site, u64 now)
{
    if (__builtin_expect(g_psx_dispatch_depth > DIRTY_MIN_RECURSION_LIMIT, 0)) {
        dirty_ram_recursion_check();
        now = psx_cycle_count_now();
    }
    const DirtyPhase saved{g_dirty_interp_active, g_exec_phase};
    g_dirty_interp_active = 1;
    const u32 frame = (u32)s_frame_count;
    const uintptr_t top = xprobe__stack_top();
    // The two counted sites and a frame that is not quiet take the general steps.
    if (__builtin_expect(site || !(top && frame == g_xf.quiet_frame), 0)) {
        g_exec_phase = 1;
        xprobe_site_note_dispatch_quick(target);
        xprobe_event_quiet(cpu->gpr[31], 4, 1, target, 0, cpu->gpr[29], cpu->gpr[31]);
        now = psx_cycle_count_now();
    } else {
        xprobe__quiet_counts<false, false>(frame, target, top);
    }
    g_mixed_depth++;
    g_exec_phase = 3;
    psx_dispatch_game_row_at<false>(cpu, target, row, now);
    g_mixed_depth--;
    const u64 gap = g_dirty_ram_insns_run - g_dirty_last_pump_insns;
    if (__builtin_expect(cpu->pc == 0 || gap > g_dirty_pump_note_above, 0)) {
        g_exec_phase = 1;
        if (cpu->pc == 0)
            dirty_ram_pczero_note(cpu, target);
        // The pc note may run interpreted code: the gap is taken again.
        const u64 now = g_dirty_ram_insns_run - g_dirty_last_pump_insns;
        if (now > g_dirty_pump_note_above)
            dirty_ram_gap_note(cpu, now);
    }
    g_dirty_interp_active = saved.saved_active;
    g_exec_phase = saved.saved_phase;
}
