// Exception delivery and the interrupt check.
//
// Generated code cannot be interrupted at any host instruction, so it calls
// the check at fixed points with the guest address where it continues. A
// deliverable interrupt runs the guest's handler to completion as a nested
// native call inside the check; its return (a plain return, an RFE escape,
// a state restore or a thread switch) is caught and the interrupted native
// context put back. The check is also the heartbeat for host services.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IrqCtxEntry {
    u64 seq;
    u64 cycle;
    u32 frame, istat, imask, sr, probe_word, cd_dma_active, vblank, dma_depth;
    u32 resume_candidate, epc, exit_pc, reason, same_thr, restored;
    u32 v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    u32 restore_count, sp, pump_site;
} IrqCtxEntry;

extern IrqCtxEntry g_irqctx_ring[4096];
extern u64 g_irqctx_seq;
extern u64 g_exc_setjmp_epoch;
extern int g_pending_exception_longjmp;
extern int g_rfe_escape_pending;
extern u32 g_exc_escape_reason; // 0 none, 1 RFE, 2 thread switch in the handler, 3 sentinel EPC
extern u32 g_exception_real_epc;
extern u64 g_irq_deliver_count;
extern u64 g_vblank_deliver_count;
extern u64 g_cdrom_deliver_count;

// 1 while the guest's exception handler runs as a nested call.
int psx_get_in_exception(void);
// Around a SYSCALL's vector: while it runs, an RFE at this exception depth is
// the SYSCALL handler's own. begin answers what end puts back.
int psx_syscall_vector_begin(void);
void psx_syscall_vector_end(int outer);
// The interrupt check; may leave by a jump into the scheduler loop.
void psx_check_interrupts(CPUState* cpu);
// Like psx_check_interrupts_at, skipped when already checked at this cycle and address.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, u32 pc);
// The address and cycle of the last check that ran.
extern u32 g_irq_last_check_pc;
extern u64 g_irq_last_check_cycle;
int psx_interrupts_checked_at_current_cycle(u32 pc);
// The cheap pre-test of the overlay services' check wrappers.
int psx_interrupt_delivery_needed(CPUState* cpu);
// Leaves the exception handler frame when an RFE escape is pending.
void psx_rfe_escape_check(CPUState* cpu);
// Leaves the running handler (thread switch or sentinel return). Returns only
// on a fiber other than the one that took the exception, once it is resumed.
void psx_exception_longjmp(void);
struct PsxFiber;
// The fiber that took the innermost running exception.
struct PsxFiber* psx_exception_owner_fiber(void);
// Jumps into the running handler's frame with status (1 escape, 2 restore).
void psx_exception_frame_jump(int status);
// Inside a handler: re-enters its frame at the restored pc; 0 outside one.
int psx_restore_state_escape(void);
void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_irq_clear_resume_latches(void);
u32 psx_irq_resume_context_snapshot_site(void);
u32 psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(u32 pc);
int psx_irq_resume_context_snapshot_safe(void);

u64 psx_exception_setjmp_epoch(void);
u32 psx_last_irq_check_pc(void);
u32 psx_compiled_irq_resume_pc(void);
u64 psx_last_irq_check_cycle(void);
u64 psx_interrupt_total_checks(void);
u32 psx_interrupt_fast_maintenance(void);
void psx_get_freeze_diag(u64* total_checks, s32* dispatch_count_out, s32* in_exception_out, s32* cooldown_left,
                         u64* entries_total, u64* reentry_blocks);
void psx_interrupt_delivery_diag(u64* need_defer, u64* need_irq, u64* skip_none, u64* skip_sr, u64* skip_cooldown,
                                 u64* skip_nested);
void psx_interrupt_check_path_diag(u64* entries, u64* fast_sr, u64* fast_none, u64* total_checks_out,
                                   u64* evaluations, u64* delivered);
void interrupts_log_last_vblank_irqctx(const char* tag);

enum {
    PSX_RETURN_KEEP,              // leave the registers as the handler left them
    PSX_RETURN_RESTORE_SAME,      // the interrupted thread returns: write them back
    PSX_RETURN_RESTORE_SENTINEL,  // a return through the sentinel EPC: write them back
    PSX_RETURN_SENTINEL_RESUME,   // write back and resume at the check's resume pc
};
// How the interrupted context is restored after a handler, for a mode of
// PSX_SAME_THREAD_RESTORE (0-3), the EPC written, the pc after the handler,
// the escape reason and whether the same guest thread returned.
int psx_exception_return_outcome(int mode, u32 epc, u32 pc, u32 reason, int same_thread);

// Back to no handler running: flags, nesting, counters, cooldown, deferred
// switch, resume latches, escape state and the dirty interpreter's resume pc.
void psx_exception_state_reset(void);
// Also clears the delivery totals (at boot).
void psx_exception_totals_reset(void);

#ifdef __cplusplus
}
#endif
