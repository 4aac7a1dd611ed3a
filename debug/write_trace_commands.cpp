// The write-trace commands: the range table of the ranged trace, the four
// rings' dumps, stats and resets, the boot summary, the byte watchpoints and
// the dirty-break latch. Hexadecimal request values are strings ("0x" may
// lead); range bounds are masked to physical addresses, the watch and
// dirty-break addresses are full guest addresses.
//
// Dumps are built in one heap buffer sized from the request's count; each
// size leaves room for one more record and the trailer, so a reply always
// parses.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/trace_ring.h"
#include "debug/write_trace_rings.h"
#include "runtime/memory.h"

static void reply_error(int id, const char* text) { debug_reply_error(id, text); }

static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// lo and hi of a range request, masked; 0 after the error reply.
static int range_args(int id, const char* line, u32* lo, u32* hi)
{
    // The two bounds have separate error texts, so the client learns which one was absent or
    // unreadable. A caller must not use lo or hi after a 0 return, and must not reply again,
    // because the error has already gone out.
    if (!debug_arg_hex(line, "lo", lo)) {
        reply_error(id, "missing lo");
        return 0;
    }
    if (!debug_arg_hex(line, "hi", hi)) {
        reply_error(id, "missing hi");
        return 0;
    }
    *lo &= 0x1FFFFFFFu;
    *hi &= 0x1FFFFFFFu;
    // No order is checked: a range with lo above hi is accepted and matches nothing. The mask
    // folds the guest's mirrored segments together, so 0x80079EB0 and 0xA0079EB0 both become
    // 0x00079EB0, the form the store hook compares.
    return 1;
}

// The address filter of the dumps: [addr_lo, addr_hi), compared as given.
struct AddrFilter {
    // The defaults stand for a bound the request leaves out, which relies on debug_arg_hex not
    // touching its output for a missing key. The bounds are not masked while ranged records hold
    // physical addresses, so a filter starting at 0x80097420 rejects a record at 0x00097420.
    u32 lo = 0, hi = 0xFFFFFFFFu;
    bool pass(u32 a) const { return a >= lo && a < hi; }
};

static AddrFilter addr_filter(const char* line)
{
    AddrFilter f;
    debug_arg_hex(line, "addr_lo", &f.lo);
    debug_arg_hex(line, "addr_hi", &f.hi);
    return f;
}

// Works out which sequence numbers a ring still holds from its running total alone. With capacity
// 8 and total 10, records 2 to 9 are held, so oldest is 2 and newest 9. An empty ring reports
// newest 0, as does a ring with one record; total tells them apart. A negative ranges leaves that
// field out, for the trace that has no range table.
static void stats_reply(int id, u64 total, u32 capacity, int ranges)
{
    const u64 oldest = total < capacity ? 0 : total - capacity;
    const u64 newest = total ? total - 1 : 0;
    if (ranges < 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu}",
                              id, (unsigned long long)total, capacity, (unsigned long long)oldest,
                              (unsigned long long)newest);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu,\"ranges\":%d}",
                              id, (unsigned long long)total, capacity, (unsigned long long)oldest,
                              (unsigned long long)newest, ranges);
}

// ---- watchpoints ----

static void cmd_watch(int id, const char* line)
{
    u32 addr;
    if (!debug_arg_hex(line, "addr", &addr)) {
        reply_error(id, "missing addr");
        return;
    }
    // Takes the lowest free slot. An address that is already watched is not looked for, so
    // watching it twice uses two slots.
    for (int slot = 0; slot < WATCH_SLOTS; slot++) {
        WatchSlot& w = g_wtrace.watch[slot];
        if (w.active)
            continue;
        w.addr = addr;
        // The current byte is stored before the slot goes active, so that
        // debug_server_check_watchpoints compares with the value at arming time and not with what
        // an earlier watch left in the slot.
        w.last = (u8)psx_read_byte(addr);
        w.active = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
        return;
    }
    reply_error(id, "all watchpoint slots full (max 8)");
}

static void cmd_unwatch(int id, const char* line)
{
    u32 addr;
    if (!debug_arg_hex(line, "addr", &addr)) {
        reply_error(id, "missing addr");
        return;
    }
    // Frees the first active slot with this address and stops there; a second watch on the same
    // address needs a second unwatch. Inactive slots keep their old address, hence the test of
    // active.
    for (WatchSlot& w : g_wtrace.watch)
        if (w.active && w.addr == addr) {
            w.active = 0;
            debug_reply_ok(id);
            return;
        }
    reply_error(id, "watchpoint not found");
}

