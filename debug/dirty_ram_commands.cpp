// The debug server's dirty-RAM commands: the dispatcher's counters, its
// per-address table and bitmaps, and the interpreter's three logs as filtered
// newest-first queries and whole-log files. They only read.


#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/json.h"
#include "common/plain_name.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interp_diag.h"

namespace {

// Turns the interpreter's counters and logs into JSON for the debug server. The log queries share
// one path: the bounds are read, a reply buffer is obtained, query_newest_first walks a ring
// backwards from its running total, and finish_query closes and sends the text. The file commands
// read their rings oldest first through dump_log, one record at a time, and send back just the
// name and the number of entries. Large texts are built in Text, which cuts off silently when
// full, so the loops stop at margins short of the end.
typedef unsigned long long ull;

// Appends to a fixed buffer; len stops growing once the buffer is full.
struct Text {
    // The buffer is borrowed: Text neither allocates nor frees it. len leaves out the terminating
    // null and stays at size - 1 or below.
    char* buf;
    int size;
    int len;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, static_cast<size_t>(size - len), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the text would have had, not what fitted. With size 100,
        // len 90 and n 20, the sum 110 is too large, so len becomes 99 and every later add returns
        // at once.
        if (n > 0)
            len = len + n < size ? len + n : size - 1;
    }
};

// Half-open unsigned bounds of a request: lo defaults to 0, hi to 0xFFFFFFFF.
struct Bounds {
    // Equal bounds match nothing, and since hi is excluded, the address 0xFFFFFFFF cannot match.
    u32 lo = 0, hi = 0xFFFFFFFFu;
    bool holds(u32 v) const { return v >= lo && v < hi; }
};

Bounds read_bounds(const char* line, const char* lo_key, const char* hi_key)
{
    Bounds b;
    debug_arg_hex(line, lo_key, &b.lo);
    debug_arg_hex(line, hi_key, &b.hi);
    return b;
}

// The totals keep counting after a ring has wrapped, so the number of records still present is the
// smaller of the two.
u64 held(u64 total, u64 capacity) { return total < capacity ? total : capacity; }

// Carries at, k0, k1 and the four task values, which insn_file_record leaves out. The format
// attribute lets the compiler check argument types, but two swapped u32 arguments would go
// unnoticed, so keep keys and arguments in step.
void insn_reply_record(Text& t, const char* sep, const DirtyInsnLogEntry& e)
{
    t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\","
          "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
          "\"frame\":%u,\"transferred\":%u}",
          sep, static_cast<ull>(e.seq), e.pc, e.insn, e.next, e.new_pc, e.s0_before, e.s0_after, e.sp, e.ra, e.v0,
          e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.at, e.k0, e.k1, e.tcb, e.obj, e.obj_h48, e.obj_h4a,
          e.frame, static_cast<unsigned>(e.result));
}

void block_reply_record(Text& t, const char* sep, const DirtyBlockLogEntry& e)
{
    t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
          "\"frame\":%u}",
          sep, static_cast<ull>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2, e.frame);
}

// The key pc shows e.from and target shows e.to; the query's target bounds apply to the latter.
void flow_record(Text& t, const char* sep, const DirtyFlowLogEntry& e)
{
    t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          sep, static_cast<ull>(e.seq), e.from, e.to, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
}

// Walks the held records newest first, writing up to count that match and
// stopping before a record once the text passes margin; the number written.
template <typename Entry, typename Match, typename Write>
int query_newest_first(Text& t, const Entry* log, u64 total, u64 capacity, int count, int margin, Match match,
                       Write write)
{
    int emitted = 0;
    const u64 avail = held(total, capacity);
    for (u64 i = 0; i < avail && emitted < count; i++) {
        // With total 10 the walk reads records 9, 8, 7 and so on. The mask replaces a modulo, so
        // capacity must be a power of two.
        const Entry& e = log[(total - 1 - i) & (capacity - 1)];
        if (!match(e))
            continue;
        // Tested before the write, so the space behind margin must hold one whole record plus the
        // closing text. Anyone adding keys to a record writer must check that this still holds.
        if (t.len > margin)
            break;
        // The separator depends on emitted rather than i, because skipped records must leave no
        // comma behind.
        write(t, emitted ? "," : "", e);
        emitted++;
    }
    return emitted;
}

void finish_query(Text& t, int emitted)
{
    // An emitted value below the requested count means that the matches ran out or that the text
    // reached its margin.
    t.add("],\"emitted\":%d}", emitted);
    debug_reply_send_free(t.buf);
}

