// The debug server's DMA, MDEC and I_MASK ring commands: the DMA trace, the
// MDEC event trace and the I_MASK write trace, with the two clears.

#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/ring_dump.h"
#include "devices/dma_diag.h"
#include "devices/mdec.h"
#include "runtime/io_decode.h"

namespace {

// Renders records held by the device and memory code as JSON and keeps no state of its own between
// commands. The table at the end ties each command name to a handler that takes the request id and
// the raw request line. A dump handler settles a range from the request and the ring's total, gets
// a buffer sized from the number of records, formats them from older to newer and passes the
// buffer on for sending. MDEC events are first copied into a private array, while DMA and I_MASK
// records are read straight from their rings.
typedef unsigned long long ull;

const char* dma_kind(u32 kind)
{
    return kind == DMA_TRACE_START ? "start" : kind == DMA_TRACE_DICR_WRITE ? "write"
                                           : kind == DMA_TRACE_COMPLETE   ? "complete"
                                                                          : "unknown";
}

void cmd_dma_trace_dump(int id, const char* line)
{
    // The lower bound of 1 also protects the budget below: a count of 0 would make 0 * 512 - 256
    // wrap to a huge unsigned value, while 1 gives 256.
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(DMA_TRACE_RING));
    const DmaTraceRecord* ring = nullptr;
    const u64 total = dma_debug_get_trace(&ring);
    const u64 oldest = ring_dump_oldest(total, DMA_TRACE_RING);
    const u64 want = static_cast<u64>(count);
    // The test total > want has to come first because the subtraction is unsigned. With total 10
    // and want 256 it would wrap, so the dump starts at oldest instead.
    const u64 first = total > want && total - want > oldest ? total - want : oldest;
    const size_t budget = static_cast<size_t>(count) * 512 - 256;
    RingDump d;
    if (!ring_dump_open(d, id, count, 512, total, oldest))
        return;
    int emitted = 0;
    for (u64 seq = first; seq < total && d.len < budget; seq++) {
        const DmaTraceRecord& r = ring[seq % DMA_TRACE_RING];
        // A slot counts only if it carries the sequence number looked for. One that does not is
        // passed over and leaves emitted alone, so the comma test and the closing count follow the
        // records really written.
        if (r.seq != seq)
            continue;
        d.len = ring_dump_grown(
            d.len,
            std::snprintf(d.buf + d.len, d.size - d.len,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
                          "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                          "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                          emitted ? "," : "", static_cast<ull>(r.seq), r.frame, dma_kind(r.kind), r.ch, r.words,
                          r.madr, r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.i_stat_before,
                          r.i_stat_after, r.func, r.pc),
            d.size);
        emitted++;
    }
    ring_dump_close(d, emitted);
}

