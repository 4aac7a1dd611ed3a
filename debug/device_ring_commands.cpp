// The debug server's device state and history commands: DMA and MDEC state,
// the CD-ROM delivery timing, burst and sector-destination logs, the CD-ROM
// DMA history, the GP1 write ring, the IRQ-context and stack-domain rings
// and the load accelerator's switches. All read between guest instructions.

#include <cstdio>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "debug/read_trace.h"
#include "debug/ring_dump.h"
#include "devices/dma.h"
#include "devices/dma_diag.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "runtime/exceptions.h"
#include "runtime/load_accel.h"

namespace {

// Reports device state and recorded history as JSON, either from one snapshot or by walking a
// ring. Ring records are numbered by a running sequence, and a record's slot is that number modulo
// the ring size. A dump picks a range of sequence numbers, skips records that are gone or filtered
// out, and formats the rest. Short logs go to the server piece by piece, while large ones are
// built in one reply buffer whose length is carried from each snprintf to the next. The handlers
// run on the main thread, so the rings stand still during a dump.
typedef unsigned long long ull;

void cmd_dma_state(int id, const char*)
{
    DmaDebugState s{};
    dma_debug_get_state(&s);
    GpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    char text[4096];
    const size_t size = sizeof text;
    size_t len = ring_dump_grown(
        0, std::snprintf(text, size, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id,
                         s.dpcr, s.dicr),
        size);
    // A channel record is at most 143 characters, so one begun at length 3903 still ends inside
    // the 4096 bytes. All seven need about 1000 characters, so the length test does not cut the
    // list short.
    for (int ch = 0; ch < 7 && len <= 3903; ch++)
        len = ring_dump_grown(len,
                              std::snprintf(text + len, size - len,
                                            "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\","
                                            "\"active\":%u,\"remaining_words\":%u,\"cycles_accum\":%u}",
                                            ch ? "," : "", ch, s.ch[ch].madr, s.ch[ch].bcr, s.ch[ch].chcr,
                                            s.ch[ch].active, s.ch[ch].remaining_words, s.ch[ch].cycles_accum),
                              size);
    len = ring_dump_grown(
        len,
        std::snprintf(text + len, size - len,
                      "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
                      "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
                      "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
                      "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
                      static_cast<ull>(ot.starts), static_cast<ull>(ot.starts_dropped), static_cast<ull>(ot.completes),
                      static_cast<ull>(ot.cancels), ot.nodes_last, ot.nodes_max, ot.words_last, ot.words_max,
                      static_cast<ull>(ot.cycles_last), static_cast<ull>(ot.cycles_max), ot.active,
                      static_cast<ull>(ot.reads_total), static_cast<ull>(ot.reads_in_walk), ot.cancel_ring_count,
                      ot.initiator_pc),
        size);
    // The last min(count, 8) cancels of the 8-slot ring, oldest first.
    const u32 n = ot.cancel_ring_count < 8 ? ot.cancel_ring_count : 8;
    for (u32 i = 0; i < n && len <= 3903; i++) {
        // n never exceeds the count, so the subtraction cannot wrap. With 11 cancels recorded, n
        // is 8 and the slots run 3, 4, ... 7, 0, 1, 2; with 3 recorded they are 0, 1, 2.
        const GpuOtCancelRecord& c = ot.cancel[(ot.cancel_ring_count - n + i) % 8];
        len = ring_dump_grown(len,
                              std::snprintf(text + len, size - len,
                                            "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,"
                                            "\"cycles\":%u,\"polls\":%u}",
                                            i ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls),
                              size);
    }
    std::snprintf(text + len, size - len, "]}");
    debug_server_send_line(text);
}

void cmd_mdec_state(int id, const char*)
{
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    // trace_total comes from its own call, not from the snapshot.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, static_cast<ull>(mdec_debug_get_event_total()));
}

// A lba filter bound: negative lets everything through.
bool lba_passes(s32 lba, int lo, int hi) { return !(lo >= 0 && lba < lo) && !(hi >= 0 && lba > hi); }

void cmd_cdrom_timing_dump(int id, const char* line)
{
    // tail counts the sequence numbers looked at, not the records sent: the lba filter is applied
    // inside that window, so a narrow filter can return fewer records although older ones would
    // match.
    const int tail = debug_clamp(json_get_int(line, "tail", 1024), 1, 4096);
    const int lba_lo = json_get_int(line, "lba_lo", -1);
    const int lba_hi = json_get_int(line, "lba_hi", -1);
    const u64 total = cdrom_timing_total();
    CdromTimingRecord r{};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<ull>(total));
    int emitted = 0;
    // The comparison comes before the subtraction because the values are unsigned. A total of 5000
    // with tail 1024 starts at 3976; a total of 300 starts at 0 instead of wrapping.
    for (u64 seq = total > static_cast<u64>(tail) ? total - static_cast<u64>(tail) : 0; seq < total; seq++) {
        // A record that can no longer be fetched is passed over silently, so gaps in "seq" are
        // possible.
        if (!cdrom_timing_record(seq, &r) || !lba_passes(r.lba, lba_lo, lba_hi))
            continue;
        // The comma depends on what was already sent, not on seq, so skipped records at the start
        // leave no stray comma. The flags are bits 0 to 5 in the order data, dma, pended, lost,
        // irq_armed, intc_seen: 0x15 gives 1, 0, 1, 0, 1, 0. A record stays under 256 characters,
        // so 4096 of them make about 1 MiB, far below the reply limit.
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              emitted++ ? "," : "", static_cast<ull>(r.seq), r.lba, r.frame,
                              static_cast<ull>(r.scheduled_cycle), static_cast<ull>(r.delivery_cycle),
                              static_cast<ull>(r.int1_cycle), static_cast<ull>(r.intc_cycle), r.flags & 1u,
                              (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u, (r.flags >> 4) & 1u,
                              (r.flags >> 5) & 1u);
    }
    debug_server_send_fmt("]}\n");
}

