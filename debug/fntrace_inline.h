// The dispatch hook in line: the central dispatcher runs it for every
// dispatch, and a call with its register saves would cost as much as the
// hook's always-on work. That work is the mod hook, the recent-dispatch
// ring, the stack-domain compare, the bail counter and text translation;
// everything else (and the rare dispatch that latches the freeze) waits
// behind one test of the gate bits.
// Other callers use fntrace_record (debug/fntrace.h).
#pragma once

#include "config/text_xlate.h"
#include "debug/fntrace.h"
#include "mods/mod_hooks.h"
#include "runtime/cycles.h"
#include "runtime/interp_diag.h"
#include "runtime/traps.h"

extern "C" {
// Nonzero while a dispatch has more to do: the parity trace records, game
// start is to be detected, or the function trace records something.
extern u32 g_fntrace_gates;
extern u32 g_fntrace_prev_sp; // sp of the previous dispatch (0 before the first)
extern u64 g_fntrace_last_flat; // g_psx_bail_flattened when the ledger last heard of it
}

// Out of line: a stack-domain entry (also moves the previous sp on), a bail
// to the ledger, and the gated steps from the parity trace on.
void fntrace_stack_domain_note(u32 target, u32 ra, u32 sp);
void fntrace_bail_note(u32 target, u32 ra, u32 sp);
void fntrace_gated_steps(CPUState* cpu, u32 target, u32 ra, u32 sp);

// Without Hooks neither the mod hook nor text translation is armed (see
// g_dispatch_armed); without Gates the gate bits are known clear (nothing
// armed there). True when the gated steps ran. With now, false leaves there
// the cycle count as the hook ends: the ring's, unless a call ran after it.
template <bool Hooks = true, bool Gates = true>
static inline __attribute__((always_inline)) bool fntrace_record_inline(CPUState* cpu, u32 target,
                                                                        u64* now = nullptr)
{
    if (Hooks)
        mod_runtime_on_dispatch(target);
    const u32 ra = cpu->gpr[31], sp = cpu->gpr[29];
    const u64 cycle = psx_cycle_count_now();
    const u64 seq = g_disp_tail_seq;
    // Field by field: a whole-record copy may carry the padding of a temporary.
    DispatchTailEntry* d = &g_disp_tail[seq & (FNTRACE_DISP_TAIL - 1)];
    d->cycle = cycle;
    d->target = target;
    d->ra = ra;
    d->sp = sp;
    g_disp_tail_seq = seq + 1;
    if (now)
        *now = cycle;
    // The rare calls read the count again after them.
    if (__builtin_expect((g_fntrace_prev_sp ^ sp) > 0xFFFFu, 0)) {
        fntrace_stack_domain_note(target, ra, sp);
        if (now)
            *now = psx_cycle_count_now();
    } else {
        g_fntrace_prev_sp = sp;
    }
    // A jump into the exception-vector page (or to 0) latches the freeze there.
    if ((Gates && __builtin_expect(g_fntrace_gates != 0, 0)) || __builtin_expect((target & 0x1FFFFFC0u) == 0, 0)) {
        fntrace_gated_steps(cpu, target, ra, sp); // text translation included, in its place
        return true;
    }
    // The bail step does not depend on what text translation does, so it
    // goes first and translation ends the hook.
    if (__builtin_expect(g_psx_bail_flattened != g_fntrace_last_flat, 0)) {
        fntrace_bail_note(target, ra, sp);
        if (now)
            *now = psx_cycle_count_now();
    }
    if (Hooks) {
        text_xlate_on_dispatch(cpu, target);
        if (now)
            *now = psx_cycle_count_now();
    }
    return false;
}
