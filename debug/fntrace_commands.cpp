// The function trace's commands: arming, the armed list, clearing, and the
// dump of the ring (newest first, or a range of sequence numbers oldest
// first), each filtered by a half-open range of targets.

#include <cstdlib>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"

// Handles a plain target, and also 0xFFFFFFFF, which makes fntrace_arm record every dispatch
// without adding to the list. The "armed" count in the reply then stays as it was, as it does for
// a target already in the list.
static void cmd_fntrace_arm(int id, const char* line)
{
    u32 target = 0;
    if (!debug_arg_hex(line, "target", &target)) {
        debug_reply_error(id, "missing target");
        return;
    }
    if (target == 0) {
        fntrace_arm_clear();
        debug_reply_ok(id);
        return;
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          fntrace_arm_count());
}

static void cmd_fntrace_arm_clear(int id, const char*)
{
    fntrace_arm_clear();
    debug_reply_ok(id);
}

static void cmd_fntrace_armed(int id, const char*)
{
    // The list fits easily: at most 32 targets of 12 characters with a comma between them make
    // 415, plus a short head.
    const int size = 2048;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    const u32 n = fntrace_arm_count();
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (u32 i = 0; i < n; i++)
        at = json_appendf(buf, size, at, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_fntrace_clear(int id, const char*)
{
    fntrace_clear();
    debug_reply_ok(id);
}

// A sequence bound: 1 and the number (base 0) when the key is there.
static int seq_arg(const char* line, const char* key, u64* out)
{
    // On a missing key *out is left alone, so the caller's 0 stands. Text that is no number also
    // reads as 0, but counts as present.
    char text[32];
    if (!json_get_str(line, key, text))
        return 0;
    *out = std::strtoull(text, nullptr, 0);
    return 1;
}

static const int DUMP_BYTES = 4194304;
// 256 bytes below DUMP_BYTES. The longest entry takes 196 characters (20-digit seq, 10-digit
// frame) and the closing text at most 21, so an entry begun at this mark still leaves room for the
// end of the JSON.
static const int DUMP_STOP = 0x3FFF00;

static void cmd_fntrace_dump(int id, const char* line)
{
    // The upper bound is exclusive, so with these defaults a record whose target is 0xFFFFFFFF is
    // passed over.
    u32 target_lo = 0, target_hi = 0xFFFFFFFFu;
    debug_arg_hex(line, "target_lo", &target_lo);
    debug_arg_hex(line, "target_hi", &target_hi);
    u64 seq_lo = 0, seq_hi = 0;
    const int has_lo = seq_arg(line, "seq_lo", &seq_lo), has_hi = seq_arg(line, "seq_hi", &seq_hi);
    int count = json_get_int(line, "count", 256);
    count = count < 1 ? 1 : count > (int)FNTRACE_RING_SIZE ? (int)FNTRACE_RING_SIZE : count;
    const u64 total = g_fntrace_seq;
    const u64 available = total < FNTRACE_RING_SIZE ? total : FNTRACE_RING_SIZE;
    const bool range = has_lo || has_hi;
    if (range) {
        // The range is seq_lo up to but not including seq_hi. An upper bound that is absent, 0 or
        // past the total means the total.
        seq_hi = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        // Numbers below total - available have been overwritten. With a total of 5000000 the
        // oldest record held is 805696.
        seq_lo = seq_lo < total - available ? total - available : seq_lo;
        // Keeps the unsigned seq_hi - seq_lo below from wrapping. In the same example a seq_hi of
        // 1000 pulls seq_lo back to 1000 and the walk is empty.
        seq_lo = seq_lo > seq_hi ? seq_hi : seq_lo;
    } else {
        seq_lo = seq_hi = 0;
    }
    char* buf = debug_reply_buffer(id, DUMP_BYTES, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, DUMP_BYTES, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)seq_lo,
                          (unsigned long long)seq_hi, target_lo, target_hi, fntrace_arm_count());
    int emitted = 0;
    const u64 walk = range ? seq_hi - seq_lo : available;
    // Three limits end the walk: the records in question, the entries asked for and the buffer. A
    // large count normally meets the buffer first, after about 25 thousand entries.
    for (u64 i = 0; i < walk && emitted < count && at <= DUMP_STOP; i++) {
        // Without a range, a total of 10 gives 9, 8, 7 and so on; with one, the numbers rise from
        // seq_lo.
        const u64 seq = range ? seq_lo + i : total - 1 - i;
        const FntraceRecord& r = g_fntrace_ring[seq & (FNTRACE_RING_SIZE - 1)];
        if (r.target < target_lo || r.target >= target_hi)
            continue;
        at = json_appendf(buf, DUMP_BYTES, at,
                          "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                          emitted ? "," : "", (unsigned long long)seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3,
                          r.sp, r.frame);
        emitted++;
    }
    json_appendf(buf, DUMP_BYTES, at, "],\"emitted\":%d}\n", emitted);
    debug_reply_send_free(buf);
}

// A const at namespace scope is otherwise local to its file, hence the extern. The null pair ends
// the table.
extern const DebugCommand debug_fntrace_commands[] = {
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {nullptr, nullptr},
};
