// The capture freeze and the commands over the interpreter's freezes and
// one-shot watches: the instruction-log freeze (nth dispatch of an address,
// or reaching a target pc, with a register snapshot), the log's gate window,
// the s3 smear and ra-load watches, and the call/return window. None of them
// pauses or alters the guest: they set values the interpreter and the trace
// hooks test, and read back what was captured.

#include "debug/debug_freezes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "runtime/interp_diag.h"

extern "C" {
// Zero at start-up, so nothing is held still until capture_freeze sets a frame. It holds 32 bits,
// while debug_capture_frozen compares it with the full 64-bit frame counter.
u32 g_capture_freeze_frame;
}

// Indexed by register number, so the order must stay that of the MIPS general registers: entry 0
// is the constant zero and entry 31 the return address.
static const char* const k_reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                            "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                            "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// "\"zero\":\"0x...\",...,\"ra\":\"0x...\"" of 32 registers into out.
static void format_regs(char out[1024], const u32 regs[32])
{
    // The running offset is passed back into each append. Register zero takes 19 characters and
    // each of the other 31 takes 18 with its comma, 577 in all, which fits the 1024 bytes callers
    // provide.
    int at = 0;
    for (int i = 0; i < 32; i++)
        at = json_appendf(out, 1024, at, "%s\"%s\":\"0x%08X\"", i ? "," : "", k_reg_names[i], regs[i]);
}

// Sets the freeze frame, or only reports it when the key is missing or negative. Sending frame=0
// turns the freeze off, because zero is the off value in debug_capture_frozen.
static void cmd_capture_freeze(int id, const char* line)
{
    const int frame = json_get_int(line, "frame", -1);
    if (frame >= 0)
        g_capture_freeze_frame = (u32)frame;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, (u32)s_frame_count, debug_capture_frozen());
}

