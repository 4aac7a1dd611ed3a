// The probe trace (register snapshots at chosen pcs), the commands over the
// saved-register trace the function-entry hook fills, the crossing-probe
// front ends and the store ring of the word at RAM offset 0x79D44.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_calls_rings.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "runtime/boundary_probe.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

#define PROBE_TRACE_SIZE 65536u

struct ProbeTraceEntry {
    u64 seq;
    u32 pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    u8 in_exc;
};

// Static storage, so probes can be logged without any allocation or init call.
static ProbeTraceEntry s_probe_trace[PROBE_TRACE_SIZE];
static u64 s_probe_trace_seq;

// Records one snapshot; a null cpu is ignored and uses up no sequence number.
void debug_server_log_probe(u32 pc, const CPUState* cpu)
{
    if (!cpu)
        return;
    const u64 seq = s_probe_trace_seq++;
    const u32* g = cpu->gpr;
    // The initialisers are positional and must follow the fields of ProbeTraceEntry. MIPS register
    // numbers apply: 31 is ra, 29 sp, 2 and 3 are v0 and v1, and 4 to 7 are a0 to a3.
    s_probe_trace[seq % PROBE_TRACE_SIZE] = {seq,           pc,          g_debug_current_func_addr,
                                             g_debug_last_store_pc,      (u32)sio_get_seq(),
                                             g[31],         g[29],       g[2],
                                             g[3],          g[4],        g[5],
                                             g[6],          g[7],        cpu->cop0[12],
                                             cpu->cop0[14], i_stat,      i_mask,
                                             (u32)s_frame_count,         (u8)(psx_get_in_exception() != 0)};
}

// Sends the newest count records, oldest first. Each entry goes out in its own send, so even a
// full ring needs no reply buffer.
static void cmd_probe_trace(int id, const char* line)
{
    const u64 total = s_probe_trace_seq;
    const u64 available = total < PROBE_TRACE_SIZE ? total : PROBE_TRACE_SIZE;
    // The clamp allows 0, which yields an empty list.
    const u64 count = (u64)debug_clamp(json_get_int(line, "count", 200), 0, (int)PROBE_TRACE_SIZE);
    const u64 n = count < available ? count : available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    // With 70000 probes logged and the default count of 200, this covers sequences 69800 to 69999;
    // n is at most what the ring holds, so the subtraction cannot wrap.
    for (u64 s = total - n; s < total; s++) {
        const ProbeTraceEntry& e = s_probe_trace[s % PROBE_TRACE_SIZE];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                              "\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                              "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              s == total - n ? "" : ",", (unsigned long long)e.seq, e.pc, e.func, e.store_pc,
                              e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat,
                              e.imask, e.frame, (unsigned)e.in_exc);
    }
    debug_server_send_fmt("]}\n");
}

static void cmd_probe_clear(int id, const char*)
{
    std::memset(s_probe_trace, 0, sizeof s_probe_trace);
    s_probe_trace_seq = 0;
    debug_reply_ok(id);
}

// ---- saved-register trace ----

static const u32 k_yield_funcs[] = {0x800223E0u, 0x800171D4u, 0x8005B40Cu};

// A string key read in C notation; fallback when absent.
static u64 arg_number(const char* line, const char* key, u64 fallback, int* present = nullptr)
{
    // Read as text because sequence numbers are 64-bit and json_get_int gives an int. The present
    // flag lets a caller tell an explicit 0 from a missing key.
    char text[64];
    const int have = json_get_str(line, key, text) != nullptr;
    if (present)
        *present = have;
    // Text that is present but not a number parses as 0, not as the fallback.
    return have ? std::strtoull(text, nullptr, 0) : fallback;
}

// The sequence numbers still held run from oldest up to, but not including, total.
struct SregWindow {
    u64 total, available, oldest;
};

static SregWindow sreg_window(void)
{
    const u64 total = s_sreg_trace_seq;
    const u64 available = total < SREG_RING_SIZE ? total : SREG_RING_SIZE;
    return {total, available, total - available};
}

