// CD-ROM diagnostic rings and counters, for the debug server and the host.
// Every ring is a static array; a record is a fixed number of stores.

#include "disc/cdrom_diag.h"

#include <cstdio>
#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "disc/cdrom_state.h"
#include "runtime/interrupts.h"

// Records what the CD-ROM emulation does in four fixed rings and hands them to readers. A writer
// takes the slot at its sequence number modulo the ring size and overwrites the oldest entry, so
// the running total alone tells a reader where the newest entry lies. Trace, command and sector
// entries are finished in one call. A timing record is opened by cd_timing_attempt and completed
// later, as its INT1 is held, raised, lost or seen by the interrupt controller; saved sequence
// numbers lead back to it. cdrom_timing_stats_json then walks the records still in the ring.
static_assert(sizeof(CdromTraceEntry) == 64, "trace ring of 4 MiB");
static_assert(sizeof(CdromCommandRecord) == 72, "command history of 576 KiB");
static_assert(sizeof(CdromSectorRecord) == 160, "sector history of 1.25 MiB");
static_assert(sizeof(CdromTimingRecord) == 56, "timing ring of 224 KiB");

static CdromTraceEntry cdrom_trace[CDROM_TRACE_ENTRIES];
// Number of entries written since the last clear, and also the sequence number of the next one.
// The newest entry sits at (seq - 1) % 65536.
static u64 cdrom_trace_seq;
static CdromCommandRecord command_history[CDROM_COMMAND_RECORDS];
static u64 command_history_seq;
static CdromSectorRecord sector_history[CDROM_SECTOR_RECORDS];
static u64 sector_history_seq;

static CdromTimingRecord s_cd_timing[CDROM_TIMING_RECORDS];
// Goes up with each attempt and is not set back by cdrom_timing_reset, so a saved sequence number
// keeps naming the same record.
static u64 s_cd_timing_total;
// Sequence numbers of the latest attempt, of the record whose INT1 is held, and of the last raised
// record that still awaits the interrupt controller. -1 means none.
static s64 s_cd_timing_current = -1, s_cd_timing_pending_seq = -1, s_cd_timing_irq_seq = -1;
// Cycle at which the coming sector is expected; 0 means no schedule is known.
static u64 s_cd_timing_next_due;
// Pairs of an event count and the sum of the delays charged for it, in cycles.
static u64 s_cd_probe_read_start_count, s_cd_probe_read_start_cycles, s_cd_probe_pause_count,
    s_cd_probe_pause_cycles, s_cd_probe_seek_count, s_cd_probe_seek_cycles, s_cd_probe_motor_count,
    s_cd_probe_motor_cycles, s_cd_probe_stop_count, s_cd_probe_stop_cycles;
// The reset pair marks where the statistics window begins, as a sequence number and as a cycle.
static u64 s_cd_timing_stream_starts, s_cd_timing_reset_seq, s_cd_timing_reset_cycle;
// -1 until the environment has been looked up, then the answer.
static int s_dma_trace = -1;

// Cycles left until due, 0 when due is unset or already past. The clamp keeps a distant due from
// turning negative in the s32: anything more than 0x7FFFFFFF cycles ahead reads as 0x7FFFFFFF.
static s32 until(u64 due)
{
    const u64 now = cd_now();
    if (!due || due <= now)
        return 0;
    return due - now > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)(due - now);
}

// Stores every field of the entry, so nothing of the overwritten one shows through and no clearing
// is needed. A field added to CdromTraceEntry has to be stored here too.
static void trace(char kind, u32 address, u32 value, u8 aux)
{
    CdromTraceEntry& e = cdrom_trace[cdrom_trace_seq % CDROM_TRACE_ENTRIES];
    // The slot the guest reads from now, which may be older than the newest sector in the ring.
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    e.seq = cdrom_trace_seq++;
    e.address = address;
    e.value = value;
    e.guest_func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.frame = (u32)s_frame_count;
    e.i_stat = i_stat;
    e.kind = (u8)kind;
    e.aux = aux;
    e.index = g_cd.index_reg;
    e.status = g_cd.stat_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = (u8)g_cd.param_count;
    e.response_read = (u8)g_cd.response_read;
    e.response_count = (u8)g_cd.response_count;
    e.data_available = slot.pos < slot.length;
    e.request = g_cd.request_reg;
    e.mode = g_cd.mode_reg;
    e.second_response_command = g_cd.pending_cmd;
    e.second_response_active = (u8)g_cd.pending_active;
    e.reading = (u8)g_cd.reading;
    e.read_command = g_cd.read_cmd;
    e.data_pos = (u32)slot.pos;
    e.data_length = (u32)slot.length;
    // pending_due has a meaning here only while a second response is active, hence the explicit 0.
    e.cycles_until_second_response = g_cd.pending_active ? until(g_cd.pending_due) : 0;
    e.read_delay = g_cd.read_delay;
}

