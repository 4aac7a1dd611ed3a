// The freeze dump's ring exporters. They read the rings of other modules
// while the emulation thread may still write them: each entry is copied under
// its slot's sequence lock, and one that stays mid-write through every try is
// left out and counted.

#include <cstring>

#include "debug/debug_calls_rings.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/freeze_dump.h"
#include "debug/sio_card_trace.h"
#include "debug/write_trace_rings.h"
#include "runtime/interp_diag.h"

// Turns trace rings held in memory into JSON arrays on a FreezeDumpOut stream while their writers
// may still be running. Exporters hand a ring, its size and its counters to put_ring, directly or
// through put_seq_ring; it picks the newest entries, copies each through slot_read and gives the
// private copy to a formatting lambda. The frame history walks frame numbers instead of ring
// positions but relies on the same slot_read. Entries that stay locked are counted in the return
// value, while entries that turn out to be someone else's are passed over without being counted.
void (*g_freeze_slot_read_hook)(const void* slot);

// Bounds the wait for a writer: a thread stopped halfway through a write leaves its lock odd for
// good, and an unbounded retry would hang the dump on that slot.
enum { SLOT_READ_TRIES = 64 };

// 1 with *out a whole copy of *slot; 0 when every try met a write.
template <typename T, typename L>
static int slot_read(const T* slot, const L* lock, T* out)
{
    for (int i = 0; i < SLOT_READ_TRIES; i++) {
        // An odd value means a write is under way. The acquire load keeps the copy below from
        // being read ahead of it.
        const L before = __atomic_load_n(lock, __ATOMIC_ACQUIRE);
        if (g_freeze_slot_read_hook)
            g_freeze_slot_read_hook(slot);
        if (!(before & 1)) {
            // The copy may mix old and new bytes at this point; it counts as whole only once the
            // second lock read agrees with the first.
            std::memcpy((void*)out, (const void*)slot, sizeof *out);
            // Keeps the copy's reads ahead of the second lock read. Without the fence the lock
            // could be reread early and a torn copy accepted. If the lock read 6 before and a
            // writer has since moved it to 7 or 8, the comparison fails and the slot is tried
            // again.
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (__atomic_load_n(lock, __ATOMIC_RELAXED) == before)
                return 1;
        }
#if defined(__x86_64__) || defined(__i386__)
        // Eases the spin on x86 while the writer finishes; other targets retry at once.
        __builtin_ia32_pause();
#endif
    }
    // *out may now hold a partial copy, so callers must not use it.
    return 0;
}

static unsigned min3(u64 a, u64 b, u64 c)
{
    // Compared in 64 bits because written counts can outgrow 32. The result never exceeds c, which
    // callers pass as a 32-bit cap, so the cast loses nothing.
    u64 m = a < b ? a : b;
    return (unsigned)(m < c ? m : c);
}

// The default filter, for rings whose entries are not checked against an expected seq.
struct KeepAll {
    template <typename Entry> bool operator()(const Entry&, u64) const { return true; }
};

// Head-indexed rings: the last n entries before head, oldest first; keep(e, seq)
// passes over an entry, seq counting up to written.
template <typename Entry, typename Put, typename Keep = KeepAll>
static unsigned put_ring(FreezeDumpOut* o, const Entry* ring, u32 size, u32 head, u64 written, unsigned cap, Put put,
                         Keep keep = {})
{
    // A null ring gives n = 0, so the loop never touches it and the output is "[]". Otherwise,
    // with 20 written, a size of 8 and a cap of 5, n is 5.
    const unsigned n = ring ? min3(written, size, cap) : 0;
    unsigned dropped = 0;
    freeze_out_puts(o, "[");
    for (unsigned i = 0, put_any = 0; i < n; i++) {
        // head is the slot to be written next. With size 8, head 3 and n 5 the slots are 6, 7, 0,
        // 1, 2. Adding size first keeps the unsigned subtraction from wrapping, since n is at most
        // size.
        const Entry* slot = &ring[(head + size - n + i) % size];
        Entry e;
        if (!slot_read(slot, &slot->lock, &e)) {
            dropped++;
            continue;
        }
        // The second argument is the seq this position should hold: with 20 written and n 5 it
        // runs from 15 to 19.
        if (!keep(e, written - n + i))
            continue;
        // The comma goes before an entry and depends on what was really put out, so skipped slots
        // leave no stray comma.
        if (put_any++)
            freeze_out_puts(o, ",");
        put(e);
    }
    freeze_out_puts(o, "]");
    return dropped;
}

// Rings indexed by seq: an entry whose seq is not its own was overwritten meanwhile.
template <typename Entry, typename Put>
static unsigned put_seq_ring(FreezeDumpOut* o, const Entry* ring, u32 size, u64 written, unsigned cap, Put put)
{
    // Entry seq lives in slot seq % size, so the head follows from the count. With size 8 and 20
    // written the head is 4, and the oldest entry, seq 12, is in slot 4 as expected. The filter
    // drops a slot the writer has lapped, which keeps the output in ascending seq order.
    return put_ring(o, ring, size, (u32)(written % size), written, cap, put,
                    [](const Entry& e, u64 seq) { return e.seq == seq; });
}