// The record of sequence s, or null when its slot has been overwritten.
static const SregTraceRecord* sreg_at(u64 s)
{
    // Every slot stores its own sequence number, so comparing it shows whether the slot still
    // belongs to s.
    const SregTraceRecord& r = s_sreg_trace[s % SREG_RING_SIZE];
    return r.seq == s ? &r : nullptr;
}

// Appends one record and returns the new end of the text. snprintf returns the length it wanted to
// write, so the caller must guarantee the room beforehand; the widest record is a little over 700
// characters.
static int sreg_emit_full(char* buf, size_t size, int at, const SregTraceRecord& r, bool first)
{
    return at + std::snprintf(
                    buf + at, size - (size_t)at,
                    "%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                    "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                    "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
                    "\"prev_s1\":\"0x%08X\",\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\","
                    "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                    "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\","
                    "\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                    "\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
                    first ? "" : ",", (unsigned long long)r.seq, r.tcb, r.func, r.ra, r.sp, r.s0, r.s1, r.s2, r.s3,
                    r.s4, r.s5, r.s6, r.s7, r.prev_s0, r.prev_s1, r.prev_s2, r.prev_s3, r.a0, r.a1, r.a2, r.a3,
                    r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk28, r.stk40, r.task_ptr, r.task_state,
                    r.task_mode, r.task_submode, r.frame, (unsigned)r.reason);
}

// Lists saved-register records, either from seq_lo on, from the whole ring when a filter is set,
// or the last count of them. With newest set the same span is walked backwards from the end.
static void cmd_sreg_trace_dump(int id, const char* line)
{
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    const int newest = json_get_int(line, "newest", 0);
    int have_seq_lo = 0;
    const u64 seq_lo = arg_number(line, "seq_lo", 0, &have_seq_lo);
    u32 tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    const int have_tcb = debug_arg_hex(line, "tcb", &tcb);
    debug_arg_hex(line, "func_lo", &func_lo);
    debug_arg_hex(line, "func_hi", &func_hi);
    const u64 frame_lo = arg_number(line, "frame_lo", 0), frame_hi = arg_number(line, "frame_hi", 0xFFFFFFFFu);
    // A bound equal to its default excludes nothing worth a search, so it does not count as a
    // filter.
    const bool filtered = have_tcb || func_lo || frame_lo || func_hi < 0xFFFFFFFFu || frame_hi < 0xFFFFFFFFu;
    const SregWindow w = sreg_window();
    // seq_lo is clamped into the held span, and a value past the end gives an empty list. A
    // filtered search starts at the oldest record because matches may lie anywhere. In the last
    // case total > count guards the unsigned subtraction: with total 100 and count 256 it would
    // wrap, so the start falls back to oldest.
    u64 start;
    if (have_seq_lo)
        start = seq_lo < w.oldest ? w.oldest : seq_lo > w.total ? w.total : seq_lo;
    else if (filtered)
        start = w.oldest;
    else
        start = w.total - (u64)count > w.oldest && w.total > (u64)count ? w.total - (u64)count : w.oldest;

    const size_t size = (size_t)count * 1024 + 256;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,"
                                      "\"entries\":[",
                           id, (unsigned long long)w.total, (unsigned long long)w.available,
                           (unsigned long long)w.oldest);
    int emitted = 0;
    // The buffer is count * 1024 + 256 bytes, so any position below this limit leaves more than
    // 1024 bytes, enough for one full record and the closing text.
    const int limit = count * 1024 - 768;
    const u64 n = w.total - start;
    // count limits the records emitted, not those examined, so a filtered dump can scan the whole
    // ring.
    for (u64 k = 0; k < n && emitted < count && at < limit; k++) {
        const u64 s = newest ? w.total - 1 - k : start + k;
        const SregTraceRecord* r = sreg_at(s);
        if (!r)
            continue;
        // func_hi is exclusive, whereas frame_hi is inclusive.
        if (filtered && ((have_tcb && r->tcb != tcb) || r->func < func_lo || r->func >= func_hi ||
                         r->frame < frame_lo || r->frame > frame_hi))
            continue;
        at = sreg_emit_full(buf, size, at, *r, emitted == 0);
        emitted++;
    }
    std::snprintf(buf + at, size - (size_t)at, "],\"emitted\":%d}", emitted);
    debug_reply_send_free(buf);
}

