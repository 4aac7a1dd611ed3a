// The serial-port write traces, the card-manager trace and the EvCB ring.
// Everything runs on the emulation thread; the guest reads made here are
// kept out of the lockstep log.

#include "debug/sio_card_trace.h"

#include <cstdlib>
#include <cstring>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/slot_lock.h"
#include "devices/sio.h"
#include "runtime/interrupts.h"
#include "runtime/exceptions.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"

// Keeps four rings that trace serial-port writes, control-register writes with CPU state, entries
// into the kernel's card code, and snapshots of its event table. In each, a 64-bit total doubles
// as the next sequence number and total % size picks the slot, so a full ring overwrites its
// oldest entry. The getters hand out the live storage together with that total, from which a
// reader works out which slots are valid.
extern "C" u32 g_debug_current_func_addr;

static SioWriteTraceEntry s_sio_pc_trace[SIO_PC_TRACE_RING];
static u64 s_sio_pc_trace_seq;
static SioCtrlTraceEntry s_sio_ctrl_reg_trace[SIO_CTRL_TRACE_RING];
static u64 s_sio_ctrl_reg_trace_seq;

// Each write lands in the write ring; one to 0x1F80104A, SIO0's control register, goes on to the
// second ring with the same pc, func and byte_seq, so the two entries can be matched.
void debug_server_log_sio_write(u32 addr, u32 value, int width)
{
    const u32 pc = g_debug_last_store_pc, func = g_debug_current_func_addr;
    const u32 byte_seq = (u32)sio_get_seq();
    SioWriteTraceEntry& e = s_sio_pc_trace[s_sio_pc_trace_seq % SIO_PC_TRACE_RING];
    const u16 odd = slot_write_begin(&e.lock);
    // The assignment replaces the whole struct, lock included, so odd is stored again as the lock;
    // a 0 there would make the slot look finished halfway. From lock 4 the slot goes to 5, stays 5
    // here and ends at 6.
    e = SioWriteTraceEntry{s_sio_pc_trace_seq++, pc, func, addr, value, byte_seq, (u8)width, odd};
    slot_write_end(&e.lock, odd);
    if (addr != 0x1F80104Au)
        return;
    SioCtrlTraceEntry& c = s_sio_ctrl_reg_trace[s_sio_ctrl_reg_trace_seq % SIO_CTRL_TRACE_RING];
    c = SioCtrlTraceEntry{};
    c.seq = s_sio_ctrl_reg_trace_seq++;
    c.pc = pc;
    c.func = func;
    c.value = value;
    c.byte_seq = byte_seq;
    if (const CPUState* cpu = debug_cpu_ptr) {
        c.cpu_pc = cpu->pc;
        c.ra = cpu->gpr[31];
        c.sp = cpu->gpr[29];
        c.v0 = cpu->gpr[2];
        c.v1 = cpu->gpr[3];
        c.a0 = cpu->gpr[4];
        c.a1 = cpu->gpr[5];
        c.a2 = cpu->gpr[6];
        c.a3 = cpu->gpr[7];
        c.sr = cpu->cop0[12];
        c.epc = cpu->cop0[14];
    }
    c.istat = i_stat;
    c.imask = i_mask;
    c.width = (u8)width;
    c.in_exc = (u8)(psx_get_in_exception() != 0);
    ls_suppress_begin();
    c.ctr = (u8)psx_read_byte(0x00007514u);
    ls_suppress_end();
}

// With a total of T the valid entries are the last min(T, 262144), and entry s sits at s % 262144.
void sio_pc_trace_get(const SioWriteTraceEntry** ring, u64* total)
{
    if (ring)
        *ring = s_sio_pc_trace;
    if (total)
        *total = s_sio_pc_trace_seq;
}

void sio_ctrl_trace_get(const SioCtrlTraceEntry** ring, u64* total)
{
    if (ring)
        *ring = s_sio_ctrl_reg_trace;
    if (total)
        *total = s_sio_ctrl_reg_trace_seq;
}

void sio_ctrl_trace_clear(void)
{
    std::memset(s_sio_ctrl_reg_trace, 0, sizeof s_sio_ctrl_reg_trace);
    s_sio_ctrl_reg_trace_seq = 0;
}

// ---- card-manager trace ----

