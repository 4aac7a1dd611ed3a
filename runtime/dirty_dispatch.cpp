// The dirty-RAM dispatcher.
//
// The central dispatcher's last resort: a target whose code is in changed
// RAM, game text that no longer matches its compiled code, code loaded at
// run time, or low RAM. Native forms are tried first; otherwise the code is
// interpreted until control leaves the changed code, with interrupt checks
// at block boundaries and hand-offs to native code as soon as a native
// function covers the next target. Instruction words are read straight from
// the RAM array: fetching has no side effects and costs no bus cycles.
// Nothing with a destructor lives in these frames (exception delivery jumps).

#include "runtime/dirty_dispatch.h"

#include "runtime/dirty_dispatch_inline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "config/text_xlate.h"
#include "debug/diagnostics.h"
#include "debug/fntrace_inline.h"
#include "debug/pc_probes.h"
#include "debug/write_trace_rings.h"
#include "mods/mod_hooks.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_registry.h"
#include "runtime/boundary_probe.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_routes.h"
#include "runtime/exceptions.h"
#include "runtime/fibers.h"
#include "runtime/game_tables.h"
#include "runtime/interp.h"
#include "runtime/interp_diag.h"
#include "runtime/interp_plain.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"

extern "C" {
int g_unsupported_seen;
u32 g_unsupported_pc;
u32 g_unsupported_insn;
const char* g_unsupported_reason;
int g_dirty_interp_active;
int g_exec_phase;
int g_mixed_depth;
u32 g_dirty_safe_resume_pc;
u32 g_cosim_dirty_pump_site;
u32 g_dirty_interp_chain_target;
int g_nl_exit_code;
u64 g_dirty_ram_insns_run;
u64 g_dirty_ram_blocks_run;
u64 g_dirty_window_dispatches;
u64 g_dirty_ram_native_handoffs;
u64 g_dirty_ram_guard_yields;
u64 g_dirty_ram_aborts;
u64 g_dirty_pump_count;
u64 g_dirty_pump_max_gap_insns;
u64 g_dirty_ram_unsupported_midblock;
u64 g_async_rfe_fire_count;
u64 g_sentinel_reach_dirty;
u64 g_sentinel_reach_traps;
u64 g_pczero_count;
const char* g_dirty_ram_last_unsupported_reason;
u32 g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc;
u64 g_dirty_ram_last_unsupported_insns;
u32 g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_entry_ra;
int g_pczero_latched;
u32 g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
DirtyDispatchEntry g_dirty_ram_pc_table[DIRTY_PC_TABLE_SIZE];
u64 g_dirty_last_pump_insns;
u64 g_dirty_pump_note_above;
}

static int s_rec_limit;
static int s_rec_guard;
static int s_entry_poll_enabled = -1;
static u32 s_interp_entry_poll;
static int s_mixed_owner = -1;
static long long s_mixed_stack_kb = -1;

static const u32 INSTRUCTION_GUARD = 1000000;

static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }
static u32 ram_word(u32 phys) { return fetch_word_quick(phys); }

static int recursion_limit(void)
{
    if (!s_rec_limit) {
        const long long v = env_decimal("PSX_RECURSION_LIMIT", 256);
        s_rec_limit = v < DIRTY_MIN_RECURSION_LIMIT ? DIRTY_MIN_RECURSION_LIMIT : (v > 0x7FFFFFFF ? 0x7FFFFFFF : (int)v);
    }
    return s_rec_limit;
}

static __attribute__((noinline)) DirtyDispatchEntry* pc_entry_probe(u32 phys)
{
    const u32 home = phys * 0x9E3779B1u;
    for (u32 i = 0; i < 128; i++) {
        DirtyDispatchEntry& e = g_dirty_ram_pc_table[(home + i) & (DIRTY_PC_TABLE_SIZE - 1)];
        if (e.address == phys)
            return &e;
        if (e.address == 0) {
            e.address = phys;
            return &e;
        }
    }
    return nullptr;
}

// The entry of phys: its home slot in line (where nearly every lookup ends), the probe out of line.
static inline __attribute__((always_inline)) DirtyDispatchEntry* pc_entry(u32 phys)
{
    DirtyDispatchEntry& e = g_dirty_ram_pc_table[(phys * 0x9E3779B1u) & (DIRTY_PC_TABLE_SIZE - 1)];
    return e.address == phys ? &e : pc_entry_probe(phys);
}

static void mark_dispatch_pc(u32 phys)
{
    if (phys < PSX_RAM_SIZE)
        g_dirty_ram_dispatch_pc_bitmap[phys >> 5] |= (u8)(1u << ((phys >> 2) & 7));
}

void dirty_ram_note_pump_baseline(void) { g_dirty_last_pump_insns = g_dirty_ram_insns_run; }

// ---- interrupt checks from interpreted code ----

// The pump's interrupt checks that went past the quiet exit (which only counts).
static u32 s_pump_full_checks;