static bool is_yield(u32 func)
{
    for (u32 f : k_yield_funcs)
        if (f == func)
            return true;
    return false;
}

// Finds the first record that meets the conditions, from the oldest on or from the newest back,
// and replies with it and its neighbours in the ring. By default it looks for an entry into one of
// the yield functions with both s0 and s1 zero.
static void cmd_sreg_trace_find(int id, const char* line)
{
    const SregWindow w = sreg_window();
    if (!w.total) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    u32 tcb = 0;
    const int have_tcb = debug_arg_hex(line, "tcb", &tcb);
    const u64 frame_lo = arg_number(line, "frame_lo", 0), frame_hi = arg_number(line, "frame_hi", 0xFFFFFFFFu);
    const int zero = json_get_int(line, "zero", 1), yield_only = json_get_int(line, "yield_only", 1);
    const int newest = json_get_int(line, "newest", 0);
    // Neighbours wanted on each side of the match; the cap of 80 bounds the reply at 161 records.
    const u64 window = (u64)debug_clamp(json_get_int(line, "window", 24), 0, 80);

    const SregTraceRecord* match = nullptr;
    for (u64 k = 0; k < w.available && !match; k++) {
        const SregTraceRecord* r = sreg_at(newest ? w.total - 1 - k : w.oldest + k);
        // Overwritten slots are skipped here too; the frame bounds are inclusive at both ends.
        if (!r || (have_tcb && r->tcb != tcb) || r->frame < frame_lo || r->frame > frame_hi)
            continue;
        if ((yield_only && !is_yield(r->func)) || (zero && (r->s0 || r->s1)))
            continue;
        match = r;
    }
    // 640 bytes per record cover the shorter format used here, under 450 characters at its widest.
    // The default window of 24 gives 49 records and 49 * 640 + 512 = 31872 bytes.
    const size_t size = (size_t)(2 * window + 1) * 640 + 512;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,"
                                      "\"found\":%s",
                           id, (unsigned long long)w.total, (unsigned long long)w.available,
                           (unsigned long long)w.oldest, match ? "true" : "false");
    if (!match) {
        std::snprintf(buf + at, size - (size_t)at, ",\"entries\":[]}");
        debug_reply_send_free(buf);
        return;
    }
    const u64 m = match->seq;
    at += std::snprintf(buf + at, size - (size_t)at, ",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
                        (unsigned long long)m, match->frame);
    // m > window is tested first because the unsigned difference would wrap for an early match:
    // with m 10 and window 24 the listing starts at the oldest record.
    const u64 lo = m > window && m - window > w.oldest ? m - window : w.oldest;
    // hi is exclusive, hence the + 1. A match at 100 with window 24 and enough later records lists
    // 76 to 124.
    const u64 hi = m + window + 1 < w.total ? m + window + 1 : w.total;
    const int limit = (int)((2 * window + 1) * 640 - 128);
    bool first = true;
    for (u64 s = lo; s < hi && at < limit; s++) {
        const SregTraceRecord* r = sreg_at(s);
        // Only the tcb filter carries over to the neighbours. The window counts ring positions, so
        // records of other tcbs leave the list shorter rather than widening the search.
        if (!r || (have_tcb && r->tcb != tcb))
            continue;
        at += std::snprintf(buf + at, size - (size_t)at,
                            "%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                            "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                            "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                            "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                            "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                            first ? "" : ",", (unsigned long long)r->seq, r->frame, r->tcb, r->func, r->ra, r->sp,
                            r->s0, r->s1, r->s2, r->s3, r->prev_s0, r->prev_s1, r->stk10, r->stk14, r->stk18,
                            r->stk1c, r->stk20, r->stk40, r->task_state, r->task_mode, (unsigned)r->reason);
        first = false;
    }
    std::snprintf(buf + at, size - (size_t)at, "]}");
    debug_reply_send_free(buf);
}