void cd_trace(char kind, u32 value, u8 aux) { trace(kind, 0, value, aux); }

// Port accesses carry their address and aux 1, whereas cd_trace leaves the address 0.
void cd_trace_port(char kind, u32 address, u8 value) { trace(kind, address, value, 1); }

void cd_trace_dma_word(u32 word)
{
    // Looked up at the first DMA word and then remembered, because cdrom_dma_read comes through
    // here for each word it moves.
    if (s_dma_trace < 0)
        s_dma_trace = env_set_not_0("PSX_CD_DMA_TRACE");
    if (s_dma_trace)
        trace('D', 0, word, 4);
}

// Snapshots the drive registers along with a command. Origin 'Q' takes the parameters from the
// queued copy, and any other origin takes them from the live parameter FIFO.
void cd_command_record(char origin, u8 cmd)
{
    CdromCommandRecord& r = command_history[command_history_seq % CDROM_COMMAND_RECORDS];
    // Parameters beyond param_count and the trailing padding are not stored below, so they have to
    // be cleared of the previous record.
    std::memset(&r, 0, sizeof r);
    r.seq = command_history_seq++;
    r.cycle = cd_now();
    r.frame = (u32)s_frame_count;
    r.guest_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.i_stat = i_stat;
    r.origin = (u8)origin;
    r.command = cmd;
    const u8* params = origin == 'Q' ? g_cd.queued_params : g_cd.param_fifo;
    const int n = origin == 'Q' ? g_cd.queued_count : g_cd.param_count;
    // Bounds the copy to params[16]: a count of 20 is recorded as 16 and a negative one as 0.
    r.param_count = (u8)(n < 0 ? 0 : n > 16 ? 16 : n);
    std::memcpy(r.params, params, r.param_count);
    r.status = g_cd.stat_reg;
    r.request = g_cd.request_reg;
    r.irq_enable = g_cd.irq_enable;
    r.irq_flag = g_cd.irq_flag;
    r.mode = g_cd.mode_reg;
    r.seek_minute = g_cd.seek_min;
    r.seek_second = g_cd.seek_sec;
    r.seek_sector = g_cd.seek_sect;
    r.read_minute = (u8)g_cd.read_min;
    r.read_second = (u8)g_cd.read_sec;
    r.read_sector = (u8)g_cd.read_sect;
    r.read_command = g_cd.read_cmd;
    r.reading = (u8)g_cd.reading;
    r.second_response_command = g_cd.pending_cmd;
    r.second_response_active = (u8)g_cd.pending_active;
    r.queued_command = g_cd.queued_cmd;
    r.queued_busy = (u8)g_cd.queued_busy;
}

// Takes the subheader and mode from the last_sector fields of g_cd, so the caller must have filled
// those for this sector first.
void cd_sector_record(int lba, const u8* handed, u32 length, int delivered, int consumed_xa)
{
    CdromSectorRecord& r = sector_history[sector_history_seq % CDROM_SECTOR_RECORDS];
    r.seq = sector_history_seq++;
    r.lba = lba;
    r.length = length;
    r.frame = (u32)s_frame_count;
    r.mode = g_cd.last_sector_mode;
    r.raw_available = g_cd.last_sector_have_raw;
    r.raw_mode = g_cd.last_sector_raw_mode;
    r.file = g_cd.last_sector_xa_file;
    r.channel = g_cd.last_sector_xa_channel;
    r.submode = g_cd.last_sector_xa_submode;
    r.coding = g_cd.last_sector_xa_coding;
    r.delivered = (u8)(delivered != 0);
    r.consumed_xa = (u8)(consumed_xa != 0);
    r.not_delivered = (u8)(delivered == 0);
    r.sample_length = sizeof r.sample;
    // Copies 128 bytes whatever length says, so handed must point to at least that many.
    std::memcpy(r.sample, handed, sizeof r.sample);
}

