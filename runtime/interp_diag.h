// Diagnostics of interpreted runs: logs of interpreted instructions,
// dispatches and control flow with freeze controls, one-shot register
// snapshots of watched events, and a ring of calls that interpreted code makes
// into native code. Fixed static records that the debug server reads and sets
// directly; none changes guest behaviour.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- interpreter logs ----

typedef struct DirtyInsnLogEntry {
    u64 seq;
    u32 pc, insn, next, new_pc;
    u32 s0_before, s0_after, sp, ra;
    u32 v0, v1, a0, a1;
    u32 a2, a3, t0, t1;
    u32 t2, at, k0, k1;
    u32 tcb, obj, obj_h48, obj_h4a;
    u32 frame;
    u8 result; // the interpreter's result; 200 and 201 for markers
} DirtyInsnLogEntry;

typedef struct DirtyBlockLogEntry {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
    u32 lock; // odd while the entry is being rewritten
} DirtyBlockLogEntry;

typedef struct DirtyFlowLogEntry {
    u64 seq;
    u32 from, to, ra, a0, a1, a2, a3, sp, frame;
} DirtyFlowLogEntry;

// Zero-initialised static storage: the block log alone is 224 MiB, and only
// the pages a run writes are ever committed.
#define DIRTY_INSN_LOG_SIZE 65536u
#define DIRTY_BLOCK_LOG_SIZE 4194304u
#define DIRTY_FLOW_LOG_SIZE 65536u
extern DirtyInsnLogEntry g_dirty_ram_insn_log[DIRTY_INSN_LOG_SIZE];
extern u64 g_dirty_ram_insn_log_seq;
extern DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_BLOCK_LOG_SIZE];
extern u64 g_dirty_ram_block_log_seq;
extern DirtyFlowLogEntry g_dirty_ram_flow_log[DIRTY_FLOW_LOG_SIZE];
extern u64 g_dirty_ram_flow_log_seq;

extern int g_insn_log_frozen;                  // none of the three logs is written
extern u32 g_insn_gate_lo, g_insn_gate_hi;     // extra physical window of logged instructions (hi 0: off)
extern u32 g_insn_freeze_on_target;            // freeze when an instruction's next or new pc equals it
extern u32 g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count; // freeze at the nth overlay dispatch there
extern int g_freeze_snap_valid;
extern u32 g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
extern u32 g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern u32 g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern u32 g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern u32 g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];

// The dirty-RAM dispatcher's notes: an interpreted dispatch, a control transfer
// that continues the run, and each interpreted instruction after it ran
// (result w, with s0, s3 and ra as they were before it) for the watches and the log.
void interp_block_log_note(u32 target, const CPUState* cpu);
void interp_flow_log_note(u32 from, u32 to, const CPUState* cpu);
void interp_insn_log_note(const CPUState* cpu, u32 pc, u32 insn, u32 next, int w, u32 s0_before, u32 s3_before,
                          u32 ra_before);
// Whether the physical pc lies in a window whose instructions are logged.
static inline int interp_insn_logged_range(u32 phys)
{
    if (g_insn_gate_hi && phys >= g_insn_gate_lo && phys < g_insn_gate_hi)
        return 1;
    if (phys >= 0x2000u) // code mostly lies above the low windows
        return phys - 0xE0000u < 0x10000u;
    return (phys >= 0xA0u && phys <= 0xBFu) || (phys >= 0x5C0u && phys <= 0x61Fu) || phys >= 0x1E00u;
}
// 0 when interp_insn_log_note would do nothing for pc: no watch armed and
// the log frozen or pc outside its windows. One test per instruction.
static inline int interp_insn_log_wanted(u32 pc)
{
    if (g_s3_smear_lo < g_s3_smear_hi || g_ra_load_watch || g_insn_freeze_on_target)
        return 1;
    return !g_insn_log_frozen && interp_insn_logged_range(pc & 0x1FFFFFFFu);
}
// 1 when interp_insn_log_wanted is 0 for every pc in phys's 4 KiB page.
static inline int interp_insn_log_page_quiet(u32 phys)
{
    if (g_s3_smear_lo < g_s3_smear_hi || g_ra_load_watch || g_insn_freeze_on_target)
        return 0;
    if (g_insn_log_frozen)
        return 1;
    const u32 lo = phys & ~0xFFFu, hi = lo + 0x1000u;
    if (g_insn_gate_hi && g_insn_gate_lo < hi && lo < g_insn_gate_hi)
        return 0;
    return lo >= 0x2000u && (lo < 0xE0000u || lo >= 0xF0000u); // the fixed windows' pages
}
// A fingerprint-logged overlay dispatch to target: counts towards the armed freeze.
void interp_log_freeze_advance(u32 target);
// A marker in the instruction log (kind 0 before and 1 after a native overlay call).
void dirty_ram_log_marker(u32 a, u32 b, int kind);

// ---- call/return ring ----

typedef struct CallRetRecord {
    u64 cycle;
    u32 frame, pc, target;
    u32 sp, ra, s0, s3; // after the delay slot
    u32 outcome;
    u32 close_pc, close_ra, close_sp, close_s0, close_s3, close_v0;
    u32 call_bail, rfe_escape_pending, exc_escape_reason, in_exception;
    u32 static_hits_delta, blocks_run_delta, exception_entries_delta;
    u32 func_addr; // g_debug_current_func_addr at the close
} CallRetRecord;

#define CALLRET_RING_SIZE 64u
extern CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
extern u64 g_callret_seq;
extern u32 g_callret_lo, g_callret_hi; // window of JALR pcs; armed when lo < hi
// 1 while the call/return window is armed.
int callret_armed(void);
// Opens a record for the JALR at pc when pc lies in the window: its ticket
// (the record's sequence number, 31 bits), -1 otherwise.
int dirty_ram_callret_open(const CPUState* cpu, u32 pc, u32 target);
// Closes the record of that ticket with the call's outcome code, unless a
// newer record has taken its slot.
void dirty_ram_callret_close(const CPUState* cpu, int record, u32 outcome);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "debug/debug_frames.h"
#include "debug/slot_lock.h"

// interp_block_log_note and interp_flow_log_note in line, for the dispatcher's
// loop: they run at every dispatch and every branch.
static inline void interp_block_log_note_quick(u32 target, const CPUState* cpu)
{
    if (g_insn_log_frozen)
        return;
    const u32* r = cpu->gpr;
    const u64 seq = g_dirty_ram_block_log_seq++;
    DirtyBlockLogEntry& e = g_dirty_ram_block_log[seq & (DIRTY_BLOCK_LOG_SIZE - 1)];
    const u32 odd = slot_write_begin(&e.lock);
    e = DirtyBlockLogEntry{seq,   target, r[31], r[4],  r[5], r[6], r[7], r[8], r[9], r[10],
                           r[29], (u32)s_frame_count, odd};
    slot_write_end(&e.lock, odd);
}
static inline void interp_flow_log_note_quick(u32 from, u32 to, const CPUState* cpu)
{
    if (g_insn_log_frozen)
        return;
    const u32* r = cpu->gpr;
    const u64 seq = g_dirty_ram_flow_log_seq++;
    g_dirty_ram_flow_log[seq & (DIRTY_FLOW_LOG_SIZE - 1)] =
        DirtyFlowLogEntry{seq, from, to, r[31], r[4], r[5], r[6], r[7], r[29], (u32)s_frame_count};
}
#endif
