// The serial-port and memory-card commands: the port's registers and
// counters, its byte, interrupt and register-write traces, the card images,
// transactions and hand-offs, the kernel card-manager trace and the card
// read and data-write recorders. Replies in pieces are a header, one piece
// per entry and a closing piece; they parse as one JSON text once joined.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/card_read_summary.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/sio_card_trace.h"
#include "debug/write_trace.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_card.h"
#include "devices/sio_diag.h"

// Answers requests by name: a handler gets the reply id and the raw request line, pulls optional
// numbers out of it, asks the device code for a pointer to its ring or counters, and formats what
// it finds as JSON. The handlers keep no state of their own here; they read rings in place. Rings
// are addressed in two ways: by a running count taken modulo the ring size, or backwards from the
// slot that is written next. Long replies either go out piece by piece or are built in one heap
// buffer that debug_reply_send_free takes over. The table at the end ties the names to the
// handlers.
typedef unsigned long long ull;

// ---- serial port ----

static void cmd_sio_state(int id, const char*)
{
    // Arguments match the format by position only, so a field added to the text needs its argument
    // at the same place. The casts give %d an int, and the mask keeps the buttons to four hex
    // digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons() & 0xFFFFu,
        (int)sio_get_mc_probe_count(), (int)sio_get_mc_ack_count(), (int)sio_get_mc_cmd_count(),
        (int)sio_get_mc_read_count(), (int)sio_get_mc_read_done(), sio_get_mc_last_caller(),
        (int)sio_get_mc_abort_count(), (int)sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
        (int)sio_get_mc_max_state(), (int)sio_get_tx_writes(), (int)sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

// Byte-trace and interrupt entries go with a separate "," piece before all but the first.
static void send_sio_record(const SioTraceRecord& r, bool comma)
{
    if (comma)
        debug_server_send_line(",");
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,"
                          "\"dev_pre\":%d,\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,"
                          "\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                          r.seq, r.tx, r.rx, r.mc_pre, r.mc_post, r.dev_pre, r.dev_post, r.ctrl,
                          r.func, r.abort, r.irq_cd, r.in_exc, r.ctr, r.sr, r.slot0, r.slot1);
}

// Room a record of these dumps needs, with the reply's closing text: a card
// transaction in its pieces is the largest, about 4.5 KiB.
static const size_t k_record_room = 8192;

// Asked before a record is started, never in the middle of one. A caller that gets false leaves
// its loop and still sends the closing text, so a reply cut short remains valid JSON and its
// "emitted" tells how many entries it holds.
static bool room_for_a_record(void) { return debug_server_reply_room() >= k_record_room; }

static void cmd_sio_trace(int id, const char* line)
{
    const SioTraceRecord* ring;
    int index;
    // The total counts records ever made, not those still held, and index is the slot after the
    // newest record. Both are needed: the total limits how many slots are filled, the index says
    // where to count back from.
    const u32 total = sio_get_trace(&ring, &index);
    const u32 count = (u32)debug_clamp(json_get_int(line, "count", 64), 1, (int)SIO_TRACE_RING);
    u32 n = total < SIO_TRACE_RING ? total : SIO_TRACE_RING;
    n = n < count ? n : count;
    // The count is said first: only as many of the newest as the reply can hold (a record is under 512 bytes).
    const size_t room = debug_server_reply_room();
    // With 65536 bytes of room this gives (65536 - 8192) / 512 = 112 records. The comparison comes
    // first because size_t is unsigned: subtracting from a smaller room would wrap to a huge
    // count. Without room the reply is a valid, empty list.
    const u32 fit = (u32)(room > k_record_room ? (room - k_record_room) / 512 : 0);
    n = n < fit ? n : fit;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, (int)n);
    // Counts back n slots from the next one to be written, so entries run oldest first. The ring
    // size is added before n is subtracted to keep the unsigned value from wrapping: with index 5
    // and n 8 the first slot read is the ring size minus 3.
    for (u32 i = 0; i < n; i++)
        send_sio_record(ring[((u32)index + SIO_TRACE_RING - n + i) % SIO_TRACE_RING], i > 0);
    debug_server_send_line("]}\n");
}

