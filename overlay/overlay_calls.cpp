// Services of the table that call back into the guest runtime for module
// code, and the interrupt-check policy. The policy exists for debugging a
// game whose native code checks interrupts more often (or at other points)
// than the interpreter would: it can drop checks, keep every n-th, keep one
// per cycle budget, drop checks for the CD-ROM alone, or hold the CD-ROM
// line back while the others are delivered.

#include "overlay/overlay_calls.h"

#include <cstdlib>

#include "common/env.h"
#include "common/hex.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_shadow.h"
#include "runtime/boundary_probe.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"

// Carries calls from module code back into the guest runtime and decides which of its interrupt
// checks go through. A wrapper first asks check_allowed, whose gates count what they turn away,
// and then deliver calls the runtime through s_ops. The policy is file-wide state that
// overlay_irq_env_init resets and reads from the environment. When a check is left without
// returning, overlay_irq_checks_abandoned has to run, because the held CD-ROM line and the idle
// note suppression are otherwise undone after the runtime call returns.
int g_native_bad_entry;
int g_call_unit_depth;

namespace {

constexpr u32 IRQ_CDROM = 1u << 2;
constexpr u32 SR_IEC = 1u << 0, SR_IM2 = 1u << 10;
// Marks that no check has been recorded yet, so the first one passes whatever the budget.
constexpr u64 NEVER = ~0ull;

const OverlayIrqOps kRuntimeOps = {psx_check_interrupts, psx_check_interrupts_at, psx_interrupt_delivery_needed};
const OverlayIrqOps* s_ops = &kRuntimeOps;

u64 s_bad_entry_count;
u32 s_bad_entry_owner, s_bad_entry_pc;

bool s_suppress_irq;
u32 s_irq_ratelimit, s_irq_callcount;
u32 s_irq_budget_cycles;
u64 s_irq_last_check_cycle = NEVER;
bool s_irq_suppress_cdrom_only, s_irq_defer_cdrom, s_irq_post_dispatch_pump;
u64 s_irq_suppressed;
bool s_cdrom_held; // an open check holds the CD-ROM line back
int s_quiet_raises; // raises of the idle note suppression by open checks
u64 s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter;
int s_unit_defer = -1;

// Returns true so that a caller can count and refuse in one expression.
bool skip_suppressed()
{
    s_ci_skip_supp++;
    s_irq_suppressed++;
    return true;
}

// True when the budget holds the check back (recording the check when it does not).
bool budget_holds()
{
    if (s_irq_budget_cycles == 0)
        return false;
    const u64 now = psx_get_cycle_count();
    // With a budget of 1000 and a check recorded at cycle 5000, one at 5600 is held back and one
    // at 6000 passes and becomes the new reference.
    if (s_irq_last_check_cycle != NEVER && now - s_irq_last_check_cycle < s_irq_budget_cycles)
        return true;
    s_irq_last_check_cycle = now;
    return false;
}

// The checks every wrapper makes before reaching the controller; true when it goes ahead.
bool check_allowed(CPUState* cpu)
{
    // Comes before the policy gates, so checks inside a call unit advance neither the rate count
    // nor the budget.
    if (g_call_unit_depth >= 1) {
        s_ci_skip_unit++;
        return false;
    }
    // A rate limit of 3 drops calls 1 and 2 and lets call 3 on; a limit of 0 drops them all.
    // Shadow runs are refused before the count moves. The CD-ROM test needs that line to be the
    // sole enabled one pending, so a second pending line lets the check on.
    if (s_in_shadow || (s_suppress_irq && (s_irq_ratelimit == 0 || ++s_irq_callcount % s_irq_ratelimit != 0)) ||
        (s_irq_suppress_cdrom_only && (i_stat & i_mask) == IRQ_CDROM))
        return !skip_suppressed();
    // A check that passes here is recorded even if a later gate refuses it, and so starts a new
    // budget period.
    if (budget_holds())
        return !skip_suppressed();
    if ((i_stat & i_mask) == 0) {
        s_ci_skip_none++;
        return false;
    }
    // The guest accepts hardware interrupts only with both the global enable and the mask bit for
    // that line group set.
    if ((cpu->cop0[12] & (SR_IEC | SR_IM2)) != (SR_IEC | SR_IM2)) {
        s_ci_skip_sr++;
        return false;
    }
    if (!s_ops->delivery_needed(cpu)) {
        s_ci_skip_deliv++;
        return false;
    }
    s_ci_enter++;
    return true;
}

// The check itself, with the CD-ROM line held back when deferral is on.
void deliver(CPUState* cpu, const u32* resume_pc)
{
    // The line is taken out of i_stat for the length of the check, so other pending lines are
    // delivered without it. s_cdrom_held records this for the case where the call does not return.
    const bool hold = s_irq_defer_cdrom && (i_stat & IRQ_CDROM);
    if (hold) {
        i_stat &= ~IRQ_CDROM;
        s_cdrom_held = true;
    }
    if (resume_pc)
        s_ops->check_at(cpu, *resume_pc);
    else
        s_ops->check(cpu);
    // Raising the bit again keeps the CD-ROM request pending for a later check.
    if (hold) {
        i_stat |= IRQ_CDROM;
        s_cdrom_held = false;
    }
}

// A resume pc at the return address or inside the running function is no idle loop.
bool resume_inside_native(const CPUState* cpu, u32 resume_pc)
{
    // Dropping the top three bits makes the mirrored segments compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000.
    const u32 pc = resume_pc & 0x1FFFFFFFu;
    if (pc == (cpu->gpr[31] & 0x1FFFFFFFu))
        return true;
    if (s_active_depth < 1 || s_active_depth > OVERLAY_ACTIVE_MAX)
        return false; // the innermost frame is not recorded
    const OverlayCandidate& c = s_cand[s_active_stack[s_active_depth - 1]];
    // The unsigned difference tests both ends at once: for start 0x10000 and length 0x100, pc
    // 0xFFFC wraps to 0xFFFFFFFC and fails.
    for (int r = 0; r < c.count; r++)
        if (pc - c.start[r] < c.len[r])
            return true;
    return false;
}

} // namespace