// Finds the record for a sequence number, or null if it is negative, not yet written or already
// overwritten. With a total of 5000, 904 is the oldest that is found, since 5000 - 904 is 4096;
// 903 gives null.
static CdromTimingRecord* timing_at(s64 seq)
{
    if (seq < 0 || (u64)seq >= s_cd_timing_total || s_cd_timing_total - (u64)seq > CDROM_TIMING_RECORDS)
        return nullptr;
    CdromTimingRecord& r = s_cd_timing[(u64)seq % CDROM_TIMING_RECORDS];
    // The stored number confirms that the slot really holds the wanted record.
    return r.seq == (u64)seq ? &r : nullptr;
}

void cd_timing_set_next_due(u64 due) { s_cd_timing_next_due = due; }

// Opens the record for a sector just read. It must run before the INT1 calls, which mark the
// record made current here, and before the next due is set, because next_due still describes this
// sector.
void cd_timing_attempt(int lba, int data, int during_dma)
{
    const u64 now = cd_now();
    CdromTimingRecord& r = s_cd_timing[s_cd_timing_total % CDROM_TIMING_RECORDS];
    std::memset(&r, 0, sizeof r);
    r.seq = s_cd_timing_total;
    // Without a schedule the sector counts as on time instead of late by the whole cycle counter.
    r.scheduled_cycle = s_cd_timing_next_due ? s_cd_timing_next_due : now;
    r.delivery_cycle = now;
    r.frame = (u32)s_frame_count;
    r.lba = lba;
    r.flags = (u8)((data ? CDROM_TIMING_DATA : 0) | (during_dma ? CDROM_TIMING_DURING_DMA : 0));
    s_cd_timing_current = (s64)s_cd_timing_total++;
}

// Stamps the raise and remembers the record, so that cd_timing_intc_seen can complete the same
// one. A record that has left the ring is passed over.
static void mark_raised(CdromTimingRecord* r)
{
    if (!r)
        return;
    r->flags |= CDROM_TIMING_RAISED;
    r->int1_cycle = cd_now();
    s_cd_timing_irq_seq = (s64)r->seq;
}

void cd_timing_int1_raised(void) { mark_raised(timing_at(s_cd_timing_current)); }

void cd_timing_int1_held(void)
{
    if (CdromTimingRecord* r = timing_at(s_cd_timing_current))
        r->flags |= CDROM_TIMING_HELD;
    // Replaces any earlier held number, so cd_timing_held_lost has to be called first when an
    // older INT1 was still held.
    s_cd_timing_pending_seq = s_cd_timing_current;
}

void cd_timing_held_lost(void)
{
    if (CdromTimingRecord* r = timing_at(s_cd_timing_pending_seq))
        r->flags |= CDROM_TIMING_LOST;
    // Forgotten at once, so a later raise cannot mark the lost record.
    s_cd_timing_pending_seq = -1;
}

// Marks the record of the held sector, not of the latest one. Its INT1 cycle is therefore later
// than its delivery, which the arm delay statistics show.
void cd_timing_held_raised(void)
{
    mark_raised(timing_at(s_cd_timing_pending_seq));
    s_cd_timing_pending_seq = -1;
}

void cd_timing_intc_seen(void)
{
    if (CdromTimingRecord* r = timing_at(s_cd_timing_irq_seq)) {
        r->flags |= CDROM_TIMING_INTC;
        r->intc_cycle = cd_now();
    }
    // Cleared so that the first sighting after a raise sets the cycle and repeated calls change
    // nothing.
    s_cd_timing_irq_seq = -1;
}

// Counts a stream start and schedules its first sector, replacing whatever due an earlier stream
// left behind.
void cd_timing_stream_start(u32 delay)
{
    s_cd_timing_stream_starts++;
    s_cd_probe_read_start_count++;
    s_cd_probe_read_start_cycles += delay;
    s_cd_timing_next_due = cd_now() + delay;
}

// Adds the delay of a mechanical command to its own pair of counters; other commands are ignored.
void cd_timing_probe(u8 cmd, u32 delay)
{
    switch (cmd) {
    case 0x07:
        s_cd_probe_motor_count++;
        s_cd_probe_motor_cycles += delay;
        break;
    case 0x08:
        s_cd_probe_stop_count++;
        s_cd_probe_stop_cycles += delay;
        break;
    case 0x09:
        s_cd_probe_pause_count++;
        s_cd_probe_pause_cycles += delay;
        break;
    // Both seek commands share one pair.
    case 0x15:
    case 0x16:
        s_cd_probe_seek_count++;
        s_cd_probe_seek_cycles += delay;
        break;
    default:
        break;
    }
}

