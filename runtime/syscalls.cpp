// System calls: the critical sections and ChangeThread in both thread models,
// and the SYSCALL exception for everything else.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/diagnostics.h"
#include "overlay/overlay_hooks.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/fibers.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"

// One guest thread that has taken part in a fiber switch.
struct HostThreadSlot {
    u32 tcb;
    PsxFiber* fiber;
    PsxFiber* return_fiber;
    u32 return_tcb;
    CPUState* cpu;
    u32 in_use;
    u32 created;
    u32 finished;
    u32 saved_resume; // the resume word its last switch away left in the TCB
};

static const int HOST_THREAD_SLOTS = 32;
static HostThreadSlot s_host_threads[HOST_THREAD_SLOTS];
static PsxFiber* s_main_fiber;
static long s_fiber_stack_kb = -1;

static size_t fiber_stack_bytes(void)
{
    if (s_fiber_stack_kb < 0) {
        const char* v = getenv("PSX_FIBER_STACK_KB");
        s_fiber_stack_kb = v && v[0] ? atol(v) : 1024;
        if (s_fiber_stack_kb < 256)
            s_fiber_stack_kb = 256;
    }
    return (size_t)s_fiber_stack_kb * 1024;
}

// Fallback of a ChangeThread that cannot switch, and of every one inside a
// handler: reload the current thread from its TCB.
static int change_thread_fallback(CPUState* cpu)
{
    const u32 t = psx_sched_current_tcb(cpu);
    if (t) {
        for (u32 r = 1; r < 32; r++)
            cpu->gpr[r] = cpu->read_word(t + 8 + 4 * r);
        cpu->hi = cpu->read_word(t + 0x8C);
        cpu->lo = cpu->read_word(t + 0x90);
        cpu->pc = cpu->read_word(t + 0x88);
        const u32 w = cpu->read_word(t + 0x94);
        cpu->cop0[12] = (w & ~0x3Fu) | ((w >> 2) & 0xFu);
        if (psx_get_in_exception()) {
            // The interrupt check carries out the switch once the handler is left.
            g_exc_escape_reason = 2;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    u32& sr = cpu->cop0[12];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    cpu->pc = cpu->cop0[14];
    return 1;
}

// The checks both models start with: -1 to go on with the switch, else the result.
static int change_thread_precheck(CPUState* cpu, u32 current, u32 target)
{
    debug_server_log_thread_event(3, cpu, current, target, 0);
    if (!psx_sched_tcb_valid(cpu, current) || !psx_sched_tcb_valid(cpu, target)) {
        debug_server_log_thread_event(4, cpu, current, target, 0);
        return change_thread_fallback(cpu);
    }
    if (target == current) {
        debug_server_log_thread_event(5, cpu, target, target, cpu->gpr[31]);
        // The call returns to its caller: a pc left at the SYSCALL would run it again, for ever.
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    return -1;
}

static int change_thread_hle(CPUState* cpu, u32 current, u32 target)
{
    const int early = change_thread_precheck(cpu, current, target);
    if (early >= 0)
        return early;
    if (cpu->read_word(target) != PSX_TCB_IN_USE) {
        debug_server_log_thread_event(7, cpu, current, target, 0);
        return change_thread_fallback(cpu);
    }
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    if (cpu->read_word(current) == PSX_TCB_IN_USE)
        psx_save_context_to_tcb(cpu, current, cpu->gpr[31]); // the caller resumes at its return address
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = current;
    SchedEscapeEntry& e = g_sched_escape_ring[g_sched_escape_seq & 0xFF];
    e = SchedEscapeEntry{(u32)g_sched_escape_seq, (u32)s_frame_count, 1, current, target, 0, cpu->pc, cpu->gpr[31],
                         cpu->gpr[29]};
    g_sched_escape_seq++;
    debug_server_log_thread_event(8, cpu, current, target, 0);
    if (parity_trace_is_armed())
        parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
    psx_scheduler_escape(SCHED_ESCAPE_SWITCH, target, 0);
    return 1;
}

// ---- fibers ----

static void thread_fiber_entry(void* param);

static HostThreadSlot* slot_for_tcb(u32 tcb)
{
    for (HostThreadSlot& s : s_host_threads)
        if (s.in_use && s.tcb == tcb)
            return &s;
    return nullptr;
}

static HostThreadSlot* free_slot(void)
{
    for (HostThreadSlot& s : s_host_threads) {
        if (!s.in_use) {
            s = HostThreadSlot{};
            s.in_use = 1;
            return &s;
        }
    }
    trap_crash("BIOS thread fiber table full");
    return nullptr;
}

static void psx_thread_fiber_entry(HostThreadSlot* slot)
{
    CPUState* cpu = slot->cpu;
    debug_server_log_thread_event(10, cpu, psx_sched_current_tcb(cpu), slot->tcb, 0);
    psx_sched_set_current_tcb(cpu, slot->tcb);
    const u32 start = psx_restore_context_from_tcb(cpu, slot->tcb);
    if (start == PSX_EXCEPTION_SENTINEL) {
        char msg[160];
        snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                 PSX_EXCEPTION_SENTINEL, slot->tcb, "thread_fiber_entry dispatch");
        trap_crash(msg);
    }
    g_pc0_reason = 0;
    if (start)
        psx_dispatch(cpu, start);
    debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, psx_sched_current_tcb(cpu), slot->tcb,
                                  (u32)g_pc0_reason);
    debug_server_log_thread_event(11, cpu, psx_sched_current_tcb(cpu), slot->tcb, start);
    slot->finished = 1;
    if (!slot->return_fiber)
        trap_crash("BIOS thread fiber returned with no scheduler target");
    if (psx_sched_tcb_valid(cpu, slot->return_tcb)) {
        psx_sched_set_current_tcb(cpu, slot->return_tcb);
        psx_restore_context_from_tcb(cpu, slot->return_tcb);
    }
    debug_server_log_thread_event(12, cpu, slot->tcb, slot->return_tcb, 0);
    psx_fiber_switch(slot->return_fiber); // never resumed
    std::abort();
}

static void thread_fiber_entry(void* param) { psx_thread_fiber_entry(static_cast<HostThreadSlot*>(param)); }

// A destroyed fiber is no thread's way back: a return there is the fatal
// one of a thread with nowhere to go, not a switch into freed memory.
static void destroy_thread_fiber(PsxFiber* fiber)
{
    for (HostThreadSlot& s : s_host_threads)
        if (s.return_fiber == fiber)
            s.return_fiber = nullptr;
    psx_fiber_destroy(fiber);
}

static HostThreadSlot* prepare_target_slot(CPUState* cpu, u32 target)
{
    HostThreadSlot* slot = slot_for_tcb(target);
    // A thread that switched away goes on where it left off, while its TCB
    // still resumes there; a TCB reopened or given a new pc starts afresh
    // from it, as the kernel's restore would.
    if (slot && slot->fiber && !slot->finished && cpu->read_word(target + 0x88) == slot->saved_resume)
        return slot;
    if (!slot)
        slot = free_slot();
    if (slot->fiber && slot->created && slot->fiber != psx_fiber_current())
        destroy_thread_fiber(slot->fiber);
    slot->tcb = target;
    slot->cpu = cpu;
    slot->return_fiber = nullptr;
    slot->return_tcb = 0;
    slot->created = 1;
    slot->finished = 0;
    slot->fiber = psx_fiber_create(fiber_stack_bytes(), thread_fiber_entry, slot);
    if (!slot->fiber)
        trap_crash("psx_fiber_create failed for BIOS thread");
    return slot;
}

static int change_thread_fiber(CPUState* cpu, u32 current, u32 target)
{
    ds_note_thread_switch();
    const int early = change_thread_precheck(cpu, current, target);
    if (early >= 0)
        return early;
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber)
            trap_crash("psx_fiber_convert_thread failed");
    }
    HostThreadSlot* caller = slot_for_tcb(current);
    if (!caller)
        caller = free_slot();
    caller->fiber = psx_fiber_current();
    caller->tcb = current;
    caller->cpu = cpu;
    caller->in_use = 1;
    caller->created = psx_fiber_current() != s_main_fiber;
    caller->finished = 0;

    bool saved = false;
    const u32 status = cpu->read_word(current);
    if (status == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(cpu, current, cpu->gpr[31]);
        saved = true;
    } else if (status == PSX_TCB_FREE) {
        caller->finished = 1;
        debug_server_log_thread_event(6, cpu, current, target, 0);
    }
    caller->saved_resume = cpu->read_word(current + 0x88);
    if (cpu->read_word(target) != PSX_TCB_IN_USE) {
        debug_server_log_thread_event(7, cpu, current, target, 0);
        return change_thread_fallback(cpu);
    }
    HostThreadSlot* slot = prepare_target_slot(cpu, target);
    slot->return_fiber = caller->fiber;
    slot->return_tcb = current;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    debug_server_log_thread_event(8, cpu, current, target, 0);
    psx_fiber_switch(slot->fiber);

    // Another thread switched back to this one.
    if (saved && psx_sched_tcb_valid(cpu, current)) {
        psx_sched_set_current_tcb(cpu, current);
        psx_restore_context_from_tcb(cpu, current);
    }
    if (g_pending_exception_longjmp && psx_fiber_current() == psx_exception_owner_fiber()) {
        const int pending = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        psx_exception_frame_jump(pending);
    }
    debug_server_log_thread_event(9, cpu, target, current, 0);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

