// Lockstep record/replay and shadow runs.
//
// One operation log serves three users, one at a time: block lockstep (each
// basic block of compiled game code recorded natively, then replayed by the
// interpreter from a copy of the CPU record taken at its leader), function
// lockstep (a whole compiled function entered from the dirty-RAM dispatcher,
// final registers compared too) and the overlay loader's shadow runs. The
// first divergence of each level is kept for the rest of the run and stops
// that level; the reports are the debug server's.

#include "runtime/lockstep.h"

#include "common/json.h"
#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interp.h"

extern "C" {
// 0 idle, 1 recording, 2 replaying. The bus hooks act on this value, so code here that changes it
// calls psx_modes_refresh straight afterwards.
int g_ls_mode;
int g_ls_replay_active;
// Nesting depth, not a flag: suppressed stretches may overlap, and recording resumes when the
// outermost one ends.
int g_ls_suppress_record;
// Nonzero while a block window is set or a function entry is being watched. Both need ls_at_leader
// to be called, so whoever clears one must keep it set for the other.
int g_ls_leader_armed;
int g_ls_dirty_observe;
}

// ---- the operation log ----

struct LsTraceOp {
    u8 is_write; // 0 load, 1 store
    u8 size;     // bytes
    u32 addr;    // guest address as issued
    u32 value;
};

// A recording longer than 65536 operations sets the overflow flag and drops the rest. A report
// keeps just the first 48 operations, so a divergence at operation 200 prints index 200 beside
// operations 0 to 47.
enum { LS_TRACE_SIZE = 65536, LS_SAVED_OPS = 48 };
enum { MISMATCH_LOAD = 1, MISMATCH_STORE_ADDR = 2, MISMATCH_STORE_VALUE = 3 };

static LsTraceOp s_ls_trace[LS_TRACE_SIZE];
static u32 s_ls_trace_n;   // entries recorded
static u32 s_ls_trace_idx; // next entry to replay
static int s_ls_overflow;
static int s_ls_replay_done; // the replay asked for more than was recorded
static int s_ls_mismatch;
static int s_ls_m_kind;
static u32 s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
static u32 s_ls_cur_pc; // pc being replayed

static int s_ls_shadow_owner; // 0 free, 1 recording, 2 replaying
static int s_ls_shadow_saw_exception;

// ---- block lockstep ----

struct LsBlockDivergence {
    int found, kind;
    // expected is the interpreter's side and actual the compiled side, the reverse of what the
    // replay direction suggests: the recorded log supplies actual. The function record below
    // follows the same convention.
    u32 frame, block, pc, addr, expected, actual;
    int reg;
    u64 blocks_checked;
};

static u32 s_ls_frame_lo, s_ls_frame_hi; // hi 0: off
static int s_ls_record_only;
static int s_ls_prev_valid; // a block is being recorded
static u32 s_ls_block;      // its leader (physical)
static CPUState s_ls_R0;
static LsBlockDivergence s_ls_div;
static int s_ls_div_idx;
static LsTraceOp s_ls_div_trace[LS_SAVED_OPS];
static int s_ls_div_trace_n;

// ---- function lockstep ----

struct LsFuncDivergence {
    int found, kind;
    u32 frame, entry, pc, addr, expected, actual;
    int reg;
    // Outcome counters that go on counting until the first divergence is found. checked also
    // counts record-only passes and replays that stopped early, so it is not a count of matches.
    u64 checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    u32 trace_ops, replay_ops, steps;
};

static u32 s_lsf_frame_lo;
u32 g_lsf_frame_hi; // 0: no function window armed
static int s_lsf_record_only;
static int s_lsf_active; // a function entry is being watched
static int s_lsf_recording;
static int s_lsf_saw_irq;
static u32 s_lsf_dispatch_entry; // the function's address
static u32 s_lsf_entry;          // leader where recording started, bit 31 set
static u32 s_lsf_frame;
static CPUState s_lsf_R0;
static LsFuncDivergence s_lsf_div;
static int s_lsf_div_idx;
static LsTraceOp s_lsf_div_trace[LS_SAVED_OPS];
static int s_lsf_div_trace_n;