static CardMgrTraceEntry s_card_mgr_trace[CARD_MGR_TRACE_RING];
static u64 s_card_mgr_trace_seq;

// The kernel's memory-card manager variables.
static const u32 k_card_words[CARD_MGR_WORDS] = {0x9F20, 0x9F24, 0x9F28, 0x9F2C, 0x9F30, 0x9F34, 0x7258, 0x725C,
                                                 0x7264, 0x74BC, 0x7500, 0x7504, 0x7508, 0x750C, 0x7510, 0x7514,
                                                 0x7518, 0x751C, 0x7520, 0x7528, 0x752C, 0x7558, 0x7568, 0x756C};

// i must lie in 0..23, as it indexes the table directly.
u32 card_mgr_word_addr(int i) { return k_card_words[i]; }

// The kernel's card polling routines: back-to-back calls among them fold into one record.
static inline bool polling(u32 a) { return a == 0x1EC8u || a == 0x1F04u || a == 0x641Cu || a == 0x659Cu; }

void card_mgr_trace_record(u32 pc, int src)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu)
        return;
    // Strips the segment bits, so 0x80001EC8 and 0xA0001EC8 both become 0x1EC8 for the range test
    // and the comparisons below.
    const u32 a = pc & 0x1FFFFFFFu;
    if (__builtin_expect(!card_mgr_code(a), 1))
        return;
    const u32 frame = (u32)s_frame_count;
    if (s_card_mgr_trace_seq) {
        CardMgrTraceEntry& p = s_card_mgr_trace[(s_card_mgr_trace_seq - 1) % CARD_MGR_TRACE_RING];
        // Polling routines fold whatever their caller or source; another function folds only when
        // function, source and return address all repeat. 0x1EC8 followed by 0x641C stays one
        // record under 0x1EC8 with rep 1. The arguments and sampled words remain those of the
        // first entry.
        if ((polling(a) && polling(p.func)) || (p.func == a && p.src == (u8)src && p.ra == cpu->gpr[31])) {
            p.rep++;
            p.v0 = cpu->gpr[2];
            p.frame = frame;
            return;
        }
    }
    // The slot is not cleared first because every field is assigned below; a field added to the
    // record must be set here too, or it would show an older entry's value.
    CardMgrTraceEntry& e = s_card_mgr_trace[s_card_mgr_trace_seq % CARD_MGR_TRACE_RING];
    e.seq = s_card_mgr_trace_seq++;
    e.func = a;
    e.ra = cpu->gpr[31];
    e.pc = cpu->pc;
    e.a0 = cpu->gpr[4];
    e.a1 = cpu->gpr[5];
    e.a2 = cpu->gpr[6];
    e.a3 = cpu->gpr[7];
    e.v0 = cpu->gpr[2];
    e.t0 = cpu->gpr[8];
    e.t1 = cpu->gpr[9];
    e.frame = frame;
    ls_suppress_begin();
    for (int i = 0; i < CARD_MGR_WORDS; i++)
        e.words[i] = psx_read_word(k_card_words[i]);
    ls_suppress_end();
    e.rep = 0;
    e.src = (u8)src;
}

void card_mgr_trace_get(const CardMgrTraceEntry** ring, u64* total)
{
    if (ring)
        *ring = s_card_mgr_trace;
    if (total)
        *total = s_card_mgr_trace_seq;
}

void card_mgr_trace_clear(void)
{
    std::memset(s_card_mgr_trace, 0, sizeof s_card_mgr_trace);
    s_card_mgr_trace_seq = 0;
}

// ---- EvCB snapshots ----

static EvcbSnapshot* s_evcb_ring;
static u64 s_evcb_ring_seq, s_evcb_ring_entry_count, s_evcb_ring_exit_count;
static int s_evcb_pending_active;
static u32 s_evcb_pending_exit_ra;
static u64 s_evcb_pending_entry_seq, s_evcb_unwound_count;

// Repeated calls keep the first ring. If the allocation fails the pointer stays null and captures
// do nothing.
void evcb_ring_init(void)
{
    if (!s_evcb_ring)
        s_evcb_ring = (EvcbSnapshot*)std::calloc(EVCB_RING, sizeof(EvcbSnapshot));
}

