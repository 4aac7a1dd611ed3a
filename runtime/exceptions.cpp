// Exception delivery and the interrupt check.
//
// Most checks find nothing pending and leave by a fast exit that reads a few
// globals. A delivery performs the guest CPU's exception entry, runs the
// handler through the central dispatcher inside a set-jump frame and, when
// the handler has returned by any route, decides which register context the
// interrupted code continues with. The frame state lives in static storage,
// never in locals, because the handler leaves by a long jump. No object with
// a destructor may live in these frames.

#include "runtime/exceptions.h"

#include <cstdio>
#include <cstring>
#include <setjmp.h>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "overlay/overlay_hooks.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/fibers.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "savestate/netplay.h"
#include "savestate/savestate_hooks.h"

static const u32 SENTINEL = PSX_EXCEPTION_SENTINEL;
static const u64 NEVER = ~0ull;

// ---- delivery state ----
static int exception_nest_depth;
static u64 exception_entries_total;
static u64 exception_reentry_blocks;
static u64 post_exception_cooldown_until;
static u64 total_checks;
static u32 s_compiled_interrupt_resume_pc;
extern "C" {
u32 g_irq_last_check_pc;
u64 g_irq_last_check_cycle = NEVER;
}
static u32 s_defer_switch_from;
static u32 s_defer_switch_target;
static u16 s_last = 0xFFFF;
static u32 s_last_istat;

// ---- the exception frame ----
static jmp_buf exception_jmpbuf;
static PsxFiber* g_exception_owner_fiber;

static u32 g_irq_in_exception;
static u32 g_irq_fast_maintenance;
static u32 g_irq_defer_switch_pending;
static u64 g_irq_path_entry, g_irq_path_fast_none;

extern "C" {
// Quiet exits generated code may take in line before the next check must
// run here (0 in a handler, with a deferred switch, or at a poll point),
// and how many of those taken left with hardware pending and SR closed.
u32 g_irq_quiet_left;
u32 g_irq_quiet_sr;
u64 g_exc_setjmp_epoch;
int g_pending_exception_longjmp;
int g_rfe_escape_pending;
u32 g_exc_escape_reason;
u32 g_exception_real_epc;
IrqCtxEntry g_irqctx_ring[4096];
u64 g_irqctx_seq;
u64 g_irq_deliver_count;
u64 g_vblank_deliver_count;
u64 g_cdrom_deliver_count;
}

// ---- diagnostics ----
static u64 s_irq_path_fast_sr, s_irq_path_eval;
static u64 g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
static u64 s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;

// ---- settings ----
static int s_clear_resume_latch_read;
static long long s_clear_resume_latch;
static int s_same_thread_restore = -2; // -2 unread, -1 auto, 0..3
static int s_defer_switch = -1;

static int clear_resume_latch(void)
{
    if (!s_clear_resume_latch_read) {
        s_clear_resume_latch = env_decimal("PSX_EXC_CLEAR_RESUME_LATCH", 1);
        s_clear_resume_latch_read = 1;
    }
    return s_clear_resume_latch != 0;
}

static int same_thread_restore_mode(void)
{
    if (s_same_thread_restore == -2) {
        long long v = env_decimal("PSX_SAME_THREAD_RESTORE", -1);
        s_same_thread_restore = v >= -1 && v <= 3 ? (int)v : -1;
    }
    if (s_same_thread_restore >= 0)
        return s_same_thread_restore;
    return psx_netplay_active() || psx_selfcheck_enabled() ? 3 : 1;
}

static int defer_switch_enabled(void) { return env_switch(&s_defer_switch, "PSX_DEFER_SWITCH", ENV_OFF_WHEN_0); }

// One record of a running delivery; indexed by nesting depth (at most 2).
struct ExcFrame {
    jmp_buf saved_jmpbuf;
    PsxFiber* saved_owner;
    int saved_pending;
    int saved_interp_active;
    u32 saved_safe_resume_pc;
    int saved_phase;
    int saved_depth;
    u32 prev_in_exception;
    u32 istat_at_entry;
    u32 sr_at_entry;
    u32 gpr[32];
    u32 hi, lo;
    u32 t0;
    u32 handler;
    IrqCtxEntry* ctx;
    int saved_syscall_rfe_depth;
    int saved_bb_defer;
    OverlayFrameMark native;
};
static ExcFrame s_frames[4];