// Lists the records around one sequence number instead of the newest ones. Sequence numbers map
// straight to slots here (s modulo the ring size), so the write index is not requested.
static void cmd_sio_trace_window(int id, const char* line)
{
    const int seq = json_get_int(line, "seq", -1);
    if (seq < 0) {
        debug_reply_error(id, "missing seq");
        return;
    }
    int before = json_get_int(line, "before", 8);
    const int after = json_get_int(line, "after", 16);
    if (before < 0)
        before = 0;
    const SioTraceRecord* ring;
    const u64 total = sio_get_trace(&ring, nullptr);
    const u64 oldest = total > SIO_TRACE_RING ? total - SIO_TRACE_RING : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id,
                          (ull)total, (ull)oldest, seq);
    int emitted = 0;
    // An empty trace must skip this block, as total - 1 would wrap to the largest u64 and the
    // upper limit would no longer hold.
    if (total) {
        u64 last = after < 0 ? (u64)seq : (u64)seq + (u64)after;
        if (last > total - 1)
            last = total - 1;
        // For seq 20, before 8, after 16 and a total of 30 with nothing overwritten, first is 12
        // and last is 29, cut from 36. A reach past the start falls back to the oldest held
        // record. A seq far beyond the total puts first above last, and the list stays empty.
        const u64 first = before < seq && (u64)(seq - before) >= oldest ? (u64)(seq - before) : oldest;
        for (u64 s = first; s <= last; s++) {
            const SioTraceRecord& r = ring[s % SIO_TRACE_RING];
            // The slot is trusted only if it carries the expected number; otherwise it holds some
            // other record and is passed over. The comparison uses the low 32 bits because that is
            // how the record is printed and matched.
            if (r.seq != (u32)s)
                continue;
            if (!room_for_a_record())
                break;
            send_sio_record(r, emitted > 0);
            emitted++;
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

// addr_lo / addr_hi of the write-trace filters: on only when lo < hi.
struct AddrWindow {
    // The range is half open: 0x100 to 0x104 passes 0x100 up to 0x103. While both are zero the
    // window is off and every address passes, and a lower limit alone, with hi still 0, does not
    // switch it on either.
    u32 lo = 0, hi = 0;
    bool on() const { return lo < hi; }
    bool pass(u32 a) const { return !on() || (a >= lo && a < hi); }
};

static AddrWindow addr_window(const char* line)
{
    AddrWindow w;
    debug_arg_hex(line, "addr_lo", &w.lo);
    debug_arg_hex(line, "addr_hi", &w.hi);
    return w;
}

// [byte_seq - before, byte_seq + after] of the window commands; false after the error reply.
static bool byte_window(int id, const char* line, int* at, u64* lo, u64* hi)
{
    // Zero is a valid byte number, so -1 stands for an absent argument. The outputs are written
    // only on success, and callers must return at once on false because the request has already
    // been answered.
    const int seq = json_get_int(line, "byte_seq", -1);
    if (seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return false;
    }
    int before = json_get_int(line, "before", 8);
    const int after = json_get_int(line, "after", 16);
    // A negative reach counts as none on either side. For byte_seq 100, before 8 and after 16 the
    // range is 92 to 116, both ends included; a before of 200 starts it at 0. The sum is widened
    // to u64 first, so a large after cannot overflow int.
    if (before < 0)
        before = 0;
    *at = seq;
    *lo = before < seq ? (u64)(seq - before) : 0;
    *hi = after < 0 ? (u64)seq : (u64)seq + (u64)after;
    return true;
}

// The header of the byte-window replies.
static void send_window_head(int id, u64 total, u64 available, int at)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[",
                          id, (ull)total, (ull)available, at);
}

static void send_pc_entry(const SioWriteTraceEntry& e, bool comma)
{
    debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\","
                          "\"value\":\"0x%08X\",\"byte_seq\":%u,\"width\":%u}",
                          comma ? "," : "", (ull)e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq, e.width);
}

static void cmd_sio_pc_trace(int id, const char* line)
{
    const SioWriteTraceEntry* ring;
    u64 total;
    sio_pc_trace_get(&ring, &total);
    const int count = json_get_int(line, "count", 200);
    const u64 available = total < SIO_PC_TRACE_RING ? total : SIO_PC_TRACE_RING;
    const AddrWindow w = addr_window(line);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, (ull)total,
                          (int)available);
    // A count below 1 asks for no entries, only the header. Because n never exceeds available, and
    // available never exceeds total, total - n below cannot wrap.
    const u64 n = count < 1 ? 0 : (u64)count < available ? (u64)count : available;
    bool comma = false;
    for (u64 s = total - n; s < total; s++) {
        const SioWriteTraceEntry& e = ring[s % SIO_PC_TRACE_RING];
        // The address filter works inside the newest n writes and does not reach further back to
        // replace rejected ones, so fewer than count entries may be listed. The comma therefore
        // depends on what was sent, not on the position in the loop.
        if (!w.pass(e.addr))
            continue;
        send_pc_entry(e, comma);
        comma = true;
    }
    debug_server_send_line("]}\n");
}

