// Shadow comparison of native candidates against the interpreter, the escape
// fix-ups that keep it consistent across long jumps, and its records.

#include "overlay/overlay_shadow.h"

#include <cstdio>

#include "debug/diagnostics.h"
#include "gte/gte.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_services.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

// Checks native candidates by running the interpreter and then the native function from the same
// starting state and comparing the outcomes. The interpreter works on the real CPU state while its
// accesses are recorded; the native function is replayed on a copy against that recording, so its
// result is judged and then discarded. Agreement raises the candidate's pass count, a difference
// bars it from native use and is recorded for the dumps. enter and leave bracket every run, and a
// long jump out of one goes through the escape fix-ups, which do the undoing instead. The saved
// state holds one run, so runs cannot nest.
int s_in_shadow;
// Set only while the native replay is on the stack, so that an escape knows which candidate to
// mark; -1 otherwise.
int s_shadow_cand = -1;

namespace {

// Ends the replay of native code that keeps handing back new addresses to continue at.
constexpr int FOLLOW_UP_MAX = 8192;

// The exception setjmp epoch at entry, which tells whether a later jump lands outside the run or
// within it.
u64 s_shadow_epoch;
int s_shadow_scheduler_bail;
int s_shadow_native_phase;

// Values found at entry that either run may change. They are taken before the switches are thrown
// and put back by leave or by escape_cleanup.
struct Saved {
    int suppress, native_exec, mmio_watch, phase, call_bail;
    u32 func_addr;
    OverlayIrqCounters irq;
} s_saved;

u64 s_shadow_calls, s_divergences, s_skipped_device, s_gated;
u32 s_escapes, s_escapes_native;
u64 s_shadow_seq;

ShadowRecord s_sdiv[SHADOW_RECORDS_MAX];
int s_sdiv_n;

// The registers of the first divergence since start; later ones do not replace them.
struct Detail {
    int captured;
    u32 addr;
    u32 native[32], interp[32];
    u32 hi_native, hi_interp, lo_native, lo_interp;
} s_detail;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void enter()
{
    s_in_shadow = 1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_saved = {overlay_irq_suppressed(), s_native_exec, g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
               g_debug_current_func_addr, overlay_irq_counters()};
    overlay_irq_set_suppressed(1);
    // Stays 0 through the interpreted run and the replay until restore_flags puts the old value
    // back.
    s_native_exec = 0;
    s_shadow_scheduler_bail = 0;
}

// The three flags a shadow run switched.
void restore_flags()
{
    overlay_irq_set_suppressed(s_saved.suppress);
    s_native_exec = s_saved.native_exec;
    g_shadow_mmio_watch = s_saved.mmio_watch;
}

void leave()
{
    restore_flags();
    s_in_shadow = 0;
    s_shadow_cand = -1;
    s_shadow_native_phase = 0;
}

// Kind and index of the first difference between the native state n and the
// interpreter's s; 0 when they agree.
int first_difference(const CPUState& n, const CPUState& s, u32 ra, u64 native_cycles, u64 interp_cycles, int* index)
{
    // Native code leaves 0 for a plain return where the interpreter leaves
    // the return address: the same next pc.
    const auto next_pc = [ra](u32 pc) { return (pc & 0x1FFFFFFFu) == (ra & 0x1FFFFFFFu) ? 0 : pc; };
    *index = -1;
    // Leaves the position of the first unequal element in *index, which stays -1 for the kinds
    // that have no position.
    const auto array = [index](const u32* a, const u32* b, int count) {
        for (int i = 0; i < count; i++)
            if (a[i] != b[i]) {
                *index = i;
                return true;
            }
        return false;
    };
    // The tests go from the next pc to the cycle count and the first that fails names the kind.
    // With ra 0x80012340, a native pc of 0 and an interpreter pc of 0x80012340 both reduce to 0
    // and agree.
    if (next_pc(n.pc) != next_pc(s.pc))
        return 1;
    if (array(n.gpr, s.gpr, 32))
        return 2;
    if (n.hi != s.hi)
        return 3;
    if (n.lo != s.lo)
        return 4;
    if (array(n.cop0, s.cop0, 32))
        return 5;
    if (array(n.cop2d, s.cop2d, 32))
        return 6;
    if (array(n.cop2c, s.cop2c, 32))
        return 7;
    if (n.muldiv_ready_cycle != s.muldiv_ready_cycle)
        return 8;
    if (n.gte_ready_cycle != s.gte_ready_cycle)
        return 9;
    for (int i = 0; i < 33; i++)
        if (n.reg_delay[i] != s.reg_delay[i]) {
            *index = i;
            return 10;
        }
    if (n.delay_check_reg != s.delay_check_reg)
        return 11;
    if (n.last_load_reg != s.last_load_reg)
        return 12;
    if (n.pending_load_reg != s.pending_load_reg)
        return 13;
    if (n.pending_latency != s.pending_latency)
        return 14;
    if (native_cycles != interp_cycles)
        return 15;
    return 0;
}

// What the recorder and the replay reported: how many accesses each made and, for a mismatch,
// where it was and what was expected.
struct Trace {
    int ops = 0, replay_ops = 0, kind = 0;
    u32 pc = 0, addr = 0, expected = 0, actual = 0;
};

void record(int index, int kind, int at, const CPUState& n, const CPUState& s, u64 native_cycles, u64 interp_cycles,
            const Trace& t)
{
    const u32 entry = s_cand[index].entry;
    int same = 0;
    for (int i = 0; i < s_sdiv_n; i++)
        same += s_sdiv[i].addr == entry;
    // The limit per address keeps one candidate from filling the table. Divergences beyond either
    // limit are still counted, just not stored.
    if (s_sdiv_n >= SHADOW_RECORDS_MAX || same >= SHADOW_RECORDS_PER_ADDR)
        return;
    ShadowRecord& r = s_sdiv[s_sdiv_n++];
    r = ShadowRecord{};
    r.seq = s_shadow_seq;
    r.addr = entry;
    r.kind = kind;
    r.index = at;
    r.cycle_native = native_cycles;
    r.cycle_interp = interp_cycles;
    r.trace_ops = (u32)t.ops;
    r.replay_ops = (u32)t.replay_ops;
    r.trace_kind = (u32)t.kind;
    r.trace_pc = t.pc;
    r.trace_addr = t.addr;
    r.trace_expected = t.expected;
    r.trace_actual = t.actual;
    r.reg = kind == 2 ? at : -1;
    // at is a general register number for kind 2 alone; for other kinds it may be -1 or index
    // another array.
    if (kind == 2) {
        r.reg_native = n.gpr[at];
        r.reg_interp = s.gpr[at];
    }
    r.hi = kind == 3;
    r.lo = kind == 4;
    // The comparison covers CPU state and the access trace, not RAM contents, so there is no
    // offset to give.
    r.ram_off = -1;
}

void capture_detail(u32 entry, const CPUState& n, const CPUState& s)
{
    if (s_detail.captured)
        return;
    s_detail.captured = 1;
    s_detail.addr = entry;
    for (int i = 0; i < 32; i++) {
        s_detail.native[i] = n.gpr[i];
        s_detail.interp[i] = s.gpr[i];
    }
    s_detail.hi_native = n.hi;
    s_detail.hi_interp = s.hi;
    s_detail.lo_native = n.lo;
    s_detail.lo_interp = s.lo;
}

// Leaves the shadow run for a long jump or the scheduler loop.
void escape_cleanup()
{
    // Read before leave clears it. An escape during the interpreted run says nothing about the
    // candidate, while one from native code bars it as a divergence would.
    const bool native = s_shadow_native_phase != 0;
    if (native && s_shadow_cand >= 0) {
        s_cand[s_shadow_cand].device_touch = 1;
        s_cand[s_shadow_cand].diff_passes = 0;
    }
    // The jump may come from either half of the run, so recording and replay are both ended here
    // without asking which was active.
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    s_escapes++;
    if (native) {
        s_escapes_native++;
        gte_precision_speculative_end();
    }
    // run_shadow_diff will not get to its own restoring lines after a jump, so the phase, bail
    // flag, current function and interrupt counters are put back here.
    g_exec_phase = s_saved.phase;
    g_psx_call_bail = s_saved.call_bail;
    g_debug_current_func_addr = s_saved.func_addr;
    overlay_irq_set_counters(s_saved.irq);
    leave();
}

void flush_pending_cycles()
{
    // The module counts cycles privately, so they must be handed over before its flush function is
    // forgotten. The store hook is disarmed together with the pointer, as it is armed only while
    // there is one.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = nullptr;
    psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, 0);
}

} // namespace