// The exception depth at which a SYSCALL's vector runs (-1: none). Its
// handler's RFE ends the SYSCALL, not the interrupt the SYSCALL was made in.
static int s_syscall_rfe_depth = -1;

static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }
static bool sr_allows(u32 sr) { return (sr & 1u) && (sr & 0x400u); }
static u32 software_pending(const CPUState* cpu) { return cpu->cop0[12] & cpu->cop0[13] & 0x300u; }

static void lower_suppress(void)
{
    if (g_ls_suppress_record > 0 && --g_ls_suppress_record == 0)
        psx_modes_refresh();
}

static void host_polls(CPUState* cpu, u32 pc)
{
    savestate_poll(cpu, pc);
    psx_netplay_poll_snap(cpu, pc);
    psx_selfcheck_poll(cpu, pc);
    psx_rewind_poll(cpu, pc);
    debug_server_poll();
}

static u32 resume_pc(void) { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }

// The in-line exits count only by lowering g_irq_quiet_left (and raising
// g_irq_quiet_sr); the counters they stand for are brought up to date before
// anything here reads or changes them.
static u32 s_quiet_granted;

static u64 quiet_taken(void) { return s_quiet_granted - g_irq_quiet_left; }

static void quiet_settle(void)
{
    const u32 taken = s_quiet_granted - g_irq_quiet_left;
    g_irq_path_entry += taken;
    g_irq_path_fast_none += taken - g_irq_quiet_sr;
    s_irq_path_fast_sr += g_irq_quiet_sr;
    g_irq_fast_maintenance += taken;
    s_quiet_granted = g_irq_quiet_left = g_irq_quiet_sr = 0;
}

// Exits up to (not including) the next multiple of 0x4000, where the polls run.
static void quiet_grant(void)
{
    const u32 left = g_irq_in_exception || g_irq_defer_switch_pending ? 0 : 0x3FFFu - (g_irq_fast_maintenance & 0x3FFFu);
    s_quiet_granted = g_irq_quiet_left = left;
}

void psx_spin_passes(CPUState* cpu, u32 pass_cycles, u32 last_fetch)
{
    const u32 left = g_irq_quiet_left;
    const u32 hp = i_stat & i_mask;
    if (hp ? sr_allows(cpu->cop0[12]) : software_pending(cpu) != 0)
        return; // the pass's check will not take a fast exit
    if (g_psx_icache_tv[(last_fetch >> 2) & 1023u] != last_fetch || pass_cycles == 0)
        return;
    // Passes whose flush stays below the service point, each taking one quiet exit.
    u64 passes = (psx_next_service_cycle - psx_cycle_count - 1) / pass_cycles;
    if (passes > left)
        passes = left;
    psx_cycle_count += passes * pass_cycles;
    g_psx_cyc_batch_limit = 0;
    g_irq_quiet_left = left - (u32)passes;
    if (hp)
        g_irq_quiet_sr += (u32)passes;
}

static void fast_exit(u64* counter)
{
    (*counter)++;
    g_irq_fast_maintenance++;
}

static void note_check(u32 r)
{
    g_irq_last_check_pc = r;
    g_irq_last_check_cycle = psx_get_cycle_count();
    g_ls_suppress_record++;
    psx_modes_refresh();
    total_checks++;
}

// A thread switch an interrupt handler made, carried out at a clean check point.
static void run_deferred_switch(CPUState* cpu)
{
    const u32 from = s_defer_switch_from, target = s_defer_switch_target, pc = g_irq_last_check_pc;
    if (!from || !target || psx_sched_current_tcb(cpu) != from) {
        g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
        debug_server_log_thread_event(33, cpu, from, target, pc);
        return;
    }
    if (!pc || (pc & 3) || g_cosim_dirty_pump_site || !psx_is_dispatchable(pc))
        return; // stays pending
    if (overlay_loader_shadow_native_thread_switch_bail())
        return;
    g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, target);
    debug_server_log_thread_event(32, cpu, from, target, pc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    lower_suppress(); // this check's own, which the jump would leave raised for the new thread
    psx_scheduler_escape(SCHED_ESCAPE_SWITCH, target, 0);
}

