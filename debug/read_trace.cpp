// The I/O hooks run on every register access, so they do fixed work: one
// flag test, one hash update (stores), one record-frame test, and for loads a
// scan of at most eight ranges. Emulation thread only, no locks.
//
// The commands: rtrace_arm, rtrace_ranges, rtrace_stats, rtrace_clear and
// rtrace_dump over the load ring, mmio_dump and mmio_clear over the store
// ring. The GP1 copy ring is only filled here.

#include "debug/read_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/json.h"
#include "debug/debug_commands.h"
#include "debug/debug_freezes.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_ranges.h"
#include "debug/diagnostics.h"
#include "debug/trace_ring.h"
#include "runtime/interrupts.h"

// Ring sizes must stay powers of two: heads wrap with size - 1 as a mask, and the GP1 lookup turns
// a sequence number into a slot the same way.
#define MMIO_TRACE_SIZE 262144u
#define GP1_TRACE_SIZE 524288u
#define MMIO_RTRACE_SIZE 262144u
#define RTRACE_RANGES 8

static const u32 k_gp1 = 0x1F801814u;

// Each ring has a head, the next slot to write, and a seq, the number of records written since the
// last reset. They advance and reset together, so the record of sequence s sits in slot s modulo
// the ring size.
static MmioTraceEntry* s_mmio_trace;
static u32 s_mmio_trace_head;
static u64 s_mmio_trace_seq;
static MmioTraceEntry* s_gp1_trace;
static u32 s_gp1_trace_head;
static u64 s_gp1_trace_seq;
static MmioTraceEntry* s_mmio_rtrace;
static u32 s_mmio_rtrace_head;
static u64 s_mmio_rtrace_seq;
// Half-open ranges of physical addresses (low 29 bits); the first s_rtrace_range_count entries are
// in use.
static TraceRange s_rtrace_ranges[RTRACE_RANGES];
static int s_rtrace_range_count;

// Half-open range of RAM offsets, lo included and hi excluded.
static u32 s_rwatch_lo, s_rwatch_hi;
extern "C" {
// Raised by read_trace_read_env after a non-empty range has been parsed, so the bounds are in
// place before the flag is.
int g_ram_read_watch_active;
}

static inline u32 gpr(const CPUState* cpu, int r) { return cpu ? cpu->gpr[r] : 0; }

// Snapshots the guest state around an access. The caller supplies seq because each ring numbers
// its own records. Without a CPU the register fields are 0, while the globals (function, store pc,
// interrupt registers, frame) are still filled in.
static void fill_entry(MmioTraceEntry& e, u64 seq, u32 address, u32 value, int width)
{
    const CPUState* cpu = debug_cpu_ptr;
    e.seq = seq;
    e.addr = address;
    e.val = value;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.cpu_pc = cpu ? cpu->pc : 0;
    e.ra = gpr(cpu, 31);
    e.sp = gpr(cpu, 29);
    e.a0 = gpr(cpu, 4);
    e.a1 = gpr(cpu, 5);
    e.a2 = gpr(cpu, 6);
    e.a3 = gpr(cpu, 7);
    // COP0 register 12 is the status register and 14 the exception pc.
    e.sr = cpu ? cpu->cop0[12] : 0;
    e.epc = cpu ? cpu->cop0[14] : 0;
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    e.frame = (u32)s_frame_count;
    e.w = (u8)width;
}