static void cmd_sio_pc_window(int id, const char* line)
{
    int at;
    u64 lo, hi;
    if (!byte_window(id, line, &at, &lo, &hi))
        return;
    const AddrWindow w = addr_window(line);
    const SioWriteTraceEntry* ring;
    u64 total;
    sio_pc_trace_get(&ring, &total);
    const u64 available = total < SIO_PC_TRACE_RING ? total : SIO_PC_TRACE_RING;
    send_window_head(id, total, available, at);
    int emitted = 0;
    // Goes through everything the ring still holds, since slots follow the number of the write and
    // not byte_seq; the wanted range cannot be turned into a slot directly.
    for (u64 s = total - available; s < total; s++) {
        const SioWriteTraceEntry& e = ring[s % SIO_PC_TRACE_RING];
        // An entry must meet both conditions: its byte number within the inclusive range and its
        // address within the optional window.
        if (e.byte_seq < lo || e.byte_seq > hi || !w.pass(e.addr))
            continue;
        if (emitted)
            debug_server_send_line(","); // the window lists with separate pieces, the trace inline
        send_pc_entry(e, false);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

static void send_ctrl_entry(const SioCtrlTraceEntry& e, bool comma)
{
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
        comma ? "," : "", (ull)e.seq, e.pc, e.func, e.value, e.byte_seq, e.cpu_pc, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1,
        e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.width, e.in_exc, e.ctr);
}

static void cmd_sio_ctrl_reg_trace(int id, const char* line)
{
    const SioCtrlTraceEntry* ring;
    u64 total;
    sio_ctrl_trace_get(&ring, &total);
    // Zero is allowed here, unlike in the byte trace, and gives the total and available figures
    // with an empty list.
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 200), 0, (int)SIO_CTRL_TRACE_RING);
    const u64 available = total < SIO_CTRL_TRACE_RING ? total : SIO_CTRL_TRACE_RING;
    const u64 n = count < available ? count : available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (ull)total,
                          (ull)available);
    // No entry is skipped, so being past the first position is enough to decide on the comma.
    for (u64 s = total - n; s < total; s++)
        send_ctrl_entry(ring[s % SIO_CTRL_TRACE_RING], s > total - n);
    debug_server_send_line("]}\n");
}