static void slow_preamble(CPUState* cpu, u32 r)
{
    note_check(r);
    if ((total_checks & 0x3FFF) == 0)
        debug_server_poll();
    if ((total_checks & 0xFF) == 0)
        sio_olv_card_unstick_pump();
    // Serial progress; outside a handler also the vblank catch-up.
    interrupts_service_scheduled_events();
    if (g_irq_in_exception) {
        if ((i_stat & i_mask) == 0)
            psx_idle_note_check(cpu, g_irq_last_check_pc);
    } else {
        if ((i_stat & i_mask) == 0)
            psx_idle_note_check(cpu, g_irq_last_check_pc);
        const u32 pc = g_irq_last_check_pc;
        savestate_poll(cpu, pc);
        psx_netplay_poll_snap(cpu, pc);
        psx_selfcheck_poll(cpu, pc);
        psx_rewind_poll(cpu, pc);
        if (g_irq_defer_switch_pending && psx_hle_scheduler_enabled())
            run_deferred_switch(cpu);
        dispatch_count++;
    }
    if (i_stat != s_last_istat) {
        s_last_istat = i_stat;
        event_ring_record(EVENT_ISTAT_CHANGE, 0);
    }
}

static bool gate_stops(u16 code, int n)
{
    if (code != s_last)
        event_ring_record(EVENT_IRQ_GATE, n);
    s_last = code;
    return true;
}

// 1 when a candidate resume address can be resumed: ROM code that is
// dispatchable, or anything in the 2 MiB RAM image of a segment.
static bool epc_acceptable(u32 c)
{
    if (c & 3)
        return false;
    const u32 p = low29(c);
    return (p >= 0x1FC00000u && p <= 0x1FC7FFFFu && psx_is_dispatchable(c)) || (c & 0x1FE00000u) == 0;
}

static u32 handler_address(CPUState* cpu, u32 sr_before_push)
{
    if (sr_before_push & (1u << 22))
        return 0xBFC00180u;
    const u32 w0 = cpu->read_word(0x80000080u);
    const u32 w1 = cpu->read_word(0x80000084u);
    const u32 handler = ((w0 & 0xFFFFu) << 16) + (u32)(s32)(s16)(w1 & 0xFFFFu);
    const u32 rt = (w1 >> 16) & 31u;
    if (rt)
        cpu->gpr[rt] = handler; // what the LUI/ADDIU pair leaves in its register
    return handler;
}

int psx_exception_return_outcome(int mode, u32 e, u32 p, u32 rs, int same_thread)
{
    const bool match = e && low29(p) == low29(e);
    const bool escaped = rs == 1 || rs == 2;
    if (e == SENTINEL && same_thread && escaped)
        return PSX_RETURN_SENTINEL_RESUME;
    switch (mode) {
    case 0:
        return rs == 3 ? PSX_RETURN_RESTORE_SENTINEL : PSX_RETURN_KEEP;
    case 2:
        if (rs == 3)
            return PSX_RETURN_RESTORE_SENTINEL;
        return match && same_thread ? PSX_RETURN_RESTORE_SAME : PSX_RETURN_KEEP;
    case 3:
        if (escaped)
            return same_thread ? PSX_RETURN_RESTORE_SAME : PSX_RETURN_KEEP;
        return rs == 3 ? PSX_RETURN_RESTORE_SENTINEL : PSX_RETURN_KEEP;
    default:
        if (rs == 3)
            return PSX_RETURN_RESTORE_SENTINEL;
        return match ? PSX_RETURN_RESTORE_SAME : PSX_RETURN_KEEP;
    }
}

static void write_back(CPUState* cpu, const ExcFrame* f)
{
    std::memcpy(cpu->gpr, f->gpr, sizeof cpu->gpr);
    cpu->hi = f->hi;
    cpu->lo = f->lo;
}

