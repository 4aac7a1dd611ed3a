// The scheduler loop, system calls and guest BIOS threads.
//
// With the HLE scheduler a thread switch saves the caller into its TCB and
// long-jumps into the loop, which restores the target from its TCB: the
// native stack always belongs to exactly one guest thread. With host fibers
// each guest thread keeps its own stack and a switch changes fibers. The
// loop's frame lies on the emulation thread's own stack; nothing with a
// destructor may live in the frames a jump to it abandons.

#include "runtime/scheduler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/diagnostics.h"
#include "overlay/overlay_hooks.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/fibers.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/precise_slice.h"
#include "runtime/traps.h"
#include "savestate/netplay.h"

extern "C" {
jmp_buf g_scheduler_jmpbuf;
SchedEscape g_sched_escape;
int g_in_scheduler_run;
u32 g_sched_return_tcb;
int g_pc0_reason;
SchedEscapeEntry g_sched_escape_ring[256];
u64 g_sched_escape_seq;
ThreadCtxEntry g_thread_ctx_ring[256];
u64 g_thread_ctx_ring_seq;
}

static int g_sched_top_level_resume;
static int g_return_to_lobby_req;
static int s_hle_sched_default = 1;
static int s_hle_sched = -1;

static const u32 SENTINEL = PSX_EXCEPTION_SENTINEL;

// ---- TCBs ----

u32 psx_sched_current_tcb(CPUState* cpu)
{
    const u32 pcb = cpu->read_word(0x108);
    return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, u32 tcb)
{
    const u32 pcb = cpu->read_word(0x108);
    if (pcb)
        cpu->write_word(pcb, tcb);
}

int psx_sched_tcb_valid(CPUState* cpu, u32 tcb)
{
    const u32 base = cpu->read_word(0x110);
    const u32 size = cpu->read_word(0x114);
    return base && size && tcb - base < size && (tcb - base) % PSX_TCB_SIZE == 0;
}

static void sentinel_fatal(u32 tcb, const char* where)
{
    char msg[160];
    snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", SENTINEL, tcb,
             where);
    trap_crash(msg);
}

static void note_thread_ctx(CPUState* cpu, u8 op, u32 tcb, u32 resume)
{
    ThreadCtxEntry& e = g_thread_ctx_ring[g_thread_ctx_ring_seq & 0xFF];
    e.seq = (u32)g_thread_ctx_ring_seq;
    e.frame = (u32)s_frame_count;
    e.op = op;
    e.tcb = tcb;
    e.resume_pc = resume;
    e.sp = cpu->gpr[29];
    e.ra = cpu->gpr[31];
    e.sr = cpu->cop0[12];
    e.epc = cpu->cop0[14];
    g_thread_ctx_ring_seq++;
}

// The kernel's own exception entry stores SR with its mode stack pushed.
void psx_save_context_to_tcb(CPUState* cpu, u32 t, u32 resume)
{
    if (resume == SENTINEL)
        sentinel_fatal(t, "save_context_to_tcb");
    for (u32 r = 1; r < 32; r++)
        if (r != 26) // k0 belongs to the kernel
            cpu->write_word(t + 8 + 4 * r, cpu->gpr[r]);
    const u32 sr = cpu->cop0[12];
    cpu->write_word(t + 0x88, resume);
    cpu->write_word(t + 0x8C, cpu->hi);
    cpu->write_word(t + 0x90, cpu->lo);
    cpu->write_word(t + 0x94, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
    cpu->write_word(t + 0x98, cpu->cop0[13]);
    note_thread_ctx(cpu, 0, t, resume);
    debug_server_log_thread_event(1, cpu, t, t, resume);
}

void psx_sched_save_context(CPUState* cpu, u32 tcb, u32 resume_pc) { psx_save_context_to_tcb(cpu, tcb, resume_pc); }

u32 psx_restore_context_from_tcb(CPUState* cpu, u32 t)
{
    for (u32 r = 1; r < 32; r++)
        if (r != 26)
            cpu->gpr[r] = cpu->read_word(t + 8 + 4 * r);
    cpu->hi = cpu->read_word(t + 0x8C);
    cpu->lo = cpu->read_word(t + 0x90);
    const u32 sr = cpu->read_word(t + 0x94);
    cpu->cop0[12] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    cpu->cop0[13] = cpu->read_word(t + 0x98);
    psx_irq_refresh_cause_ip2();
    const u32 resume = cpu->read_word(t + 0x88);
    cpu->gpr[26] = resume; // the kernel returns through k0
    if (resume == SENTINEL)
        sentinel_fatal(t, "restore_context_from_tcb");
    note_thread_ctx(cpu, 1, t, resume);
    debug_server_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), t, resume);
    return resume;
}

