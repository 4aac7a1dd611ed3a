// The store hook. Every RAM and scratchpad store the memory map carries out
// passes debug_server_trace_write_check before memory changes, once the hook
// is armed (debug_server_init arms it; a run without diagnostics pays one
// test per store). Each recorder below is guarded by one test of its own
// state and they run in a fixed order: FMV quiet, the card windows, the
// fingerprints and record-frame records, then the four rings.
//
// Also here: the byte watchpoints checked once per host frame and the
// dirty-break latch the dirty-RAM dispatcher tests on every interpreted
// dispatch. Neither stops or alters the guest. Emulation thread only.

#include "debug/write_trace.h"
#include "debug/pc_probes.h"

#include <cstring>

#include "debug/debug_freezes.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/slot_lock.h"
#include "debug/trace_ring.h"
#include "debug/write_trace_rings.h"
#include "devices/dma.h"
#include "runtime/exceptions.h"
#include "runtime/memory.h"

WriteTraceState g_wtrace;

static CardTraceEntry s_card_trace[CARD_TRACE_SIZE];
static u64 s_card_trace_seq;

// Where the ranged trace looks at start-up: the state words of this title's
// memory-card, save and loader code.
static const TraceRange k_preset_ranges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
static const TraceRange k_preset_boot_range = {0x97420, 0x97430};
static const TraceRange k_preset_trans_range = {0x97420, 0x97430};

// The memory-card code's windows, all in RAM: [0x9F20, 0x9F40),
// [0xB9D0, 0xB9F0), [0x72F0, 0x72F4), [0x7520, 0x7524), [0x7528, 0x7530),
// [0xE028, 0xE0EC). One compare rejects the stores outside their span.
static inline bool in_card_window(u32 a)
{
    if (a - 0x72F0u >= 0xE0ECu - 0x72F0u)
        return false;
    return (a >= 0x9F20u && a < 0x9F40u) || (a >= 0xB9D0u && a < 0xB9F0u) || a < 0x72F4u ||
           (a >= 0x7520u && a < 0x7524u) || (a >= 0x7528u && a < 0x7530u) || a >= 0xE028u;
}

static inline u32 gpr(const CPUState* cpu, int r) { return cpu ? cpu->gpr[r] : 0; }

static inline bool range_hit(const TraceRange* ranges, int count, u32 a)
{
    for (int i = 0; i < count; i++)
        if (a >= ranges[i].lo && a < ranges[i].hi)
            return true;
    return false;
}

// 0 when no range of the ranged trace touches the RAM page of a; the
// scratchpad is always scanned.
static inline bool ranged_page(u32 a)
{
    return a > 0x1FFFFFu || ((g_wtrace.range_pages[a >> 18] >> ((a >> 12) & 63)) & 1);
}

void write_trace_ranges_changed(void)
{
    WriteTraceState& s = g_wtrace;
    std::memset(s.range_pages, 0, sizeof s.range_pages);
    for (int i = 0; i < s.range_count; i++) {
        const u32 lo = s.ranges[i].lo, hi = s.ranges[i].hi < 0x200000u ? s.ranges[i].hi : 0x200000u;
        for (u32 page = lo >> 12; lo < hi && page <= (hi - 1) >> 12; page++)
            s.range_pages[page >> 6] |= 1ull << (page & 63);
    }
}

// A guest word of RAM or the scratchpad, read straight from memory (no bus
// side effects, nothing for the load/store log or the read watch); 0 for any
// other address.
static u32 stack_word(u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    const u8* src = nullptr;
    if (p <= 0x1FFFFCu)
        src = memory_get_ram_ptr() ? memory_get_ram_ptr() + p : nullptr;
    else if (p >= 0x1F800000u && p <= 0x1F8003FCu)
        src = memory_get_scratchpad_ptr() ? memory_get_scratchpad_ptr() + (p - 0x1F800000u) : nullptr;
    if (!src)
        return 0;
    u32 v;
    std::memcpy(&v, src, 4);
    return v;
}

