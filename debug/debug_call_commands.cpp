// The commands of the guest call hooks: the function trace (fn_filter,
// fn_disable, fn_clear, fn_stats and the entry and exit dumps), the call-focus
// ring, synth_recurse and stack_profile. They run inside a poll, on the
// emulation thread that writes the rings, so nothing here takes a lock.
//
// Replies that list records are built in one heap buffer sized from the
// requested count and stop a fixed margin before its end, so a reply is
// always cut at a whole entry.

#include "debug/debug_calls.h"
#include "debug/debug_calls_rings.h"

#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"

// Reads the rings, counters and filter that the hooks in debug_calls.cpp keep in shared globals
// and turns them into JSON replies. A handler takes the request id and line from the table at the
// end, clamps the arguments to what the ring still holds, then formats records through the append
// helpers. Sequence numbers tie it together: a record's slot is its number modulo the ring size,
// and a total is the number the next record will get. A few handlers change state instead: they
// set the filter, clear rings or arm the recursion test.
static int (*s_stack_profile_writer)(char* buf, int size);

void debug_set_stack_profile_writer(int (*writer)(char* buf, int size)) { s_stack_profile_writer = writer; }

// Returns the profile's length, or 0 when there is no writer, no room or no complete text. A
// length equal to size counts as cut too, because the terminator would not fit: with 24576 bytes
// the longest accepted profile is 24575.
int debug_stack_profile_json(char* buf, int size)
{
    if (!s_stack_profile_writer || !buf || size <= 0)
        return 0;
    const int n = s_stack_profile_writer(buf, size);
    return n > 0 && n < size ? n : 0; // a cut profile is no JSON: none
}

// A number given as a string or bare (strtoull base 0); fallback when absent.
static u64 arg_u64(const char* line, const char* key, u64 fallback)
{
    char text[32];
    // Base 0 reads "0x10" as 16 and "010" as 8. Text that is present but no number gives 0, not
    // the fallback.
    return json_get_str(line, key, text) ? std::strtoull(text, nullptr, 0) : fallback;
}

static u32 arg_hex_or(const char* line, const char* key, u32 fallback)
{
    // The fallback goes in first because the result of debug_arg_hex is ignored: it stands
    // whenever that call stores nothing.
    u32 v = fallback;
    debug_arg_hex(line, key, &v);
    return v;
}

// Limits count to 1..hi. The callers multiply the result into an int buffer size, so hi also
// bounds the allocation: 2048 records of 640 bytes plus 256 make 1310976.
static int clamp_count(const char* line, int fallback, int hi)
{
    const int count = json_get_int(line, "count", fallback);
    return count < 1 ? 1 : count > hi ? hi : count;
}

static void cmd_fn_filter(int id, const char* line)
{
    // The bounds are parsed straight into the live filter, so one left out of the request keeps
    // its earlier value. The range is half-open: a function at hi is not traced, and lo equal to
    // hi traces nothing.
    debug_arg_hex(line, "lo", &s_fn_trace_filter_lo);
    debug_arg_hex(line, "hi", &s_fn_trace_filter_hi);
    // While this is set, debug_server_log_call_entry leaves its short path for each entry, whether
    // or not the function passes the filter.
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active);
}

static void cmd_fn_disable(int id, const char*)
{
    // Only recording stops. Rings, counts and filter stay, so the dumps still answer and a later
    // fn_filter goes on with the same numbering.
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

static void cmd_fn_clear(int id, const char*)
{
    // Numbering restarts at 0 with fresh rings; the filter and the active flag are untouched, so a
    // running trace simply continues.
    debug_fn_clear();
    debug_reply_ok(id);
}

static void cmd_fn_stats(int id, const char*)
{
    // The totals count records written since the last clear and can exceed the capacities, which
    // limit what is still held. direct_filtered counts the direct entries that passed the filter
    // and were recorded, not those it rejected. The casts make the arguments match %llu whatever
    // type u64 is.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}\n",
        id, (unsigned long long)s_fn_entry_seq, (unsigned long long)s_fn_exit_seq, s_fn_stack_top,
        (unsigned long long)s_fn_unmatched_returns, (unsigned long long)s_fn_stack_overflows,
        (unsigned long long)s_fn_tail_calls, (unsigned long long)FN_RING_SIZE, (unsigned long long)FN_RING_SIZE,
        s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active, (unsigned long long)s_fn_direct_seen,
        (unsigned long long)s_fn_direct_no_cpu, (unsigned long long)s_fn_direct_filtered);
}