// Indexed by the kind numbers that ls_block_replay stores (4 to 7), so the order of the names is
// fixed.
static const char* const k_block_kinds[] = {"none",      "reg",        "hi",         "lo",
                                            "write-val", "read-addr",  "write-addr", "trace-exhausted",
                                            "compiled-extra-ops",      "path-cap"};
// Entry i names value i of the FUNC_ enum below, for example 9 is FUNC_LEFTOVER and
// "trace-leftover". A new kind has to go into both at the same position.
static const char* const k_func_kinds[] = {"none",           "gpr",       "hi",        "lo",
                                           "pc",             "write-val", "read-addr", "write-addr",
                                           "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
enum { FUNC_GPR = 1, FUNC_HI, FUNC_LO, FUNC_PC, FUNC_WRITE_VAL, FUNC_READ_ADDR, FUNC_WRITE_ADDR,
       FUNC_EXHAUSTED, FUNC_LEFTOVER, FUNC_PATH_CAP, FUNC_UNSUPPORTED };

// Reaching this cap merely ends a block replay and reports nothing, whereas running into the
// function cap below is reported as a path-cap divergence.
static const int BLOCK_REPLAY_INSNS = 512;
static const u32 FUNC_REPLAY_STEPS = 250000;

static u32 low29(u32 a) { return a & 0x1FFFFFFFu; }
static u32 frame_now(void) { return (u32)s_frame_count; }
// Takes a physical address. It covers the 2 MB of main RAM without the first 64 KB, which belong
// to the console's kernel, so 0x0000FFFC is refused and 0x00010000 accepted.
static bool in_game_ram(u32 phys) { return phys >= 0x10000u && phys <= 0x1FFFFFu; }

// Starts a new log. The replay-done flag is left alone here because replay_reset clears it before
// each replay.
static void log_clear(void)
{
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = 0;
}

// Rewinds to the first operation but keeps the entries and the overflow flag, so the same
// recording can be replayed. The mismatch details keep old values and mean something only while
// s_ls_mismatch is set.
static void replay_reset(void)
{
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_m_kind = 0;
    s_ls_replay_done = 0;
}

static void log_append(int is_write, u32 addr, int size, u32 value)
{
    if (s_ls_trace_n >= LS_TRACE_SIZE) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = LsTraceOp{(u8)is_write, (u8)size, addr, value};
}

// Keeps the first mismatch only: once the paths have parted, later differences are mostly
// consequences of it. The pc comes from s_ls_cur_pc, which replay_step sets before it executes the
// instruction.
static void note_mismatch(int kind, u32 addr, u32 expected, u32 actual)
{
    if (s_ls_mismatch)
        return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// During a replay the recorded value is returned in place of the one passed in, so the interpreter
// sees what the compiled code saw even if memory or a device register has changed since.
// Operations are matched strictly in order, by direction, size and address.
u32 ls_read_hook(u32 addr, int size, u32 value)
{
    if (g_ls_mode == 1) {
        log_append(0, addr, size, value);
        return value;
    }
    if (g_ls_mode != 2)
        return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LsTraceOp& op = s_ls_trace[s_ls_trace_idx];
    if (!op.is_write && op.size == size && op.addr == addr) {
        s_ls_trace_idx++;
        return op.value;
    }
    // The index stays on the operation that did not match. If only the size or direction differs,
    // expected and actual show the same address: a byte load where a word load at that address was
    // recorded is an example.
    note_mismatch(MISMATCH_LOAD, addr, addr, op.addr);
    return 0;
}

void ls_write_hook(u32 addr, int size, u32 value)
{
    if (g_ls_mode == 1) {
        log_append(1, addr, size, value);
        return;
    }
    if (g_ls_mode != 2)
        return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const LsTraceOp& op = s_ls_trace[s_ls_trace_idx];
    if (op.is_write && op.size == size && op.addr == addr) {
        // A wrong value at the right address still consumes the operation, so the index moves on
        // and the log can be used up although a mismatch is set. An address mismatch below leaves
        // the index where it is.
        if (op.value != value)
            note_mismatch(MISMATCH_STORE_VALUE, addr, value, op.value);
        s_ls_trace_idx++;
        return;
    }
    note_mismatch(MISMATCH_STORE_ADDR, addr, addr, op.addr);
}

// ---- shadow runs ----

int ls_shadow_record_begin(void)
{
    // The log is shared, so a shadow run may not start while any other user holds it. s_lsf_active
    // is tested as well as the mode because a watched function that has not reached its first
    // leader is not recording yet but will be.
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid)
        return 0;
    log_clear();
    s_ls_replay_done = 0;
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    psx_modes_refresh();
    return 1;
}

// Returns 0 without touching the outputs when no shadow recording is open. After an overflow it
// also returns 0, but the outputs are filled and the recording is closed.
int ls_shadow_record_end(int* ops, int* saw_exception)
{
    if (s_ls_shadow_owner != 1)
        return 0;
    g_ls_mode = 0;
    psx_modes_refresh();
    s_ls_shadow_owner = 0;
    if (ops)
        *ops = (int)s_ls_trace_n;
    if (saw_exception)
        *saw_exception = s_ls_shadow_saw_exception;
    return !s_ls_overflow;
}

int ls_shadow_replay_begin(void)
{
    // Replays whatever the log holds. Ownership is free between the end of the recording and this
    // call, so no other recording may start in between, as it would clear the log. An overflowed
    // log is refused because its tail is missing.
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_ls_overflow)
        return 0;
    replay_reset();
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    psx_modes_refresh();
    return 1;
}