// The end of a boundary check at p: 1 when control does not go on at p.
static inline int pump_after_check(CPUState* cpu, u32 p)
{
    if (g_psx_call_bail)
        return 1;
    const u32 q = cpu->pc;
    if (q == 0) {
        if (p)
            g_async_rfe_fire_count++;
        cpu->pc = p;
        return 0;
    }
    if (low29(q) != low29(p))
        return 1; // an interrupt switched threads or resumed elsewhere
    cpu->pc = p;
    return 0;
}

int dirty_ram_pump_boundary(CPUState* cpu, u32 p, int site)
{
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_checked_at_current_cycle(p)) {
        // A handler delivered here must not receive the interrupted run's held-back load.
        dirty_ram_ld_delay_flush(cpu->gpr);
        const u32 saved_pc = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
        g_dirty_safe_resume_pc = p;
        g_cosim_dirty_pump_site = (u32)site;
        if (!psx_check_interrupts_quiet(cpu)) {
            s_pump_full_checks++;
            psx_check_interrupts(cpu);
        }
        g_dirty_safe_resume_pc = saved_pc;
        g_cosim_dirty_pump_site = saved_site;
    }
    return pump_after_check(cpu, p);
}

// dirty_ram_pump_boundary(cpu, p, site) with cpu->pc already p; its quiet
// exit and a check already made at p in this cycle in line.
static inline __attribute__((always_inline)) int pump_boundary_quick(CPUState* cpu, u32 p, int site)
{
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    if (low29(g_irq_last_check_pc) != low29(p)) {
        if (!g_interp_ld_pend_armed) {
            psx_cyc_batch_flush();
            if (psx__irq_quiet_exit(cpu))
                return g_psx_call_bail != 0;
        }
    } else if (g_irq_last_check_cycle == psx_cycle_count_now()) {
        return pump_after_check(cpu, p);
    }
    return dirty_ram_pump_boundary(cpu, p, site);
}

static void gap_check(CPUState* cpu, u32 r, u32 site)
{
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    const u32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = r;
    g_cosim_dirty_pump_site = site;
    if (site == 4)
        dirty_ram_ld_delay_flush(cpu->gpr);
    if (!psx_check_interrupts_quiet(cpu))
        psx_check_interrupts(cpu);
    if (cpu->pc == 0 && r) {
        g_async_rfe_fire_count++;
        cpu->pc = r;
    }
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
}

// ---- entry into compiled code ----

static bool host_stack_too_deep(void)
{
    if (s_mixed_owner < 0)
        s_mixed_owner = !env_starts_with("PSX_MIXED_OWNER", '0');
    if (!s_mixed_owner)
        return false;
    if (s_mixed_stack_kb < 0) {
        const long long kb = env_decimal("PSX_MIXED_STACK_KB", 700);
        s_mixed_stack_kb = kb < 64 ? 64 : kb;
    }
    uintptr_t lo, hi;
    psx_fiber_stack_bounds(&lo, &hi);
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    return here < hi && (u64)(hi - here) > (u64)s_mixed_stack_kb * 1024;
}

int interp_enter_compiled_row(CPUState* cpu, u32 target, const PsxGameDispatchEntry* row)
{
    dirty_ram_ld_delay_flush(cpu->gpr); // native code never sees a held-back value
    if (host_stack_too_deep()) {
        // Unwind to a shallower stack and dispatch the target again from there.
        cpu->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    return dirty_ram_run_compiled(cpu, target, row);
}

int interp_enter_compiled(CPUState* cpu, u32 target) { return interp_enter_compiled_quick(cpu, target); }

// interp_enter_compiled for a branch target, most of which have no row.
static inline int enter_compiled_at(CPUState* cpu, u32 target)
{
    if (psx_game_is_row_quick(target))
        return interp_enter_compiled_quick(cpu, target);
    xprobe_site_note_interp_quick(target);
    return 0;
}

int psx_call_contract(CPUState* cpu, u32 return_pc, u32 sp_before)
{
    const u32 sp = cpu->gpr[29], ra = cpu->gpr[31];
    if (g_psx_call_bail) {
        if (low29(cpu->pc) == low29(return_pc) && sp == sp_before) {
            cpu->pc = 0;
            g_psx_call_bail = 0;
            g_psx_bail_resolved++;
            return 0;
        }
        return 1;
    }
    if (sp == sp_before && low29(ra) == low29(return_pc))
        return 0;
    g_psx_bail_first++;
    g_psx_call_bail = 1;
    psx_bail_record(return_pc, sp_before, ra, sp);
    cpu->pc = ra;
    return 1;
}

template <bool Text>
static inline __attribute__((always_inline)) int dispatch_body(CPUState* cpu, u32 target, u32 expected_return);

int dispatch_nonlocal_call(CPUState* cpu, u32 target, u32 return_pc, u32* next_out)
{
    if (g_interp_ld_pend_armed)
        dirty_ram_ld_delay_flush(cpu->gpr); // the callee may be native
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    cpu->pc = 0;
    if (psx_dispatch_text_route_quiet(cpu, target)) {
        // The dispatcher's level and quiet hook, then this dispatcher for
        // text whose row the caller found invalid.
        const int depth0 = g_psx_dispatch_depth++;
        const u32 sp0 = cpu->gpr[29];
        fntrace_record_inline<false, false>(cpu, target);
        if (!dispatch_body<true>(cpu, target, return_pc))
            psx_unknown_dispatch(cpu, target, psx_dispatch_key(target));
        psx_dispatch_level_end(cpu, target, return_pc, depth0, sp0);
    } else {
        psx_dispatch_call(cpu, target, return_pc);
    }
    g_exec_phase = saved_phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc) {
        g_nl_exit_code = 12;
        return 1;
    }
    cpu->pc = return_pc;
    g_nl_exit_code = 13;
    if (pump_boundary_quick(cpu, return_pc, 5))
        return 1;
    cpu->pc = 0;
    *next_out = return_pc;
    return 0;
}