static void note_escape(CPUState* cpu, u32 from, u32 to)
{
    SchedEscapeEntry& e = g_sched_escape_ring[g_sched_escape_seq & 0xFF];
    e = SchedEscapeEntry{(u32)g_sched_escape_seq, (u32)s_frame_count, 1, from, to, 0, cpu->pc, cpu->gpr[31],
                         cpu->gpr[29]};
    g_sched_escape_seq++;
}

u32 traps_parity_rw(void* cpu, u32 addr) { return static_cast<CPUState*>(cpu)->read_word(addr); }

// ---- thread model ----

void psx_hle_scheduler_set_default(int on) { s_hle_sched_default = on != 0; }

int psx_hle_scheduler_enabled(void)
{
    if (s_hle_sched < 0) {
        const char* v = getenv("PSX_HLE_SCHEDULER");
        s_hle_sched = v && v[0] ? v[0] != '0' : s_hle_sched_default;
    }
    return s_hle_sched;
}

// ---- the loop ----

static void drop_abandoned_frames_state(void)
{
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    overlay_loader_native_frames_abandoned();
    overlay_irq_checks_abandoned(g_sched_escape.code == SCHED_ESCAPE_RESUME);
    // The abandoned native frames never flush their cycles.
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    // A slice or an interpreted run left by this jump never restores its flags
    // nor the interrupt-check site it published, and a load it held back
    // belongs to a context that is gone.
    g_precise_mode = 0;
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = 0;
    dirty_ram_ld_delay_discard();
}

void psx_scheduler_escape(u32 code, u32 tcb, u32 pc)
{
    g_sched_escape = SchedEscape{code, tcb, pc};
    _longjmp(g_scheduler_jmpbuf, 1);
}

u32 psx_scheduler_run(CPUState* cpu)
{
    g_in_scheduler_run = 1;
    g_sched_escape.code = SCHED_ESCAPE_NONE;
    if (_setjmp(g_scheduler_jmpbuf) != 0)
        drop_abandoned_frames_state();
    for (;;) {
        const u32 code = g_sched_escape.code;
        if (code == SCHED_ESCAPE_FATAL) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }
        if (code == SCHED_ESCAPE_END || code == SCHED_ESCAPE_LOBBY) {
            g_in_scheduler_run = 0;
            return code;
        }
        u32 pc;
        if (code == SCHED_ESCAPE_RESUME && g_sched_escape.pc) {
            pc = g_sched_escape.pc;
            g_sched_escape.code = SCHED_ESCAPE_NONE;
            cpu->pc = pc;
            psx_irq_arm_compiled_resume_pc(pc);
        } else {
            const u32 tcb = psx_sched_current_tcb(cpu);
            g_sched_escape.code = SCHED_ESCAPE_NONE;
            if (psx_sched_tcb_valid(cpu, tcb)) {
                pc = psx_restore_context_from_tcb(cpu, tcb);
                if (pc == 0 || pc == SENTINEL) {
                    char msg[112];
                    snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
                    trap_crash(msg);
                }
                cpu->pc = pc;
            } else {
                pc = cpu->pc; // no kernel yet: the reset vector at boot
            }
        }
        psx_dispatch(cpu, pc);

        // The current thread's top-level code returned.
        const u32 back = g_sched_return_tcb;
        if (psx_sched_tcb_valid(cpu, back) && back != psx_sched_current_tcb(cpu)) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(cpu, back);
            g_sched_escape.code = SCHED_ESCAPE_SWITCH;
            note_escape(cpu, back, back);
            continue;
        }
        u32 recovered = 0;
        if (psx_netplay_rb_recover_null_pc(cpu, &recovered) && recovered) {
            g_sched_escape = SchedEscape{SCHED_ESCAPE_RESUME, 0, recovered};
            continue;
        }
        g_sched_escape.code = SCHED_ESCAPE_END;
        g_in_scheduler_run = 0;
        return 0;
    }
}

void psx_scheduler_resume_at(u32 pc)
{
    if (pc == 0 || pc == SENTINEL) {
        char msg[96];
        snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    g_sched_escape = SchedEscape{SCHED_ESCAPE_RESUME, 0, pc};
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    _longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby(void)
{
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run)
        psx_scheduler_escape(SCHED_ESCAPE_LOBBY, 0, 0);
}

void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }
int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