int ls_shadow_replay_end(int* idx, int* kind, u32* pc, u32* addr, u32* expected, u32* actual)
{
    if (s_ls_shadow_owner != 2)
        return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_modes_refresh();
    s_ls_shadow_owner = 0;
    if (idx)
        *idx = (int)s_ls_trace_idx;
    if (kind)
        *kind = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc)
        *pc = s_ls_m_pc;
    if (addr)
        *addr = s_ls_m_addr;
    if (expected)
        *expected = s_ls_m_exp;
    if (actual)
        *actual = s_ls_m_act;
    // A match needs all three: no differing operation, no request beyond the end of the log, and
    // no operation left over. With 10 recorded and 9 replayed, kind is 0 and the result is still
    // 0, so callers must test the result and not just the kind.
    return !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
}

void ls_shadow_abort(void)
{
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_modes_refresh();
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

// An exception taken in the middle of a recording mixes in work the replay would not repeat. A
// watched function is therefore marked and counted as skipped at its exit, while a shadow run
// hands the flag to its caller to judge.
void ls_note_exception_entry(void)
{
    if (s_lsf_active)
        s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == 1)
        s_ls_shadow_saw_exception = 1;
    // The bus logs nothing while the handler runs, so a block being recorded
    // has no whole record to replay: it goes unchecked.
    if (s_ls_prev_valid && g_ls_mode == 1) {
        g_ls_mode = 0;
        psx_modes_refresh();
        s_ls_prev_valid = 0;
    }
}

void ls_suppress_begin(void)
{
    g_ls_suppress_record++;
    psx_modes_refresh();
}

void ls_suppress_end(void)
{
    // An end without a begin is ignored, so the depth cannot go below zero. The modes need
    // refreshing only when the depth returns to zero.
    if (g_ls_suppress_record > 0 && --g_ls_suppress_record == 0)
        psx_modes_refresh();
}

// ---- controls ----

// Both windows are dispatch hooks.
static void ls_dispatch_arm_sync(void) { psx_dispatch_arm(PSX_DISPATCH_ARM_LOCKSTEP, g_lsf_frame_hi || g_ls_leader_armed); }