void debug_server_trace_mmio_write(u32 address, u32 value, int width)
{
    // Quiet mode returns ahead of the fingerprint, so stores made during it change neither the
    // count nor the hash.
    if (g_debug_fmv_quiet)
        return;
    const u32 pc = g_debug_last_store_pc;
    // The fingerprint is updated before the ring and freeze test below: freezing the capture, or
    // running without rings, must not alter it.
    g_fp_mmio_count++;
    g_fp_mmio_hash = debug_fp_step(debug_fp_step(debug_fp_step(g_fp_mmio_hash, address), value), pc);
    // The first argument tags the kind of record: 2 for an I/O store here, 3 for an I/O load and 4
    // for a watched RAM read.
    if (debug_rec_frame_active())
        debug_rec_frame_append(2, address, value, pc, debug_guest_ra());
    if (!s_mmio_trace || debug_capture_frozen())
        return;
    MmioTraceEntry& e = s_mmio_trace[s_mmio_trace_head];
    fill_entry(e, s_mmio_trace_seq++, address, value, width);
    s_mmio_trace_head = (s_mmio_trace_head + 1) & (MMIO_TRACE_SIZE - 1);
    // The GP1 ring is tested separately because its allocation can fail while the main ring's
    // succeeds. Keeping a second copy lets GP1 stores outlive the flood of other stores in the
    // main ring.
    if (address == k_gp1 && s_gp1_trace) {
        MmioTraceEntry& copy = s_gp1_trace[s_gp1_trace_head];
        copy = e;
        // The copy gets its own dense numbering. read_trace_gp1_get finds slots from it, so the
        // main ring's number would break that lookup.
        copy.seq = s_gp1_trace_seq++;
        s_gp1_trace_head = (s_gp1_trace_head + 1) & (GP1_TRACE_SIZE - 1);
    }
}

void debug_server_trace_mmio_read(u32 address, u32 value, int width)
{
    if (g_debug_fmv_quiet)
        return;
    // The armed frame receives loads from any I/O address; the ranges below restrict the ring
    // alone.
    if (debug_rec_frame_active())
        debug_rec_frame_append(3, address, value, g_debug_last_store_pc, debug_guest_ra());
    if (!s_mmio_rtrace || s_rtrace_range_count == 0 || debug_capture_frozen())
        return;
    // A load matches a range its bytes overlap.
    const u32 p = address & 0x1FFFFFFFu;
    // For example, a 4-byte load at 0x1F801800 matches a range starting at 0x1F801802, since
    // 0x1F801802 is below 0x1F801804, the end of the load. The scan stops at the first match, so a
    // load inside two ranges is recorded once.
    int i = 0;
    while (i < s_rtrace_range_count && !(s_rtrace_ranges[i].lo < p + (u32)width && p < s_rtrace_ranges[i].hi))
        i++;
    if (i == s_rtrace_range_count)
        return;
    fill_entry(s_mmio_rtrace[s_mmio_rtrace_head], s_mmio_rtrace_seq++, address, value, width);
    s_mmio_rtrace_head = (s_mmio_rtrace_head + 1) & (MMIO_RTRACE_SIZE - 1);
}

// Records into the armed frame only; FMV quiet does not mute it.
void debug_server_trace_ram_read_watch(u32 offset, u32 value)
{
    if (offset >= s_rwatch_lo && offset < s_rwatch_hi)
        debug_rec_frame_append(4, offset, value, 0, 0);
}

void read_trace_read_env(void)
{
    // An unset or empty variable, a text without a comma, or lo not below hi leaves the watch off.
    const char* v = std::getenv("PSX_READ_WATCH");
    if (!v || !*v)
        return;
    // The copy is needed because the comma is overwritten to split the text; input beyond 63
    // characters is cut.
    char text[64];
    std::snprintf(text, sizeof text, "%s", v);
    char* comma = std::strchr(text, ',');
    if (!comma)
        return;
    *comma = '\0';
    // Base 0 accepts 0x for hexadecimal, a leading 0 for octal, and decimal otherwise.
    s_rwatch_lo = (u32)std::strtoul(text, nullptr, 0);
    s_rwatch_hi = (u32)std::strtoul(comma + 1, nullptr, 0);
    if (s_rwatch_lo < s_rwatch_hi)
        g_ram_read_watch_active = 1;
}