unsigned debug_server_freeze_dump_wtrace_all_json(FreezeDumpOut* o, unsigned cap)
{
    // This ring keeps its head apart from its seq, so both are passed rather than one being
    // derived from the other.
    return put_ring(o, g_wtrace.all, WTRACE_ALL_SIZE, g_wtrace.all_head, g_wtrace.all_seq, cap,
                    [o](const WtraceAllEntry& e) {
        freeze_out_printf(o,
                          "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"frame\":%u,\"w\":%u}",
                          (unsigned long long)e.seq, e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
    });
}

unsigned debug_server_freeze_dump_wtrace_json(FreezeDumpOut* o, unsigned cap)
{
    return put_ring(o, g_wtrace.ring, WTRACE_SIZE, g_wtrace.head, g_wtrace.seq, cap, [o](const WtraceEntry& e) {
        freeze_out_printf(o,
                          "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                          "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                          (unsigned long long)e.seq, e.addr, e.old, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
                          e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
    });
}

unsigned debug_server_freeze_dump_frame_history_json(FreezeDumpOut* o, unsigned cap)
{
    // Taken once, so the loop has a fixed end although frames may go on being recorded.
    const u64 count = s_history_count;
    // The later of two starts wins: the cap and the history's length. With count 1000 and a cap of
    // 100 this gives 900; a history of 60 frames would move it on to 940.
    u64 from = count > cap ? count - cap : 0;
    if (count > DEBUG_HISTORY_FRAMES && count - DEBUG_HISTORY_FRAMES > from)
        from = count - DEBUG_HISTORY_FRAMES;
    freeze_out_puts(o, "[");
    int first = 1;
    unsigned dropped = 0;
    for (u64 f = from; f < count; f++) {
        const DebugFrameRecord* slot = debug_frame_get(f);
        if (!slot)
            continue;
        static DebugFrameRecord copy; // one dump at a time (the latch); too large for the stack
        const DebugFrameRecord* r = &copy;
        if (!slot_read(slot, &slot->lock, &copy)) {
            dropped++;
            continue;
        }
        // The slot may have been reused for a later frame before the copy was made. The stamp is
        // the frame number plus one, so a zeroed record does not pass for frame 0; the frame field
        // is 32 bits wide, hence the cast of f.
        if (r->stamp != f + 1 || r->frame != (u32)f)
            continue;
        // The precision in %.31s stops the name after 31 characters even if the field has no
        // terminator.
        freeze_out_printf(o,
                          "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                          "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                          "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                          "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%.31s\"}",
                          first ? "" : ",", r->frame, r->verify_pass, r->cop0_sr, r->cop0_cause, r->cop0_epc,
                          r->i_stat, r->i_mask, r->pad_buttons, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                          (unsigned long long)r->total_dispatches, r->display_x, r->display_y, r->display_w,
                          r->display_h, r->display_disabled, r->last_func);
        first = 0;
    }
    freeze_out_puts(o, "]");
    return dropped;
}

unsigned debug_server_freeze_dump_sio_pc_json(FreezeDumpOut* o, unsigned cap)
{
    // Preset to an empty ring, so a getter that leaves them alone yields "[]".
    const SioWriteTraceEntry* ring = nullptr;
    u64 total = 0;
    sio_pc_trace_get(&ring, &total);
    return put_seq_ring(o, ring, SIO_PC_TRACE_RING, total, cap, [o](const SioWriteTraceEntry& e) {
        freeze_out_printf(o,
                          "{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"addr\":\"0x%08X\","
                          "\"value\":\"0x%08X\",\"byte_seq\":%u,\"width\":%u}",
                          (unsigned long long)e.seq, e.pc, e.func, e.addr, e.value, e.byte_seq, e.width);
    });
}

// The guest thread and restore traces keep no ring in this build.
unsigned debug_server_freeze_dump_thread_trace_json(FreezeDumpOut* o, unsigned)
{
    freeze_out_puts(o, "[]");
    return 0;
}
unsigned debug_server_freeze_dump_restore_trace_json(FreezeDumpOut* o, unsigned)
{
    freeze_out_puts(o, "[]");
    return 0;
}

unsigned debug_server_freeze_dump_fn_entry_json(FreezeDumpOut* o, unsigned cap)
{
    return put_seq_ring(o, s_fn_entry, FN_RING_SIZE, s_fn_entry_seq, cap, [o](const FnEntryRecord& e) {
        freeze_out_printf(o,
                          "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                          (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.frame);
    });
}

unsigned debug_server_freeze_dump_dirty_block_json(FreezeDumpOut* o, unsigned cap)
{
    // The count is read once, here; blocks logged during the export are not added to it.
    return put_seq_ring(o, g_dirty_ram_block_log, DIRTY_BLOCK_LOG_SIZE, g_dirty_ram_block_log_seq, cap,
                        [o](const DirtyBlockLogEntry& e) {
        freeze_out_printf(o,
                          "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                          "\"frame\":%u}",
                          (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.sp, e.frame);
    });
}