// Both bounds are inclusive: 100 and 120 check frames 100 to 120. A divergence already found is
// not cleared, so setting a new window does not restart the checking.
void ls_set_window(u32 lo, u32 hi)
{
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
    // Computed before ls_dispatch_arm_sync, which reads it. A watched function keeps the leader
    // hook armed even when the block window is switched off.
    g_ls_leader_armed = s_ls_frame_hi != 0 || s_lsf_active;
    psx_cyc_observe_arm(PSX_OBSERVE_LOCKSTEP, g_ls_leader_armed);
    ls_dispatch_arm_sync();
}

void ls_set_record_only(int on) { s_ls_record_only = on; }

// Leaders are not armed here: ls_func_enter does that once a function is really being watched,
// which spares the leader work for the rest of the window.
void ls_func_set_window(u32 lo, u32 hi)
{
    s_lsf_frame_lo = lo;
    g_lsf_frame_hi = hi;
    ls_dispatch_arm_sync();
}

void ls_func_set_record_only(int on) { s_lsf_record_only = on; }

// ---- replays ----

// What a replay sets aside: it runs the interpreter on a scratch record, and
// the live run must find its latch, its pending delayed load, the store and
// function trackers and its count of interpreted instructions (the delay-slot
// routine counts) as it left them.
struct ReplaySaved {
    int unsupported_seen;
    u32 unsupported_pc, unsupported_insn;
    const char* unsupported_reason;
    u32 last_store_pc, current_func_addr;
    u64 insns_run;
    InterpLdDelay ld_delay;
    u32 batch, batch_limit;
};

static void replay_enter(ReplaySaved* s)
{
    s->unsupported_seen = g_unsupported_seen;
    s->unsupported_pc = g_unsupported_pc;
    s->unsupported_insn = g_unsupported_insn;
    s->unsupported_reason = g_unsupported_reason;
    s->last_store_pc = g_debug_last_store_pc;
    s->current_func_addr = g_debug_current_func_addr;
    s->insns_run = g_dirty_ram_insns_run;
    dirty_ram_ld_delay_save(&s->ld_delay);
    // The live run's open batch is its time, not the replay's.
    s->batch = g_psx_cyc_batch;
    s->batch_limit = g_psx_cyc_batch_limit;
    // Cleared after saving, so cycles the interpreter charges during the replay do not join the
    // live batch; replay_leave puts the saved figures back over them.
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    replay_reset();
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    psx_modes_refresh();
}

static void replay_leave(const ReplaySaved* s, u32* scratch_gpr)
{
    // The order matters: the load still pending from the replay goes into the scratch registers
    // first, so a later register comparison sees it, and only then may the live run's pending load
    // take its place.
    dirty_ram_ld_delay_flush(scratch_gpr);
    dirty_ram_ld_delay_restore(&s->ld_delay);
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    psx_modes_refresh();
    g_psx_cyc_batch = s->batch;
    g_psx_cyc_batch_limit = s->batch_limit;
    g_unsupported_seen = s->unsupported_seen;
    g_unsupported_pc = s->unsupported_pc;
    g_unsupported_insn = s->unsupported_insn;
    g_unsupported_reason = s->unsupported_reason;
    g_debug_last_store_pc = s->last_store_pc;
    g_debug_current_func_addr = s->current_func_addr;
    g_dirty_ram_insns_run = s->insns_run;
}

// One interpreted step on the scratch record; the result of exec_one_fetched.
static int replay_step(CPUState* c, u32 pc, u32* next)
{
    // Set before execution so that a mismatch raised by a bus hook inside this step names this
    // instruction.
    s_ls_cur_pc = pc;
    *next = pc + 4;
    // The instruction is fetched by physical address. next starts as the following word and the
    // interpreter may redirect it; on a nonzero result the function replay takes c.pc as the next
    // address instead.
    return exec_one_fetched(c, pc, fetch_word(low29(pc)), next);
}

