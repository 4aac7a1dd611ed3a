// Diagnostics of interpreted runs: the instruction, block and flow logs, the
// freeze controls and snapshots, the s3 and ra watches, and the call/return
// ring. The logs are large fixed rings in zero-initialised static storage, so
// a run commits only the pages it writes. The instruction log is gated to a
// few address ranges because each record costs bus reads of kernel and
// scratchpad words; those reads are kept out of any lockstep recording.

#include "runtime/interp_diag.h"

#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/lockstep.h"
#include "runtime/traps.h"

extern "C" {
// Each log is a ring whose counter keeps the number of entries ever taken. The slot is the counter
// masked with size - 1, so every size must stay a power of two: with 65536 slots, entry 65541
// lands in slot 5 over entry 5, and the stored seq tells the two apart.
DirtyInsnLogEntry g_dirty_ram_insn_log[DIRTY_INSN_LOG_SIZE];
u64 g_dirty_ram_insn_log_seq;
DirtyBlockLogEntry g_dirty_ram_block_log[DIRTY_BLOCK_LOG_SIZE];
u64 g_dirty_ram_block_log_seq;
DirtyFlowLogEntry g_dirty_ram_flow_log[DIRTY_FLOW_LOG_SIZE];
u64 g_dirty_ram_flow_log_seq;

int g_insn_log_frozen;
u32 g_insn_gate_lo, g_insn_gate_hi;
u32 g_insn_freeze_on_target;
// An address of 0 turns this freeze off. The count goes up at each matching dispatch and is not
// reset here, so arming it again needs the count cleared too.
u32 g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
// The valid flags make the snapshots one-shot: the first event is kept, and later ones leave it
// alone until the flag is cleared.
int g_freeze_snap_valid;
u32 g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
u32 g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
u32 g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
u32 g_ra_load_watch;
int g_ra_load_snap_valid;
u32 g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr, g_ra_load_snap_gpr[32];

CallRetRecord g_callret_ring[CALLRET_RING_SIZE];
u64 g_callret_seq;
u32 g_callret_lo, g_callret_hi;
}

// Names without a value continue from the one before, so R_A0 to R_A3 are 4 to 7, R_T0 to R_T2 are
// 8 to 10 and R_K1 is 27.
enum { R_AT = 1, R_V0 = 2, R_V1, R_A0, R_A1, R_A2, R_A3, R_T0, R_T1, R_T2, R_S0 = 16, R_S3 = 19, R_K0 = 26, R_K1,
       R_SP = 29, R_RA = 31 };

static const u32 OBJ_POINTER = 0x1F8001D4u; // a scratchpad word of this game
static const u32 KERNEL_PCB_POINTER = 0x108u;

// Drops the segment bits so that the cached, uncached and physical views of an address compare
// equal: 0x80012340 and 0xA0012340 both become 0x00012340.
static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }
static u32 frame_now(void) { return (u32)s_frame_count; }


// The current TCB as the kernel's PCB names it (0 without one).
static u32 current_tcb(const CPUState* cpu)
{
    // Two steps through guest memory: the word at 0x108 gives the PCB, and the PCB's first word
    // gives the TCB.
    const u32 pcb = cpu->read_word(KERNEL_PCB_POINTER);
    return pcb ? cpu->read_word(pcb) : 0;
}

// ---- logs ----

void interp_block_log_note(u32 target, const CPUState* cpu) { interp_block_log_note_quick(target, cpu); }

void interp_flow_log_note(u32 from, u32 to, const CPUState* cpu) { interp_flow_log_note_quick(from, to, cpu); }

// Claims the next slot and clears it first, so fields the caller leaves unset read as zero instead
// of showing the entry that was there before.
static DirtyInsnLogEntry* insn_log_slot(void)
{
    const u64 seq = g_dirty_ram_insn_log_seq++;
    DirtyInsnLogEntry* e = &g_dirty_ram_insn_log[seq & (DIRTY_INSN_LOG_SIZE - 1)];
    *e = DirtyInsnLogEntry{};
    e->seq = seq;
    e->frame = frame_now();
    return e;
}

// The registers are copied only for the first hit, but the log freezes on every hit. The
// instruction that hits is not written to the log itself; the snapshot stands in for it.
static void freeze_on_target(const CPUState* cpu, u32 pc, u32 insn)
{
    if (!g_freeze_snap_valid) {
        g_freeze_snap_valid = 1;
        g_freeze_snap_pc = pc;
        g_freeze_snap_insn = insn;
        g_freeze_snap_tcb = current_tcb(cpu);
        for (int i = 0; i < 32; i++)
            g_freeze_snap_gpr[i] = cpu->gpr[i];
    }
    g_insn_log_frozen = 1;
}