void cmd_cdrom_bursts(int id, const char* line)
{
    // The upper bound must stay equal to the size of the bursts array below, since count is passed
    // on as the number of entries wanted.
    const int count = debug_clamp(json_get_int(line, "count", 32), 1, 128);
    CdromBurst bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    for (int i = 0; i < n; i++) {
        const CdromBurst& b = bursts[i];
        // Both end frames belong to the burst, hence the added 1: frames 100 to 102 count as 3.
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
                              static_cast<ull>(b.end_ms - b.start_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_fmt("]}\n");
}

void cmd_cd_read_log(int id, const char* line)
{
    // Unlike the other dumps, tail is not clamped here: a tail of 0 or below gives an empty list,
    // and a large one is cut to what the ring holds.
    const int tail = json_get_int(line, "tail", 256);
    const int lba_lo = json_get_int(line, "lba_lo", -1);
    const int lba_hi = json_get_int(line, "lba_hi", -1);
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const u32 total = cd_dma_log_get_total();
    u32 count = total < CD_DMA_LOG_RING ? total : CD_DMA_LOG_RING;
    // The sign is tested before the cast, which would turn -1 into 4294967295 and select the whole
    // ring. With 1000 records held, a tail of 256 makes the loop below run from 744 to 999.
    if (tail < 0 || static_cast<u32>(tail) < count)
        count = tail < 0 ? 0 : static_cast<u32>(tail);
    // "count" is the size of the window before filtering, so it can be larger than the number of
    // entries that follow.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                          static_cast<int>(count));
    int emitted = 0;
    for (u32 i = total - count; i < total && emitted < max_entries; i++) {
        // Starts at -1 so that an entry the call does not fill in is dropped by the test below.
        s32 lba = -1;
        u32 dest = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &dest, &size);
        if (lba < 0 || !lba_passes(lba, lba_lo, lba_hi))
            continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted++ ? "," : "", lba, dest, size);
    }
    debug_server_send_fmt("]}\n");
}

// A frame filter bound: negative lets everything through.
bool frame_passes(u32 frame, int lo, int hi)
{
    // A bound's sign is checked before its cast, because an unset lo of -1 would become 4294967295
    // and reject nearly every frame. Both bounds are inclusive: 100 and 200 let frames 100 and 200
    // through.
    return !(lo >= 0 && frame < static_cast<u32>(lo)) && !(hi >= 0 && frame > static_cast<u32>(hi));
}