void overlay_dispatch_call_probed(CPUState* cpu, u32 target, u32 return_address)
{
    dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
    // The phase is saved rather than reset to a constant, so nested calls each put back what their
    // caller had.
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_address);
    g_exec_phase = saved_phase;
    dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

void overlay_ci_wrapper(CPUState* cpu)
{
    if (check_allowed(cpu))
        deliver(cpu, nullptr);
}

void overlay_ci_at_wrapper(CPUState* cpu, u32 resume_pc)
{
    if (!check_allowed(cpu))
        return;
    const bool quiet = resume_inside_native(cpu, resume_pc);
    if (quiet) {
        // Raised as a count, so overlapping checks can nest; s_quiet_raises remembers this file's
        // share for overlay_irq_checks_abandoned.
        g_idle_note_suppress++;
        s_quiet_raises++;
    }
    deliver(cpu, &resume_pc);
    if (quiet) {
        g_idle_note_suppress--;
        s_quiet_raises--;
    }
}

void overlay_irq_checks_abandoned(int state_restored)
{
    // With restored state, i_stat is left as the restore set it; otherwise the held line must be
    // raised here or its request would be lost.
    if (s_cdrom_held && !state_restored)
        i_stat |= IRQ_CDROM;
    s_cdrom_held = false;
    // Takes off just the raises made by open checks, leaving those made elsewhere in place.
    g_idle_note_suppress -= s_quiet_raises;
    s_quiet_raises = 0;
}

u32 overlay_irq_held_lines(void) { return s_cdrom_held ? IRQ_CDROM : 0; }

void overlay_post_dispatch_irq_pump(CPUState* cpu)
{
    // The pump does not go through check_allowed: the budget is the one policy limit it obeys, and
    // it shares the last-check cycle with the wrappers.
    if (!s_irq_post_dispatch_pump || s_in_shadow)
        return;
    if (budget_holds()) {
        s_irq_suppressed++;
        return;
    }
    // A zero pc means there is no resume address to hand over.
    if (cpu->pc)
        s_ops->check_at(cpu, cpu->pc);
    else
        s_ops->check(cpu);
}

void psx_native_bad_entry(CPUState*, u32 owner, u32 entry_pc)
{
    // The count adds up, while owner and pc describe the latest bad entry.
    s_bad_entry_count++;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = entry_pc;
    g_native_bad_entry = 1;
}