int read_trace_init(void)
{
    // The plain & does not short-circuit, unlike &&: the other rings are still attempted when one
    // allocation fails, and each hook tests its own ring pointer.
    const bool ok = trace_ring_ready(&s_mmio_trace, MMIO_TRACE_SIZE) & trace_ring_ready(&s_gp1_trace, GP1_TRACE_SIZE) &
                    trace_ring_ready(&s_mmio_rtrace, MMIO_RTRACE_SIZE);
    // Heads and sequence numbers go back to zero together, or slots would no longer follow from
    // sequence numbers.
    s_mmio_trace_head = s_gp1_trace_head = s_mmio_rtrace_head = 0;
    s_mmio_trace_seq = s_gp1_trace_seq = s_mmio_rtrace_seq = 0;
    // The presets take slots 0 and 1 and leave six of the eight for rtrace_arm. A repeated init
    // drops ranges armed since.
    s_rtrace_ranges[0] = TraceRange{0x1F801800u, 0x1F801804u}; // the CD-ROM registers
    s_rtrace_ranges[1] = TraceRange{0x1F801070u, 0x1F801078u}; // I_STAT and I_MASK
    s_rtrace_range_count = 2;
    return ok ? 1 : 0;
}

u64 read_trace_gp1_total(void) { return s_gp1_trace_seq; }
int read_trace_gp1_ready(void) { return s_gp1_trace ? 1 : 0; }

// Fetches by sequence number so that a reader can keep its own position. It returns 0 for a record
// not yet written or already overwritten: with 524289 stores copied, sequence 0 is gone and 1 is
// the oldest held.
int read_trace_gp1_get(u64 seq, MmioTraceEntry* out)
{
    if (!out || !s_gp1_trace || seq >= s_gp1_trace_seq || s_gp1_trace_seq - seq > GP1_TRACE_SIZE)
        return 0;
    *out = s_gp1_trace[seq & (GP1_TRACE_SIZE - 1)];
    return 1;
}

// ---- commands ----

static void cmd_rtrace_arm(int id, const char* line)
{
    u32 lo, hi;
    if (!debug_arg_hex(line, "lo", &lo)) {
        debug_reply_error(id, "missing lo");
        return;
    }
    if (!debug_arg_hex(line, "hi", &hi)) {
        debug_reply_error(id, "missing hi");
        return;
    }
    // Checked before the count is raised, as the new range goes straight into the slot the old
    // count names.
    if (s_rtrace_range_count >= RTRACE_RANGES) {
        debug_reply_error(id, "max ranges reached");
        return;
    }
    const int slot = s_rtrace_range_count++;
    // Masking to 29 bits makes the mirrors equal, so 0xBF801070 is stored as 0x1F801070, the form
    // the load hook compares with. hi is exclusive.
    s_rtrace_ranges[slot] = TraceRange{lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_rtrace_ranges[slot].lo, s_rtrace_ranges[slot].hi);
}

// In pieces, one line each; joined they are one object.
static void cmd_rtrace_ranges(int id, const char*)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_rtrace_range_count);
    for (int i = 0; i < s_rtrace_range_count; i++) {
        if (i)
            debug_server_send_fmt(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_rtrace_ranges[i].lo,
                              s_rtrace_ranges[i].hi);
    }
    debug_server_send_fmt("]}");
}

static void cmd_rtrace_stats(int id, const char*)
{
    const u64 total = s_mmio_rtrace_seq;
    // After 262150 records the oldest held is 262150 - 262144 = 6 and the newest 262149. An empty
    // ring reports 0 for both, so a client has to look at total first.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":"
                          "%llu,\"ranges\":%d}",
                          id, (unsigned long long)total, MMIO_RTRACE_SIZE,
                          (unsigned long long)(total < MMIO_RTRACE_SIZE ? 0 : total - MMIO_RTRACE_SIZE),
                          (unsigned long long)(total ? total - 1 : 0), s_rtrace_range_count);
}

// Empties the ring and restarts its numbering, but leaves the ranges armed.
static void cmd_rtrace_clear(int id, const char*)
{
    if (s_mmio_rtrace)
        trace_ring_zero(s_mmio_rtrace, sizeof(MmioTraceEntry) * MMIO_RTRACE_SIZE);
    s_mmio_rtrace_seq = 0;
    s_mmio_rtrace_head = 0;
    debug_reply_ok(id);
}

