// The guest thread-switch trace and the exception-restore trace, both always
// on, and the commands that read them and the runtime's thread-context ring.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"

// Records guest thread switches and exception restores into two rings and answers the debug
// commands that print them as JSON. Each log function fills the slot at its total modulo the ring
// size and then advances the total, so after 65536 entries the oldest is replaced first. The dump
// commands derive from that total which entries are still held, fill a reply buffer entry by entry
// and pass it to debug_reply_send_free. One further command prints a 256-entry ring of thread
// contexts that the runtime keeps itself.
#define THREAD_RING_SIZE 65536u
#define RESTORE_RING_SIZE 65536u

// One thread event: the CPU's registers at that moment, the context saved in the target's control
// block, and the task that a scratchpad word points to. Guest values that could not be read are
// stored as 0.
struct ThreadTraceEntry {
    u64 seq;
    u32 kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc;
    u32 ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    u32 saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra, saved_pc,
        saved_sr;
    u32 task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    u8 in_exc;
};

// One exception restore. byte_seq is the serial port's sequence number, by which
// restore_trace_window lines restores up with serial traffic.
struct RestoreTraceEntry {
    u64 seq;
    u32 kind, jmp, target, cpu_pc, func, store_pc, byte_seq;
    u32 ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat, imask, frame;
    u8 in_exc;
};

static ThreadTraceEntry s_thread_trace[THREAD_RING_SIZE];
static u64 s_thread_trace_seq;
static RestoreTraceEntry s_restore_trace[RESTORE_RING_SIZE];
static u64 s_restore_trace_seq;

// Guest reads only at RAM and scratchpad addresses: never a device register.
static int readable(u32 address, u32 width)
{
    // Drops the segment bits, so 0x80010000 and 0xA0010000 are both checked as 0x10000. The bounds
    // subtract width to keep the whole access inside: a word may start no later than 0x1FFFFC in
    // RAM or 0x1F8003FC in the scratchpad.
    const u32 p = address & 0x1FFFFFFFu;
    // Only a literal 0 counts as null; 0x80000000 still reads the first word of RAM.
    if (!address)
        return 0;
    if (p <= 0x200000u - width)
        return 1;
    return p >= 0x1F800000u && p <= 0x1F800400u - width;
}
// An address that fails the test reads as 0, so a chain of reads ends in 0 at a bad pointer.
static u32 guest_word(u32 address) { return readable(address, 4) ? psx_read_word(address) : 0; }
static u32 guest_half(u32 address) { return readable(address, 2) ? psx_read_half(address) : 0; }

// Numbers without a case, such as 14 or 25, give "unknown". The names go into the JSON replies
// unescaped, so a new one must not contain quotes or backslashes.
const char* thread_kind_name(u32 kind)
{
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
    }
}