WtraceEntry* wtrace_fill_entry(WtraceEntry* e, u64 seq, u32 address, u32 old_value, u32 new_value, u8 size)
{
    const CPUState* cpu = debug_cpu_ptr;
    const bool dma = g_dma_exec_depth > 0;
    const u16 odd = slot_write_begin(&e->lock);
    e->seq = seq;
    e->addr = address;
    e->old = old_value;
    e->new_value = new_value;
    e->ra = gpr(cpu, 31);
    e->func = g_debug_current_func_addr;
    e->pc = dma && g_dma_initiator_pc ? g_dma_initiator_pc : g_debug_last_store_pc;
    e->cpu_pc = cpu ? cpu->pc : 0;
    e->sp = gpr(cpu, 29);
    e->v0 = gpr(cpu, 2);
    e->v1 = gpr(cpu, 3);
    e->a0 = gpr(cpu, 4);
    e->a1 = gpr(cpu, 5);
    e->a2 = gpr(cpu, 6);
    e->a3 = gpr(cpu, 7);
    e->t0 = gpr(cpu, 8);
    e->t1 = gpr(cpu, 9);
    e->s0 = gpr(cpu, 16);
    e->s1 = gpr(cpu, 17);
    e->s2 = gpr(cpu, 18);
    e->s3 = gpr(cpu, 19);
    e->s4 = gpr(cpu, 20);
    e->s5 = gpr(cpu, 21);
    e->frame = (u32)s_frame_count;
    e->w = size;
    e->dma_ch = dma ? (s8)g_dma_cur_ch : (s8)-1;
    slot_write_end(&e->lock, odd);
    return e;
}

static void card_record(u32 address, u32 old_value, u32 new_value, int width, u32 pc, const CPUState* cpu)
{
    CardTraceEntry& e = s_card_trace[s_card_trace_seq & (CARD_TRACE_SIZE - 1)];
    e.seq = s_card_trace_seq++;
    e.addr = address;
    e.old = old_value;
    e.new_value = new_value;
    e.store_pc = pc;
    e.cpu_pc = cpu ? cpu->pc : 0;
    e.ra = gpr(cpu, 31);
    e.func = g_debug_current_func_addr;
    e.frame = (u32)s_frame_count;
    e.size = (u8)width;
    e.in_exc = psx_get_in_exception() ? 1 : 0;
}

static inline void ram_fingerprint(u32 address, u32 new_value, u32 pc, const CPUState* cpu)
{
    g_fp_write_count++;
    g_fp_wr_hash = debug_fp_step(debug_fp_step(g_fp_wr_hash, address), new_value);
    g_fp_pc_hash = debug_fp_step(g_fp_pc_hash, pc);
    if (debug_rec_frame_active())
        debug_rec_frame_append(0, address, new_value, pc, gpr(cpu, 31));
}

static void trans_record(u32 address, u32 old_value, u32 new_value, int width, u32 pc, const CPUState* cpu)
{
    WtraceTransEntry& e = g_wtrace.trans[g_wtrace.trans_head];
    g_wtrace.trans_head = (g_wtrace.trans_head + 1) & (WTRACE_TRANS_SIZE - 1);
    const u32 sp = gpr(cpu, 29);
    e.seq = g_wtrace.trans_seq++;
    e.addr = address;
    e.old = old_value;
    e.new_value = new_value;
    e.pc = pc;
    e.func = g_debug_current_func_addr;
    e.ra = gpr(cpu, 31);
    e.sp = sp;
    e.s0 = gpr(cpu, 16);
    e.s1 = gpr(cpu, 17);
    e.s2 = gpr(cpu, 18);
    e.s3 = gpr(cpu, 19);
    e.stk20 = sp ? stack_word(sp + 20) : 0;
    e.stk40 = sp ? stack_word(sp + 40) : 0;
    e.frame = (u32)s_frame_count;
    e.w = (u8)width;
}