static int change_thread(CPUState* cpu)
{
    const u32 target = cpu->gpr[5];
    const u32 current = psx_sched_current_tcb(cpu);
    const int in_exc = psx_get_in_exception();
    debug_server_log_thread_event(in_exc ? 24 : 20, cpu, current, target, cpu->pc);
    if (in_exc)
        return change_thread_fallback(cpu);
    if (psx_hle_scheduler_enabled())
        return change_thread_hle(cpu, current, target);
    return change_thread_fiber(cpu, current, target);
}

int psx_syscall(CPUState* cpu, u32)
{
    u32& sr = cpu->cop0[12];
    switch (cpu->gpr[4]) {
    case 1: // EnterCritical
        cpu->gpr[2] = sr & 1u;
        sr &= ~1u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 2: // ExitCritical
        sr |= 0x401u;
        cpu->gpr[2] = 0;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    case 3:
        return change_thread(cpu);
    default:
        break;
    }
    if (cpu->read_word(0x80000080u) == 0) {
        char msg[96];
        snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", cpu->gpr[4], cpu->pc);
        trap_crash(msg);
    }
    // The SYSCALL exception: the guest's vector runs as a nested call that
    // comes back where its handler returns (RFE, JR to EPC + 4). Left to run
    // on, the rest of the program would run inside it, a level deeper at each
    // SYSCALL, and run again as the levels unwound.
    const u32 bev = sr & (1u << 22), epc = cpu->pc;
    cpu->cop0[14] = epc;
    cpu->cop0[13] = (cpu->cop0[13] & ~0x8000007Cu) | 0x20u; // never in a delay slot: BD clear
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    const int outer = psx_syscall_vector_begin();
    psx_dispatch_call(cpu, bev ? 0xBFC00180u : 0x80000080u, epc + 4);
    psx_syscall_vector_end(outer);
    return 1;
}