// ---- the dispatch ----

struct DirtyRun : DirtyPhase {
    bool fp_pending;
    u32 snapshot[34];
};

void dirty_ram_pczero_note(CPUState* cpu, u32 target)
{
    g_pczero_count++;
    if (!g_pczero_latched) {
        g_pczero_latched = 1;
        g_pczero_addr = target;
        g_pczero_ra = cpu->gpr[31];
        g_pczero_in_exc = (u32)psx_get_in_exception();
        g_pczero_dirty_safe = g_dirty_safe_resume_pc;
    }
}

void dirty_ram_gap_note(CPUState* cpu, u64 gap)
{
    if (gap > g_dirty_pump_max_gap_insns) {
        g_dirty_pump_max_gap_insns = gap;
        g_dirty_pump_note_above = gap < DIRTY_PUMP_GAP ? gap : DIRTY_PUMP_GAP;
    }
    if (gap > DIRTY_PUMP_GAP) {
        g_dirty_pump_count++;
        gap_check(cpu, cpu->pc, 6);
    }
}

static inline __attribute__((always_inline)) int handled_exit(CPUState* cpu, u32 target, const DirtyRun& run)
{
    return dirty_ram_handled_exit(cpu, target, run);
}

static int not_handled(const DirtyRun& run)
{
    g_dirty_interp_active = run.saved_active;
    g_exec_phase = run.saved_phase;
    return 0;
}

static inline __attribute__((always_inline)) int finish(CPUState* cpu, u32 target, DirtyDispatchEntry* entry, u64 n,
                                                        DirtyRun& run)
{
    g_dirty_ram_blocks_run++;
    if (entry)
        entry->insns += n;
    g_dirty_interp_chain_target = cpu->pc;
    if (g_interp_ld_pend_armed)
        dirty_ram_ld_delay_flush(cpu->gpr);
    if (run.fp_pending)
        overlay_fp_log(target, run.snapshot, cpu, 0);
    return handled_exit(cpu, target, run);
}

// Native overlay modules; true when one ran.
static inline __attribute__((always_inline)) bool try_overlay_module(CPUState* cpu, u32 target, u32 phys,
                                                                     DirtyRun& run)
{
    if (!overlay_loader_active_quick())
        return false; // the dispatch's own first test
    if (!overlay_fp_enabled())
        return overlay_loader_dispatch(cpu, target) != 0;
    if ((target & 0x1FFF0000u) && phys < g_overlay_region_floor && !dirty_ram_is_dirty_quick(phys))
        return overlay_loader_dispatch(cpu, target) != 0;
    if (!overlay_is_candidate_quick(phys))
        return overlay_loader_dispatch(cpu, target) != 0;
    overlay_regs_snap(run.snapshot, cpu);
    interp_log_freeze_advance(target);
    if (overlay_loader_dispatch(cpu, target)) {
        overlay_fp_log(target, run.snapshot, cpu, 1);
        return true;
    }
    run.fp_pending = true;
    return false;
}

static inline __attribute__((always_inline)) bool entry_poll_wanted(const CPUState* cpu)
{
    if ((s_entry_poll_enabled >= 0 ? s_entry_poll_enabled
                                   : env_switch(&s_entry_poll_enabled, "PSX_DIRTY_ENTRY_POLL", ENV_OFF_WHEN_0)) == 0)
        return false;
    const u32 sr = cpu->cop0[12];
    if ((i_stat & i_mask) && !psx_get_in_exception() && (sr & 1u) && (sr & 0x400u))
        return true;
    return (++s_interp_entry_poll & 0x3F) == 0;
}

void dirty_ram_recursion_check(void)
{
    if (!s_rec_guard && g_psx_dispatch_depth > recursion_limit()) {
        s_rec_guard = 1;
        psx_fatal_halt("dispatch recursion guard tripped \u2014 runaway self-call (see dispatch_depth + dirty_block "
                       "cycle for the recursing PC)");
    }
}


// The interpreting loop's state that its work after a branch reads and moves on.
struct DirtyLoop {
    CPUState* cpu;
    u32 target, expected_return;
    bool in_text;
    int dirty_at_entry;
    u64 n;         // instructions run
    u32 cur, page; // the instruction's pc, the page the loop is in
    u32 next;      // the pc after it
    bool run_sr;   // a line was pending when the run (or its stretch after a branch) started
};