extern "C" {

// Hands out the live ring, not a copy, so later writes show through the pointer. Once the returned
// total exceeds 65536, the oldest entry is at total % 65536.
u64 cdrom_debug_get_trace(const CdromTraceEntry** out)
{
    if (out)
        *out = cdrom_trace;
    return cdrom_trace_seq;
}

// Numbering restarts at 0 with the cleared ring, so totals taken before and after a clear cannot
// be compared.
void cdrom_debug_clear_trace(void)
{
    std::memset(cdrom_trace, 0, sizeof cdrom_trace);
    cdrom_trace_seq = 0;
}

u64 cdrom_debug_get_command_history(const CdromCommandRecord** out)
{
    if (out)
        *out = command_history;
    return command_history_seq;
}

void cdrom_debug_clear_command_history(void)
{
    std::memset(command_history, 0, sizeof command_history);
    command_history_seq = 0;
}

u64 cdrom_debug_get_sector_history(const CdromSectorRecord** out)
{
    if (out)
        *out = sector_history;
    return sector_history_seq;
}

void cdrom_debug_clear_sector_history(void)
{
    std::memset(sector_history, 0, sizeof sector_history);
    sector_history_seq = 0;
}

// The info mixes two sources: the data fields describe the slot being read now, the last fields
// the sector read most recently from the disc.
u32 cdrom_debug_copy_last_sector(u32 offset, u32 len, u8* dst, CdromLastSectorInfo* info)
{
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    // The reader keeps the size within the buffer; the clamp keeps the copy there regardless.
    const u32 size = g_cd.last_sector_size < 0 ? 0 : g_cd.last_sector_size > CD_SLOT_BYTES ? CD_SLOT_BYTES
                                                                                             : (u32)g_cd.last_sector_size;
    if (info) {
        std::memset(info, 0, sizeof *info);
        info->data_available = slot.pos < slot.length;
        info->data_pos = (u32)slot.pos;
        info->data_length = (u32)slot.length;
        info->last_lba = g_cd.last_sector_lba;
        info->last_size = (u32)g_cd.last_sector_size;
        info->last_frame = g_cd.last_sector_frame;
        info->last_mode = g_cd.last_sector_mode;
        info->raw_available = g_cd.last_sector_have_raw;
    }
    // Checked after info is filled, so a null dst works as a query for the info alone.
    if (!dst || offset >= size)
        return 0;
    // offset is below size here, so the subtraction cannot wrap. With size 2048, offset 2000 and
    // len 100, 48 bytes are copied.
    const u32 n = len < size - offset ? len : size - offset;
    std::memcpy(dst, g_cd.last_sector_buffer + offset, n);
    return n;
}

u64 cdrom_timing_total(void) { return s_cd_timing_total; }

int cdrom_timing_record(u64 seq, CdromTimingRecord* out)
{
    // A larger number would become negative in the cast to s64.
    if (!out || seq > 0x7FFFFFFFFFFFFFFFull)
        return 0;
    const CdromTimingRecord* r = timing_at((s64)seq);
    if (!r)
        return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_reset(void)
{
    s_cd_probe_read_start_count = s_cd_probe_read_start_cycles = 0;
    s_cd_probe_pause_count = s_cd_probe_pause_cycles = 0;
    s_cd_probe_seek_count = s_cd_probe_seek_cycles = 0;
    s_cd_probe_motor_count = s_cd_probe_motor_cycles = 0;
    s_cd_probe_stop_count = s_cd_probe_stop_cycles = 0;
    s_cd_timing_stream_starts = 0;
    // The old records stay in the ring and keep their numbers; the statistics merely skip those
    // before this one.
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = cd_now();
}

// Walks the records since the reset that the ring still holds, collects delays and flags from
// those that delivered data, and prints them with the probe counters.
void cdrom_timing_stats_json(char* buf, int size)
{
    if (!buf || size < 1)
        return;
    const u64 total = s_cd_timing_total;
    const u64 kept_from = total > CDROM_TIMING_RECORDS ? total - CDROM_TIMING_RECORDS : 0;
    // The later of the reset point and the oldest kept record. With a total of 10000 the ring
    // reaches back to 5904, so a reset at 7000 starts there and a reset at 100 starts at 5904.
    const u64 from = s_cd_timing_reset_seq > kept_from ? s_cd_timing_reset_seq : kept_from;
    u64 data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    u64 armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
    u64 pended = 0, lost = 0, refills = 0, first_sched = 0, last_delivery = 0;
    for (u64 seq = from; seq < total; seq++) {
        const CdromTimingRecord* r = timing_at((s64)seq);
        if (!r || !(r->flags & CDROM_TIMING_DATA))
            continue;
        // The first data record seeds the minimum, since 0 would otherwise win every comparison.
        if (!data || r->scheduled_cycle < first_sched)
            first_sched = r->scheduled_cycle;
        if (r->delivery_cycle > last_delivery)
            last_delivery = r->delivery_cycle;
        data++;
        if (r->delivery_cycle == r->scheduled_cycle) {
            exact++;
            bins[0]++;
        } else if (r->delivery_cycle < r->scheduled_cycle) {
            early++;
        } else {
            const u64 d = r->delivery_cycle - r->scheduled_cycle;
            late++;
            late_sum += d;
            late_max = d > late_max ? d : late_max;
            // Bin 0 holds the exact sectors and early ones go in no bin. A sector 64 cycles late
            // falls in bin 1, 65 in bin 2, 5000 in bin 3 and 5001 in bin 4.
            bins[d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->flags & CDROM_TIMING_RAISED) {
            // Delay from delivery to INT1, held at 0 so that an unsigned difference cannot wrap.
            const u64 d = r->int1_cycle > r->delivery_cycle ? r->int1_cycle - r->delivery_cycle : 0;
            armed++;
            arm_sum += d;
            arm_max = d > arm_max ? d : arm_max;
        }
        if (r->flags & CDROM_TIMING_INTC) {
            const u64 d = r->intc_cycle > r->delivery_cycle ? r->intc_cycle - r->delivery_cycle : 0;
            exposed++;
            exp_sum += d;
            exp_max = d > exp_max ? d : exp_max;
            // Counts interrupts that took longer than one single-speed sector period to become
            // visible.
            over += d > CD_SECTOR_SINGLE;
        }
        pended += (r->flags & CDROM_TIMING_HELD) != 0;
        lost += (r->flags & CDROM_TIMING_LOST) != 0;
        refills += (r->flags & CDROM_TIMING_DURING_DMA) != 0;
    }
    // Integer average that gives 0 when there are no samples, avoiding a division by zero.
    const auto avg = [](u64 sum, u64 n) -> unsigned long long { return n ? sum / n : 0; };
    // Includes attempts without data. What exceeds the ring size is reported as dropped: 5000
    // records give 904.
    const u64 records = total - s_cd_timing_reset_seq;
    const u64 now = cd_now();
    const u64 upper = s_cd_probe_read_start_cycles + s_cd_probe_pause_cycles + s_cd_probe_seek_cycles +
                      s_cd_probe_motor_cycles + s_cd_probe_stop_cycles;
    using ull = unsigned long long;
    // The arguments must stay in the order of the keys, each cast to match %llu. Output that does
    // not fit is cut off at size - 1 characters and still terminated.
    std::snprintf(
        buf, (size_t)size,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,"
        "\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,"
        "\"latency_upper_cycles\":%llu",
        (ull)s_cd_timing_stream_starts, (ull)records,
        (ull)(records > CDROM_TIMING_RECORDS ? records - CDROM_TIMING_RECORDS : 0), (ull)data, (ull)exact,
        (ull)early, (ull)late, avg(late_sum, late), (ull)late_max, (ull)bins[0], (ull)bins[1], (ull)bins[2],
        (ull)bins[3], (ull)bins[4], (ull)armed, avg(arm_sum, armed), (ull)arm_max, (ull)exposed,
        avg(exp_sum, exposed), (ull)exp_max, (ull)over, (ull)pended, (ull)lost, (ull)refills,
        (ull)(data && last_delivery > first_sched ? last_delivery - first_sched : 0),
        (ull)(now > s_cd_timing_reset_cycle ? now - s_cd_timing_reset_cycle : 0), (ull)s_cd_probe_read_start_count,
        (ull)s_cd_probe_read_start_cycles, (ull)s_cd_probe_pause_count, (ull)s_cd_probe_pause_cycles,
        (ull)s_cd_probe_seek_count, (ull)s_cd_probe_seek_cycles, (ull)s_cd_probe_motor_count,
        (ull)s_cd_probe_motor_cycles, (ull)s_cd_probe_stop_count, (ull)s_cd_probe_stop_cycles, (ull)upper);
}

// Lives outside the timing state, so cdrom_timing_reset leaves it alone.
u64 cdrom_get_dataready_fires(void) { return g_cd_counters.dataready_fires; }

} // extern "C"