// Runs after the instruction, so every register here holds its new value; only s0 is also kept as
// it was before.
static void insn_log_record(const CPUState* cpu, u32 pc, u32 insn, u32 next, int w, u32 s0_before)
{
    const u32* r = cpu->gpr;
    DirtyInsnLogEntry* e = insn_log_slot();
    e->pc = pc;
    e->insn = insn;
    e->next = next;
    e->new_pc = cpu->pc;
    e->s0_before = s0_before;
    e->s0_after = r[R_S0];
    e->sp = r[R_SP];
    e->ra = r[R_RA];
    e->v0 = r[R_V0];
    e->v1 = r[R_V1];
    e->a0 = r[R_A0];
    e->a1 = r[R_A1];
    e->a2 = r[R_A2];
    e->a3 = r[R_A3];
    e->t0 = r[R_T0];
    e->t1 = r[R_T1];
    e->t2 = r[R_T2];
    e->at = r[R_AT];
    e->k0 = r[R_K0];
    e->k1 = r[R_K1];
    e->tcb = current_tcb(cpu);
    e->obj = cpu->read_word(OBJ_POINTER);
    // Without an object the two halfwords stay 0 from the cleared slot, and nothing is read near
    // address 0.
    if (e->obj) {
        e->obj_h48 = cpu->read_half(e->obj + 0x48);
        e->obj_h4a = cpu->read_half(e->obj + 0x4A);
    }
    e->result = (u8)w;
}

static void s3_watch(const CPUState* cpu, u32 pc, u32 insn, u32 s3_before)
{
    const u32 s3 = cpu->gpr[R_S3];
    // An empty or reversed window means the watch is off. Rewriting s3 with the value it already
    // had does not count as a change.
    if (g_s3_smear_lo >= g_s3_smear_hi || g_s3_smear_valid || s3 == s3_before)
        return;
    if (low29(pc) < low29(g_s3_smear_lo) || low29(pc) >= low29(g_s3_smear_hi))
        return;
    if (g_s3_smear_excl && insn == g_s3_smear_excl)
        return;
    g_s3_smear_valid = 1;
    g_s3_smear_pc = pc;
    g_s3_smear_insn = insn;
    g_s3_smear_old = s3_before;
    g_s3_smear_new = s3;
    // Bits 21 to 25 are the rs field. For 0x8FB30010 (lw s3, 16(sp)) that is 29, so the value of
    // sp is kept; it is read after the instruction ran.
    g_s3_smear_tgt = cpu->gpr[(insn >> 21) & 31];
    g_s3_smear_frame = frame_now();
    g_insn_log_frozen = 1;
}

static void ra_watch(const CPUState* cpu, u32 pc, u32 insn, u32 ra_before)
{
    // Fires when ra turns into the watched value, not while it merely holds it. A watch of 0 is
    // off.
    if (!g_ra_load_watch || g_ra_load_snap_valid || cpu->gpr[R_RA] != g_ra_load_watch || ra_before == g_ra_load_watch)
        return;
    g_ra_load_snap_valid = 1;
    g_ra_load_snap_pc = pc;
    g_ra_load_snap_insn = insn;
    g_ra_load_snap_before_ra = ra_before;
    for (int i = 0; i < 32; i++)
        g_ra_load_snap_gpr[i] = cpu->gpr[i];
    const u32 op = insn >> 26, rs = (insn >> 21) & 31;
    // Only a load into ra changes ra, so a base register other than ra still holds its old value.
    const u32 base = rs == R_RA ? ra_before : cpu->gpr[rs];
    // Opcodes 0x20 to 0x25 are the loads LB to LHU; anything else records 0. The offset is
    // sign-extended: base 0x801FFF00 with immediate 0xFFFC gives 0x801FFEFC.
    g_ra_load_snap_srcaddr = (op >= 0x20 && op <= 0x25) ? base + (u32)(s32)(s16)insn : 0;
}