int cand_selected_for_diff(int index)
{
    // Without a chosen address every candidate is compared.
    if (s_diff_addr == 0)
        return 1;
    const u32 d = s_diff_addr & 0x1FFFFFFFu;
    const OverlayCandidate& c = s_cand[index];
    if (c.entry == d)
        return 1;
    // One unsigned comparison tests both ends: for start 0x1000 and length 0x20, 0x101F gives 0x1F
    // and is inside, while 0xFFF wraps to a huge number and is outside.
    for (int r = 0; r < c.count; r++)
        if (d - c.start[r] < c.len[r])
            return 1;
    // Also selects a candidate that shares bytes with any candidate beginning at the chosen
    // address. Ranges that merely touch do not count: 0x1000 with length 0x20 and one starting at
    // 0x1020 are separate.
    for (int o = overlay_cand_head(d); o >= 0; o = s_cand[o].next) {
        const OverlayCandidate& other = s_cand[o];
        for (int r = 0; r < c.count; r++)
            for (int k = 0; k < other.count; k++)
                if (c.start[r] < other.start[k] + other.len[k] && other.start[k] < c.start[r] + c.len[r])
                    return 1;
    }
    return 0;
}

void overlay_shadow_note_gated(void) { s_gated++; }

// Whatever happens to the comparison, the guest gets exactly one interpreted execution, on *cpu.
// Every return passes through leave.
void run_shadow_diff(CPUState* cpu, int index, u32 pc)
{
    OverlayCandidate& c = s_cand[index];
    enter();
    const CPUState s0 = *cpu;
    const u32 ra = cpu->gpr[31];
    const u64 t0 = psx_get_cycle_count();

    const bool icache = psx_icache_shadow_record_begin() != 0;
    // If a recorder cannot start there is nothing to replay against, but the guest still needs the
    // call carried out. The candidate gains neither a pass nor a mark.
    if (!icache || !ls_shadow_record_begin()) {
        dirty_ram_dispatch(cpu, pc, ra);
        s_shadow_calls++;
        s_skipped_device++;
        psx_icache_shadow_abort();
        leave();
        return;
    }

    // The interpreted run, the one that counts.
    const u64 mmio_before = g_shadow_mmio_hits;
    // Watched only during the interpreted run; a change in the hit counter shows that it reached a
    // device.
    g_shadow_mmio_watch = 1;
    dirty_ram_dispatch(cpu, pc, ra);
    g_shadow_mmio_watch = s_saved.mmio_watch;
    Trace t;
    int saw_exception = 0;
    const int recorded = ls_shadow_record_end(&t.ops, &saw_exception);
    s_shadow_calls++;
    s_shadow_seq++;
    const CPUState s1 = *cpu;
    const u64 t1 = psx_get_cycle_count();
    // A recording that is incomplete, was crossed by an exception or touched a device is no basis
    // for a replay, so the run counts as skipped and the interpreter's result stands.
    if (!recorded || saw_exception || g_shadow_mmio_hits != mmio_before) {
        s_skipped_device++;
        psx_icache_shadow_abort();
        leave();
        return;
    }

    // The native replay on a copy of the state at entry.
    CPUState n = s0;
    // Each step is tried only if the one before succeeded. When any fails the native function is
    // not run and ran stays false, which becomes kind 16 below.
    bool ran = false, set_up = ls_shadow_replay_begin() != 0;
    set_up = set_up && psx_icache_shadow_replay_begin() && psx_cycle_replay_begin(t0);
    set_up = set_up && gte_replay_side_effects_begin();
    if (set_up) {
        // Both are set before native code starts, so that an escape from inside it is charged to
        // this candidate.
        s_shadow_cand = index;
        s_shadow_native_phase = 1;
        const int phase = g_exec_phase;
        overlay_call_module(c.fn, c.owner, &n);
        // Native code may stop with pc set to where execution goes on. Such addresses are
        // dispatched until pc is 0, the return address is reached, a bail is raised or the limit
        // is hit.
        for (int follow = 0; n.pc && !g_psx_call_bail && (n.pc & 0x1FFFFFFFu) != (ra & 0x1FFFFFFFu) &&
                             follow < FOLLOW_UP_MAX;
             follow++) {
            const u32 next = n.pc;
            // Cleared first, so that a plain return of the dispatched code reads as 0 rather than
            // as the old address.
            n.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&n, next, ra);
        }
        s_shadow_native_phase = 0;
        s_shadow_cand = -1;
        g_exec_phase = phase;
        gte_replay_side_effects_end();
        ran = true;
    }
    const u64 t2 = psx_cycle_replay_end();
    psx_icache_shadow_replay_end();
    const int replayed = ls_shadow_replay_end(&t.replay_ops, &t.kind, &t.pc, &t.addr, &t.expected, &t.actual);
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_saved.func_addr;
    g_psx_call_bail = s_saved.call_bail;
    overlay_irq_set_counters(s_saved.irq);

    // Replay time starts at t0, so both spans have the same origin. With t0 1000, t1 1250 and t2
    // 1251 they are 250 and 251, which is kind 15 if all else agrees.
    const u64 native_cycles = ran ? t2 - t0 : 0, interp_cycles = t1 - t0;
    int at = -1;
    // Kind 16 covers a replay that was not set up or that the recorder did not accept; the states
    // are then not compared and the index stays -1.
    int kind = ran && replayed ? first_difference(n, s1, ra, native_cycles, interp_cycles, &at) : 16;
    // A thread switch asked for by native code is a divergence even when the states match, but a
    // kind already found is kept.
    if (kind == 0 && s_shadow_scheduler_bail)
        kind = 18;
    if (kind == 0) {
        // Stops at SHADOW_PASSES, so the count neither overflows nor goes past the number of
        // passes wanted.
        if (c.diff_passes < SHADOW_PASSES)
            c.diff_passes++;
        leave();
        return;
    }
    s_divergences++;
    c.device_touch = 1;
    c.diff_passes = 0;
    // This holds for any kind: a replay that ran into the scheduler makes the candidate dead,
    // beyond the mark above.
    if (s_shadow_scheduler_bail) {
        overlay_cand_kill(index);
        overlay_loader_log("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    capture_detail(c.entry, n, s1);
    record(index, kind, at, n, s1, native_cycles, interp_cycles, t);
    leave();
}

void overlay_loader_shadow_escape_fixup(u64 epoch)
{
    flush_pending_cycles();
    // A run that began at epoch 5 is abandoned by a jump to epoch 5 or lower, since that target
    // was set before the run. A jump to epoch 6 lands inside the run, which goes on.
    if (s_in_shadow && s_shadow_epoch >= epoch)
        escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void)
{
    flush_pending_cycles();
    // The scheduler's escape leaves everything on the stack, so no epoch is compared.
    if (s_in_shadow)
        escape_cleanup();
}

// During the native replay a thread switch must not really happen. Raising the bail flag ends the
// follow-up loop, and the scheduler flag later gives kind 18 or kills the candidate. Outside the
// replay it returns 0 and changes nothing.
int overlay_loader_shadow_native_thread_switch_bail(void)
{
    if (!s_in_shadow || !s_shadow_native_phase)
        return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// ---- switches, records and dumps ----

void overlay_loader_set_diff_mode(int on) { s_diff_mode = on != 0; }

int overlay_shadow_record_count(void) { return s_sdiv_n; }
const ShadowRecord* overlay_shadow_record(int i) { return i >= 0 && i < s_sdiv_n ? &s_sdiv[i] : nullptr; }

void overlay_loader_get_shadow_summary(u64* calls, u64* divergences, u32* detail_addr)
{
    if (calls)
        *calls = s_shadow_calls;
    if (divergences)
        *divergences = s_divergences;
    // 0 means that no divergence has been captured yet.
    if (detail_addr)
        *detail_addr = s_detail.captured ? s_detail.addr : 0;
}

void overlay_loader_get_shadow_counters(u64* skipped_device, u64* gated, u32* escapes, u32* escapes_native)
{
    if (skipped_device)
        *skipped_device = s_skipped_device;
    if (gated)
        *gated = s_gated;
    if (escapes)
        *escapes = s_escapes;
    if (escapes_native)
        *escapes_native = s_escapes_native;
}

int overlay_loader_dump_shadow(char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    bool full = false;
    // The 3 reserved bytes are for the closing "]}" and the terminator, so the text can still be
    // closed when the records do not all fit.
    int at = overlay_text_append(
        buf, size, 0, 3, &full,
        "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
        "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
        s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_divergences,
        (unsigned long long)s_skipped_device, (unsigned long long)s_gated, s_in_shadow, s_native_exec, s_escapes,
        s_escapes_native);
    for (int i = 0; i < s_sdiv_n && !full; i++) {
        const ShadowRecord& r = s_sdiv[i];
        at = overlay_text_append(
            buf, size, at, 3, &full,
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
            "\"replay_ops\":%u,\"trace_kind\":%u,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
            "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            i ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi,
            r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
            (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr,
            r.trace_expected, r.trace_actual);
    }
    // A flag of its own, because full may already be set when the closing part is written into the
    // reserved room.
    bool end = false;
    return overlay_text_append(buf, size, at, 0, &end, "]}");
}

int overlay_loader_dump_shadow_detail(char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    // The closing part is the longest fixed text: room is kept for it.
    constexpr int kTail = 128;
    // Equal registers are left out, so the register number cannot tell whether a comma is due and
    // first keeps track. The closing part comes to 104 characters with all values filled in,
    // within the 128 reserved.
    bool full = false, first = true;
    int at = overlay_text_append(buf, size, 0, kTail, &full, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[",
                                 s_detail.captured, s_detail.addr);
    for (int r = 0; s_detail.captured && r < 32 && !full; r++) {
        if (s_detail.native[r] == s_detail.interp[r])
            continue;
        at = overlay_text_append(buf, size, at, kTail, &full,
                                 "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
                                 first ? "" : ",", r, kRegNames[r], s_detail.native[r], s_detail.interp[r]);
        first = false;
    }
    bool end = false;
    return overlay_text_append(
        buf, size, at, 0, &end,
        "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        s_detail.hi_native, s_detail.hi_interp, s_detail.lo_native, s_detail.lo_interp);
}