void debug_server_trace_write_check(u32 address, u32 old_value, u32 new_value, int width)
{
    if (g_debug_fmv_quiet)
        return;
    const u32 pc = g_debug_last_store_pc;
    const CPUState* cpu = debug_cpu_ptr;
    if (in_card_window(address)) {
        card_record(address, old_value, new_value, width, pc, cpu);
        ram_fingerprint(address, new_value, pc, cpu);
    } else if (address >= 0x1F800000u && address <= 0x1F8003FFu) {
        g_fp_sp_count++;
        g_fp_sp_hash = debug_fp_step(debug_fp_step(debug_fp_step(g_fp_sp_hash, address), new_value), pc);
        if (debug_rec_frame_active())
            debug_rec_frame_append(1, address, new_value, pc, gpr(cpu, 31));
    } else if (address <= 0x1FFFFFu) {
        ram_fingerprint(address, new_value, pc, cpu);
    }

    if (g_wtrace.all) {
        WtraceAllEntry& e = g_wtrace.all[g_wtrace.all_head];
        g_wtrace.all_head = (g_wtrace.all_head + 1) & (WTRACE_ALL_SIZE - 1);
        const u16 odd = slot_write_begin(&e.lock);
        e = WtraceAllEntry{g_wtrace.all_seq++, address, new_value, pc, gpr(cpu, 31), (u32)s_frame_count, (u8)width,
                           odd};
        slot_write_end(&e.lock, odd);
    }
    if (g_wtrace.trans && old_value != new_value &&
        range_hit(g_wtrace.trans_ranges, g_wtrace.trans_range_count, address))
        trans_record(address, old_value, new_value, width, pc, cpu);
    if (g_wtrace.boot && range_hit(g_wtrace.boot_ranges, g_wtrace.boot_range_count, address)) {
        const u64 n = g_wtrace.boot_total++;
        if (g_wtrace.boot_count < WTRACE_BOOT_SIZE)
            wtrace_fill_entry(&g_wtrace.boot[g_wtrace.boot_count++], n, address, old_value, new_value, (u8)width);
    }
    if (g_wtrace.ring && !debug_capture_frozen() && ranged_page(address) &&
        range_hit(g_wtrace.ranges, g_wtrace.range_count, address)) {
        wtrace_fill_entry(&g_wtrace.ring[g_wtrace.head], g_wtrace.seq++, address, old_value, new_value, (u8)width);
        g_wtrace.head = (g_wtrace.head + 1) & (WTRACE_SIZE - 1);
    }
}

void write_trace_arm(void)
{
    g_write_watch_armed = 1;
    psx_store_hook_arm(PSX_STORE_HOOK_WRITE_WATCH, 1);
}

int write_trace_init(void)
{
    WriteTraceState& s = g_wtrace;
    const bool ok = trace_ring_ready(&s.ring, WTRACE_SIZE) & trace_ring_ready(&s.boot, WTRACE_BOOT_SIZE) &
                    trace_ring_ready(&s.all, WTRACE_ALL_SIZE) & trace_ring_ready(&s.trans, WTRACE_TRANS_SIZE);
    s.head = s.all_head = s.trans_head = 0;
    s.seq = s.all_seq = s.trans_seq = s.boot_total = 0;
    s.boot_count = 0;
    s.range_count = (int)(sizeof k_preset_ranges / sizeof k_preset_ranges[0]);
    std::memcpy(s.ranges, k_preset_ranges, sizeof k_preset_ranges);
    write_trace_ranges_changed();
    s.boot_ranges[0] = k_preset_boot_range;
    s.boot_range_count = 1;
    s.trans_ranges[0] = k_preset_trans_range;
    s.trans_range_count = 1;
    std::memset(s.watch, 0, sizeof s.watch);
    write_trace_arm();
    return ok ? 1 : 0;
}

u64 write_trace_card_total(void) { return s_card_trace_seq; }

int write_trace_card_get(u64 seq, CardTraceEntry* out)
{
    if (!out || seq >= s_card_trace_seq || s_card_trace_seq - seq > CARD_TRACE_SIZE)
        return 0;
    *out = s_card_trace[seq & (CARD_TRACE_SIZE - 1)];
    return 1;
}

// ---- watchpoints and the dirty-break latch ----

// Watch events go to an event client, and this server never holds one (each
// connection carries one request): the check ends at its gate.
void debug_server_check_watchpoints(void)
{
    if (g_debug_fmv_quiet || !debug_server_is_connected())
        return;
    for (WatchSlot& w : g_wtrace.watch) {
        if (!w.active)
            continue;
        const u8 now = (u8)psx_read_byte(w.addr);
        if (now == w.last)
            continue;
        debug_server_send_fmt("{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
                              "\"frame\":%llu}",
                              w.addr, w.last, now, (unsigned long long)s_frame_count);
        w.last = now;
    }
}

int debug_server_dirty_break_maybe_pause(u32 pc, CPUState* cpu)
{
    debug_cyc_watch_step(pc & 0x1FFFFFFFu);
    WriteTraceState& s = g_wtrace;
    if (!s.dirty_break_active || pc < s.dirty_break_lo || pc >= s.dirty_break_hi)
        return 0;
    s.dirty_break_hits++;
    s.dirty_break_active = 0; // one shot: a hit is a capture, the guest runs on
    s.dirty_break_target = pc;
    s.dirty_break_ra = gpr(cpu, 31);
    s.dirty_break_a0 = gpr(cpu, 4);
    s.dirty_break_a1 = gpr(cpu, 5);
    s.dirty_break_a2 = gpr(cpu, 6);
    s.dirty_break_a3 = gpr(cpu, 7);
    s.dirty_break_sp = gpr(cpu, 29);
    s.dirty_break_frame = (u32)s_frame_count;
    return 1;
}