void interp_insn_log_note(const CPUState* cpu, u32 pc, u32 insn, u32 next, int w, u32 s0_before, u32 s3_before,
                          u32 ra_before)
{
    // The watches come before the frozen test so that they still work on a frozen log. When the s3
    // watch fires it freezes the log at once, so that instruction gets no entry.
    s3_watch(cpu, pc, insn, s3_before);
    ra_watch(cpu, pc, insn, ra_before);
    if (g_insn_log_frozen)
        return;
    const u32 target = g_insn_freeze_on_target;
    // Compared with all address bits, unlike the windows: the target must be given in the segment
    // the code runs in.
    const bool on_target = target && (next == target || cpu->pc == target);
    if (!on_target && !interp_insn_logged_range(low29(pc)))
        return;
    // Both branches read guest words through current_tcb, so both must stay between this call and
    // ls_suppress_end, with no return in between.
    ls_suppress_begin();
    if (on_target)
        freeze_on_target(cpu, pc, insn);
    else
        insn_log_record(cpu, pc, insn, next, w, s0_before);
    ls_suppress_end();
}

void interp_log_freeze_advance(u32 target)
{
    if (!g_insn_freeze_addr || low29(target) != low29(g_insn_freeze_addr))
        return;
    // With nth 3 the third match freezes the log; nth 0 acts like 1. Matches past the nth freeze
    // it again if it was released without resetting the count.
    if (++g_insn_freeze_count >= g_insn_freeze_nth)
        g_insn_log_frozen = 1;
}

void dirty_ram_log_marker(u32 a, u32 b, int kind)
{
    if (g_insn_log_frozen)
        return;
    DirtyInsnLogEntry* e = insn_log_slot();
    e->pc = a;
    e->new_pc = b;
    e->result = (u8)((200 + kind) & 0xFF);
}

// ---- call/return ring ----

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

static u64 exception_entries(void)
{
    u64 entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &entries, nullptr);
    return entries;
}

int dirty_ram_callret_open(const CPUState* cpu, u32 pc, u32 target)
{
    if (!callret_armed() || low29(pc) < low29(g_callret_lo) || low29(pc) >= low29(g_callret_hi))
        return -1;
    // Masking to 31 bits keeps the ticket non-negative, leaving -1 free to mean that no record was
    // opened.
    const int ticket = (int)(g_callret_seq++ & 0x7FFFFFFFu);
    CallRetRecord& r = g_callret_ring[ticket & (CALLRET_RING_SIZE - 1)];
    r = CallRetRecord{};
    r.cycle = psx_get_cycle_count();
    r.frame = frame_now();
    r.pc = pc;
    r.target = target;
    r.sp = cpu->gpr[R_SP];
    r.ra = cpu->gpr[R_RA];
    r.s0 = cpu->gpr[R_S0];
    r.s3 = cpu->gpr[R_S3];
    // The deltas start as the counters' values at the open.
    r.static_hits_delta = (u32)g_dispatch_static_hits;
    r.blocks_run_delta = (u32)g_dirty_ram_blocks_run;
    r.exception_entries_delta = (u32)exception_entries();
    return ticket;
}

// Right after its open a ticket is 1 behind the counter. With 63 newer opens it is 64 behind and
// still owns its slot; with 64 it is 65 behind and the close is dropped. The 31-bit mask keeps
// this distance right when tickets wrap.
void dirty_ram_callret_close(const CPUState* cpu, int record, u32 outcome)
{
    // A call with 64 or more opened inside it lost its slot to a newer one.
    if (record < 0 || (((u32)g_callret_seq - (u32)record) & 0x7FFFFFFFu) > CALLRET_RING_SIZE)
        return;
    CallRetRecord& r = g_callret_ring[(u32)record & (CALLRET_RING_SIZE - 1)];
    r.outcome = outcome;
    r.close_pc = cpu->pc;
    r.close_ra = cpu->gpr[R_RA];
    r.close_sp = cpu->gpr[R_SP];
    r.close_s0 = cpu->gpr[R_S0];
    r.close_s3 = cpu->gpr[R_S3];
    r.close_v0 = cpu->gpr[R_V0];
    r.call_bail = (u32)g_psx_call_bail;
    r.rfe_escape_pending = (u32)g_rfe_escape_pending;
    r.exc_escape_reason = g_exc_escape_reason;
    r.in_exception = (u32)psx_get_in_exception();
    // Unsigned subtraction survives a counter wrap: 0xFFFFFFFE at the open and 3 at the close give
    // 5. Close a record only once, as a second close would subtract the delta instead of the
    // starting value.
    r.static_hits_delta = (u32)g_dispatch_static_hits - r.static_hits_delta;
    r.blocks_run_delta = (u32)g_dirty_ram_blocks_run - r.blocks_run_delta;
    r.exception_entries_delta = (u32)exception_entries() - r.exception_entries_delta;
    r.func_addr = g_debug_current_func_addr;
}