// Leaves the GP1 copy ring and the MMIO fingerprint as they are; they keep their own counts.
static void cmd_mmio_clear(int id, const char*)
{
    if (s_mmio_trace)
        trace_ring_zero(s_mmio_trace, sizeof(MmioTraceEntry) * MMIO_TRACE_SIZE);
    s_mmio_trace_seq = 0;
    s_mmio_trace_head = 0;
    debug_reply_ok(id);
}

// The dump walk over one MMIO ring. The buffer stays below the server's
// reply limit, and the walk stops while a record and the trailer still fit,
// so even a cut-short reply parses (emitted says how many it holds).
static void mmio_ring_dump(int id, const char* line, const MmioTraceEntry* ring, u64 total, u32 head, u32 capacity)
{
    u32 want_addr = 0;
    // The filter compares the whole address as the hook received it, without the 29-bit masking
    // that rtrace_arm applies.
    const bool by_addr = debug_arg_hex(line, "addr", &want_addr);
    // -1 means no bound; both frame bounds are inclusive.
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    int count = json_get_int(line, "count", 65536);
    count = count < 1 ? 1 : count > (int)capacity ? (int)capacity : count;
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Budgets 512 bytes for each record and 256 for the header and trailer, then caps the sum at
    // the reply limit.
    const size_t wanted = (size_t)count * 512 + 256;
    const size_t size = wanted < DEBUG_REPLY_LIMIT - 2 ? wanted : DEBUG_REPLY_LIMIT - 2;
    char* buf = debug_reply_buffer(id, size, "oom");
    if (!buf)
        return;
    int at = json_appendf(buf, (int)size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[",
                          id, (unsigned long long)total, total < capacity ? (u32)total : capacity);
    bool first = true;
    // The callback returns 0 for a filtered record, 1 for one written and -1 when the buffer has
    // no room left.
    const u32 emitted = trace_ring_walk(total, capacity, head, newest, (u32)count, [&](u32 slot) {
        const MmioTraceEntry& e = ring[slot];
        if ((by_addr && e.addr != want_addr) || (frame_lo >= 0 && e.frame < (u32)frame_lo) ||
            (frame_hi >= 0 && e.frame > (u32)frame_hi))
            return 0;
        // A record prints to fewer than 350 characters even with its widest numbers, so more than
        // 512 free bytes hold it and the trailer.
        if ((int)size - at <= 512)
            return -1;
        at = json_appendf(buf, (int)size, at,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
                          "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                          first ? "" : ",", (unsigned long long)e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra,
                          e.sp, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, (unsigned)e.w);
        first = false;
        return 1;
    });
    // The number of records is known after the walk, which is why emitted closes the object
    // instead of opening it.
    json_appendf(buf, (int)size, at, "],\"emitted\":%u}", emitted);
    debug_reply_send_free(buf);
}

static void cmd_rtrace_dump(int id, const char* line)
{
    // The dump walk indexes the ring without a null test, so a missing ring has to be answered
    // here.
    if (!s_mmio_rtrace) {
        debug_reply_error(id, "rtrace not initialized");
        return;
    }
    mmio_ring_dump(id, line, s_mmio_rtrace, s_mmio_rtrace_seq, s_mmio_rtrace_head, MMIO_RTRACE_SIZE);
}

static void cmd_mmio_dump(int id, const char* line)
{
    if (!s_mmio_trace) {
        debug_reply_error(id, "mmio trace not initialized");
        return;
    }
    mmio_ring_dump(id, line, s_mmio_trace, s_mmio_trace_seq, s_mmio_trace_head, MMIO_TRACE_SIZE);
}

// extern gives the const table external linkage, which C++ would otherwise withhold. The null pair
// marks its end and must stay last.
extern const DebugCommand debug_read_trace_commands[] = {
    {"rtrace_arm", cmd_rtrace_arm},     {"rtrace_ranges", cmd_rtrace_ranges}, {"rtrace_stats", cmd_rtrace_stats},
    {"rtrace_clear", cmd_rtrace_clear}, {"rtrace_dump", cmd_rtrace_dump},     {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},     {nullptr, nullptr},
};