static int save_ops(LsTraceOp* out)
{
    const int n = s_ls_trace_n < LS_SAVED_OPS ? (int)s_ls_trace_n : LS_SAVED_OPS;
    for (int i = 0; i < n; i++)
        out[i] = s_ls_trace[i];
    return n;
}

// Replays the recorded block from its leader up to the next leader (stop).
static void ls_block_replay(u32 frame, u32 stop)
{
    // The interpreter works on a copy, so the live CPU record stays untouched. Only bus operations
    // are compared for a block; its registers and any operations left in the log are not.
    CPUState c = s_ls_R0;
    ReplaySaved saved;
    replay_enter(&saved);
    // The leader is stored as a physical address, and the replay runs it through the cached
    // segment: 0x00012340 becomes 0x80012340.
    u32 pc = s_ls_block | 0x80000000u;
    for (int i = 0; i < BLOCK_REPLAY_INSNS; i++) {
        if (s_ls_mismatch || s_ls_replay_done)
            break;
        u32 next;
        if (replay_step(&c, pc, &next))
            break;
        pc = next;
        // Tested after the step, so a block that branches back to its own leader, where stop
        // equals the start, still runs through once.
        if (low29(pc) == low29(stop))
            break;
    }
    s_ls_div.blocks_checked++;
    replay_leave(&saved, c.gpr);
    if (!(s_ls_mismatch || s_ls_replay_done) || s_ls_div.found)
        return;
    s_ls_div_trace_n = save_ops(s_ls_div_trace);
    s_ls_div_idx = (int)s_ls_trace_idx;
    // Used when the interpreter wanted one operation more than was recorded. Expected and actual
    // then hold the log length and the index, which are equal: both 0x0000000C for a log of 12.
    int kind = 7; // the log ran out
    if (s_ls_mismatch)
        kind = s_ls_m_kind == MISMATCH_LOAD ? 5 : s_ls_m_kind == MISMATCH_STORE_ADDR ? 6 : 4;
    s_ls_div.found = 1;
    s_ls_div.kind = kind;
    s_ls_div.frame = frame;
    s_ls_div.block = s_ls_block;
    s_ls_div.pc = s_ls_mismatch ? s_ls_m_pc : s_ls_cur_pc;
    s_ls_div.addr = s_ls_mismatch ? s_ls_m_addr : 0;
    s_ls_div.expected = s_ls_mismatch ? s_ls_m_exp : s_ls_trace_n;
    s_ls_div.actual = s_ls_mismatch ? s_ls_m_act : s_ls_trace_idx;
    s_ls_div.reg = 0;
}

struct FuncResult {
    int kind, reg;
    u32 pc, addr, expected, actual;
};

static int func_mismatch_kind(int m)
{
    return m == MISMATCH_LOAD ? FUNC_READ_ADDR : m == MISMATCH_STORE_ADDR ? FUNC_WRITE_ADDR
           : m == MISMATCH_STORE_VALUE ? FUNC_WRITE_VAL : FUNC_EXHAUSTED;
}

// The registers of a path that ended where the compiled run ended.
static FuncResult func_compare(const CPUState* interp, const CPUState* compiled, u32 pc_end)
{
    FuncResult r{};
    // The checks go from cause to consequence: leftover operations, then the end address, then
    // registers from the lowest number, then hi and lo. The first difference is the one reported.
    if (s_ls_trace_idx < s_ls_trace_n) {
        r = FuncResult{FUNC_LEFTOVER, 0, s_ls_cur_pc, 0, s_ls_trace_idx, s_ls_trace_n};
    } else if (pc_end && low29(interp->pc) != low29(pc_end)) {
        // Compared on the low 29 bits, so 0x80012340 and 0x00012340 count as the same place. An
        // end pc of 0 means a return to the caller, which leaves no address to compare.
        r = FuncResult{FUNC_PC, 0, interp->pc, 0, interp->pc, compiled->pc};
    } else {
        for (int i = 0; i < 32 && !r.kind; i++)
            if (interp->gpr[i] != compiled->gpr[i])
                r = FuncResult{FUNC_GPR, i, s_ls_cur_pc, 0, interp->gpr[i], compiled->gpr[i]};
        if (!r.kind && interp->hi != compiled->hi)
            r = FuncResult{FUNC_HI, 0, s_ls_cur_pc, 0, interp->hi, compiled->hi};
        if (!r.kind && interp->lo != compiled->lo)
            r = FuncResult{FUNC_LO, 0, s_ls_cur_pc, 0, interp->lo, compiled->lo};
    }
    return r;
}

