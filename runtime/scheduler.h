// The scheduler loop, system calls and guest BIOS threads.
//
// The loop is the program's one entry into guest execution. Guest threads
// live in the kernel's TCBs in guest RAM; a thread switch either jumps out of
// every native frame into the loop, which restores the target's context (the
// HLE scheduler, the default), or switches host fibers that keep each
// thread's native stack.
#pragma once

#include <setjmp.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SCHED_ESCAPE_NONE = 0,
    SCHED_ESCAPE_SWITCH = 1, // to the current TCB
    SCHED_ESCAPE_RESUME = 2, // at pc
    SCHED_ESCAPE_END = 3,
    SCHED_ESCAPE_LOBBY = 4,
    SCHED_ESCAPE_FATAL = 5,
};

typedef struct SchedEscape {
    u32 code;
    u32 tcb;
    u32 pc;
} SchedEscape;

typedef struct SchedEscapeEntry {
    u32 seq, frame, code, tcb_from, tcb_to, zero, pc, ra, sp;
} SchedEscapeEntry;

typedef struct ThreadCtxEntry {
    u32 seq;
    u32 frame;
    u8 op; // 0 save, 1 restore
    u32 tcb, resume_pc, sp, ra, sr, epc;
} ThreadCtxEntry;

#define PSX_TCB_SIZE 192u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_FREE 0x1000u
#define PSX_EXCEPTION_SENTINEL 0x80000048u

extern jmp_buf g_scheduler_jmpbuf;
extern SchedEscape g_sched_escape;
extern int g_in_scheduler_run;
extern u32 g_sched_return_tcb;
extern int g_pc0_reason; // why the next-pc field was last set to 0 here
extern SchedEscapeEntry g_sched_escape_ring[256];
extern u64 g_sched_escape_seq;
extern ThreadCtxEntry g_thread_ctx_ring[256];
extern u64 g_thread_ctx_ring_seq;

// Runs the guest until its top-level code returns; 0, or escape code 3 or 4.
u32 psx_scheduler_run(CPUState* cpu);
// Restarts the guest at pc from the loop, abandoning every native frame.
void psx_scheduler_resume_at(u32 pc);
// Records the escape and jumps into the loop (HLE scheduler only).
void psx_scheduler_escape(u32 code, u32 tcb, u32 pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
void psx_request_return_to_lobby(void);
void psx_clear_return_to_lobby(void);
int psx_return_to_lobby_requested(void);

void psx_hle_scheduler_set_default(int on);
// The thread model, fixed at its first query: 1 HLE scheduler, 0 host fibers.
int psx_hle_scheduler_enabled(void);

void psx_save_context_to_tcb(CPUState* cpu, u32 tcb, u32 resume_pc);
u32 psx_restore_context_from_tcb(CPUState* cpu, u32 tcb);
void psx_sched_save_context(CPUState* cpu, u32 tcb, u32 resume_pc);
// The current TCB (word 0 of the PCB at 0x108); 0 before the kernel set one up.
u32 psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, u32 tcb);
// 1 when tcb is an element of the kernel's TCB array.
int psx_sched_tcb_valid(CPUState* cpu, u32 tcb);
u32 traps_parity_rw(void* cpu, u32 addr);

#ifdef __cplusplus
}
#endif