// What the loop works out once per stretch of text and keeps across
// dispatches (every call in interpreted code is one): the tables and the
// shell's window are constant, the floor is compared.
struct TextSpans {
    u32 text_lo, text_hi, text_floor; // physical words that pass text_goes_on's tests, at that floor
};
static TextSpans s_spans;

// ---- game text the loop goes on in ----
//
// Game text in a page nothing wrote to (code reloaded or overwritten by
// other means) used to be interpreted one dispatch per instruction. The loop
// goes on in it instead and does for each instruction what the dispatch of
// the next pc did that the guest can see: the interrupt check there, the
// hand-off to compiled code whose bytes still match, and at a branch target
// the dispatch hook (text substitution, the game-start watch). Where that
// dispatch could have found something else to run (code past the text, in
// the low 64 KiB or the shell's window, a static overlay variant or an
// overlay module) the loop leaves for the dispatcher as before.

static inline bool checks_each(const DirtyLoop& L) { return L.in_text && !L.dirty_at_entry; }

static bool text_goes_on_at(u32 pc)
{
    const u32 p = low29(pc);
    return psx_game_address_in_text(pc) && p < g_overlay_region_floor && (p & 0x1FFF0000u) &&
           !psx_dispatch_in_shell_window(p) && (!psx_overlay_page_has_entries(pc) || !psx_overlay_has_entry(pc));
}

// The same tests for the words of pc's page that lie in the text, below the
// floor and above the low 64 KiB, when the page has no overlay variants and
// they lie outside the shell's window: kept as [text_lo, text_hi). Out of
// line: the span is worked out again only where pc leaves it.
static __attribute__((noinline)) bool text_goes_on_new_span(u32 pc)
{
    const u32 p = low29(pc);
    const u32 page = p & ~0xFFFu;
    u32 lo = page > k_psx_game_text_lo ? page : k_psx_game_text_lo, hi = page + 0x1000u;
    if (lo < 0x10000u)
        lo = 0x10000u;
    if (hi > k_psx_game_text_end)
        hi = k_psx_game_text_end;
    if (hi > g_overlay_region_floor)
        hi = g_overlay_region_floor;
    if (p < lo || p >= hi || psx_overlay_page_has_entries(pc) || psx_dispatch_in_shell_window(lo) ||
        psx_dispatch_in_shell_window(hi - 4)) {
        s_spans.text_lo = s_spans.text_hi = 0;
        return text_goes_on_at(pc) && !overlay_is_candidate_quick(p);
    }
    s_spans.text_lo = lo;
    s_spans.text_hi = hi;
    s_spans.text_floor = g_overlay_region_floor;
    return !overlay_is_candidate_quick(p);
}

static inline bool text_goes_on(u32 pc)
{
    const u32 p = low29(pc);
    const TextSpans& t = s_spans;
    if (__builtin_expect(p - t.text_lo >= t.text_hi - t.text_lo || t.text_floor != g_overlay_region_floor, 0))
        return text_goes_on_new_span(pc);
    return !overlay_is_candidate_quick(p);
}

// The site-3 check at p that the dispatch of p made.
static inline int text_boundary(CPUState* cpu, u32 p) { return pump_boundary_quick(cpu, p, 3); }

// Where every instruction gets a check, the checks a run skips must all be
// the quiet exit, which they are while the state the check reads stays as it
// is now: no device work (a charge that runs some ends the run; none is left
// for a flush with no generated caller), nothing but the check's own counts
// to change. The run then counts them as those exits. (A page with static
// overlay variants keeps runs out, since a dispatch could find one there.)
static inline __attribute__((always_inline)) bool text_checks_quiet(const DirtyLoop& L, u32 pc)
{
    if (g_irq_quiet_left == 0 || g_idle_skip_enabled != 0 || g_ls_suppress_record != 0 || g_psx_cyc_bb_defer != 0 ||
        (low29(pc) - s_spans.text_lo >= s_spans.text_hi - s_spans.text_lo && psx_overlay_page_has_entries(pc)))
        return false;
    const CPUState* cpu = L.cpu;
    const u32 hp = i_stat & i_mask, sr = cpu->cop0[12];
    return hp ? (sr & 0x401u) != 0x401u : !(sr & cpu->cop0[13] & 0x300u);
}

// k checks that were the quiet exit, counted as the in-line exit counts them
// (sr: the exit for a line pending while SR holds interrupts off). A line
// device work raised at the run's last instruction is not theirs.
static void text_checks_taken(u32 k, bool sr)
{
    g_irq_quiet_left -= k;
    if (sr)
        g_irq_quiet_sr += k;
}

// What the loop's work after a branch came to.
enum BranchWork { BRANCH_FINISH, BRANCH_ON, BRANCH_ON_QUIET };