// ---- the ranged trace's table ----

static void cmd_wtrace_add(int id, const char* line)
{
    u32 lo, hi;
    if (!range_args(id, line, &lo, &hi))
        return;
    if (g_wtrace.range_count >= WTRACE_RANGES) {
        reply_error(id, "max ranges reached");
        return;
    }
    // The slot is an index into a packed table, not a lasting handle: wtrace_del moves the later
    // ranges down by one, so a client should list the ranges again after a delete.
    const int slot = g_wtrace.range_count++;
    g_wtrace.ranges[slot] = TraceRange{lo, hi};
    // The hook tests the page bitmap before it scans the ranges, so each edit of the table has to
    // rebuild it, or stores to a newly covered page would be turned away. A range at 0x79EB0 lies
    // in page 0x79 (121), which is bit 57 of word 1.
    write_trace_ranges_changed();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

// Replaces the whole table with one range, whatever was there before. Equal bounds switch the
// ranged trace off; the comparison comes after masking, so 0x80001000 and 0x1000 count as equal.
static void cmd_wtrace_range(int id, const char* line)
{
    u32 lo, hi;
    if (!range_args(id, line, &lo, &hi))
        return;
    g_wtrace.ranges[0] = TraceRange{lo, hi};
    g_wtrace.range_count = lo == hi ? 0 : 1;
    write_trace_ranges_changed();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

static void cmd_wtrace_del(int id, const char* line)
{
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= g_wtrace.range_count) {
        reply_error(id, "invalid slot");
        return;
    }
    // Closes the gap so that the live ranges stay in slots 0 to range_count - 1, the part the hook
    // scans. With 5 ranges, deleting slot 1 moves three entries; deleting slot 4 moves none.
    std::memmove(&g_wtrace.ranges[slot], &g_wtrace.ranges[slot + 1],
                 sizeof(TraceRange) * (size_t)(g_wtrace.range_count - slot - 1));
    g_wtrace.range_count--;
    write_trace_ranges_changed();
    debug_reply_ok(id);
}

static void cmd_wtrace_disarm_all(int id, const char*)
{
    // Recording stops, but the ring, its counters and its records stay and can still be dumped.
    // The boot and value-change traces have range tables of their own and carry on.
    g_wtrace.range_count = 0;
    write_trace_ranges_changed();
    debug_reply_ok(id);
}

static void cmd_wtrace_ranges(int id, const char*)
{
    // A row with a two-digit slot takes 48 characters, comma included, so 64 per range leaves
    // slack; the 128 covers the header and the closing brackets.
    const int size = 128 + WTRACE_RANGES * 64;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_wtrace.range_count);
    for (int i = 0; i < g_wtrace.range_count; i++)
        at = json_appendf(buf, size, at, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                          g_wtrace.ranges[i].lo, g_wtrace.ranges[i].hi);
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

// ---- the ranged trace ----

static void cmd_wtrace_reset(int id, const char*)
{
    if (g_wtrace.ring)
        trace_ring_zero(g_wtrace.ring, sizeof(WtraceEntry) * WTRACE_SIZE);
    // seq and head must go back to 0 together: while seq is below the capacity, trace_ring_walk
    // starts at slot 0 and takes the first seq slots as the filled ones. This also holds when the
    // ring was not allocated. The range table is left as it is, so recording goes on at once.
    g_wtrace.seq = 0;
    g_wtrace.head = 0;
    debug_reply_ok(id);
}

static void cmd_wtrace_stats(int id, const char*) { stats_reply(id, g_wtrace.seq, WTRACE_SIZE, g_wtrace.range_count); }

// Appends one record and returns the new end of the text. The wide form adds s0 to s5 and the DMA
// channel for the ranged dump; the boot dump uses the narrow one. Each branch writes its own
// closing brace, so a field added to the shared part must not close the object.
static int append_wtrace_entry(char* buf, int size, int at, const WtraceEntry& e, bool first, bool wide)
{
    at = json_appendf(buf, size, at,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                      "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                      "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                      first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old, e.new_value, e.ra, e.func, e.pc,
                      e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1);
    if (wide)
        return json_appendf(buf, size, at,
                            ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                            "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                            e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, (unsigned)e.w, (int)e.dma_ch);
    return json_appendf(buf, size, at, ",\"frame\":%u,\"w\":%u}", e.frame, (unsigned)e.w);
}

static void cmd_wtrace_dump(int id, const char* line)
{
    if (!g_wtrace.ring) {
        reply_error(id, "trace not initialized");
        return;
    }
    const AddrFilter addr = addr_filter(line);
    // A negative frame bound means no bound. Unlike addr_hi, frame_hi is inclusive: frame_lo 10
    // with frame_hi 10 keeps the records of frame 10.
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    // The clamp also bounds the buffer: at the limit of 2048 records it is 2048 * 512 + 256 =
    // 1,048,832 bytes, well inside an int.
    const int count = clamp(json_get_int(line, "count", 256), 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int size = count * 512 + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = g_wtrace.seq;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                          (unsigned long long)total, total < WTRACE_SIZE ? (u32)total : WTRACE_SIZE);
    bool first = true;
    // The walk picks the slots and counts the listed records, while the lambda filters and
    // formats. Skipped records return 0 and do not use up count, so a narrow filter may search the
    // whole ring. The text offset and the comma flag are captured by reference and carry over from
    // one record to the next.
    const u32 emitted = trace_ring_walk(total, WTRACE_SIZE, g_wtrace.head, newest, (u32)count, [&](u32 slot) {
        const WtraceEntry& e = g_wtrace.ring[slot];
        if (!addr.pass(e.addr) || (frame_lo >= 0 && e.frame < (u32)frame_lo) ||
            (frame_hi >= 0 && e.frame > (u32)frame_hi))
            return 0;
        if (size - at <= 256)
            return -1;
        at = append_wtrace_entry(buf, size, at, e, first, true);
        first = false;
        return 1;
    });
    json_appendf(buf, size, at, "],\"emitted\":%u}", emitted);
    debug_reply_send_free(buf);
}

// ---- the boot trace ----

static void cmd_wtrace_boot_dump(int id, const char* line)
{
    if (!g_wtrace.boot) {
        reply_error(id, "boot trace not initialized");
        return;
    }
    const AddrFilter addr = addr_filter(line);
    const int count = clamp(json_get_int(line, "count", 256), 1, 1024);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int size = count * 512 + 512;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    // The boot trace is filled from slot 0 and does not wrap, so slot order is age order and no
    // head is needed. total goes on counting after the buffer is full, so it can exceed stored.
    const u32 stored = g_wtrace.boot_count;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                          (unsigned long long)g_wtrace.boot_total, stored);
    int emitted = 0;
    for (u32 i = 0; i < stored && emitted < count && at < count * 512; i++) {
        // With newest set, the index runs back from the last stored record: for 5 stored records,
        // slots 4, 3, 2, 1, 0. Once the buffer is full these are the latest ones kept, not the
        // latest stores seen.
        const WtraceEntry& e = g_wtrace.boot[newest ? stored - 1 - i : i];
        if (!addr.pass(e.addr))
            continue;
        at = append_wtrace_entry(buf, size, at, e, emitted == 0, false);
        emitted++;
    }
    json_appendf(buf, size, at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

// Running digest of the boot records for one address. It starts out zeroed by calloc, and the fold
// relies on that for its counters, flags and null pointers. The record pointers refer into the
// boot buffer, so a row must not outlive a reset of that trace.
struct BootSummaryRow {
    u32 addr;
    // transition_count counts the first value and each later change, while held is how many of
    // those values are kept in transitions, at most 8. With 12 in all, the reply lists the first 8
    // and gives a transition_count of 12.
    u32 writes, nonzero_writes, transition_count, held;
    const WtraceEntry *first, *last, *first_nonzero;
    u32 min_new, max_new, or_new;
    bool has_ff, has_ffff;
    u32 transitions[8];
};

// Adds one record to its row; records must arrive oldest first. For the values 0, 0, 5, 5, 0 the
// row ends with 5 writes, 2 of them nonzero, transitions 0, 5, 0 and transition_count 3.
static void fold_boot_record(BootSummaryRow& r, const WtraceEntry& e)
{
    // The comparison needs the previous record, so it has to run before last is overwritten. The
    // test of writes keeps the very first record from reading a null last; its value was already
    // entered when the row was made.
    if (r.writes > 0 && e.new_value != r.last->new_value) {
        if (r.held < 8)
            r.transitions[r.held++] = e.new_value;
        r.transition_count++;
    }
    r.writes++;
    r.last = &e;
    r.min_new = e.new_value < r.min_new ? e.new_value : r.min_new;
    r.max_new = e.new_value > r.max_new ? e.new_value : r.max_new;
    r.or_new |= e.new_value;
    // The whole stored value is compared, not its bytes: 0xFF sets this flag, 0x1FF does not.
    r.has_ff = r.has_ff || e.new_value == 0xFFu;
    r.has_ffff = r.has_ffff || e.new_value == 0xFFFFu;
    if (e.new_value) {
        r.nonzero_writes++;
        if (!r.first_nonzero)
            r.first_nonzero = &e;
    }
}

static int append_boot_row(char* buf, int size, int at, const BootSummaryRow& r, bool first)
{
    const WtraceEntry &f = *r.first, &l = *r.last;
    at = json_appendf(buf, size, at,
                      "%s{\"addr\":\"0x%08X\",\"writes\":%u,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":"
                      "\"0x%08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":"
                      "\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\","
                      "\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
                      "\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,"
                      "\"has_ffff\":%s",
                      first ? "" : ",", r.addr, r.writes, (unsigned long long)f.seq, (unsigned long long)l.seq,
                      f.new_value, l.new_value, f.pc, l.pc, f.ra, l.ra, f.func, l.func, f.frame, l.frame,
                      (unsigned)f.w, (unsigned)l.w, r.nonzero_writes, r.min_new, r.max_new, r.or_new,
                      r.has_ff ? "true" : "false", r.has_ffff ? "true" : "false");
    // The first_nonzero fields are left out when each write to the address stored zero, so a
    // client must treat them as optional.
    if (r.first_nonzero)
        at = json_appendf(buf, size, at,
                          ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":"
                          "\"0x%08X\",\"first_nonzero_frame\":%u",
                          (unsigned long long)r.first_nonzero->seq, r.first_nonzero->new_value, r.first_nonzero->pc,
                          r.first_nonzero->frame);
    // The first value is written without a comma and the loop starts at 1; this works because a
    // row is created with held at 1 and so has at least one transition.
    at = json_appendf(buf, size, at, ",\"transitions\":[\"0x%08X\"", r.transitions[0]);
    for (u32 i = 1; i < r.held; i++)
        at = json_appendf(buf, size, at, ",\"0x%08X\"", r.transitions[i]);
    return json_appendf(buf, size, at, "],\"transition_count\":%u}", r.transition_count);
}

static void cmd_wtrace_boot_summary(int id, const char* line)
{
    if (!g_wtrace.boot) {
        reply_error(id, "boot trace not initialized");
        return;
    }
    const AddrFilter addr = addr_filter(line);
    const int max_addrs = clamp(json_get_int(line, "max_addrs", 256), 1, 1024);
    BootSummaryRow* rows = (BootSummaryRow*)std::calloc((size_t)max_addrs, sizeof(BootSummaryRow));
    const int size = max_addrs * 1536 + 512; // a row is at most about 1100 bytes
    // The buffer is requested only once the rows exist. If the rows fail, the error is sent below;
    // if the buffer fails, debug_reply_buffer was given the error text. Both failures meet at one
    // exit, where freeing null rows does nothing.
    char* buf = rows ? debug_reply_buffer(id, (size_t)size, "oom") : nullptr;
    if (!buf) {
        if (!rows)
            reply_error(id, "oom");
        std::free(rows);
        return;
    }
    int distinct = 0;
    bool overflow = false;
    for (u32 i = 0; i < g_wtrace.boot_count; i++) {
        const WtraceEntry& e = g_wtrace.boot[i];
        if (!addr.pass(e.addr))
            continue;
        int row = 0;
        // A linear search over the addresses found so far, so the cost grows with stored records
        // times distinct addresses. Rows come out in the order in which their addresses were first
        // written.
        while (row < distinct && rows[row].addr != e.addr)
            row++;
        if (row == distinct) {
            if (distinct == max_addrs) {
                // Goes on instead of stopping, so that addresses which already have a row are
                // still counted in full. With max_addrs 1 and stores to A, B, A, the row for A
                // shows 2 writes and overflow is true.
                overflow = true;
                continue;
            }
            BootSummaryRow& r = rows[distinct++];
            r.addr = e.addr;
            r.first = &e;
            r.transitions[0] = e.new_value;
            r.held = r.transition_count = 1;
            // min_new has to start from a real value; from the zero of calloc it would stay 0
            // whatever was stored. The fold below then counts this same record as the first write.
            r.min_new = r.max_new = r.or_new = e.new_value;
        }
        fold_boot_record(rows[row], e);
    }
    int at = json_appendf(buf, size, 0,
                          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,"
                          "\"entries\":[",
                          id, (unsigned long long)g_wtrace.boot_total, g_wtrace.boot_count, distinct,
                          overflow ? "true" : "false");
    for (int i = 0; i < distinct; i++)
        at = append_boot_row(buf, size, at, rows[i], i == 0);
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
    std::free(rows);
}

static void cmd_wtrace_boot_stats(int id, const char*)
{
    // newest_seq comes from the stores seen, not the records kept: once full is true and further
    // stores have hit the ranges, that record is not in the buffer. The kept ones are 0 to stored
    // - 1.
    const u64 total = g_wtrace.boot_total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s}",
                          id, (unsigned long long)total, g_wtrace.boot_count, WTRACE_BOOT_SIZE,
                          (unsigned long long)(total ? total - 1 : 0), g_wtrace.boot_range_count,
                          g_wtrace.boot_count >= WTRACE_BOOT_SIZE ? "true" : "false");
}

static void cmd_wtrace_boot_reset(int id, const char*)
{
    if (g_wtrace.boot)
        trace_ring_zero(g_wtrace.boot, sizeof(WtraceEntry) * WTRACE_BOOT_SIZE);
    // Clearing boot_count reopens the buffer, so the trace now keeps the first stores after this
    // command. The sequence restarts at 0 with it, which keeps a record's seq equal to its slot.
    g_wtrace.boot_total = 0;
    g_wtrace.boot_count = 0;
    debug_reply_ok(id);
}

// ---- every store ----

static void cmd_wtrace_all_dump(int id, const char* line)
{
    if (!g_wtrace.all) {
        reply_error(id, "wtrace_all not initialized");
        return;
    }
    const AddrFilter addr = addr_filter(line);
    const int count = clamp(json_get_int(line, "count", 256), 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int size = count * 200 + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = g_wtrace.all_seq;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                          (unsigned long long)total, total < WTRACE_ALL_SIZE ? (u32)total : WTRACE_ALL_SIZE);
    bool first = true;
    const u32 emitted = trace_ring_walk(total, WTRACE_ALL_SIZE, g_wtrace.all_head, newest, (u32)count, [&](u32 slot) {
        const WtraceAllEntry& e = g_wtrace.all[slot];
        if (!addr.pass(e.addr))
            return 0;
        // Passing this test leaves more than 256 bytes. A record here takes at most 131 and the
        // trailer 17, so both fit.
        if (at >= count * 200)
            return -1;
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"frame\":%u,\"w\":%u}",
                          first ? "" : ",", (unsigned long long)e.seq, e.addr, e.new_value, e.pc, e.ra, e.frame,
                          (unsigned)e.w);
        first = false;
        return 1;
    });
    json_appendf(buf, size, at, "],\"emitted\":%u}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_wtrace_all_stats(int id, const char*) { stats_reply(id, g_wtrace.all_seq, WTRACE_ALL_SIZE, -1); }

static void cmd_wtrace_all_reset(int id, const char*)
{
    if (g_wtrace.all)
        trace_ring_zero(g_wtrace.all, sizeof(WtraceAllEntry) * WTRACE_ALL_SIZE);
    g_wtrace.all_seq = 0;
    g_wtrace.all_head = 0;
    debug_reply_ok(id);
}

// ---- value changes ----

static void cmd_wtrace_trans_dump(int id, const char* line)
{
    if (!g_wtrace.trans) {
        reply_error(id, "wtrace_trans not initialized");
        return;
    }
    const AddrFilter addr = addr_filter(line);
    const int count = clamp(json_get_int(line, "count", 256), 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    char seq_text[32];
    // The sequence number travels as a string because it has 64 bits. Base 0 accepts decimal and
    // 0x forms, and reads a leading 0 as octal.
    const u64 seq_lo = json_get_str(line, "seq_lo", seq_text) ? std::strtoull(seq_text, nullptr, 0) : 0;
    const int size = count * 448 + 256;
    char* buf = debug_reply_buffer(id, (size_t)size, "oom");
    if (!buf)
        return;
    const u64 total = g_wtrace.trans_seq;
    const u64 available = total < WTRACE_TRANS_SIZE ? total : WTRACE_TRANS_SIZE;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    int emitted = 0;
    const u64 oldest = total - available;
    u64 from = seq_lo > oldest ? seq_lo : oldest;
    // Keeps total - from below from wrapping to a huge unsigned count when seq_lo lies beyond the
    // newest record. With total 100, seq_lo 40 gives 60 steps and seq_lo 500 gives none.
    from = from > total ? total : from;
    const u64 steps = newest ? available : total - from;
    // Stopping 192 bytes short of count * 448 leaves more than 448 bytes, room for one more record
    // and the trailer.
    for (u64 i = 0; i < steps && emitted < count && at < count * 448 - 192; i++) {
        const u64 seq = newest ? total - 1 - i : from + i;
        // The slot is computed from the sequence number and trans_head is not consulted. This
        // holds because trans_record advances both by one per record and they are reset together.
        const WtraceTransEntry& e = g_wtrace.trans[seq & (WTRACE_TRANS_SIZE - 1)];
        if (!addr.pass(e.addr))
            continue;
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                          "\"w\":%u}",
                          emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old, e.new_value, e.pc, e.func,
                          e.ra, e.sp, e.s0, e.s1, e.s2, e.s3, e.stk20, e.stk40, e.frame, (unsigned)e.w);
        emitted++;
    }
    json_appendf(buf, size, at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_wtrace_trans_stats(int id, const char*)
{
    stats_reply(id, g_wtrace.trans_seq, WTRACE_TRANS_SIZE, g_wtrace.trans_range_count);
}

static void cmd_wtrace_trans_reset(int id, const char*)
{
    if (g_wtrace.trans)
        trace_ring_zero(g_wtrace.trans, sizeof(WtraceTransEntry) * WTRACE_TRANS_SIZE);
    g_wtrace.trans_seq = 0;
    g_wtrace.trans_head = 0;
    debug_reply_ok(id);
}

// ---- the dirty-break latch ----

static void cmd_dirty_break_range(int id, const char* line)
{
    u32 lo, hi;
    if (!debug_arg_hex(line, "lo", &lo)) {
        reply_error(id, "missing lo");
        return;
    }
    if (!debug_arg_hex(line, "hi", &hi)) {
        reply_error(id, "missing hi");
        return;
    }
    // An empty or reversed range is refused here, unlike in the wtrace commands, since no pc could
    // ever hit it.
    if (lo >= hi) {
        reply_error(id, "invalid range");
        return;
    }
    WriteTraceState& s = g_wtrace;
    s.dirty_break_lo = lo;
    s.dirty_break_hi = hi;
    // The old capture is wiped before the latch is armed, so zeros in the state reply mean no hit
    // since this command. dirty_break_hits is kept and counts captures across arms.
    s.dirty_break_target = s.dirty_break_ra = s.dirty_break_a0 = s.dirty_break_a1 = s.dirty_break_a2 =
        s.dirty_break_a3 = s.dirty_break_sp = s.dirty_break_frame = 0;
    s.dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

static void cmd_dirty_break_clear(int id, const char*)
{
    // Disarms without wiping, so the last capture can still be read with dirty_break_state.
    g_wtrace.dirty_break_active = 0;
    debug_reply_ok(id);
}

static void cmd_dirty_break_state(int id, const char*)
{
    // A hit clears active itself, so active false along with a higher hits value means a capture
    // is waiting to be read. To catch another one, send dirty_break_range again.
    const WriteTraceState& s = g_wtrace;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
                          "\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, s.dirty_break_active ? "true" : "false", s.dirty_break_lo, s.dirty_break_hi,
                          (unsigned long long)s.dirty_break_hits, s.dirty_break_target, s.dirty_break_ra,
                          s.dirty_break_a0, s.dirty_break_a1, s.dirty_break_a2, s.dirty_break_a3, s.dirty_break_sp,
                          s.dirty_break_frame);
}

// A const array at namespace scope is local to its source file in C++ unless declared extern, so
// the keyword is what lets other files link to the table. Some commands have two names for one
// handler. The null row marks the end, so new entries go above it.
extern const DebugCommand debug_write_trace_commands[] = {
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"wtrace_add", cmd_wtrace_add},
    {"wtrace_arm", cmd_wtrace_add},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_del", cmd_wtrace_del},
    {"wtrace_disarm", cmd_wtrace_del},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_clear", cmd_wtrace_reset},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_dump", cmd_wtrace_dump},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {nullptr, nullptr},
};