static void restore_context(CPUState* cpu, ExcFrame* f)
{
    const u32 e = g_exception_real_epc;
    const u32 rs = g_exc_escape_reason;
    const u32 t1 = psx_sched_current_tcb(cpu);
    const bool same_thread = f->t0 != 0 && f->t0 == t1;
    IrqCtxEntry* ctx = f->ctx;
    ctx->v0_exit = cpu->gpr[2];
    ctx->v1_exit = cpu->gpr[3];
    ctx->ra_exit = cpu->gpr[31];
    ctx->v0_saved = f->gpr[2];
    ctx->v1_saved = f->gpr[3];
    ctx->ra_saved = f->gpr[31];
    ctx->reason = rs;
    switch (psx_exception_return_outcome(same_thread_restore_mode(), e, cpu->pc, rs, same_thread)) {
    case PSX_RETURN_RESTORE_SAME:
        write_back(cpu, f);
        ctx->same_thr = 1;
        ctx->restored = 1;
        break;
    case PSX_RETURN_RESTORE_SENTINEL:
        write_back(cpu, f);
        ctx->restored = 1;
        ctx->reason = 3;
        break;
    case PSX_RETURN_SENTINEL_RESUME:
        write_back(cpu, f);
        ctx->same_thr = 1;
        ctx->restored = 1;
        if (!psx_scheduler_top_level_resume_active())
            cpu->pc = 0;
        else if (s_compiled_interrupt_resume_pc)
            cpu->pc = s_compiled_interrupt_resume_pc;
        else if (g_irq_last_check_pc)
            cpu->pc = g_irq_last_check_pc;
        break;
    default:
        break;
    }
    ctx->exit_pc = cpu->pc;
}

static void set_cooldown(u32 istat_at_entry)
{
    const u64 now = psx_get_cycle_count();
    const u32 pending = i_stat & i_mask & 0x7FFu;
    if (pending && i_stat == istat_at_entry)
        post_exception_cooldown_until = now + 8192; // the handler acknowledged nothing
    else if ((pending & 0x80u) || ((istat_at_entry & 0x80u) && !(i_stat & 0x80u)))
        post_exception_cooldown_until = 0; // a card exchange goes on at once
    else
        post_exception_cooldown_until = now + 128;
}

// Carries out or defers a thread switch the outermost handler made.
static void handler_thread_switch(CPUState* cpu, ExcFrame* f)
{
    const u32 t1 = psx_sched_current_tcb(cpu);
    if (!f->t0 || !t1 || f->t0 == t1 || cpu->read_word(low29(t1)) != PSX_TCB_IN_USE)
        return;
    if (overlay_loader_shadow_native_thread_switch_bail()) {
        lower_suppress();
        return;
    }
    const u32 e = g_exception_real_epc;
    const bool switch_now = !defer_switch_enabled() || (e & 0x1FFF0000u) == 0 ||
                            (f->saved_depth == 0 && g_call_unit_depth == 0) || e == 0 || (e & 3) || e == SENTINEL ||
                            !psx_is_dispatchable(e);
    if (switch_now) {
        debug_server_log_thread_event(30, cpu, f->t0, t1, cpu->pc);
        s_compiled_interrupt_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_scheduler_escape(SCHED_ESCAPE_SWITCH, t1, 0);
    }
    // Native frames to protect and a clean resume point: continue the
    // interrupted thread and switch at the next clean check.
    write_back(cpu, f);
    cpu->cop0[12] = f->sr_at_entry;
    cpu->pc = e;
    psx_sched_set_current_tcb(cpu, f->t0);
    s_defer_switch_from = f->t0;
    s_defer_switch_target = t1;
    g_irq_defer_switch_pending = 1;
    s_compiled_interrupt_resume_pc = 0;
    debug_server_log_thread_event(31, cpu, f->t0, t1, cpu->pc);
}

static void open_irqctx(CPUState* cpu, u32 hp, ExcFrame* f)
{
    IrqCtxEntry* ctx = &g_irqctx_ring[g_irqctx_seq & 0xFFF];
    std::memset(ctx, 0, sizeof *ctx);
    ctx->seq = g_irqctx_seq;
    ctx->cycle = psx_get_cycle_count();
    ctx->frame = (u32)s_frame_count;
    ctx->istat = i_stat;
    ctx->imask = i_mask;
    ctx->sr = cpu->cop0[12];
    ctx->probe_word = cpu->read_word(0x80079D44u);
    ctx->cd_dma_active = (u32)dma_cdrom_transfer_active();
    ctx->vblank = hp & 1u;
    ctx->dma_depth = (u32)g_dma_exec_depth;
    g_irqctx_seq++;
    f->ctx = ctx;
}