// Restore kinds have their own numbering: 1 is "save" in the thread trace but "restore_escape"
// here.
static const char* restore_kind_name(u32 kind)
{
    switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

// current and target are guest addresses of thread control blocks, and value is stored as
// target_pc. The null test comes before ls_suppress_begin so that no return can leave the
// suppression open.
void debug_server_log_thread_event(int kind, CPUState* cpu, u32 current, u32 target, u32 value)
{
    if (!cpu)
        return;
    ls_suppress_begin();
    ThreadTraceEntry& e = s_thread_trace[s_thread_trace_seq % THREAD_RING_SIZE];
    const u32* r = cpu->gpr;
    e = ThreadTraceEntry{};
    e.seq = s_thread_trace_seq;
    e.kind = (u32)kind;
    e.current_tcb = current;
    e.target_tcb = target;
    e.current_state = guest_word(current);
    e.target_state = guest_word(target);
    // Two hops: the word at 0x108 points to a block whose first word is the current thread's
    // control block. A zero or unreadable first pointer gives 0.
    e.current_ptr = guest_word(guest_word(0x108));
    e.target_pc = value;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.ra = r[31], e.sp = r[29], e.a0 = r[4], e.a1 = r[5], e.a2 = r[6], e.a3 = r[7];
    e.s0 = r[16], e.s1 = r[17], e.s2 = r[18], e.s3 = r[19];
    e.sr = cpu->cop0[12], e.epc = cpu->cop0[14];
    // Saved registers start 8 bytes into the control block at 4 bytes each, so register n is at 8
    // + 4n: a0 (4) at 24, s0 (16) at 72, ra (31) at 132. The saved pc is at 136 and sr at 148.
    // Without a target these fields stay 0.
    if (target) {
        e.saved_a0 = guest_word(target + 24), e.saved_a1 = guest_word(target + 28);
        e.saved_a2 = guest_word(target + 32), e.saved_a3 = guest_word(target + 36);
        e.saved_s0 = guest_word(target + 72), e.saved_s1 = guest_word(target + 76);
        e.saved_s2 = guest_word(target + 80), e.saved_s3 = guest_word(target + 84);
        e.saved_sp = guest_word(target + 124), e.saved_ra = guest_word(target + 132);
        e.saved_pc = guest_word(target + 136), e.saved_sr = guest_word(target + 148);
    }
    e.task_ptr = guest_word(0x1F8001D4u);
    // Without this test a null task pointer would turn into reads of addresses 72 and 74, which
    // are valid low RAM and would be recorded as task fields.
    if (e.task_ptr) {
        e.task_state = guest_word(e.task_ptr);
        e.task_mode = guest_half(e.task_ptr + 72);
        e.task_submode = guest_half(e.task_ptr + 74);
    }
    e.istat = i_stat, e.imask = i_mask;
    e.frame = (u32)s_frame_count;
    e.in_exc = (u8)psx_get_in_exception();
    s_thread_trace_seq++;
    ls_suppress_end();
}

// Takes the CPU from debug_cpu_ptr, not from the caller, and leaves the register fields 0 when
// none is registered. It reads no guest memory, so it needs no lockstep suppression.
void debug_server_log_restore_event(int kind, u32 target, int jmp)
{
    RestoreTraceEntry& e = s_restore_trace[s_restore_trace_seq % RESTORE_RING_SIZE];
    e = RestoreTraceEntry{};
    e.seq = s_restore_trace_seq;
    e.kind = (u32)kind;
    e.jmp = (u32)jmp;
    e.target = target;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.byte_seq = (u32)sio_get_seq();
    if (const CPUState* cpu = debug_cpu_ptr) {
        const u32* r = cpu->gpr;
        e.cpu_pc = cpu->pc;
        e.ra = r[31], e.sp = r[29], e.v0 = r[2], e.v1 = r[3], e.a0 = r[4], e.a1 = r[5], e.a2 = r[6], e.a3 = r[7];
        e.s0 = r[16], e.s1 = r[17], e.sr = cpu->cop0[12], e.epc = cpu->cop0[14];
    }
    e.istat = i_stat, e.imask = i_mask;
    e.frame = (u32)s_frame_count;
    e.in_exc = (u8)psx_get_in_exception();
    s_restore_trace_seq++;
}

u64 debug_thread_trace_total(void) { return s_thread_trace_seq; }

// ---- commands ----

static int put_thread(char* buf, size_t room, const char* sep, const ThreadTraceEntry& e)
{
    // The result is the length the text needs even if room cut it short, so adding it to an offset
    // is valid only when the entry fits; callers must ensure that. sep goes in front, which avoids
    // a trailing comma.
    return std::snprintf(
        buf, room,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
        "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":"
        "\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":"
        "\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\","
        "\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\",\"saved_sr\":"
        "\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":"
        "\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        sep, (unsigned long long)e.seq, e.kind, thread_kind_name(e.kind), e.current_tcb, e.target_tcb,
        e.current_state, e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp, e.a0, e.a1,
        e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr, e.epc, e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0,
        e.saved_s1, e.saved_s2, e.saved_s3, e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr,
        e.task_state, e.task_mode, e.task_submode, e.istat, e.imask, e.frame, (unsigned)e.in_exc);
}

static int put_restore(char* buf, size_t room, const char* sep, const RestoreTraceEntry& e)
{
    return std::snprintf(
        buf, room,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":"
        "\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":"
        "\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
        "\"frame\":%u,\"in_exc\":%u}",
        sep, (unsigned long long)e.seq, e.kind, restore_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func,
        e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc, e.istat,
        e.imask, e.frame, (unsigned)e.in_exc);
}

// A base-0 unsigned filter value of at most 31 characters: 1 and the value when present.
static int arg_u32(const char* line, const char* key, u32* out)
{
    // An absent key leaves *out alone, so callers preset their defaults. Base 0 reads "0x1F" as 31
    // and "017" as octal 15.
    char text[32];
    if (!json_get_str(line, key, text))
        return 0;
    *out = (u32)std::strtoul(text, nullptr, 0);
    return 1;
}

// The reply of a ring dump with its header written at *n; null after the error reply.
static char* open_ring_reply(int id, size_t size, u64 total, u64 available, size_t* n)
{
    char* buf = debug_reply_buffer(id, size, "oom");
    if (buf)
        *n = (size_t)std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[",
                                   id, (unsigned long long)total, (unsigned long long)available);
    return buf;
}

// Works out a start and a limit, then prints at most limit entries that pass the filters. With
// newest set it walks backwards, so the latest entry comes first in the reply.
static void cmd_thread_trace(int id, const char* line)
{
    const u64 total = s_thread_trace_seq;
    // With a total of 70000, 65536 entries are held and the oldest is number 4464.
    const u64 available = total < THREAD_RING_SIZE ? total : THREAD_RING_SIZE, oldest = total - available;
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 200), 0, 2048);
    const int newest = json_get_int(line, "newest", 0);
    u64 limit = available < count ? available : count;
    u32 frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    char seq_text[32];
    const bool has_seq = json_get_str(line, "seq_lo", seq_text) != nullptr;
    const u64 seq_lo = has_seq ? std::strtoull(seq_text, nullptr, 0) : 0;
    arg_u32(line, "frame_lo", &frame_lo);
    arg_u32(line, "frame_hi", &frame_hi);
    // The flags record that a key was given, so filtering for the value 0 works. tcb matches
    // either side of a switch.
    const int has_kind = arg_u32(line, "kind", &kind), has_cur = arg_u32(line, "current_tcb", &cur),
              has_tgt = arg_u32(line, "target_tcb", &tgt), has_tcb = arg_u32(line, "tcb", &tcb);
    const bool filtered = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    u64 start;
    if (has_seq) {
        // A start older than the ring moves up to the oldest entry, and one past the end gives an
        // empty list. With 100 entries, the default count and seq_lo 90, start is 90 and limit
        // drops to 10.
        start = seq_lo > oldest ? seq_lo : oldest;
        if (start > total)
            start = total;
        if (limit > total - start)
            limit = total - start;
    } else {
        // A filter has to look through the whole ring, since matches can be anywhere; without one,
        // the last limit entries are exactly those to print.
        start = filtered ? oldest : total - limit;
    }
    const size_t size = (size_t)limit * 1152 + 256;
    size_t n = 0;
    char* buf = open_ring_reply(id, size, total, available, &n);
    if (!buf)
        return;
    u64 emitted = 0;
    const auto visit = [&](u64 s) {
        const ThreadTraceEntry& e = s_thread_trace[s % THREAD_RING_SIZE];
        if (filtered && (e.frame < frame_lo || e.frame > frame_hi || (has_kind && e.kind != kind) ||
                         (has_cur && e.current_tcb != cur) || (has_tgt && e.target_tcb != tgt) ||
                         (has_tcb && e.current_tcb != tcb && e.target_tcb != tcb)))
            return true;
        // Goes on only while at least 1152 bytes are free, enough for one entry and the closing
        // text. With limit 1 the buffer is 1408 bytes and this mark is 256. Returning false ends
        // the walk, while a filtered entry returns true to continue it.
        if (n > (size_t)limit * 1152 - 896)
            return false;
        n += (size_t)put_thread(buf + n, size - n, emitted ? "," : "", e);
        emitted++;
        return true;
    };
    if (limit) {
        if (!newest) {
            for (u64 s = start; s < total && emitted < limit; s++)
                if (!visit(s))
                    break;
        } else {
            // s runs one ahead of the entry visited, so the unsigned counter can come down to a
            // start of 0 without wrapping.
            for (u64 s = total; s > start && emitted < limit; s--)
                if (!visit(s - 1))
                    break;
        }
    }
    std::snprintf(buf + n, size - n, "],\"emitted\":%d,\"oldest_seq\":%llu}", (int)emitted,
                  (unsigned long long)oldest);
    debug_reply_send_free(buf);
}