static void cmd_sreg_trace_stats(int id, const char*)
{
    const SregWindow w = sreg_window();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)w.total, (unsigned long long)w.available, SREG_RING_SIZE);
}

static void cmd_sreg_trace_clear(int id, const char*)
{
    debug_sreg_clear();
    debug_reply_ok(id);
}

// ---- crossing probe ----

static void cmd_xprobe_arm(int id, const char* line)
{
    const int trip = json_get_int(line, "frame_trip", 0), stk = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(trip, stk, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stk,
                          warmup);
}

static void cmd_xprobe_watch(int id, const char* line)
{
    char targets[512];
    // Without targets the watch list stays unchanged and the command just reports it.
    if (json_get_str(line, "targets", targets))
        dirty_ram_xprobe_watch_set(targets);
    const int n = dirty_ram_xprobe_watch_count();
    char list[768];
    int at = 0;
    list[0] = 0;
    // An entry takes at most 13 characters with its comma, so starting below 744 ends by 756,
    // inside the 768 bytes. At that width 58 addresses fit, while count still reports the full
    // number.
    for (int i = 0; i < n && at < 744; i++) {
        u32 a = 0;
        if (dirty_ram_xprobe_watch_get(i, &a))
            at += std::snprintf(list + at, sizeof list - (size_t)at, "%s\"0x%08X\"", at ? "," : "", a);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, n, list,
                          n ? ""
                            : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                              "of what the game calls; pass targets=0x... to watch\"");
}

static void cmd_xprobe(int id, const char*)
{
    // Static because a megabyte is too much for the stack; the report itself is held to 56000
    // bytes.
    static char report[1u << 20];
    const int n = dirty_ram_xprobe_json(report, 56000);
    // Terminates the text at the returned length, or at the last permitted byte when that length
    // reaches 56000. A negative result leaves it empty, and the reply then carries null.
    report[n < 0 ? 0 : n < 56000 ? n : 55999] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, report[0] ? report : "null");
}

// Lists the last stores to the watched word, at most 32, oldest first, with the DMA state noted at
// each store.
static void cmd_d44_ring(int id, const char*)
{
    char buf[8192];
    const u64 total = g_d44_seq, n = total < 32 ? total : 32;
    int at = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                           (unsigned long long)total);
    // An entry is little more than 200 characters at its widest, so all 32 fit in the buffer; the
    // 7936 bound keeps 256 bytes for an entry and the closing text should the format grow.
    for (u64 s = total - n; s < total && at < 7936; s++) {
        const D44Entry& e = g_d44_ring[s % 32];
        at += std::snprintf(buf + at, sizeof buf - (size_t)at,
                            "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                            "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                            s == total - n ? "" : ",", (unsigned long long)e.seq, e.frame, e.old_value, e.value,
                            e.store_pc, (int)e.dma_exec_depth, (int)e.dma_ch, e.dma_madr, e.dma_bcr);
    }
    std::snprintf(buf + at, sizeof buf - (size_t)at, "]}");
    debug_server_send_line(buf);
}

// The null pair ends the table and must stay last; extern gives the const array external linkage.
extern const DebugCommand debug_register_trace_commands[] = {
    {"probe_trace", cmd_probe_trace},         {"probe_clear", cmd_probe_clear},
    {"sreg_trace_dump", cmd_sreg_trace_dump}, {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats}, {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"xprobe_arm", cmd_xprobe_arm},           {"xprobe_watch", cmd_xprobe_watch},
    {"xprobe", cmd_xprobe},                   {"d44_ring", cmd_d44_ring},
    {nullptr, nullptr},
};