// Replays the recorded function from its first leader and compares the end
// state with the compiled run's. The path ends where the compiled run left
// once every logged operation is used, or, when the compiled run returned to
// its caller (pc 0, or the entry's ra), where the interpreted run returns to
// the entry's ra with the entry's sp: a return is unambiguous, so what the
// interpreter did not use of the log there is reported as left over.
static void lsf_replay_and_compare(const CPUState* cpu_after, u32 frame, u32 entry)
{
    CPUState c = s_lsf_R0;
    const u32 pc_end = cpu_after->pc;
    const u32 ra0 = s_lsf_R0.gpr[31], sp0 = s_lsf_R0.gpr[29];
    // The compiled run may show a return either as pc 0 or as the caller's address, so both are
    // accepted.
    const bool returned = pc_end == 0 || low29(pc_end) == low29(ra0);
    ReplaySaved saved;
    replay_enter(&saved);
    FuncResult r{};
    bool path_ended = false;
    u32 pc = entry, n = 0;
    for (;;) {
        // No end test before the first step, since the end address may be the entry itself, as
        // with a function that loops to its start.
        if (n > 0) {
            // The address alone is not enough: a loop may pass through it several times, and only
            // the pass that has used the whole log is the end.
            if (pc_end && low29(pc) == low29(pc_end) && s_ls_trace_idx == s_ls_trace_n) {
                path_ended = true;
                break;
            }
            // Requiring the entry's stack pointer keeps a nested or recursive call that reaches
            // the same return address with a deeper stack from ending the path.
            if (returned && low29(pc) == low29(ra0) && c.gpr[29] == sp0) {
                path_ended = true;
                break;
            }
        }
        if (n == FUNC_REPLAY_STEPS) {
            r = FuncResult{FUNC_PATH_CAP, 0, pc, 0, pc_end, pc};
            break;
        }
        if (s_ls_mismatch || s_ls_replay_done)
            break;
        // Cleared before each step so that a set latch belongs to this instruction. The live run's
        // latch was saved in replay_enter and comes back in replay_leave.
        g_unsupported_seen = 0;
        u32 next;
        const int w = replay_step(&c, pc, &next);
        n++;
        if (g_unsupported_seen) {
            r = FuncResult{FUNC_UNSUPPORTED, 0, pc, 0, 0, g_unsupported_insn};
            break;
        }
        pc = w ? c.pc : next;
    }
    // The loop tracks the address in a local, and func_compare reads it from the record.
    c.pc = pc;
    s_lsf_div.checked++;
    replay_leave(&saved, c.gpr);
    if (!r.kind) {
        // Tested before path_ended: if the last logged store has a wrong value, the log is used up
        // and the path ends normally, yet the mismatch must be what is reported.
        if (s_ls_mismatch)
            r = FuncResult{func_mismatch_kind(s_ls_m_kind), 0, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act};
        else if (s_ls_replay_done)
            r = FuncResult{FUNC_EXHAUSTED, 0, s_ls_cur_pc, 0, s_ls_trace_n, s_ls_trace_idx};
        else if (path_ended)
            r = func_compare(&c, cpu_after, pc_end);
    }
    if (!r.kind || s_lsf_div.found)
        return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = r.kind;
    s_lsf_div.frame = frame;
    s_lsf_div.entry = entry;
    s_lsf_div.pc = r.pc;
    s_lsf_div.addr = r.addr;
    s_lsf_div.expected = r.expected;
    s_lsf_div.actual = r.actual;
    s_lsf_div.reg = r.reg;
    s_lsf_div.steps = n;
    s_lsf_div.trace_ops = s_ls_trace_n;
    s_lsf_div.replay_ops = s_ls_trace_idx;
    s_lsf_div_idx = (int)s_ls_trace_idx;
    s_lsf_div_trace_n = save_ops(s_lsf_div_trace);
}