static void deliver(CPUState* cpu, u32 r, u32 hp)
{
    s_last = 0x100;
    event_ring_record_aux(EVENT_IRQ_DELIVER, 0, r);
    g_irq_deliver_count++;
    if (hp & 1u)
        g_vblank_deliver_count++;
    if (hp & 4u)
        g_cdrom_deliver_count++;

    const int depth = exception_nest_depth + 1;
    ExcFrame* f = &s_frames[depth < 4 ? depth : 3];
    open_irqctx(cpu, hp, f);
    ls_note_exception_entry();

    f->prev_in_exception = g_irq_in_exception;
    f->istat_at_entry = i_stat;
    g_irq_in_exception = 1;
    exception_nest_depth++;
    exception_entries_total++;

    u32& cause = cpu->cop0[13];
    cause &= ~0x8000007Cu; // taken between instructions: BD clear
    if (f->istat_at_entry & i_mask & 0x7FFu)
        cause |= 0x400u;
    else
        cause &= ~0x400u;
    g_rfe_escape_pending = 0;

    u32& sr = cpu->cop0[12];
    f->sr_at_entry = sr;
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);

    u32 candidate = r;
    if (!candidate && psx_scheduler_top_level_resume_active())
        candidate = cpu->pc;
    u32 epc, reason;
    if (candidate && epc_acceptable(candidate)) {
        epc = candidate;
        reason = 0;
    } else {
        cpu->write_word(SENTINEL, 0); // a return there finds no code: the handler is done
        epc = SENTINEL;
        reason = 3;
    }
    g_exc_escape_reason = reason;
    cpu->cop0[14] = epc;
    g_exception_real_epc = epc;
    f->ctx->resume_candidate = candidate;
    f->ctx->epc = epc;
    f->ctx->sp = cpu->gpr[29];
    f->ctx->pump_site = g_cosim_dirty_pump_site;

    std::memcpy(f->gpr, cpu->gpr, sizeof f->gpr);
    f->hi = cpu->hi;
    f->lo = cpu->lo;
    f->t0 = psx_sched_current_tcb(cpu);
    f->handler = handler_address(cpu, f->sr_at_entry);

    f->saved_owner = g_exception_owner_fiber;
    f->saved_pending = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = psx_fiber_current();
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    f->saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    f->saved_safe_resume_pc = g_dirty_safe_resume_pc;
    if (clear_resume_latch())
        g_dirty_safe_resume_pc = 0;
    std::memcpy(f->saved_jmpbuf, exception_jmpbuf, sizeof(jmp_buf));
    f->saved_phase = g_exec_phase;
    g_exec_phase = 3;
    f->saved_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    f->saved_syscall_rfe_depth = s_syscall_rfe_depth;
    f->saved_bb_defer = g_psx_cyc_bb_defer;
    f->native = overlay_loader_frame_mark();
    g_exc_setjmp_epoch++;

    // The handler runs here; every route out of it lands back at this point.
    int status = _setjmp(exception_jmpbuf);
    for (;;) {
        if (status == 0) {
            psx_dispatch(cpu, f->handler);
            break;
        }
        if (status == 2) {
            // A state was restored while the handler ran: go on at the restored pc.
            f->ctx->restore_count++;
            g_psx_dispatch_depth = 0;
            debug_server_log_restore_event(3, cpu->pc, 2);
            f->handler = cpu->pc;
            status = _setjmp(exception_jmpbuf);
            continue;
        }
        if (status == 1) {
            g_psx_dispatch_depth = 0;
            debug_server_log_restore_event(4, cpu->pc, 1);
        }
        break;
    }
    // Frames a jump left never unwound; the interrupted native frame keeps its flush.
    g_psx_cyc_bb_defer = f->saved_bb_defer;
    overlay_loader_frame_back(&f->native);

    std::memcpy(exception_jmpbuf, f->saved_jmpbuf, sizeof(jmp_buf));
    g_exception_owner_fiber = f->saved_owner;
    g_pending_exception_longjmp = f->saved_pending;
    g_dirty_interp_active = f->saved_interp_active;
    if (clear_resume_latch())
        g_dirty_safe_resume_pc = f->saved_safe_resume_pc;
    g_exec_phase = f->saved_phase;
    g_psx_dispatch_depth = f->saved_depth;
    s_syscall_rfe_depth = f->saved_syscall_rfe_depth; // a SYSCALL left by a jump ended with it

    restore_context(cpu, f);

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(sr & 1u)) // the handler did not perform RFE
        sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    g_irq_in_exception = f->prev_in_exception;
    if (exception_nest_depth > 0)
        exception_nest_depth--;

    set_cooldown(f->istat_at_entry);
    lower_suppress();

    if (!f->prev_in_exception && psx_hle_scheduler_enabled())
        handler_thread_switch(cpu, f);
}