void cmd_dma_cdrom_history(int id, const char* line)
{
    // Counts records sent, not records scanned. Without "newest" the walk goes on from the oldest
    // record until this many have passed the frame filter.
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_DMA_HISTORY_RING));
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int newest = json_get_int(line, "newest", 0);
    const CdromDmaHistoryEntry* ring = nullptr;
    const u64 total = dma_debug_get_cdrom_history(&ring);
    const u64 oldest = ring_dump_oldest(total, CDROM_DMA_HISTORY_RING);
    const u64 want = static_cast<u64>(count);
    // With "newest" the window is the last count records, still listed oldest first. For a total
    // of 1000, an oldest of 0 and a count of 100 it starts at 900, otherwise at 0. Testing total >
    // want first keeps the subtraction from wrapping. The frame filter acts inside this window, so
    // it can leave fewer than count records.
    const u64 first = newest && total > want && total - want > oldest ? total - want : oldest;
    // No record is begun once the text has reached this length. The clamp keeps count at 1 or
    // more, so the subtraction cannot wrap; the smallest budget is 256.
    const size_t budget = static_cast<size_t>(count) * 1152 - 896;
    RingDump d;
    if (!ring_dump_open(d, id, count, 1152, total, oldest))
        return;
    int emitted = 0;
    // A null ring gives an empty list, not an error.
    for (u64 seq = first; ring && seq < total && emitted < count && d.len < budget; seq++) {
        const CdromDmaHistoryEntry& r = ring[seq % CDROM_DMA_HISTORY_RING];
        // A slot whose stored number differs from seq holds some other record, so it is left out.
        if (r.seq != seq || !frame_passes(r.frame_start, frame_lo, frame_hi))
            continue;
        d.len = ring_dump_grown(
            d.len,
            std::snprintf(d.buf + d.len, d.size - d.len,
                          "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                          "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                          "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                          "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                          "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
                          "\"completed\":%u,\"first_words\":",
                          emitted ? "," : "", static_cast<ull>(r.seq), r.frame_start, r.frame_end, r.start_addr,
                          r.final_addr, r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start,
                          r.dicr_end, r.i_stat_start, r.i_stat_end, r.func, r.pc, r.lba, r.sector_size,
                          r.sector_read_pos_start, r.sector_read_pos_end, r.mode, r.sector_available_start,
                          r.sector_available_end, r.completed),
            d.size);
        // The text so far ends in a bare key, so this call has to supply the array that follows
        // it. At most 16 words are taken from each end of the transfer, whatever the stored count
        // says.
        append_word_array(d.buf, d.size, &d.len, r.first_words, r.first_count < 16 ? r.first_count : 16);
        d.len = ring_dump_grown(d.len, std::snprintf(d.buf + d.len, d.size - d.len, ",\"last_words\":"), d.size);
        append_word_array(d.buf, d.size, &d.len, r.last_words, r.last_count < 16 ? r.last_count : 16);
        d.len = ring_dump_grown(d.len, std::snprintf(d.buf + d.len, d.size - d.len, "}"), d.size);
        emitted++;
    }
    ring_dump_close(d, emitted);
}

// Serves both as the ceiling for count and as the number of records taken to be held: with 600000
// written, the walk covers 75712 to 599999.
constexpr u64 kGp1Ring = 524288;