// The loop's work after an executed branch at cur, whose next pc is in
// cpu->pc. BRANCH_ON_QUIET when it changed nothing of the guest but its time
// and counts: the interrupt check took its quiet exit, no device work ran,
// no escape, hand-off, dispatch hook or debugger poll.
static BranchWork branch_work(DirtyLoop& L, u32 cur, u32 insn)
{
    CPUState* const cpu = L.cpu;
    if (g_psx_call_bail)
        return BRANCH_FINISH;
    bool quiet = !g_rfe_escape_pending;
    if (g_rfe_escape_pending) {
        dirty_ram_ld_delay_flush(cpu->gpr); // the escape leaves for the native caller of the check
        psx_rfe_escape_check(cpu);
    }
    const u32 p = cpu->pc;
    if (p == 0)
        return BRANCH_FINISH;
    const u32 services = g_psx_service_runs, full = s_pump_full_checks;
    if (pump_boundary_quick(cpu, p, 1))
        return BRANCH_FINISH;
    quiet = quiet && services == g_psx_service_runs && full == s_pump_full_checks;
    xprobe_event_recorded(cur, 5, 0, p, insn, cpu->gpr[29], cpu->gpr[31]);
    if (!(L.target & 0x1FFF0000u) || p == L.expected_return || !(p & 0x1FFF0000u))
        return BRANCH_FINISH;
    const bool p_dirty = dirty_ram_is_dirty_quick(low29(p)) != 0;
    if (!p_dirty && !(L.in_text && text_goes_on(p)))
        return BRANCH_FINISH;
    // Clean text goes on only where no overlay module may take over.
    const bool candidate = p_dirty && overlay_is_candidate_quick(low29(p));
    if (candidate) {
        quiet = false;
        dirty_ram_ld_delay_flush(cpu->gpr); // the module may take over
    }
    if ((candidate && overlay_loader_dispatch(cpu, p)) || (L.in_text && enter_compiled_at(cpu, p))) {
        g_dirty_ram_native_handoffs++;
        return BRANCH_FINISH;
    }
    if (!p_dirty) {
        // The dispatch of p would have run its hook (with nothing armed, no
        // mod hook and no text translation).
        const u32 armed = __atomic_load_n(&g_dispatch_armed, __ATOMIC_RELAXED);
        if (__builtin_expect(armed == 0, 1)) {
            fntrace_record_inline<false, false>(cpu, p);
        } else if (!(armed & PSX_DISPATCH_ARM_HOOKS)) {
            fntrace_record_inline<false>(cpu, p); // the gated steps
        } else {
            if (text_xlate_dispatch_armed())
                quiet = false;
            fntrace_record(cpu, p);
        }
    }
    interp_flow_log_note_quick(cur, p, cpu);
    L.page = low29(p) >> 12;
    L.dirty_at_entry = p_dirty;
    L.next = p;
    if ((L.n & 0xFFF) == 0) {
        quiet = false;
        debug_server_poll();
        debug_server_wait_if_paused();
    }
    return quiet ? BRANCH_ON_QUIET : BRANCH_ON;
}

// A word a run takes at pc: a plain one, or outside the low 64 KiB (where
// loads are held back) a RAM load or store.
static inline bool run_takes_word(u32 pc, u32 insn)
{
    return exec_run_word_plain(insn) || (run_mem_word(insn) && low29(pc) > 0xFFFFu);
}

// 1 when the loop hands the instruction at L.cur, insn, and what follows to a run.
static inline __attribute__((always_inline)) int run_may_start(DirtyLoop& L, u32 insn)
{
    // exec_run_may_start's countdown tests, for a first word the run takes.
    if (!run_takes_word(L.cur, insn) || !exec_run_may_start(L.cpu, 0) || g_debug_cyc_observe_armed ||
        !interp_insn_log_page_quiet(low29(L.cur)))
        return 0;
    if (!L.in_text)
        return L.dirty_at_entry;
    return L.dirty_at_entry || (text_goes_on(L.cur) && text_checks_quiet(L, L.cur));
}

// run_may_start at the next pc of a branch whose work was quiet: the work
// found that pc dirty or text the loop goes on in, and nothing since could
// change that (the gate has already tested the cycle observer).
static inline __attribute__((always_inline)) int run_may_start_after_quiet_branch(DirtyLoop& L, u32 insn)
{
    if (!run_takes_word(L.cur, insn) || !exec_run_may_start(L.cpu, 0) || !interp_insn_log_page_quiet(low29(L.cur)))
        return 0;
    return L.dirty_at_entry || text_checks_quiet(L, L.cur);
}

// A run stays in its page and before the expected return; in the game text
// before the next row (its compiled code may take over there), the text's
// end and the changed code above it.
//
// The stop but for the expected return is remembered for the pcs from the
// pc it was worked out at up to it: each of those comes to the same stop
// while the text flag, the floor and the image's start are the same (no row,
// clip or page end lies between), and the row table never changes. Calls in
// interpreted code start their runs at the same few pcs again and again.
struct StopMemo {
    u32 from, stop, floor, image_lo;
    bool in_text;
};
static StopMemo s_stop_memo[8];