// Appends one record and returns the new end position. The object stays open after s3, so that
// either ending below can close it.
static int append_entry(char* buf, int size, int at, const char* lead, const FnEntryRecord& r, int with_depth)
{
    at = json_appendf(buf, size, at,
                      "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                      "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
                      lead, (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1, r.s2,
                      r.s3);
    // exit_seq starts as 0 and is filled in by fn_record_exit if the entry is still in the ring
    // when its function returns.
    if (with_depth)
        return json_appendf(buf, size, at, ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", r.depth, r.frame,
                            (unsigned long long)r.exit_seq);
    return json_appendf(buf, size, at, ",\"frame\":%u}", r.frame);
}

// An entry recorded at depth 3 normally has its exit at depth 2, because the stack is popped
// before the exit is written. The exit that a tail call causes still shows 3.
static int append_exit(char* buf, int size, int at, const char* lead, const FnExitRecord& r)
{
    return json_appendf(buf, size, at,
                        "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                        "\"depth\":%u,\"frame\":%u}",
                        lead, (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0, r.v1, r.depth,
                        r.frame);
}

// fn_entry_dump (exits 0) and fn_exit_dump (exits 1): records of the seq
// range, oldest first, whose function lies in [addr_lo, addr_hi).
static void fn_ring_dump(int id, const char* line, int exits)
{
    // The casts give both ring pointers one type for the conditional. The rings are null after a
    // failed allocation.
    if (!(exits ? (void*)s_fn_exit : (void*)s_fn_entry)) {
        debug_reply_error(id, "not initialized");
        return;
    }
    const int count = clamp_count(line, 256, 2048);
    const int margin = exits ? 512 : 640;
    // One margin per record plus 256 for the frame: the default 256 entries take 256 * 640 + 256 =
    // 164096 bytes.
    const int size = count * margin + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = exits ? s_fn_exit_seq : s_fn_entry_seq;
    // With FN_RING_SIZE + 5 records written, numbers 0 to 4 are overwritten and 5 is the oldest
    // left.
    const u64 oldest = total > FN_RING_SIZE ? total - FN_RING_SIZE : 0;
    u64 lo = arg_u64(line, "seq_lo", oldest), hi = arg_u64(line, "seq_hi", total);
    // lo is only raised and hi only lowered. A request wholly outside the ring ends with lo >= hi
    // and gets an empty list, not an error.
    lo = lo < oldest ? oldest : lo;
    hi = hi > total ? total : hi;
    const u32 addr_lo = arg_hex_or(line, "addr_lo", 0), addr_hi = arg_hex_or(line, "addr_hi", 0xFFFFFFFFu);
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                          "\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                          (unsigned long long)hi);
    int emitted = 0;
    // count limits the records sent, not those scanned. To page on, a client asks again with
    // seq_lo one above the last seq it received.
    for (u64 seq = lo; seq < hi && emitted < count && at < size - margin; seq++) {
        const u32 func = exits ? s_fn_exit[seq % FN_RING_SIZE].func : s_fn_entry[seq % FN_RING_SIZE].func;
        // Addresses are compared as recorded, segment bits included: a range around 0x00010000
        // does not find a function at 0x80010000.
        if (func < addr_lo || func >= addr_hi)
            continue;
        // The comma depends on what was sent, not on seq, since the filter may have skipped the
        // first records.
        const char* lead = emitted ? "," : "";
        at = exits ? append_exit(buf, size, at, lead, s_fn_exit[seq % FN_RING_SIZE])
                   : append_entry(buf, size, at, lead, s_fn_entry[seq % FN_RING_SIZE], 1);
        emitted++;
    }
    json_appendf(buf, size, at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_fn_entry_dump(int id, const char* line) { fn_ring_dump(id, line, 0); }
static void cmd_fn_exit_dump(int id, const char* line) { fn_ring_dump(id, line, 1); }

static void cmd_fn_entry_tail(int id, const char* line)
{
    if (!s_fn_entry) {
        debug_reply_error(id, "not initialized");
        return;
    }
    const int count = clamp_count(line, 64, 256);
    const int size = count * 512 + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = s_fn_entry_seq;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                          (unsigned long long)total);
    int emitted = 0;
    // Takes the last count numbers: total 1000 and count 64 start at 936. Below the bound more
    // than 512 bytes remain, enough for a record and the closing text.
    for (u64 seq = total > (u64)count ? total - (u64)count : 0; seq < total && at < count * 512 - 256; seq++) {
        const FnEntryRecord& r = s_fn_entry[seq % FN_RING_SIZE];
        // A slot holding another number is skipped without looking further back, so emitted can be
        // less than count.
        if (r.seq != seq)
            continue;
        at = append_entry(buf, size, at, emitted ? "," : "", r, 0);
        emitted++;
    }
    json_appendf(buf, size, at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static int append_focus(char* buf, int size, int at, const char* lead, const CallFocusRecord& r)
{
    at = json_appendf(buf, size, at,
                      "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,"
                      "\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
                      "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\","
                      "\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\"",
                      lead, (unsigned long long)r.seq, r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0, r.a1,
                      r.a2, r.a3, r.t0, r.t1, r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40);
    // When obj is 0 the function had no known object, and the zeros in the other obj fields are
    // not values read from the guest.
    at = json_appendf(buf, size, at,
                      ",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\","
                      "\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,"
                      "\"obj37\":%u,\"obj38\":%u,\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\"",
                      r.obj, r.obj10, r.obj14, r.obj18, r.obj30, r.obj30_0, r.obj30_1, r.obj34, r.obj35, r.obj36,
                      r.obj37, r.obj38, r.obj3c, r.obj40);
    // obje6 joins two bytes, low one first: 0x34 and 0x12 print as 4660. This last part closes the
    // object.
    return json_appendf(buf, size, at,
                        ",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,"
                        "\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
                        r.obj44, r.obj45, r.obj46, r.obj49, r.obj4a, r.obj50, r.obje0, r.obje3, r.obje4, r.obje5,
                        r.obje6, r.obje8, r.obje9, r.objea);
}

static void cmd_call_focus_dump(int id, const char* line)
{
    if (!s_call_focus) {
        debug_reply_error(id, "call_focus not initialized");
        return;
    }
    const int count = clamp_count(line, 128, 512);
    const int size = count * 1280 + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = s_call_focus_seq;
    const u64 available = total < CALL_FOCUS_RING_SIZE ? total : CALL_FOCUS_RING_SIZE;
    const u64 oldest = total - available;
    // Both ends are clamped on both sides: with oldest 100 and total 500, 50 becomes 100 and 900
    // becomes 500.
    const auto clamp_seq = [&](u64 v) { return v < oldest ? oldest : v > total ? total : v; };
    const u64 lo = clamp_seq(arg_u64(line, "seq_lo", oldest)), hi = clamp_seq(arg_u64(line, "seq_hi", total));
    u32 func_lo = 0, func_hi = 0xFFFFFFFFu, one = 0;
    // A single func takes precedence; func_lo and func_hi are then not read.
    if (debug_arg_hex(line, "func", &one)) {
        func_lo = one;
        func_hi = one + 1; // 0xFFFFFFFF selects nothing, as the half-open range says
    } else {
        func_lo = arg_hex_or(line, "func_lo", 0);
        func_hi = arg_hex_or(line, "func_hi", 0xFFFFFFFFu);
    }
    const u64 frame_lo = arg_u64(line, "frame_lo", 0), frame_hi = arg_u64(line, "frame_hi", 0xFFFFFFFFu);
    const int newest = json_get_int(line, "newest", 0);
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                          "\"seq_hi\":%llu,\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
                          (unsigned long long)lo, (unsigned long long)hi);
    int emitted = 0;
    // i stays below hi - lo, so hi - 1 - i cannot drop under lo in the newest-first order. The
    // size bound leaves more than 1280 bytes for the next record.
    for (u64 i = 0; lo + i < hi && emitted < count && at < count * 1280 - 1024; i++) {
        // The order also decides which records survive the count: for 10 to 20 and count 3, newest
        // gives 19, 18, 17, otherwise 10, 11, 12.
        const u64 seq = newest ? hi - 1 - i : lo + i;
        const CallFocusRecord& r = s_call_focus[seq % CALL_FOCUS_RING_SIZE];
        if (r.seq != seq || r.func < func_lo || r.func >= func_hi || r.frame < frame_lo || r.frame >= frame_hi)
            continue;
        at = append_focus(buf, size, at, emitted ? "," : "", r);
        emitted++;
    }
    json_appendf(buf, size, at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_call_focus_stats(int id, const char*)
{
    const u64 total = s_call_focus_seq;
    // Needs no null test, as it reads only the count. An empty ring and one holding a single
    // record both show 0 for oldest and newest; total tells them apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,"
                          "\"newest_seq\":%llu}",
                          id, (unsigned long long)total, (int)CALL_FOCUS_RING_SIZE,
                          (unsigned long long)(total > CALL_FOCUS_RING_SIZE ? total - CALL_FOCUS_RING_SIZE : 0),
                          (unsigned long long)(total ? total - 1 : 0));
}

static void cmd_call_focus_reset(int id, const char*)
{
    // Numbering restarts at 0. A ring that was never allocated stays absent.
    debug_call_focus_clear();
    debug_reply_ok(id);
}

static void cmd_synth_recurse(int id, const char*)
{
    // Only sets a flag, so the reply goes out first. The recursion starts at a later guest
    // function entry, outside replay and quiet mode, and runs until a stack guard calls
    // psx_fatal_halt.
    debug_server_synth_recurse_arm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":true}", id);
}

static void cmd_stack_profile(int id, const char*)
{
    // Static keeps 24 KiB off the stack: a poll may run inside psx_fatal_halt after a guard trip,
    // with only the reserved margin left.
    static char profile[24576];
    // The profile is inserted unquoted as a JSON value, so a missing one must become an empty
    // object to keep the reply parseable.
    if (debug_stack_profile_json(profile, sizeof profile) <= 0)
        std::snprintf(profile, sizeof profile, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, profile);
}

// New commands go above the null pair, which marks the end of the list.
const DebugCommand debug_call_commands[] = {
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"synth_recurse", cmd_synth_recurse},
    {"stack_profile", cmd_stack_profile},
    {nullptr, nullptr},
};