void cmd_dirty_ram_stats(int id, const char* line)
{
    (void)line;
    constexpr int k_size = 32768;
    char* buf = debug_reply_buffer(id, k_size, "oom");
    if (!buf)
        return;
    Text t{buf, k_size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, static_cast<ull>(g_dirty_ram_blocks_run), static_cast<ull>(g_dirty_ram_insns_run),
          static_cast<ull>(g_dirty_ram_aborts), static_cast<ull>(g_dirty_ram_guard_yields),
          static_cast<ull>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    // Tracks the first row written, since empty or never dispatched slots are skipped and the
    // index cannot tell where a comma belongs.
    bool first = true;
    for (u32 i = 0; i < DIRTY_PC_TABLE_SIZE; i++) {
        const DirtyDispatchEntry& e = g_dirty_ram_pc_table[i];
        if (!e.address || !e.dispatches)
            continue;
        t.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", first ? "" : ",", e.address,
              static_cast<ull>(e.dispatches), static_cast<ull>(e.insns), static_cast<ull>(e.entries));
        first = false;
        // Checked after a row is added, so one row may run past the mark. About 2 KB then remain
        // for the bitmap words and the text counters that follow.
        if (t.len > 30719)
            break;
    }
    t.add("],\"dirty_bitmap_words\":[");
    const u32 words = dirty_ram_get_bitmap_word_count();
    // Stops with at least 64 bytes left; a word with its comma and quotes takes at most 13. The
    // two loops below use the same limit, written as t.len < 32704.
    for (u32 i = 0; i < words && t.len <= 32703; i++)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
    // Both are zeroed first, so the reply has defined values whatever the call fills in.
    u64 mismatches = 0;
    TextExactMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    t.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
          static_cast<ull>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
          static_cast<ull>(mismatches), last.range_lo, last.range_len, last.mismatch, last.live, last.ref);
    for (u32 i = 0; i < 16 && t.len < 32704; i++)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
    t.add("],\"text_diverged_bitmap_words\":[");
    for (u32 i = 0; i < 16 && t.len < 32704; i++)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
    // The closing text must survive a full buffer, or the reply is no JSON.
    if (t.len > k_size - 3)
        t.len = k_size - 3;
    // Bypasses Text::add, which would drop the text when the buffer is full. At the highest len,
    // 32765, the two characters and the null take exactly the last three bytes.
    std::snprintf(t.buf + t.len, 3, "]}");
    debug_reply_send_free(buf);
}

void cmd_dirty_ram_unsupported(int id, const char* line)
{
    (void)line;
    char reason[1024];
    // A null reason becomes an empty string, and the text is escaped because it ends up between
    // quotes in the reply.
    json_escape_string(reason, g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
                          id, static_cast<ull>(g_dirty_ram_aborts), static_cast<ull>(g_dirty_ram_unsupported_midblock),
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp,
                          static_cast<u32>(g_dirty_ram_last_unsupported_insns), g_dirty_ram_last_unsupported_pc,
                          g_dirty_ram_last_unsupported_insn, reason);
}

void cmd_dirty_insn_log(int id, const char* line)
{
    const Bounds b = read_bounds(line, "pc_lo", "pc_hi");
    const int changed_only = json_get_int(line, "changed_only", 0) != 0;
    // A count of zero or less is raised to 1, so a request cannot ask for the header alone.
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, 65536);
    constexpr int k_size = 16 << 20;
    char* buf = debug_reply_buffer(id, k_size, "oom");
    if (!buf)
        return;
    Text t{buf, k_size, 0};
    // Read once, so that the reported totals and the walk rest on the same number.
    const u64 total = g_dirty_ram_insn_log_seq;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
          "\"changed_only\":%d,\"entries\":[",
          id, static_cast<ull>(total), static_cast<ull>(held(total, DIRTY_INSN_LOG_SIZE)), b.lo, b.hi, changed_only);
    // The margin 0xFFFD00 leaves 768 bytes of the 16 MB buffer, three times what the other two
    // logs reserve, as an instruction record is much longer. With changed_only set, only
    // instructions that altered s0 pass.
    const int emitted = query_newest_first(
        t, g_dirty_ram_insn_log, total, DIRTY_INSN_LOG_SIZE, count, 0xFFFD00,
        [&](const DirtyInsnLogEntry& e) { return b.holds(e.pc) && (!changed_only || e.s0_before != e.s0_after); },
        insn_reply_record);
    finish_query(t, emitted);
}

// The block and flow logs' query, filtered by the address each record went to.
template <typename Entry, typename Target, typename Write>
void target_log_query(int id, const char* line, const Entry* log, u64 total, u64 capacity, int size, int margin,
                      Target target, Write write)
{
    const Bounds b = read_bounds(line, "target_lo", "target_hi");
    // Here the upper limit is the ring's own capacity, not a fixed number as in the instruction
    // query.
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(capacity));
    char* buf = debug_reply_buffer(id, static_cast<size_t>(size), "oom");
    if (!buf)
        return;
    Text t{buf, size, 0};
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
          "\"entries\":[",
          id, static_cast<ull>(total), static_cast<ull>(held(total, capacity)), b.lo, b.hi);
    const int emitted = query_newest_first(
        t, log, total, capacity, count, margin, [&](const Entry& e) { return b.holds(target(e)); }, write);
    finish_query(t, emitted);
}