// The gates a pending interrupt passes before it is delivered.
static void evaluate(CPUState* cpu, u32 r, u32 hp, u32 sp)
{
    s_irq_path_eval++;
    if ((hp | sp) == 0) {
        s_last = 0;
        lower_suppress();
        return;
    }
    const u32 sr = cpu->cop0[12];
    bool stop = false;
    if (g_irq_in_exception) {
        u64* why = exception_nest_depth > 1 ? &g_nestgate_depth
                   : g_rfe_escape_pending   ? &g_nestgate_rfepend
                   : g_exc_escape_reason    ? &g_nestgate_escreason
                   : !(sr & 1u)             ? &g_nestgate_iec
                                            : nullptr;
        if (why) {
            (*why)++;
            exception_reentry_blocks++;
            stop = gate_stops(0x201, 1);
        }
    }
    if (!stop && post_exception_cooldown_until) {
        if (psx_get_cycle_count() < post_exception_cooldown_until)
            stop = gate_stops(0x202, 2);
        else
            post_exception_cooldown_until = 0;
    }
    if (!stop && !(sr & 1u))
        stop = gate_stops(0x203, 3);
    if (!stop && !((hp && (sr & 0x400u)) || ((sr & cpu->cop0[13]) >> 8) & 3u))
        stop = gate_stops(0x204, 4);
    if (stop) {
        lower_suppress();
        return;
    }
    deliver(cpu, r, hp);
}

static __attribute__((noinline)) void check_interrupts_slow(CPUState* cpu);

// A fast exit: counted, with the host polls at every 0x4000th.
static void leave_fast(CPUState* cpu, u64* counter)
{
    fast_exit(counter);
    if ((g_irq_fast_maintenance & 0x3FFF) == 0)
        host_polls(cpu, s_compiled_interrupt_resume_pc);
    lower_suppress();
}

// The idle detector at a check. A skip stands for many checks, so the host
// polls (savestate and rewind requests, the debug server) run after it: left
// to every 0x4000th check, a paced run that skips once a frame would reach
// them only after minutes.
static void idle_note(CPUState* cpu, u32 r)
{
    g_irq_last_check_pc = r;
    g_irq_last_check_cycle = psx_get_cycle_count();
    const u64 skips = g_idle_skip_count;
    psx_idle_note_check(cpu, r);
    if (g_idle_skip_count != skips)
        host_polls(cpu, r);
}

// Hardware pending while SR holds interrupts off: nothing can be delivered,
// so the idle detector sees the check as it sees one with nothing pending
// (a wait loop inside a critical section is as idle as one outside).
static void leave_fast_sr(CPUState* cpu, u32 r)
{
    if (g_idle_skip_enabled > 0)
        idle_note(cpu, r);
    leave_fast(cpu, &s_irq_path_fast_sr);
}

static void check_interrupts(CPUState* cpu)
{
    g_irq_path_entry++;
    if (g_idle_skip_enabled < 0)
        psx_idle_skip_is_enabled();
    // The two fast exits outside a handler without a deferred switch, as the
    // loop below would take them at once.
    if (__builtin_expect(!g_irq_in_exception && !g_irq_defer_switch_pending, 1)) {
        if (!(i_stat & i_mask)) {
            if (__builtin_expect(!software_pending(cpu) && g_idle_skip_enabled <= 0, 1)) {
                leave_fast(cpu, &g_irq_path_fast_none);
                return;
            }
        } else if (!sr_allows(cpu->cop0[12])) {
            leave_fast_sr(cpu, resume_pc());
            return;
        }
    }
    check_interrupts_slow(cpu);
}