const char* mdec_kind(u32 kind)
{
    // The position is the kind's numeric value, so a new kind must be added at its own index: 3
    // gives cmd_begin, 11 gives read_underflow, 12 and above fall back to unknown.
    static const char* const names[] = {"unknown",       "reset",       "ctrl_write",     "cmd_begin",
                                        "cmd_done",      "decode_done", "dma_in_start",   "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "unknown";
}

// A sequence key: a string in automatic base (a bare number arrives as hexadecimal text).
u64 seq_arg(const char* line, const char* key, u64 fallback)
{
    char text[32];
    if (!json_get_str(line, key, text) || !text[0])
        return fallback;
    // Base 0 reads the base from the prefix: 0x10 is 16, 010 is 8 and 10 is 10. Text without a
    // leading number gives 0, not the fallback.
    return std::strtoull(text, nullptr, 0);
}

void cmd_mdec_trace(int id, const char* line)
{
    const u64 total = mdec_debug_get_event_total();
    const u64 oldest = ring_dump_oldest(total, MDEC_TRACE_RING_SIZE);
    // Without a seq_lo the window opens 256 events back: total 1000 gives 744, and total 100 gives
    // 0 where a plain subtraction would wrap.
    const u64 seq_lo = seq_arg(line, "seq_lo", total > 256 ? total - 256 : 0);
    u64 seq_hi = seq_arg(line, "seq_hi", total);
    if (seq_hi > total)
        seq_hi = total;
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(MDEC_TRACE_RING_SIZE));
    // The copy starts no earlier than oldest, but the reply reports seq_lo as it was asked for, so
    // a client can compare the two.
    const u64 first = seq_lo > oldest ? seq_lo : oldest;
    auto* events = static_cast<MdecTraceEvent*>(std::malloc(sizeof(MdecTraceEvent) * static_cast<size_t>(count)));
    if (!events) {
        debug_reply_error(id, "oom");
        return;
    }
    // An empty or inverted range, such as 900 to 800, skips the copy and still answers ok with no
    // entries. Passing count keeps the copy within the array allocated above.
    const u32 copied = first < seq_hi ? mdec_debug_copy_events(first, seq_hi, events, static_cast<u32>(count)) : 0;
    const size_t size = static_cast<size_t>(copied) * 384 + 256;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf) {
        std::free(events);
        return;
    }
    size_t len = ring_dump_grown(
        0,
        std::snprintf(buf, size,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                      "\"entries\":[",
                      id, static_cast<ull>(total), static_cast<ull>(oldest), static_cast<ull>(seq_lo),
                      static_cast<ull>(seq_hi)),
        size);
    // The buffer is 256 bytes larger than the limit tested here, so an entry that starts at all
    // has more than 384 bytes left to write into.
    for (u32 i = 0; i < copied && len + 128 < copied * 384ull; i++) {
        const MdecTraceEvent& e = events[i];
        len = ring_dump_grown(
            len,
            std::snprintf(buf + len, size - len,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                          "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                          "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                          i ? "," : "", static_cast<ull>(e.seq), e.frame, mdec_kind(e.kind), e.value, e.command,
                          e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                          e.stop_reason, e.underruns),
            size);
    }
    std::snprintf(buf + len, size - len, "],\"emitted\":%u}", copied);
    // The events can go before the send because their values are already text in buf.
    std::free(events);
    debug_reply_send_free(buf);
}

void cmd_imask_trace(int id, const char* line)
{
    // Must equal the capacity of the array returned below, since both the clamp and the slot
    // arithmetic rest on it.
    constexpr int k_ring = 4096;
    int next = 0, total = 0;
    const ImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
    const int available = total < k_ring ? total : k_ring;
    const int want = debug_clamp(json_get_int(line, "count", 64), 1, k_ring);
    const int shown = want < available ? want : available;
    const int only_b7c = json_get_int(line, "only_b7c", 0);
    const size_t size = static_cast<size_t>(shown) * 160 + 256;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    size_t len = ring_dump_grown(0,
                                 std::snprintf(buf, size,
                                               "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,"
                                               "\"total\":%d,\"count\":%d,\"entries\":[",
                                               id, static_cast<int>(memory_get_imask_bit7_set_count()),
                                               static_cast<int>(memory_get_imask_bit7_clear_count()), total, shown),
                                 size);
    // The loop index cannot decide the comma, because the only_b7c filter may skip the first
    // entries.
    bool first = true;
    for (int i = shown; i > 0; i--) {
        // Counts back from next, so i = 1 is the newest entry. In C++ the remainder of a negative
        // number is negative, hence the added k_ring: next 2 and i 5 give -3, then 4093.
        const ImaskTraceEntry& e = ring[((next - i) % k_ring + k_ring) % k_ring];
        if (only_b7c && !e.bit7_cleared)
            continue;
        len = ring_dump_grown(len,
                              std::snprintf(buf + len, size - len,
                                            "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\","
                                            "\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
                                            first ? "" : ",", e.old_mask, e.new_mask, e.func, e.store_pc, e.width,
                                            e.bit7_set, e.bit7_cleared, e.in_exception),
                              size);
        first = false;
    }
    std::snprintf(buf + len, size - len, "]}\n");
    debug_reply_send_free(buf);
}

void cmd_dma_trace_clear(int id, const char* line)
{
    (void)line;
    dma_debug_clear_trace();
    debug_reply_ok(id);
}

void cmd_mdec_trace_clear(int id, const char* line)
{
    (void)line;
    mdec_debug_clear();
    debug_reply_ok(id);
}

} // namespace

// A const array has internal linkage by default, so extern is what makes it visible to other
// files. The null pair ends the table and must stay last.
extern const DebugCommand debug_dma_mdec_commands[] = {
    {"dma_trace_dump", cmd_dma_trace_dump}, {"dma_trace_clear", cmd_dma_trace_clear},
    {"mdec_trace", cmd_mdec_trace},         {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"imask_trace", cmd_imask_trace},       {nullptr, nullptr},
};