const EvcbSnapshot* evcb_ring_get(u64* total, u64* entries, u64* exits)
{
    if (total)
        *total = s_evcb_ring_seq;
    if (entries)
        *entries = s_evcb_ring_entry_count;
    if (exits)
        *exits = s_evcb_ring_exit_count;
    return s_evcb_ring;
}

// A little-endian guest word from four byte reads (the table may sit anywhere).
static u32 guest_word(u32 addr)
{
    return psx_read_byte(addr) | psx_read_byte(addr + 1) << 8 | psx_read_byte(addr + 2) << 16 |
           psx_read_byte(addr + 3) << 24;
}

// Leaves seq, fn_entry_seq, tag and the entries past entry_count untouched, so the caller sets or
// clears those.
void evcb_snapshot_read(EvcbSnapshot* s)
{
    ls_suppress_begin();
    s->evcb_base = guest_word(0x120);
    s->evcb_total_bytes = guest_word(0x124);
    // An EvCB is 7 words, 28 bytes: a size of 0x1C0 gives 448 / 28 = 16 entries, and the division
    // drops a partial one at the end.
    const u32 n = s->evcb_total_bytes / 28;
    s->entry_count = n < EVCB_MAX_ENTRIES ? n : EVCB_MAX_ENTRIES;
    const CPUState* cpu = debug_cpu_ptr;
    s->a0 = cpu ? cpu->gpr[4] : 0;
    s->a1 = cpu ? cpu->gpr[5] : 0;
    s->v0 = cpu ? cpu->gpr[2] : 0;
    s->counter_7514 = guest_word(0x7514);
    s->flag_755A = psx_read_byte(0x755A);
    s->flag_75C0 = guest_word(0x75C0);
    s->frame = (u32)s_frame_count;
    // Only entries that lie wholly in RAM are read and counted, so a table
    // near the end never lists entries that were not read.
    const u32 base = s->evcb_base & 0x1FFFFFu;
    // The masked base is at most 0x1FFFFF, so the subtraction cannot wrap. A base of 0x1FFFC0
    // leaves 64 bytes, room for 2 entries.
    const u32 fit = (0x200000u - base) / 28;
    if (s->entry_count > fit)
        s->entry_count = fit;
    for (u32 i = 0; i < s->entry_count; i++)
        for (u32 w = 0; w < 7; w++)
            s->entries[i][w] = guest_word(base + 28 * i + 4 * w);
    ls_suppress_end();
}

void evcb_snapshot_capture(int tag, u64 entry_seq)
{
    if (!s_evcb_ring)
        return;
    EvcbSnapshot& s = s_evcb_ring[s_evcb_ring_seq % EVCB_RING];
    s = EvcbSnapshot{};
    s.seq = s_evcb_ring_seq;
    s.fn_entry_seq = entry_seq;
    s.tag = tag ? 1 : 0;
    evcb_snapshot_read(&s);
    s_evcb_ring_seq++;
    if (tag)
        s_evcb_ring_exit_count++;
    else
        s_evcb_ring_entry_count++;
}

// Pairs entries with exits: reaching EVCB_DELIVER saves the return address, and a later dispatch
// to that address is taken as the return. target is compared as a physical address, so the saved
// ra is masked to match: 0x80001234 becomes 0x1234.
void evcb_on_dispatch(u32 target, u64 entry_seq)
{
    const CPUState* cpu = debug_cpu_ptr;
    if (target == EVCB_DELIVER && cpu) {
        evcb_snapshot_capture(0, entry_seq);
        if (s_evcb_pending_active)
            s_evcb_unwound_count++; // the last delivery never returned through its ra
        s_evcb_pending_active = 1;
        s_evcb_pending_exit_ra = cpu->gpr[31] & 0x1FFFFFFFu;
        s_evcb_pending_entry_seq = entry_seq;
    } else if (s_evcb_pending_active && target == s_evcb_pending_exit_ra) {
        // The exit snapshot carries the sequence saved at entry, not the current one, so both
        // halves share fn_entry_seq.
        evcb_snapshot_capture(1, s_evcb_pending_entry_seq);
        s_evcb_pending_active = 0;
    }
}

EvcbPending evcb_pending_get(void)
{
    return EvcbPending{s_evcb_pending_active, s_evcb_pending_exit_ra, s_evcb_pending_entry_seq, s_evcb_unwound_count};
}