void cmd_gp1_dump(int id, const char* line)
{
    if (!read_trace_gp1_ready()) {
        debug_reply_error(id, "gp1 trace not initialized");
        return;
    }
    const int frame_lo = json_get_int(line, "frame_lo", 0);
    const int frame_hi = json_get_int(line, "frame_hi", 2147483647);
    // Counts matching records, as the frame filter is applied during the walk. The walk still ends
    // early if the text reaches the stop mark.
    const int count = debug_clamp(json_get_int(line, "count", 4096), 1, static_cast<int>(kGp1Ring));
    const int newest = json_get_int(line, "newest", 0);
    const u64 total = read_trace_gp1_total();
    const u64 available = total < kGp1Ring ? total : kGp1Ring;
    const bool huge = count >= 262144;
    // From half the ring on, the buffer is a fixed 128 MiB.
    const size_t size = huge ? static_cast<size_t>(128) << 20 : static_cast<size_t>(count) * 512 + 256;
    // Either way this is 256 bytes below the buffer size: 2097152 of 2097408 for a count of 4096,
    // 134217472 of 134217728 for the fixed buffer.
    const size_t budget = huge ? 0x7FFFF00u : static_cast<size_t>(count) * 512;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    size_t len = ring_dump_grown(0,
                                 std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,"
                                                          "\"entries\":[",
                                               id, static_cast<ull>(total), static_cast<ull>(available)),
                                 size);
    // Held below the reply limit too, which would otherwise drop a whole-ring dump unsent.
    const size_t cap = DEBUG_REPLY_LIMIT - 1024;
    const size_t room = budget < size - 256 ? budget : size - 256;
    // The smaller of the two marks wins. Up to a count of 131070 the buffer decides; above that it
    // is the reply limit, at 67107840. A record begun just below the mark takes at most 236
    // characters, which with the closing text fits in the 256 bytes kept free.
    const size_t stop = room < cap ? room : cap;
    int emitted = 0;
    MmioTraceEntry e{};
    for (u64 i = 0; i < available && emitted < count && len < stop; i++) {
        // "newest" also reverses the order here: for a total of 10 the numbers run 9, 8, 7 and so
        // on, otherwise 0, 1, 2. A client must not assume ascending "seq".
        const u64 seq = newest ? total - 1 - i : total - available + i;
        if (!read_trace_gp1_get(seq, &e))
            continue;
        // Widening to 64 bits keeps a frame above 2147483647 positive. Negative bounds are not
        // special here as they are in frame_passes: a frame_hi of -1 rejects everything.
        if (static_cast<s64>(e.frame) < frame_lo || static_cast<s64>(e.frame) > frame_hi)
            continue;
        len = ring_dump_grown(
            len,
            std::snprintf(buf + len, size - len,
                          "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                          "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"frame\":%u}",
                          emitted ? "," : "", static_cast<ull>(e.seq), e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0,
                          e.a1, e.sr, e.epc, e.frame),
            size);
        emitted++;
    }
    std::snprintf(buf + len, size - len, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

// The newest window of a ring's records, oldest first: a reply buffer of count
// records of per_entry bytes (plus slack) opened with "total" and "entries",
// filled until the text reaches window x per_entry bytes.
struct WindowDump {
    RingDump d;
    // Sequence number of the oldest record in the window; equal to the total when there is nothing
    // to show, which leaves the caller's loop empty.
    u64 first;
    // Text length at which the caller stops adding records. It lies at least slack bytes below the
    // end of the buffer.
    size_t stop;
};
// Returns false when no buffer could be had, and the caller must then return at once. On success
// the caller owns the rest of the reply: it appends records at w.d.len, writes the closing
// brackets and passes the buffer to debug_reply_send_free.
bool window_dump_open(WindowDump& w, int id, int count, u64 capacity, size_t per_entry, size_t slack, u64 total)
{
    const u64 held = total < capacity ? total : capacity;
    const u64 window = static_cast<u64>(count) < held ? static_cast<u64>(count) : held;
    // For a total of 10000, a capacity of 4096 and a count of 128 the window is 128 records,
    // starting at 9872. The window never exceeds the total, so this cannot wrap.
    w.first = total - window;
    w.stop = static_cast<size_t>(window) * per_entry;
    // Sized by the requested count, not by the window, so even an empty ring leaves room for the
    // opening and closing text.
    w.d.size = static_cast<size_t>(count) * per_entry + slack;
    w.d.buf = debug_reply_buffer(id, w.d.size, "oom");
    if (!w.d.buf)
        return false;
    w.d.len = ring_dump_grown(
        0, std::snprintf(w.d.buf, w.d.size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                         static_cast<ull>(total)),
        w.d.size);
    return true;
}

void cmd_irqctx_ring(int id, const char* line)
{
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    // Selects the last count records before the frame filter is applied, so "emitted" may be lower
    // even though older records in the ring would match.
    const int count = debug_clamp(json_get_int(line, "count", 128), 1, 4096);
    WindowDump w;
    if (!window_dump_open(w, id, count, 4096, 410, 512, g_irqctx_seq))
        return;
    char* buf = w.d.buf;
    const size_t size = w.d.size;
    // A reference, so appending goes on right after the opening text that window_dump_open wrote.
    size_t& len = w.d.len;
    // Has to be the value window_dump_open was given, since w.first was derived from it. It is, as
    // no guest instruction runs in between.
    const u64 total = g_irqctx_seq;
    int emitted = 0;
    for (u64 seq = w.first; seq < total && len < w.stop; seq++) {
        // The divisor must equal the capacity passed to window_dump_open; record 9872 sits in slot
        // 1680.
        const IrqCtxEntry& r = g_irqctx_ring[seq % 4096];
        if (!frame_passes(r.frame, frame_lo, frame_hi))
            continue;
        // Some keys differ from the fields behind them: "d44" is probe_word, "take_pc" is
        // resume_candidate, "real_epc" is epc, "redirects" is restore_count and "entry_sp" is sp.
        len = ring_dump_grown(
            len,
            std::snprintf(buf + len, size - len,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                          "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\","
                          "\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\","
                          "\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\","
                          "\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\","
                          "\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
                          emitted ? "," : "", static_cast<ull>(r.seq), static_cast<ull>(r.cycle), r.frame, r.vblank,
                          r.probe_word, r.cd_dma_active, static_cast<int>(r.dma_depth), r.sr, r.istat, r.imask,
                          r.resume_candidate, r.epc, r.exit_pc, r.reason, r.same_thr, r.restored, r.v0_exit,
                          r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.restore_count, r.sp,
                          r.pump_site),
            size);
        emitted++;
    }
    std::snprintf(buf + len, size - len, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

void cmd_sp_ring(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 64), 1, static_cast<int>(FNTRACE_SPDOM_RING));
    WindowDump w;
    // The 200 bytes per record cover the whole window: a record takes at most 181 characters and
    // the opening text 68, so the length test in the loop does not end it early.
    if (!window_dump_open(w, id, count, FNTRACE_SPDOM_RING, 200, 256, g_spdom_seq))
        return;
    char* buf = w.d.buf;
    const size_t size = w.d.size;
    size_t& len = w.d.len;
    const u64 total = g_spdom_seq;
    for (u64 seq = w.first; seq < total && len < w.stop; seq++) {
        const StackDomainEntry& r = g_spdom_ring[seq % FNTRACE_SPDOM_RING];
        // Nothing is filtered out, so the first sequence number alone decides where the comma is
        // left out. A filter added here would need a count of records written, as in
        // cmd_irqctx_ring.
        len = ring_dump_grown(len,
                              std::snprintf(buf + len, size - len,
                                            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\","
                                            "\"new_sp\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\","
                                            "\"tcb\":\"0x%08X\"}",
                                            seq == w.first ? "" : ",", static_cast<ull>(r.seq),
                                            static_cast<ull>(r.cycle), r.frame, r.prev_sp, r.new_sp, r.target, r.ra,
                                            r.tcb),
                              size);
    }
    std::snprintf(buf + len, size - len, "]}");
    debug_reply_send_free(buf);
}

void cmd_vsync_query_hle(int id, const char* line)
{
    // Each switch is optional. A missing one reads as -1, and only an exact 0 or 1 is applied, so
    // 2 changes nothing and a request without switches just returns the statistics.
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    if (enable == 0 || enable == 1)
        psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1)
        psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1)
        psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    stats[0] = 0;
    // Called after the switches are set, so the reply describes the new settings.
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    // The statistics are spliced in after "ok", so the text must be bare JSON members without
    // braces around them.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

} // namespace

// Pairs each name with its handler, and the null pair ends the list. A handler added above stays
// out of reach until it has a row here.
extern const DebugCommand debug_device_ring_commands[] = {
    {"dma_state", cmd_dma_state},
    {"mdec_state", cmd_mdec_state},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cd_read_log", cmd_cd_read_log},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {"gp1_dump", cmd_gp1_dump},
    {"irqctx_ring", cmd_irqctx_ring},
    {"sp_ring", cmd_sp_ring},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {nullptr, nullptr},
};