static __attribute__((noinline)) u32 run_stop_new(const DirtyLoop& L, StopMemo& m)
{
    u32 stop = (L.cur | 0xFFFu) + 1u;
    if (L.in_text) {
        const u32 p = low29(L.cur);
        u32 limit = psx_game_next_row_after_quick(L.cur); // above p, at most the page's end
        const TextSpans& t = s_spans;
        const auto clip = [&](u32 at) {
            if (at > p && at < limit)
                limit = at;
        };
        if (p - t.text_lo < t.text_hi - t.text_lo && t.text_floor == g_overlay_region_floor) {
            clip(t.text_hi); // the text's end and the floor, clipped to the page
        } else {
            clip(k_psx_game_text_end);
            clip(g_overlay_region_floor);
        }
        clip(g_text_image_lo);
        stop = (L.cur & 0xE0000000u) | limit;
    }
    m = StopMemo{L.cur, stop, g_overlay_region_floor, g_text_image_lo, L.in_text};
    return stop;
}

static inline u32 run_stop(const DirtyLoop& L)
{
    StopMemo& m = s_stop_memo[(L.cur >> 2) & 7];
    u32 stop;
    if (L.cur - m.from < m.stop - m.from && m.in_text == L.in_text && m.floor == g_overlay_region_floor &&
        m.image_lo == g_text_image_lo)
        stop = m.stop;
    else
        stop = run_stop_new(L, m);
    if (L.expected_return && L.expected_return - L.cur < stop - L.cur)
        stop = L.expected_return;
    return stop;
}

// The instructions a run may take: below the guard, and where every one
// gets an interrupt check, no more than the quiet exits left (the check
// after its last one is the loop's).
static inline u32 run_max(const DirtyLoop& L)
{
    const u32 guard = (u32)(INSTRUCTION_GUARD - L.n);
    if (!checks_each(L))
        return guard;
    const u32 quiet = g_irq_quiet_left + 1;
    return quiet < guard ? quiet : guard;
}

// The run's gate: the loop's work for the run's ran instructions up to the
// branch at pc, when the loop would find nothing to note for that branch
// but its counts; then its top for the next pc, where the run goes on when
// the loop would start a run there (without testing again what it tested
// when the work changed nothing).
static int run_gate(void* ctx, CPUState*, u32 pc, u32 insn, u32 ran, u32* stop, u32* max)
{
    DirtyLoop& L = *static_cast<DirtyLoop*>(ctx);
    if (g_unsupported_seen || interp_insn_log_wanted(pc))
        return EXEC_RUN_LEAVE;
    if (checks_each(L))
        text_checks_taken(ran - 1, L.run_sr); // the checks of the instructions before the branch
    L.cur = pc;
    L.n += ran;
    g_dirty_ram_insns_run += ran;
    const BranchWork work = branch_work(L, pc, insn);
    if (work == BRANCH_FINISH)
        return EXEC_RUN_FINISH;
    if (L.n >= INSTRUCTION_GUARD || g_debug_cyc_observe_armed)
        return EXEC_RUN_NEXT;
    L.cur = L.next;
    const u32 next_insn = ram_word(low29(L.cur));
    if (!(work == BRANCH_ON_QUIET ? run_may_start_after_quiet_branch(L, next_insn) : run_may_start(L, next_insn))) {
        L.cur = pc; // the loop moves on from the branch
        return EXEC_RUN_NEXT;
    }
    *stop = run_stop(L);
    *max = run_max(L);
    L.run_sr = (i_stat & i_mask) != 0;
    return work == BRANCH_ON_QUIET ? EXEC_RUN_GO_ON_QUIET : EXEC_RUN_GO_ON;
}

// The interpreting loop of a dispatch past its entry steps, one copy for both entries.
static __attribute__((noinline)) int interpret(CPUState* cpu, u32 target, u32 expected_return, bool in_text,
                                               int dirty_at_entry, DirtyDispatchEntry* entry, DirtyRun& run);