// ---- hooks ----

static void start_recording(CPUState* copy_to, const CPUState* cpu)
{
    *copy_to = *cpu;
    log_clear();
    g_ls_mode = 1;
    psx_modes_refresh();
}

void ls_at_leader(u32 pc, CPUState* cpu)
{
    // A watched function takes priority over block lockstep, as they share the log. Its first
    // leader starts the recording, and later leaders inside it change nothing.
    if (s_lsf_active) {
        if (cpu && !s_lsf_recording && !s_lsf_div.found && !g_ls_mode && !g_ls_replay_active) {
            start_recording(&s_lsf_R0, cpu);
            // The replay has to begin where the CPU copy was taken, so this replaces the address
            // that ls_func_enter stored.
            s_lsf_entry = pc | 0x80000000u;
            s_lsf_recording = 1;
        }
        return;
    }
    // A shadow run holds the log while it records or replays.
    if (!s_ls_frame_hi || s_ls_div.found || !cpu || g_ls_mode == 2 || s_ls_shadow_owner)
        return;
    const u32 frame = frame_now();
    if (frame < s_ls_frame_lo || frame > s_ls_frame_hi) {
        // Leaving the window drops the block in progress unchecked.
        if (g_ls_mode == 1) {
            g_ls_mode = 0;
            psx_modes_refresh();
            s_ls_prev_valid = 0;
        }
        return;
    }
    if (s_ls_prev_valid && g_ls_mode == 1) {
        // Recording must stop before the next block starts, since the start condition below
        // requires mode 0; in record-only mode nothing else would clear it.
        g_ls_mode = 0;
        psx_modes_refresh();
        if (s_ls_record_only) {
            s_ls_div.blocks_checked++;
        } else {
            // Has to run before start_recording, which overwrites both the log and the CPU copy
            // this replay depends on. The leader just reached serves as the end of the previous
            // block.
            ls_block_replay(frame, pc);
            if (s_ls_div.found) {
                s_ls_prev_valid = 0;
                return;
            }
        }
    }
    s_ls_prev_valid = 0;
    // The bus logs nothing while a handler runs: a block there has no record to replay.
    if (!g_ls_dirty_observe && in_game_ram(pc) && !g_ls_mode && !psx_get_in_exception()) {
        start_recording(&s_ls_R0, cpu);
        s_ls_block = pc;
        s_ls_prev_valid = 1;
    }
}

void ls_func_enter(u32 target, CPUState* cpu)
{
    if (!g_lsf_frame_hi || s_lsf_div.found || !cpu)
        return;
    const u32 frame = frame_now();
    // The order of the tests decides which counter moves: an entry inside an exception and outside
    // the window counts as skipped_irq. A target outside game RAM is ignored without being
    // counted.
    if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
        s_lsf_div.skipped_conflict++;
    } else if (psx_get_in_exception()) {
        s_lsf_div.skipped_irq++;
    } else if (frame < s_lsf_frame_lo || frame > g_lsf_frame_hi) {
        s_lsf_div.skipped_disabled++;
    } else if (in_game_ram(low29(target))) {
        s_lsf_dispatch_entry = target;
        s_lsf_entry = target;
        s_lsf_frame = frame;
        s_lsf_saw_irq = 0;
        s_lsf_recording = 0;
        s_lsf_active = 1;
        // Only watching starts here; the CPU copy and the log begin at the first leader, which is
        // why that hook must be armed now.
        g_ls_leader_armed = 1;
        psx_cyc_observe_arm(PSX_OBSERVE_LOCKSTEP, 1);
        ls_dispatch_arm_sync();
    }
}