void overlay_loader_bad_entry_stats(u32* owner, u32* pc, u64* count)
{
    if (owner)
        *owner = s_bad_entry_owner;
    if (pc)
        *pc = s_bad_entry_pc;
    if (count)
        *count = s_bad_entry_count;
}

void overlay_loader_set_irq_suppress(int on, u32 ratelimit)
{
    // Clearing the call count starts the rate afresh, so a new limit of n passes its n-th call
    // first.
    s_irq_callcount = 0;
    s_irq_suppressed = 0;
    s_irq_ratelimit = ratelimit;
    s_suppress_irq = on != 0;
}

void overlay_loader_get_irq_suppress(int* on, u32* ratelimit, u64* suppressed)
{
    if (on)
        *on = s_suppress_irq;
    if (ratelimit)
        *ratelimit = s_irq_ratelimit;
    if (suppressed)
        *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(u64* unit, u64* suppressed, u64* none, u64* sr, u64* delivery, u64* entered)
{
    // Both arrays must keep the same order, since values and outputs are paired by index.
    const u64 values[] = {s_ci_skip_unit, s_ci_skip_supp, s_ci_skip_none, s_ci_skip_sr, s_ci_skip_deliv, s_ci_enter};
    u64* outs[] = {unit, suppressed, none, sr, delivery, entered};
    for (int i = 0; i < 6; i++)
        if (outs[i])
            *outs[i] = values[i];
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

int overlay_unit_defer_enabled(void)
{
    // -1 means not read yet. The answer is kept after the first call, so later changes to the
    // variable have no effect. Unset or empty means enabled; a value starting with 0, N or n
    // disables it.
    if (s_unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (*v == '0' || *v == 'N' || *v == 'n'));
    }
    return s_unit_defer;
}

void overlay_irq_set_ops(const OverlayIrqOps* ops) { s_ops = ops ? ops : &kRuntimeOps; }

void overlay_irq_env_init(void)
{
    // Everything the variables can switch on is cleared first, so a repeated call keeps no setting
    // from the previous one.
    s_suppress_irq = false;
    s_irq_ratelimit = s_irq_callcount = 0;
    s_irq_budget_cycles = 0;
    s_irq_last_check_cycle = NEVER;
    s_irq_suppress_cdrom_only = s_irq_defer_cdrom = s_irq_post_dispatch_pump = false;
    s_irq_suppressed = 0;
    s_ci_skip_unit = s_ci_skip_supp = s_ci_skip_none = s_ci_skip_sr = s_ci_skip_deliv = s_ci_enter = 0;
    const char* rate = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT");
    // Full suppression wins: the rate variable is not applied when both are set.
    if (env_set_not_0("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        overlay_loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (rate && *rate) {
        const u32 n = strtoul32(rate, nullptr, 0);
        // A rate of 0 would mean dropping every check, so it is raised to 1, which lets each call
        // past the rate gate.
        overlay_loader_set_irq_suppress(1, n ? n : 1);
        overlay_loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", s_irq_ratelimit);
    }
    if (const char* v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        s_irq_budget_cycles = strtoul32(v, nullptr, 0);
        s_irq_last_check_cycle = NEVER;
        overlay_loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                           s_irq_budget_cycles);
    }
    if (env_set_not_0("PSX_OVERLAY_IRQ_NO_CDROM")) {
        s_irq_suppress_cdrom_only = true;
        overlay_loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_set_not_0("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        s_irq_defer_cdrom = true;
        overlay_loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_set_not_0("PSX_OVERLAY_IRQ_POST_PUMP")) {
        s_irq_post_dispatch_pump = true;
        s_irq_last_check_cycle = NEVER;
        overlay_loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

OverlayIrqCounters overlay_irq_counters(void) { return {s_irq_callcount, s_irq_suppressed}; }

void overlay_irq_set_counters(const OverlayIrqCounters& saved)
{
    // Restoring the call count also restores the place in the rate cycle: at 7 with a limit of 4,
    // the next call is the one let through.
    s_irq_callcount = saved.callcount;
    s_irq_suppressed = saved.suppressed;
}

int overlay_irq_suppressed(void) { return s_suppress_irq; }
// Changes the flag alone; unlike overlay_loader_set_irq_suppress it keeps the limit and both
// counters.
void overlay_irq_set_suppressed(int on) { s_suppress_irq = on != 0; }