// With Text, target is known to be RAM at 0x10000 or above and not the
// exception sentinel (a remembered text route), and to have no row whose
// code may run (the caller has just looked).
template <bool Text>
static inline __attribute__((always_inline)) int dispatch_body(CPUState* cpu, u32 target, u32 expected_return)
{
    const u32 phys = low29(target);
    DirtyRun run;
    static_cast<DirtyPhase&>(run) = dirty_ram_begin<!Text>(cpu, target);
    run.fp_pending = false;

    if (!Text && target == PSX_EXCEPTION_SENTINEL) {
        g_sentinel_reach_dirty++;
        if (!psx_get_in_exception())
            g_sentinel_reach_traps++;
        cpu->pc = 0;
        if (psx_get_in_exception())
            psx_exception_longjmp();
        return handled_exit(cpu, target, run);
    }
    xprobe_event_quiet(cpu->gpr[31], 4, 1, target, 0, cpu->gpr[29], cpu->gpr[31]);

    const PsxGameDispatchEntry* row = Text ? nullptr : psx_game_native_row_quick(target);
    if (row) {
        psx_dispatch_route_note(target, row);
        if (dirty_ram_run_compiled(cpu, target, row))
            return handled_exit(cpu, target, run);
    }
    const bool in_text = psx_game_address_in_text_quick(target);
    if (psx_overlay_dispatch_quick(cpu, target))
        return handled_exit(cpu, target, run);
    if (try_overlay_module(cpu, target, phys, run))
        return handled_exit(cpu, target, run);

    const bool dirty = dirty_ram_is_dirty_quick(phys) != 0;
    if (!dirty && !in_text)
        return not_handled(run);
    if (!((Text || phys > 0xFFFF) && phys < g_overlay_region_floor && !dirty))
        g_dirty_window_dispatches++;

    g_unsupported_seen = 0;
    psx_mod_function_entry(cpu, target);
    DirtyDispatchEntry* entry = pc_entry(phys);
    if (entry) {
        entry->dispatches++;
        if (target != g_dirty_interp_chain_target)
            entry->entries++;
    }
    mark_dispatch_pc(phys);
    g_dirty_interp_chain_target = 0;
    interp_block_log_note_quick(target, cpu);
    if ((s_cyc_watch_armed || g_wtrace.dirty_break_active) && debug_server_dirty_break_maybe_pause(target, cpu))
        debug_server_wait_if_paused();
    const int dirty_at_entry = dirty_ram_is_dirty_quick(phys);

    if (entry_poll_wanted(cpu)) {
        cpu->pc = target;
        g_dirty_last_pump_insns = g_dirty_ram_insns_run;
        dirty_ram_ld_delay_flush(cpu->gpr);
        psx_check_interrupts_fast(cpu, target);
        if (cpu->pc == 0)
            cpu->pc = target;
        if (low29(cpu->pc) != phys)
            return finish(cpu, target, entry, 0, run); // control was redirected
    }

    return interpret(cpu, target, expected_return, in_text, dirty_at_entry, entry, run);
}