void ls_func_exit(u32 target, CPUState* cpu, int result)
{
    if (!s_lsf_active)
        return;
    // Closed and disarmed before any result is judged, so the early returns below leave nothing
    // armed for this function. Leaders stay armed if the block window still needs them.
    g_ls_mode = 0;
    psx_modes_refresh();
    s_lsf_active = 0;
    g_ls_leader_armed = s_ls_frame_hi != 0;
    psx_cyc_observe_arm(PSX_OBSERVE_LOCKSTEP, g_ls_leader_armed);
    ls_dispatch_arm_sync();
    // An exit for another function means the calls did not pair up, so the recording cannot be
    // assigned to the watched entry.
    if (target != s_lsf_dispatch_entry) {
        s_lsf_div.skipped_conflict++;
        s_lsf_recording = 0;
        return;
    }
    // Nothing to compare when no leader was reached or the dispatcher reported the call as not
    // handled.
    if (!s_lsf_recording || result == 0 || !cpu) {
        s_lsf_div.skipped_unhandled++;
        return;
    }
    s_lsf_recording = 0;
    // An interrupted recording is counted under that reason even if it also overflowed. Neither
    // kind is replayed, because the log would not describe the function alone and in full.
    if (s_lsf_saw_irq)
        s_lsf_div.skipped_irq++;
    else if (s_ls_overflow)
        s_lsf_div.skipped_overflow++;
    else if (s_lsf_record_only)
        s_lsf_div.checked++;
    else
        lsf_replay_and_compare(cpu, s_lsf_frame, s_lsf_entry);
}

// ---- reports ----

template <int N> static const char* kind_name(const char* const (&names)[N], int kind)
{
    return kind >= 0 && kind < N ? names[kind] : "none";
}

static int put_ops(char* buf, int size, int at, const LsTraceOp* ops, int n)
{
    // An entry such as ,"W4:80012340=00000001" takes 23 characters, so stopping at 48 bytes or
    // fewer leaves room for the closing brackets and keeps the JSON well formed when the buffer is
    // small.
    for (int i = 0; i < n && size - at > 48; i++)
        at = json_appendf(buf, size, at, "%s\"%c%d:%08X=%08X\"", i ? "," : "", ops[i].is_write ? 'W' : 'R',
                          ops[i].size, ops[i].addr, ops[i].value);
    return json_appendf(buf, size, at, "]}");
}

int ls_get_diverge_json(char* buf, int size)
{
    const LsBlockDivergence& d = s_ls_div;
    const int at = json_appendf(
        buf, size, 0,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        d.found, kind_name(k_block_kinds, d.kind), d.frame, d.block, d.pc, d.addr, d.expected, d.actual, d.reg,
        (unsigned long long)d.blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_div_idx);
    return put_ops(buf, size, at, s_ls_div_trace, s_ls_div_trace_n);
}

int ls_get_func_json(char* buf, int size)
{
    const LsFuncDivergence& d = s_lsf_div;
    const int at = json_appendf(
        buf, size, 0,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        d.found, kind_name(k_func_kinds, d.kind), d.frame, d.entry, d.pc, d.addr, d.expected, d.actual, d.reg,
        (unsigned long long)d.checked, (unsigned long long)d.skipped_irq, (unsigned long long)d.skipped_overflow,
        (unsigned long long)d.skipped_unhandled, (unsigned long long)d.skipped_conflict,
        (unsigned long long)d.skipped_disabled, s_lsf_frame_lo, g_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps,
        s_lsf_div_idx);
    return put_ops(buf, size, at, s_lsf_div_trace, s_lsf_div_trace_n);
}