// A check that leaves by a long jump grants nothing: the next one runs here.
void psx_check_interrupts(CPUState* cpu)
{
    psx_cyc_batch_flush();
    quiet_settle();
    check_interrupts(cpu);
    quiet_grant();
}

static void check_interrupts_slow(CPUState* cpu)
{
    const u32 r = resume_pc();

    if (g_irq_in_exception) {
        if (!(cpu->cop0[12] & 1u)) {
            lower_suppress();
            return;
        }
        slow_preamble(cpu, r);
        evaluate(cpu, r, i_stat & i_mask, software_pending(cpu));
        return;
    }

    bool idle_noted = false;
    for (;;) {
        // (The SR fast exit was taken before coming here; after the idle
        // detector raised a line the check goes on to the evaluation.)
        const u32 hp = i_stat & i_mask;
        if (g_irq_defer_switch_pending || (!hp && software_pending(cpu))) {
            slow_preamble(cpu, r);
            evaluate(cpu, r, i_stat & i_mask, software_pending(cpu));
            return;
        }
        if (hp) {
            note_check(r);
            if ((total_checks & 0x3FFF) == 0)
                host_polls(cpu, r);
            evaluate(cpu, r, i_stat & i_mask, software_pending(cpu));
            return;
        }
        if (g_idle_skip_enabled > 0 && !idle_noted) {
            idle_note(cpu, r);
            idle_noted = true;
            if (i_stat & i_mask)
                continue;
        }
        leave_fast(cpu, &g_irq_path_fast_none);
        return;
    }
}

void psx_check_interrupts_at(CPUState* cpu, u32 resume_pc_arg)
{
    const u32 saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc_arg;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(u32 pc)
{
    // The pc rarely matches: it is compared first.
    return low29(g_irq_last_check_pc) == low29(pc) && g_irq_last_check_cycle == psx_get_cycle_count();
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, u32 pc)
{
    if (!psx_interrupts_checked_at_current_cycle(pc))
        psx_check_interrupts_fast(cpu, pc);
}

int psx_interrupt_delivery_needed(CPUState* cpu)
{
    if (g_irq_defer_switch_pending) {
        s_need_defer++;
        return 1;
    }
    if ((i_stat & i_mask) == 0) {
        s_skip_none++;
        return 0;
    }
    if (!sr_allows(cpu->cop0[12])) {
        s_skip_sr++;
        return 0;
    }
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
        s_skip_cooldown++;
        return 0;
    }
    if (g_irq_in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_skip_nested++;
        return 0;
    }
    s_need_irq++;
    return 1;
}

// ---- leaving a handler ----

static void deferred_exception_longjmp(int status)
{
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    PsxFiber* current = psx_fiber_current();
    if (g_exception_owner_fiber && current != g_exception_owner_fiber) {
        // The frame lives on the owner fiber's stack: let it make the jump.
        g_pending_exception_longjmp = status;
        psx_fiber_switch(g_exception_owner_fiber);
        return;
    }
    _longjmp(exception_jmpbuf, status);
}

PsxFiber* psx_exception_owner_fiber(void) { return g_exception_owner_fiber; }

void psx_exception_frame_jump(int status)
{
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    _longjmp(exception_jmpbuf, status);
}

int psx_syscall_vector_begin(void)
{
    const int outer = s_syscall_rfe_depth;
    s_syscall_rfe_depth = exception_nest_depth;
    return outer;
}

void psx_syscall_vector_end(int outer) { s_syscall_rfe_depth = outer; }

u32 psx_rfe_mark_escape(void)
{
    if (!g_irq_in_exception || s_syscall_rfe_depth == exception_nest_depth)
        return 0;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != 3)
        g_exc_escape_reason = 1;
    return g_irq_in_exception;
}

void psx_rfe_escape_check(CPUState* cpu)
{
    if (!g_rfe_escape_pending || !g_irq_in_exception || cpu->pc == SENTINEL ||
        psx_fiber_current() != g_exception_owner_fiber)
        return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3)
        g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    _longjmp(exception_jmpbuf, 1);
}

// Returns only on a fiber other than the owner's, when that fiber is resumed later.
void psx_exception_longjmp(void)
{
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_exception_longjmp(1);
}

int psx_restore_state_escape(void)
{
    if (!g_irq_in_exception)
        return 0;
    debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_exception_longjmp(2);
    return 1;
}