// Arms the freeze on the nth dispatch of an address. Without addr the old address stays, but nth,
// the count and the frozen flag are still reset, so insn_freeze_status is the command for looking
// without disturbing anything.
static void cmd_insn_freeze(int id, const char* line)
{
    u32 addr;
    // The mask drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000. The
    // target of insn_freeze_target is kept unmasked instead.
    if (debug_arg_hex(line, "addr", &addr))
        g_insn_freeze_addr = addr & 0x1FFFFFFFu;
    // A missing nth means 1, not the previous value.
    g_insn_freeze_nth = (u32)json_get_int(line, "nth", 1);
    // The count restarts so that nth is measured from this command, and clearing the frozen flag
    // releases a log that an earlier hit had stopped.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

static void cmd_insn_freeze_status(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

// Arms the freeze on reaching a pc. The log is released and the old snapshot marked invalid even
// when no target is given; the address set by insn_freeze is left as it was.
static void cmd_insn_freeze_target(int id, const char* line)
{
    u32 target;
    if (debug_arg_hex(line, "target", &target))
        g_insn_freeze_on_target = target; // a full guest pc: the interpreter compares it as is
    g_insn_log_frozen = 0;
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

// Reads the snapshot without changing it. Arming clears only the valid flag, so with valid 0 the
// registers may still be those of an earlier capture. The target is the current setting, not part
// of the snapshot.
static void cmd_insn_freeze_snapshot(int id, const char*)
{
    char regs[1024];
    format_regs(regs, g_freeze_snap_gpr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                          "\"target\":\"0x%08X\",\"regs\":{%s}}\n",
                          id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
                          g_insn_freeze_on_target, regs);
}

// Each bound is changed only if its key is present, so one end can be moved alone. The values are
// stored as given, with no masking and no check that lo is below hi.
static void cmd_dirty_insn_gate(int id, const char* line)
{
    u32 v;
    if (debug_arg_hex(line, "lo", &v))
        g_insn_gate_lo = v;
    if (debug_arg_hex(line, "hi", &v))
        g_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id,
                          g_insn_gate_lo, g_insn_gate_hi);
}

// Giving lo sets a new window; without it the command only reports, and a hi or excl sent alone is
// ignored.
static void cmd_s3_smear_watch(int id, const char* line)
{
    u32 lo;
    if (debug_arg_hex(line, "lo", &lo)) {
        // Both start at zero, so a missing key does not inherit the old bound. With lo=0x80010000
        // and no hi the window is empty, and the reply says armed false.
        u32 hi = 0, excl = 0;
        debug_arg_hex(line, "hi", &hi);
        debug_arg_hex(line, "excl", &excl);
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hi;
        g_s3_smear_excl = excl;
        // Drops the earlier hit, so that valid 1 in a later reply belongs to this window. The
        // other captured fields keep their old values until the next hit.
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":"
                          "\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi,
                          g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old,
                          g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}

// Giving value sets the watched value and invalidates the old snapshot; without it the command
// just reads back. As with the smear watch, the registers shown mean something only while valid is
// 1.
static void cmd_ra_load_watch(int id, const char* line)
{
    u32 value;
    if (debug_arg_hex(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    char regs[1024];
    format_regs(regs, g_ra_load_snap_gpr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":"
                          "\"0x%08X\",\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{%s}}\n",
                          id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
                          g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr, regs);
}

static const char* armed_text(void) { return callret_armed() ? "true" : "false"; }

// Equal bounds make the window empty. Zeroing the sequence also hides the old records from
// callret_list, which derives its range from it, so the ring itself need not be cleared.
static void callret_disarm(void)
{
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

// The newest records (64 at most), oldest of them first.
static void callret_list(int id)
{
    const u64 total = g_callret_seq;
    const u32 n = total < CALLRET_RING_SIZE ? (u32)total : CALLRET_RING_SIZE;
    // Allows 512 bytes per record plus one more share for the header and the closing brackets. A
    // record prints as at most 456 characters, so a full list of 64 fits in the 33280 bytes.
    const int size = (int)(n + 1) * 512;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,"
                          "\"entries\":[",
                          id, armed_text(), g_callret_lo, g_callret_hi, (unsigned long long)total);
    // With 100 records in total and 64 kept, this walks sequences 36 to 99. The mask replaces a
    // modulo and needs a ring size that is a power of two. The 600-byte margin keeps room for one
    // whole entry and the tail.
    for (u64 seq = total - n; seq < total && size - at > 600; seq++) {
        const CallRetRecord& r = g_callret_ring[seq & (CALLRET_RING_SIZE - 1)];
        at = json_appendf(buf, size, at,
                          "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                          "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":"
                          "\"0x%08X\",\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\","
                          "\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                          "\"last_func\":\"0x%08X\"}",
                          seq == total - n ? "" : ",", (unsigned long long)r.cycle, r.frame, r.pc, r.target, r.outcome,
                          r.sp, r.ra, r.s0, r.s3, r.close_pc, r.close_ra, r.close_sp, r.close_s0, r.close_s3,
                          r.close_v0, r.call_bail, r.rfe_escape_pending, r.exc_escape_reason, r.in_exception,
                          r.static_hits_delta, r.blocks_run_delta, r.exception_entries_delta, r.func_addr);
    }
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

// Disarms, arms or lists, depending on the keys. Disarm is tested first, so it wins even when lo
// and hi are sent along with it.
static void cmd_callret_watch(int id, const char* line)
{
    // The replies tell a client to send disarm=true: a JSON true counts as well as a number.
    char word[8];
    const bool disarm = json_get_int(line, "disarm", 0) != 0 ||
                        (json_get_str(line, "disarm", word) && std::strcmp(word, "true") == 0);
    u32 lo = 0, hi = 0;
    const bool has_lo = debug_arg_hex(line, "lo", &lo), has_hi = debug_arg_hex(line, "hi", &hi);
    if (disarm) {
        callret_disarm();
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    } else if (has_lo && has_hi) {
        // Any pair is stored, even one with hi <= lo; the reply then reports armed false with a
        // note. The sequence restarts so that a listing never mixes records of two windows.
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo,
                              hi, armed_text(),
                              callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    } else if (has_lo && lo != 0) {
        // A nonzero lo without hi is refused, and the reply shows the window still in force.
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}\n",
                              id, armed_text(), g_callret_lo, g_callret_hi);
    } else if (has_lo) {
        callret_disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                              id);
    } else {
        // Reached without lo, so sending hi alone also lists the records and leaves the window
        // unchanged.
        callret_list(id);
    }
}

// The null pair marks the end of the table, so new commands go above it. The extern is needed
// because a const object at namespace scope otherwise has internal linkage in C++.
extern const DebugCommand debug_freeze_commands[] = {
    {"capture_freeze", cmd_capture_freeze},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"ra_load_watch", cmd_ra_load_watch},
    {"callret_watch", cmd_callret_watch},
    {nullptr, nullptr},
};