static int interpret(CPUState* cpu, u32 target, u32 expected_return, bool in_text, int dirty_at_entry,
                     DirtyDispatchEntry* entry, DirtyRun& run)
{
    const u32 phys = low29(target);
    DirtyLoop L{cpu, target, expected_return, in_text, dirty_at_entry, 0, target, phys >> 12, 0, false};
    u64& n = L.n;
    u32& cur = L.cur;
    const ExecRunGate gate{run_gate, &L};
    for (;;) {
        if (__builtin_expect(g_debug_cyc_observe_armed != 0, 0)) {
            g_ls_dirty_observe = 1;
            debug_server_cyc_observe(low29(cur));
            g_ls_dirty_observe = 0;
        }

        // A run of plain instructions (and the branch ending it) in one call:
        // for all but its last every check below does nothing (no observer,
        // log or watch on this page, none writes ra, all stay in the page
        // before the expected return and below the guard), so only the last
        // gets them, as if it had run alone. After a branch the run's gate
        // does this loop's work for it, and the run may go on.
        u32 insn = ram_word(low29(cur));
        u32 ran = 0;
        int w = 0;
        u32 stop;
        if (run_takes_word(cur, insn) && run_takes_word(cur + 4, ram_word(low29(cur + 4))) && run_may_start(L, insn) &&
            (stop = run_stop(L)) - cur >= 16u) {
            L.run_sr = (i_stat & i_mask) != 0;
            ran = exec_run_plain_gated(cpu, cur, stop, run_max(L), &w, &gate);
            if (w == EXEC_RUN_FINISH)
                return finish(cpu, target, entry, n, run);
            if (w == EXEC_RUN_NEXT)
                goto next_insn;
            if (ran) { // the last one gets the checks below; the run may have gone on elsewhere
                if (checks_each(L))
                    text_checks_taken(ran - 1, L.run_sr);
                n += ran - 1;
                g_dirty_ram_insns_run += ran - 1;
                cur += 4u * (ran - 1);
                insn = ram_word(low29(cur));
            }
        }
        {
            const u32 old_ra = cpu->gpr[31], old_s0 = cpu->gpr[16], old_s3 = cpu->gpr[19]; // s0, s3: the log's, off here
            L.next = cur + 4;
            if (!ran)
                w = exec_one_fetched(cpu, cur, insn, &L.next);
            if (interp_insn_log_wanted(cur))
                interp_insn_log_note(cpu, cur, insn, L.next, w, old_s0, old_s3, old_ra);
            if (cpu->gpr[31] == 1 && old_ra != 1)
                psx_ra_tripwire(cpu, old_ra, cur, 0);

            if (g_unsupported_seen) {
                if (n == 0)
                    return not_handled(run);
                g_dirty_ram_unsupported_midblock++;
                g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
                g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
                g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
                g_dirty_ram_last_unsupported_insns = n;
                g_dirty_ram_last_unsupported_entry = target;
                g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
                g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
                cpu->pc = 0;
                dirty_ram_ld_delay_flush(cpu->gpr);
                if (run.fp_pending)
                    overlay_fp_log(target, run.snapshot, cpu, 0);
                return handled_exit(cpu, target, run);
            }
            g_dirty_ram_insns_run++;
            n++;

            // An MTC0 to SR or Cause can make a software interrupt deliverable at once.
            if ((insn & 0xFFE00000u) == 0x40800000u) {
                const u32 rd = (insn >> 11) & 31;
                const u32 sr = cpu->cop0[12];
                if ((rd == 12 || rd == 13) && (sr & cpu->cop0[13] & 0x300u) && (sr & 1u)) {
                    const u32 resume = L.next ? L.next : cur + 4;
                    cpu->pc = resume;
                    const u32 saved = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = resume;
                    dirty_ram_ld_delay_flush(cpu->gpr);
                    if (!psx_check_interrupts_quiet(cpu))
                        psx_check_interrupts(cpu);
                    g_dirty_safe_resume_pc = saved;
                }
            }

            if (w) {
                if (branch_work(L, cur, insn) == BRANCH_FINISH)
                    return finish(cpu, target, entry, n, run);
            } else {
                const u32 next = L.next;
                if (in_text && psx_game_is_row_quick(next) && psx_game_text_native_ok_full_quick(next) &&
                    interp_enter_compiled_quick(cpu, next)) {
                    g_dirty_ram_native_handoffs++;
                    return finish(cpu, target, entry, n, run);
                }
                if (expected_return && next == expected_return) {
                    cpu->pc = next;
                    dirty_ram_pump_boundary(cpu, next, 2);
                    return finish(cpu, target, entry, n, run);
                }
                if (!L.dirty_at_entry || (low29(next) >> 12) != L.page) {
                    if (!dirty_ram_is_dirty_quick(low29(next))) {
                        cpu->pc = next;
                        if (!checks_each(L) || !text_goes_on(next)) {
                            dirty_ram_pump_boundary(cpu, next, 3);
                            return finish(cpu, target, entry, n, run);
                        }
                        // The check the dispatch of next would make, and on in the text.
                        fntrace_maybe_mark_game_started_quick(cpu, next);
                        if (text_boundary(cpu, next) || g_rfe_escape_pending)
                            return finish(cpu, target, entry, n, run);
                        L.page = low29(next) >> 12;
                    }
                    if ((low29(next) >> 12) != L.page) {
                        L.page = low29(next) >> 12;
                        L.dirty_at_entry = 1;
                    }
                }
            }
        }
    next_insn:
        if (n >= INSTRUCTION_GUARD) {
            // An endless interpreted loop: yield to a fresh dispatch of next.
            const u32 next = L.next;
            g_dirty_ram_last_unsupported_pc = next;
            g_dirty_ram_last_unsupported_insn = ram_word(low29(next));
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            g_dirty_ram_guard_yields++;
            g_dirty_ram_blocks_run++;
            cpu->pc = next;
            if (entry)
                entry->insns += INSTRUCTION_GUARD;
            g_dirty_interp_chain_target = next;
            if (g_dirty_ram_insns_run - g_dirty_last_pump_insns > DIRTY_PUMP_GAP)
                gap_check(cpu, next, 4);
            dirty_ram_ld_delay_flush(cpu->gpr);
            if (run.fp_pending)
                overlay_fp_log(target, run.snapshot, cpu, 0);
            return handled_exit(cpu, target, run);
        }
        cur = L.next;
    }
}

int dirty_ram_dispatch(CPUState* cpu, u32 target, u32 expected_return)
{
    return dispatch_body<false>(cpu, target, expected_return);
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

void dirty_ram_irq_ambient_resync_after_restore(void)
{
    s_interp_entry_poll = 0;
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
}

int dirty_ram_stats_json(char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = snprintf(
        buf, (size_t)size,
        "{\"insns_run\":%llu,\"blocks_run\":%llu,\"window_dispatches\":%llu,\"native_handoffs\":%llu,"
        "\"guard_yields\":%llu,\"aborts\":%llu,\"unsupported_midblock\":%llu,\"pump_count\":%llu,"
        "\"pump_max_gap_insns\":%llu,\"async_rfe_fires\":%llu,\"sentinel_reach_dirty\":%llu,"
        "\"sentinel_reach_traps\":%llu,\"pczero_count\":%llu,\"last_unsupported\":{\"reason\":\"%s\",\"pc\":\"0x%08X\","
        "\"insn\":\"0x%08X\",\"insns\":%llu,\"entry\":\"0x%08X\"}}",
        (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_ram_blocks_run,
        (unsigned long long)g_dirty_window_dispatches, (unsigned long long)g_dirty_ram_native_handoffs,
        (unsigned long long)g_dirty_ram_guard_yields, (unsigned long long)g_dirty_ram_aborts,
        (unsigned long long)g_dirty_ram_unsupported_midblock, (unsigned long long)g_dirty_pump_count,
        (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_async_rfe_fire_count,
        (unsigned long long)g_sentinel_reach_dirty, (unsigned long long)g_sentinel_reach_traps,
        (unsigned long long)g_pczero_count,
        g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "",
        g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn,
        (unsigned long long)g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_entry);
    return n < size ? n : size - 1;
}