void cmd_dirty_block_log(int id, const char* line)
{
    // The buffer is 0x400000 bytes, so the margin keeps 256 for the last record and the closing
    // text.
    target_log_query(
        id, line, g_dirty_ram_block_log, g_dirty_ram_block_log_seq, DIRTY_BLOCK_LOG_SIZE, 4 << 20, 0x3FFF00,
        [](const DirtyBlockLogEntry& e) { return e.target; }, block_reply_record);
}

void cmd_dirty_flow_log(int id, const char* line)
{
    // Half the block log's buffer with the same reserve of 256 bytes: 0x200000 - 0x1FFF00.
    target_log_query(
        id, line, g_dirty_ram_flow_log, g_dirty_ram_flow_log_seq, DIRTY_FLOW_LOG_SIZE, 2 << 20, 0x1FFF00,
        [](const DirtyFlowLogEntry& e) { return e.to; }, flow_record);
}

// Writes the held records oldest first as one JSON array; the number written,
// or -1 when the file cannot be opened or written whole.
template <typename Entry, typename Write>
int dump_log(const char* name, const Entry* log, u64 total, u64 capacity, Write write)
{
    FILE* f = plain_file_open_write(name);
    if (!f)
        return -1;
    const u64 avail = held(total, capacity);
    std::fputc('[', f);
    // Holds one record at a time. A record of 1024 characters or more would be cut by Text and
    // spoil the JSON, which limits how many keys a file writer can gain.
    char rec[1024];
    // n is the record's running number, not its slot. With total 10 and capacity 8 it goes from 2
    // to 9, reading slots 2 to 7 and then 0 and 1.
    for (u64 n = total - avail; n < total; n++) {
        Text t{rec, sizeof rec, 0};
        // The first record has no separator; the others start with a comma and a line break, which
        // gives one record per line.
        write(t, n == total - avail ? "" : ",\n", log[n & (capacity - 1)]);
        std::fwrite(rec, 1, static_cast<size_t>(t.len), f);
    }
    std::fputs("]\n", f);
    // Must be read before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    // fclose comes first in the condition so that the file is closed even after a failed write. It
    // also flushes buffered data, so a full disk may show up only here.
    if (std::fclose(f) != 0 || failed)
        return -1;
    return static_cast<int>(avail);
}

void insn_file_record(Text& t, const char* sep, const DirtyInsnLogEntry& e)
{
    t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
          sep, static_cast<ull>(e.seq), e.pc, e.insn, e.next, e.new_pc, e.s0_before, e.s0_after, e.sp, e.ra, e.v0,
          e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.frame, static_cast<unsigned>(e.result));
}

// Has the same keys as block_reply_record, but sp follows t2 here instead of preceding t0.
void block_file_record(Text& t, const char* sep, const DirtyBlockLogEntry& e)
{
    t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"frame\":%u}",
          sep, static_cast<ull>(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.sp, e.frame);
}

void reply_dump(int id, const char* path, int entries)
{
    // Opening and writing failures both arrive as -1 and get the same message. Zero entries is a
    // success: the file then holds an empty array.
    if (entries < 0) {
        debug_reply_error(id, "open failed");
        return;
    }
    // The path came from the client: escaped, so a quote cannot break the reply.
    char file[1024];
    json_escape_string(file, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, file, entries);
}

void cmd_dirty_insn_dump_file(int id, const char* line)
{
    // The preset name is meant to stand when the request gives no path, which is why the result of
    // json_get_str is not looked at.
    char path[512] = "dirty_insn_log.json";
    json_get_str(line, "path", path);
    // dump_log runs as an argument, so the file is finished and closed before the reply goes out.
    reply_dump(id, path,
               dump_log(path, g_dirty_ram_insn_log, g_dirty_ram_insn_log_seq, DIRTY_INSN_LOG_SIZE, insn_file_record));
}

void cmd_dirty_block_dump_file(int id, const char* line)
{
    char path[512] = "dirty_block_log.json";
    json_get_str(line, "path", path);
    reply_dump(id, path,
               dump_log(path, g_dirty_ram_block_log, g_dirty_ram_block_log_seq, DIRTY_BLOCK_LOG_SIZE,
                        block_file_record));
}

} // namespace

// The flow log is offered as a query only; the other two logs can also be written to a file.
extern const DebugCommand debug_dirty_ram_commands[] = {
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {nullptr, nullptr},
};