static void cmd_thread_trace_clear(int id, const char*)
{
    // Numbering begins at 0 again, so a seq_lo noted before the clear no longer names the same
    // entry.
    std::memset(s_thread_trace, 0, sizeof s_thread_trace);
    s_thread_trace_seq = 0;
    debug_reply_ok(id);
}

static void cmd_restore_trace(int id, const char* line)
{
    const u64 total = s_restore_trace_seq;
    const u64 available = total < RESTORE_RING_SIZE ? total : RESTORE_RING_SIZE;
    // The cap is the whole ring: 65536 entries at 512 bytes each make a reply buffer of about 32
    // MiB.
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 200), 0, 65536);
    const u64 limit = available < count ? available : count;
    const size_t size = (size_t)limit * 512 + 256;
    size_t n = 0;
    char* buf = open_ring_reply(id, size, total, available, &n);
    if (!buf)
        return;
    for (u64 s = total - limit; s < total; s++) {
        if (n > (size_t)limit * 512 - 256)
            break;
        n += (size_t)put_restore(buf + n, size - n, s == total - limit ? "" : ",", s_restore_trace[s % RESTORE_RING_SIZE]);
    }
    std::snprintf(buf + n, size - n, "]}");
    debug_reply_send_free(buf);
}

// Prints the held restores whose byte_seq lies in a window around the given one; with the
// defaults, 100 selects 92..116. A negative byte_seq counts as missing, and a negative before or
// after as 0.
static void cmd_restore_trace_window(int id, const char* line)
{
    const int b = json_get_int(line, "byte_seq", -1);
    if (b < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    const int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    // Signed 64-bit arithmetic lets 3 - 8 come out as -5 and be raised to 0; in u32 it would wrap
    // to a huge lower bound.
    const long long lo_s = (long long)b - (before > 0 ? before : 0);
    const u32 lo = lo_s < 0 ? 0 : (u32)lo_s;
    const u32 hi = after < 0 ? (u32)b : (u32)((long long)b + after > 0xFFFFFFFFll ? 0xFFFFFFFFll : (long long)b + after);
    const u64 total = s_restore_trace_seq;
    const u64 available = total < RESTORE_RING_SIZE ? total : RESTORE_RING_SIZE;
    const size_t size = 0x400000;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    size_t n = (size_t)std::snprintf(
        buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
        (unsigned long long)total, (unsigned long long)available, b);
    int emitted = 0;
    // 0x3FFE00 is the buffer size less 512 bytes, which leaves room for one more entry and the
    // closing text. Past it the scan ends, so emitted can be lower than the number of matches.
    for (u64 s = total - available; s < total && n <= 0x3FFE00; s++) {
        const RestoreTraceEntry& e = s_restore_trace[s % RESTORE_RING_SIZE];
        if (e.byte_seq < lo || e.byte_seq > hi)
            continue;
        n += (size_t)put_restore(buf + n, size - n, emitted ? "," : "", e);
        emitted++;
    }
    std::snprintf(buf + n, size - n, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_restore_trace_clear(int id, const char*)
{
    std::memset(s_restore_trace, 0, sizeof s_restore_trace);
    s_restore_trace_seq = 0;
    debug_reply_ok(id);
}

static void cmd_thread_ctx_ring(int id, const char* line)
{
    const u64 total = g_thread_ctx_ring_seq;
    const u64 available = total < 256 ? total : 256;
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 64), 0, 256);
    const u64 take = available < count ? available : count;
    const size_t size = (size_t)take * 240 + 256;
    size_t n = 0;
    char* buf = open_ring_reply(id, size, total, available, &n);
    if (!buf)
        return;
    for (u64 s = total - take; s < total; s++) {
        const ThreadCtxEntry& e = g_thread_ctx_ring[s % 256];
        // An entry stays below the 240 bytes budgeted for it even with its numbers at full width,
        // so this loop has no space check; a longer format needs a larger budget.
        n += (size_t)std::snprintf(buf + n, size - n,
                                   "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                                   "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                                   s == total - take ? "" : ",", e.seq, e.frame, e.op ? "restore" : "save", e.tcb,
                                   e.resume_pc, e.sp, e.ra, e.sr, e.epc);
    }
    std::snprintf(buf + n, size - n, "]}\n");
    debug_reply_send_free(buf);
}

// A const at namespace scope has internal linkage in C++, so extern is what lets other files link
// to the table. The null pair marks its end.
extern const DebugCommand debug_thread_commands[] = {
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {nullptr, nullptr},
};