static void cmd_sio_ctrl_reg_window(int id, const char* line)
{
    int at;
    u64 lo, hi;
    if (!byte_window(id, line, &at, &lo, &hi))
        return;
    const SioCtrlTraceEntry* ring;
    u64 total;
    sio_ctrl_trace_get(&ring, &total);
    const u64 available = total < SIO_CTRL_TRACE_RING ? total : SIO_CTRL_TRACE_RING;
    send_window_head(id, total, available, at);
    int emitted = 0;
    for (u64 s = total - available; s < total; s++) {
        const SioCtrlTraceEntry& e = ring[s % SIO_CTRL_TRACE_RING];
        // The same full scan as for the other write trace, but without an address filter, as these
        // entries carry no register address.
        if (e.byte_seq < lo || e.byte_seq > hi)
            continue;
        send_ctrl_entry(e, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

static void cmd_sio_ctrl_reg_clear(int id, const char*)
{
    sio_ctrl_trace_clear();
    debug_reply_ok(id);
}

static const char* irq_src_name(int src) { return src == 1 ? "card" : src == 2 ? "pad" : "unknown"; }

static void send_irq_record(const SioIrqRecord& r, bool comma)
{
    if (comma)
        debug_server_send_line(",");
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          r.seq, irq_src_name(r.src), r.slot, r.delay, r.byte_seq, r.mc_state,
                          r.active_device, r.ctrl & 0xFFFFu, r.func, r.counter_7514, r.i_stat_before, r.i_stat_after);
}

static void cmd_sio_irq_dump(int id, const char* line)
{
    const SioIrqRecord* ring;
    int index;
    const u32 total = sio_get_irq_ring(&ring, &index);
    const u32 count = (u32)debug_clamp(json_get_int(line, "count", 64), 1, (int)SIO_IRQ_RING);
    // Any negative value, including the default, means no filter. The number asked for is echoed
    // as "src_filter"; a value other than 1 or 2 is compared just the same, though its records are
    // named "unknown".
    const int src = json_get_int(line, "src", -1);
    // "shown" is how many of the newest records are looked at, fixed before the filter runs. With
    // a filter or too little room "emitted" is lower, and it is the figure that matches the list.
    u32 shown = total < SIO_IRQ_RING ? total : SIO_IRQ_RING;
    shown = shown < count ? shown : count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                          total, (int)shown, src);
    int emitted = 0;
    for (u32 i = 0; i < shown; i++) {
        const SioIrqRecord& r = ring[((u32)index + SIO_IRQ_RING - shown + i) % SIO_IRQ_RING];
        if (src >= 0 && r.src != src)
            continue;
        // Records run oldest first, so when room runs out it is the newest ones that are left out.
        // A smaller count then gets nearer to the end of the trace.
        if (!room_for_a_record())
            break;
        send_irq_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

static void cmd_sio_irq_window(int id, const char* line)
{
    int at;
    u64 lo, hi;
    if (!byte_window(id, line, &at, &lo, &hi))
        return;
    const int src = json_get_int(line, "src", -1);
    const SioIrqRecord* ring;
    int index;
    const u32 total = sio_get_irq_ring(&ring, &index);
    const u32 available = total < SIO_IRQ_RING ? total : SIO_IRQ_RING;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
        total, available, at, src);
    int emitted = 0;
    // Visits all held records from the oldest on, because the range is given in byte numbers while
    // the ring is ordered by interrupt.
    for (u32 i = 0; i < available; i++) {
        const SioIrqRecord& r = ring[((u32)index + SIO_IRQ_RING - available + i) % SIO_IRQ_RING];
        if (r.byte_seq < lo || r.byte_seq > hi || (src >= 0 && r.src != src))
            continue;
        if (!room_for_a_record())
            break;
        send_irq_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

static void cmd_sio_arm_audit(int id, const char*)
{
    // Three devices with seven words each, in the order of the names below. The size, the 7 in the
    // offset and the length of the names array must change together.
    u32 a[21];
    sio_get_card_arm_audit(a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          (int)sio_get_card_arm_countdown_after());
    static const char* const names[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; d++) {
        // Device 1 starts at word 7 and device 2 at word 14. Words 0 to 3 are printed as counts,
        // words 4 to 6 as register values cut to 16 bits.
        const u32* v = a + 7 * d;
        if (d)
            debug_server_send_line(",");
        debug_server_send_fmt("\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              names[d], v[0], v[1], v[2], v[3], v[4] & 0xFFFFu, v[5] & 0xFFFFu, v[6] & 0xFFFFu);
    }
    debug_server_send_line("}}\n");
}

static void cmd_sio_burst_stats(int id, const char*)
{
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    // The port keeps no burst statistics: every counter reads zero.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,"
                          "\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,"
                          "\"last_break_reason\":\"n/a\"}\n",
                          id);
}

static const char* bus_owner_name(u64 o) { return o == 0 ? "none" : o == 1 ? "card" : o == 2 ? "pad" : "unknown"; }

static void cmd_pace_state(int id, const char*)
{
    // Cleared first, so a field the call leaves alone is printed as zero and not as stack
    // contents.
    SioPaceState p{};
    sio_get_pace_state(&p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}\n",
        id, p.model ? "cycle_paced" : "access_legacy", (ull)p.quantum_cycles, g_sio_timing_active,
        (ull)p.shift_active, (ull)p.shift_remaining, (ull)p.tx_buffered, (ull)p.ack_active, (ull)p.ack_remaining,
        bus_owner_name(p.bus_owner), (ull)p.bus_byte_index, (ull)p.tx_writes_buffered,
        (ull)p.tx_writes_dropped_busy, (ull)p.tx_writes_dropped_cross_device, (ull)p.tx_buffer_promoted,
        (ull)p.tx_buffer_promoted_during_card, (ull)p.pad_byte_processed_in_card_data,
        (ull)p.cross_device_pad_during_card);
}

// The newest passes of the kernel's card chain, oldest first, in one piece.
static void cmd_chain_trace(int id, const char* line)
{
    const int count = json_get_int(line, "count", 200);
    const ChainTraceRecord* ring = nullptr;
    u64 total = 0;
    chain_trace_get(&ring, &total);
    const u64 available = total < CHAIN_RING_SIZE ? total : CHAIN_RING_SIZE;
    // A count of zero or less yields an empty list. Otherwise n is limited to what the ring holds,
    // which keeps total - n from going below zero.
    const u64 n = count <= 0 ? 0 : (u64)count < available ? (u64)count : available;
    // The stop mark lies 256 bytes before the end of the buffer: no entry is begun past it, so the
    // last one started has at least 253 bytes, its terminator included.
    const size_t size = 131072, stop = 130816;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    size_t len = (size_t)std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[",
                                       id, (unsigned long long)total, (int)available);
    for (u64 i = 0; i < n && len <= stop; i++) {
        const ChainTraceRecord& r = ring[(total - n + i) % CHAIN_RING_SIZE];
        // Three bytes are held back from each entry for the closing bracket, brace and terminating
        // zero.
        const int w = std::snprintf(buf + len, size - len - 3,
                                    "%s{\"seq\":%llu,\"prev\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter\":%u,"
                                    "\"flag_7520\":%u,\"mc_seq\":%u}",
                                    i ? "," : "", (unsigned long long)r.seq, r.prev, r.v0, r.counter, r.flag_7520,
                                    r.mc_seq);
        // snprintf returns the length it wanted, so a result at or above the limit means the entry
        // was cut. Since len has not moved, the closing text overwrites the cut entry along with
        // its leading comma, and the JSON stays whole.
        if (w < 0 || (size_t)w >= size - len - 3)
            break;
        len += (size_t)w;
    }
    std::snprintf(buf + len, size - len, "]}");
    debug_reply_send_free(buf);
}

// ---- memory cards ----

static void cmd_mc_status(int id, const char*)
{
    char* buf = debug_reply_buffer(id, 4096, "alloc failed");
    if (!buf)
        return;
    int at = json_appendf(buf, 4096, 0, "{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; slot++) {
        // Set before the call, so that a slot for which nothing is filled in is still printed with
        // defined values: an empty path, zero bytes and false flags.
        const char* path = "";
        u8 head[2] = {0, 0};
        int loaded = 0, dirty = 0;
        memcard_debug_info(slot, &path, head, &loaded, &dirty);
        char escaped[1024];
        json_escape_string(escaped, path);
        const char magic[3] = {head[0] >= 0x20 && head[0] <= 0x7E ? (char)head[0] : '?',
                               head[1] >= 0x20 && head[1] <= 0x7E ? (char)head[1] : '?', 0};
        char magic_escaped[16];
        json_escape_string(magic_escaped, magic);
        at = json_appendf(buf, 4096, at,
                          ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":"
                          "\"%02X%02X\"}",
                          slot, loaded ? "true" : "false", dirty ? "true" : "false", escaped, magic_escaped, head[0],
                          head[1]);
    }
    json_appendf(buf, 4096, at, "}");
    debug_reply_send_free(buf);
}

static void cmd_card_buffer_dump(int id, const char* line)
{
    const int slot = json_get_int(line, "slot", 0);
    // A negative offset turns into a very large unsigned number and is refused by the range check
    // below.
    const u32 offset = (u32)json_get_int(line, "offset", 0);
    int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) {
        debug_reply_error(id, "bad slot");
        return;
    }
    // An offset exactly at the end is let through; it leaves a length of 0 and ends in the read
    // error further down.
    if (offset > (u32)MEMCARD_BYTES) {
        debug_reply_error(id, "bad offset");
        return;
    }
    if (len < 1) {
        debug_reply_error(id, "bad len");
        return;
    }
    if (len > MEMCARD_BYTES)
        len = MEMCARD_BYTES;
    // Cuts the length at the end of the card: 256 bytes asked for at 100 before the end become
    // 100. The subtraction cannot wrap, as larger offsets were refused above.
    if ((u32)len > MEMCARD_BYTES - offset)
        len = (int)(MEMCARD_BYTES - offset);
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // failed allocation.
    u8* bytes = (u8*)std::malloc(len > 0 ? (size_t)len : 1);
    // Each card byte becomes two hex digits; the extra 256 bytes are for the text around them.
    char* buf = bytes ? debug_reply_buffer(id, 2 * (size_t)len + 256, "alloc failed") : nullptr;
    if (!bytes || !buf) {
        // Only the first allocation needs its own error reply. debug_reply_buffer is given the
        // message for its own failure, and sending another would answer the request twice.
        if (!bytes)
            debug_reply_error(id, "alloc failed");
        std::free(bytes);
        return;
    }
    const u32 copied = len > 0 ? memcard_debug_read_buffer(slot, offset, (u32)len, bytes) : 0;
    // Both buffers are released here because this path never reaches debug_reply_send_free.
    if (!copied) {
        std::free(bytes);
        std::free(buf);
        debug_reply_error(id, "slot empty or read failed");
        return;
    }
    // Reports the number of bytes actually read, which may be below the length asked for. The
    // returned length is where the hex digits begin.
    int at = std::snprintf(buf, 256, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id,
                           slot, (int)offset, (int)copied);
    debug_hex_bytes(buf + at, bytes, (int)copied);
    at += 2 * (int)copied;
    // Three bytes: the quote, the brace and the terminating zero that ends the text.
    std::memcpy(buf + at, "\"}", 3);
    std::free(bytes);
    debug_reply_send_free(buf);
}

static void cmd_card_trace_dump(int id, const char* line)
{
    const size_t cap = 2u << 20;
    char* buf = debug_reply_buffer(id, cap, "oom");
    if (!buf)
        return;
    int count = json_get_int(line, "count", 200);
    if (count > 65536)
        count = 65536;
    u32 lo = 0, hi = 0xFFFFFFFFu;
    char text[32];
    const bool has_lo = json_get_str(line, "addr_lo", text) != nullptr;
    // Base 0 lets the text decide: "0x1F00" is read as hex, "7936" as decimal, and a leading zero
    // means octal.
    if (has_lo)
        lo = (u32)std::strtoul(text, nullptr, 0);
    const bool has_hi = json_get_str(line, "addr_hi", text) != nullptr;
    if (has_hi)
        hi = (u32)std::strtoul(text, nullptr, 0);
    // One limit is enough to turn the filter on; the other then keeps its widest value. The lower
    // limit is included and the upper one is not.
    const bool filtered = has_lo || has_hi;
    const u64 total = write_trace_card_total();
    const u64 held = total < 65536 ? total : 65536;
    int at = json_appendf(buf, (int)cap, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,"
                                            "\"entries\":[", id, (ull)total, count, filtered ? 1 : 0);
    int listed = 0;
    // Without a filter this starts at the newest count entries; with one it starts at the oldest
    // held entry, so the oldest matches are listed first and newer ones may be left out. For a
    // total of 70000 and a count of 200 it starts at 69800 without a filter and at 4464 with one.
    const u64 from = filtered ? total - held : total - (count > 0 && (u64)count < held ? (u64)count : held);
    // The last condition keeps 512 bytes free (0x200000 - 0x1FFE00) for one more entry and the
    // closing text. A count of zero or less never enters the loop.
    for (u64 s = from; s < total && count > 0 && listed < count && at <= 0x1FFE00; s++) {
        CardTraceEntry e;
        if (!write_trace_card_get(s, &e) || (filtered && (e.addr < lo || e.addr >= hi)))
            continue;
        at = json_appendf(buf, (int)cap, at,
                          "%s{\"seq\":%llu,\"phys\":\"0x%05X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"w\":%u,"
                          "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
                          "\"in_exc\":%u,\"frame\":%u}",
                          listed ? "," : "", (ull)e.seq, e.addr, e.old, e.new_value, (u32)e.size, e.store_pc,
                          e.cpu_pc, e.ra, e.func, (u32)e.in_exc, e.frame);
        listed++;
    }
    json_appendf(buf, (int)cap, at, "]}\n");
    debug_reply_send_free(buf);
}

static const char* txn_end_reason(int r)
{
    static const char* const names[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    // The names are looked up by position, so their order must follow the reason codes 0 to 6, and
    // the bound must grow with the list.
    return r >= 0 && r <= 6 ? names[r] : "unknown";
}

// One transaction in pieces: header, the transmitted and received bytes (at most 256 each), closing.
static void emit_card_txn_json(const CardTxnRecord* r, int live)
{
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,"
                          "\"acks\":%u,\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\","
                          "\"end_func\":\"0x%08X\",\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          r->txn_seq, r->slot, r->cmd, r->sector, r->bytes, r->acks, r->start_byte_seq,
                          r->end_byte_seq, r->start_func, r->end_func, txn_end_reason(r->end_reason),
                          r->terminal_state, live ? "true" : "false");
    // A longer transaction still reports its full length in "bytes"; only the two lists stop at
    // 256.
    const int n = r->bytes < 256 ? r->bytes : 256;
    // Pass 0 sends the transmitted bytes and then opens the "rx" list, pass 1 sends the received
    // ones. At seven characters a byte with its comma, 512 bytes come to about 3584 characters,
    // the bulk of what k_record_room must cover.
    for (int pass = 0; pass < 2; pass++) {
        const u8* bytes = pass ? r->rx : r->tx;
        for (int i = 0; i < n; i++) {
            if (i)
                debug_server_send_line(",");
            debug_server_send_fmt("\"0x%02X\"", bytes[i]);
        }
        if (!pass)
            debug_server_send_line("],\"rx\":[");
    }
    debug_server_send_line("]}");
}

static void cmd_card_txn_dump(int id, const char* line)
{
    const u32 count = (u32)debug_clamp(json_get_int(line, "count", 16), 1, (int)SIO_TXN_RING);
    const int slot = json_get_int(line, "slot", -1);
    const CardTxnRecord* ring;
    int index, open;
    const u32 closed = sio_get_card_txns(&ring, &index, &open);
    const CardTxnRecord* live = sio_get_card_txn_live();
    u32 n = closed < SIO_TXN_RING ? closed : SIO_TXN_RING;
    // The count limits the closed transactions looked at, before the slot filter is applied.
    n = n < count ? n : count;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[", id,
        closed, live ? "true" : "false", slot, (int)n);
    int emitted = 0;
    for (u32 i = 0; i < n; i++) {
        const CardTxnRecord& r = ring[((u32)index + SIO_TXN_RING - n + i) % SIO_TXN_RING];
        if (slot >= 0 && r.slot != slot)
            continue;
        if (!room_for_a_record())
            break;
        // The increment after the test makes the first entry go without a comma and counts it at
        // the same time.
        if (emitted++)
            debug_server_send_line(",");
        emit_card_txn_json(&r, 0);
    }
    // The unfinished transaction comes last, as the newest, and on top of the count: a count of 16
    // can give 17 entries. It has to pass the same slot filter and room check as the others.
    if (live && (slot < 0 || live->slot == slot) && room_for_a_record()) {
        if (emitted++)
            debug_server_send_line(",");
        emit_card_txn_json(live, 1);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

static void cmd_card_handoff(int id, const char* line)
{
    int index, total;
    const CardHandoffEvent* ring = sio_get_card_handoff(&index, &total);
    const int cap = sio_card_handoff_cap();
    int n = json_get_int(line, "count", 64);
    n = n < cap ? n : cap;
    // n ends up as the smallest of the request, the ring size and the events recorded, and a
    // negative request becomes 0. The slot arithmetic below relies on n not exceeding cap, which
    // keeps the index from going negative.
    n = n < total ? n : total;
    if (n < 0)
        n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), total, n);
    for (int i = 0; i < n; i++) {
        const CardHandoffEvent& e = ring[(index + cap - n + i) % cap];
        // Kinds outside 1 to 10 are folded to 0 and shown as "?", so the name lookup is called
        // only with numbers in that range.
        const int kind = e.kind >= 1 && e.kind <= 10 ? e.kind : 0;
        if (i)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"a6c10\":\"0x%08X\",\"b4e30\":\"0x%08X\",\"b4e38\":\"0x%08X\","
                              "\"cyc\":%llu}",
                              kind ? card_handoff_kind_name(kind) : "?", e.byte, e.i_mask, e.store_pc,
                              e.func, e.a6c10, e.b4e30, e.b4e38, (ull)e.cycle);
    }
    debug_server_send_line("]}\n");
}

// The longest entry: 761 characters with its comma (every field at its widest).
static const int k_card_mgr_entry_bytes = 768;

static void cmd_card_mgr_trace(int id, const char* line)
{
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 256), 1, (int)CARD_MGR_TRACE_RING);
    const int newest = json_get_int(line, "newest", 0);
    const int before = json_get_int(line, "before", -1);
    const CardMgrTraceEntry* ring;
    u64 total;
    card_mgr_trace_get(&ring, &total);
    // "before" is an exclusive upper end, which allows paging backwards: pass the lowest seq of
    // one reply as "before" of the next. With a total of 1000, nothing overwritten, a before of
    // 500 and a count of 256, the entries are 244 to 499. Negative or too large values mean the
    // end of the trace.
    const u64 end = before >= 0 && (u64)before < total ? (u64)before : total;
    const u64 oldest = total > CARD_MGR_TRACE_RING ? total - CARD_MGR_TRACE_RING : 0;
    // An end that lies at or before the oldest held entry leaves nothing to show, and the test
    // keeps the subtraction from wrapping.
    const u64 span = end > oldest ? end - oldest : 0;
    const u64 window = count < span ? count : span;
    // Sized from the window after all limits, so a small request takes a small buffer. The extra
    // 256 bytes hold the header and the closing text.
    const size_t size = window * k_card_mgr_entry_bytes + 256;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, (int)size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[",
                          id, (ull)total, (ull)oldest);
    bool comma = false;
    // Starts an entry only if a full-width one still fits. As the buffer has that much for each
    // entry, the check does not end the list early while entries keep to the limit; a longer entry
    // format needs a larger constant.
    for (u64 i = 0; i < window && at <= (int)size - k_card_mgr_entry_bytes; i++) {
        // A nonzero "newest" walks the same window backwards from its end; it changes the order,
        // not the choice of entries.
        const u64 s = newest ? end - 1 - i : end - window + i;
        const CardMgrTraceEntry& e = ring[s % CARD_MGR_TRACE_RING];
        // A slot whose entry has another number is skipped, hence the separate comma flag: the
        // first entry sent need not be the one at i = 0.
        if (e.seq != s)
            continue;
        at = json_appendf(buf, (int)size, at,
                          "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                          comma ? "," : "", (ull)e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0, e.a1, e.a2,
                          e.a3, e.v0, e.t0, e.t1);
        // Each watched word gets a key made of "s" and its address in hex, so the keys follow
        // card_mgr_word_addr and not the position in the array.
        for (int w = 0; w < CARD_MGR_WORDS; w++)
            at = json_appendf(buf, (int)size, at, ",\"s%x\":\"0x%08X\"", card_mgr_word_addr(w), e.words[w]);
        at = json_appendf(buf, (int)size, at, "}");
        comma = true;
    }
    json_appendf(buf, (int)size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_card_mgr_clear(int id, const char*)
{
    card_mgr_trace_clear();
    debug_reply_ok(id);
}

static void cmd_card_read_summary(int id, const char*)
{
    const int size = 16384;
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    const CardReadSummary* table;
    const int count = card_read_summary_get(&table);
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"cap\":%d,\"entries\":[", id, count,
                          CARD_READ_SUMMARY_CAP);
    // The table is read from its start without wrapping. No entry begins with fewer than 513 bytes
    // left, so the list may end before the "count" given in the header.
    for (int i = 0; i < count && at <= 15871; i++) {
        const CardReadSummary& r = table[i];
        char peek[33];
        // Sixteen bytes give 32 digits, and the array has one more place for the zero. Each call
        // writes two digits and a zero that the next call overwrites.
        for (int b = 0; b < 16; b++)
            std::snprintf(peek + 2 * b, 3, "%02X", r.data[b]);
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                          "\"checksum\":\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\","
                          "\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                          i ? "," : "", (ull)r.seq, (ull)r.cycle, r.slot, r.cmd, r.sector, r.checksum, r.data_idx,
                          r.func, r.store_pc, r.dest, peek);
    }
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_card_read_summary_reset(int id, const char*)
{
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

static void cmd_card_data_writes(int id, const char* line)
{
    const int size = 65536;
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, CARD_DATA_WRITES_CAP);
    char* buf = debug_reply_buffer(id, size, "alloc failed");
    if (!buf)
        return;
    const CardDataWrite* ring;
    u64 total;
    int head;
    const int held = card_data_writes_get(&ring, &total, &head);
    // "avail" reports what the recorder holds, "count" the smaller number chosen here.
    const int k = held < count ? held : count;
    int at = json_appendf(buf, size, 0, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%d,\"count\":%d,"
                                        "\"entries\":[", id, (ull)total, held, k);
    // Ends the list once fewer than 513 bytes are left (0x10000 - 0xFE00 is 512), so a very long
    // list can hold fewer entries than its "count".
    for (int i = 0; i < k && at < 0xFE00; i++) {
        // head is the slot after the newest write. Adding the capacity keeps the sum from going
        // negative before the remainder is taken: with head 2 and k 5 the first slot is the
        // capacity minus 3.
        const CardDataWrite& w = ring[(head - k + i + CARD_DATA_WRITES_CAP) % CARD_DATA_WRITES_CAP];
        at = json_appendf(buf, size, at,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                          "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                          i ? "," : "", (ull)w.seq, (ull)w.cycle, w.addr, w.value, w.width, w.mc_state, w.mc_idx,
                          w.slot, w.store_pc, w.func);
    }
    json_appendf(buf, size, at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_card_data_writes_reset(int id, const char*)
{
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// The pair of nulls marks the end, since no length is given, so new commands go above it. The
// extern is needed because a const object at file level is otherwise private to its source file in
// C++.
extern const DebugCommand debug_sio_card_commands[] = {
    {"sio_state", cmd_sio_state},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"mc_status", cmd_mc_status},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_handoff", cmd_card_handoff},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {nullptr, nullptr},
};