// ---- resume latches ----

void psx_irq_arm_compiled_resume_pc(u32 pc)
{
    if (pc && !(pc & 3)) {
        s_compiled_interrupt_resume_pc = pc;
        g_irq_last_check_pc = pc;
    }
}

void psx_irq_clear_resume_latches(void)
{
    s_compiled_interrupt_resume_pc = 0;
    g_irq_last_check_pc = 0;
    g_irq_last_check_cycle = NEVER;
}

u32 psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
u32 psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(u32 pc)
{
    const u32 site = g_cosim_dirty_pump_site;
    if (!site)
        return 1;
    if (g_psx_dispatch_depth > 1 || !pc || g_irq_in_exception || g_call_unit_depth || (pc & 3) || !g_dirty_safe_resume_pc ||
        low29(g_dirty_safe_resume_pc) != low29(pc))
        return 0;
    return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

// ---- getters ----

int psx_get_in_exception(void) { return (int)g_irq_in_exception; }
u64 psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
u32 psx_last_irq_check_pc(void) { return g_irq_last_check_pc; }
u32 psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
u64 psx_last_irq_check_cycle(void) { return g_irq_last_check_cycle; }
u64 psx_interrupt_total_checks(void) { return total_checks; }
u32 psx_interrupt_fast_maintenance(void) { return g_irq_fast_maintenance + (u32)quiet_taken(); }

void psx_get_freeze_diag(u64* checks, s32* dispatches, s32* in_exc, s32* cooldown_left, u64* entries, u64* blocks)
{
    const u64 now = psx_get_cycle_count();
    if (checks)
        *checks = total_checks;
    if (dispatches)
        *dispatches = dispatch_count;
    if (in_exc)
        *in_exc = (s32)g_irq_in_exception;
    if (cooldown_left)
        *cooldown_left = post_exception_cooldown_until > now ? (s32)(post_exception_cooldown_until - now) : 0;
    if (entries)
        *entries = exception_entries_total;
    if (blocks)
        *blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(u64* need_defer, u64* need_irq, u64* skip_none, u64* skip_sr, u64* skip_cooldown,
                                 u64* skip_nested)
{
    if (need_defer)
        *need_defer = s_need_defer;
    if (need_irq)
        *need_irq = s_need_irq;
    if (skip_none)
        *skip_none = s_skip_none;
    if (skip_sr)
        *skip_sr = s_skip_sr;
    if (skip_cooldown)
        *skip_cooldown = s_skip_cooldown;
    if (skip_nested)
        *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(u64* entries, u64* fast_sr, u64* fast_none, u64* checks, u64* evaluations,
                                   u64* delivered)
{
    if (entries)
        *entries = g_irq_path_entry + quiet_taken();
    if (fast_sr)
        *fast_sr = s_irq_path_fast_sr + g_irq_quiet_sr;
    if (fast_none)
        *fast_none = g_irq_path_fast_none + quiet_taken() - g_irq_quiet_sr;
    if (checks)
        *checks = total_checks;
    if (evaluations)
        *evaluations = s_irq_path_eval;
    if (delivered)
        *delivered = g_irq_deliver_count;
}

void interrupts_log_last_vblank_irqctx(const char* tag)
{
    const u64 n = g_irqctx_seq < 4096 ? g_irqctx_seq : 4096;
    for (u64 i = 0; i < n; i++) {
        const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1 - i) & 0xFFF];
        if (!e.vblank)
            continue;
        std::fprintf(stderr,
                     "quorvalin: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     tag ? tag : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.restored, e.same_thr,
                     e.reason, e.exit_pc, e.epc, e.v0_exit, e.v0_saved, e.v1_exit, e.v1_saved);
        std::fflush(stderr);
        return;
    }
}

void psx_exception_state_reset(void)
{
    quiet_settle();
    g_irq_in_exception = 0;
    exception_nest_depth = 0;
    s_syscall_rfe_depth = -1;
    total_checks = 0;
    post_exception_cooldown_until = 0;
    g_irq_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    psx_irq_clear_resume_latches();
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_irq_fast_maintenance = 0;
    g_dirty_safe_resume_pc = 0;
}

void psx_exception_totals_reset(void)
{
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
}
