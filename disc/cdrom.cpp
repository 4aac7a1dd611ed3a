// CD-ROM controller: the four byte ports with their bank index, the parameter
// and response FIFOs, the interrupt flag/enable pair and interrupt line 2.
//
// A response is visible in the FIFO and the flag register at once; the
// interrupt controller hears of it 5000 cycles later and only once per
// response (the latch). A command written while the flag is still set waits
// in a one-deep queue until the guest acknowledges. Commands live in
// cdrom_commands.cpp, sector delivery and the data FIFO in cdrom_read.cpp.

#include "disc/cdrom.h"

#include <cstring>
#include <string>

#include "debug/event_ring.h"
#include "devices/spu.h"
#include "disc/disc_path.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_state.h"
#include "runtime/interrupts.h"

CdromState g_cd;
CdromCounters g_cd_counters;
// Kept outside g_cd, so the clear in cdrom_init does not reset the chosen rate.
int g_cd_instant_rate = 32;
// CD audio volume: the latch being written and the one applied (left-left,
// left-right, right-left, right-right). A reset leaves both alone.
static u8 s_cd_pending_vol[4] = {0x80, 0, 0, 0x80};
static u8 s_cd_decode_vol[4] = {0x80, 0, 0, 0x80};

// Both delays are added to cd_now() to make absolute deadlines. A deadline field of 0 means no
// deadline: cd_present then does not wait, and the lid is not due to close.
#define CD_PRESENT_DELAY 5000u
#define CD_LID_CLOSE_DELAY 67737600u

// Distances handed to the scheduler stay well inside a signed 32-bit range.
static u32 cd_distance(u64 due)
{
    const u64 now = cd_now();
    // The test comes before the subtraction because both values are unsigned: an overdue deadline
    // would otherwise wrap to a huge distance instead of 0.
    if (due <= now)
        return 0;
    const u64 d = due - now;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)d;
}

// Replaces the whole response: unread bytes of the previous one are lost because count and read
// position both restart. Callers in this file that answer late therefore check that irq_flag is
// clear first.
void cd_raise(u8 type, const u8* bytes, int n)
{
    if (n > 16)
        n = 16;
    if (n > 0)
        std::memcpy(g_cd.response_fifo, bytes, (size_t)n);
    g_cd.response_count = n;
    g_cd.response_read = 0;
    g_cd.generation++;
    g_cd.irq_flag = type;
    // Dropping the latch lets the new response raise the line again; without this, cd_present
    // would take it for one already announced.
    g_cd.latched = 0;
    g_cd.present_due = cd_now() + CD_PRESENT_DELAY;
    event_ring_record_aux(EVENT_DEQ, 19, type);
    cd_trace('I', type, 0);
    // Traces a response whose type is masked at this moment. It stays in the flag register and can
    // still be presented if the guest enables it later.
    if (!(type & g_cd.irq_enable & 7))
        cd_trace('f', type, 0);
    // The deadline was set just above, so this call normally returns without raising; a later
    // cd_present from cdrom_advance or an enable write does the work.
    cd_present();
}

// Can be called at any time and as often as wanted: it raises the line only for a response that is
// enabled, past its deadline and not yet latched.
void cd_present(void)
{
    if (!g_cd.irq_flag || !(g_cd.irq_flag & g_cd.irq_enable & 7))
        return;
    if (g_cd.present_due && cd_now() < g_cd.present_due)
        return;
    if (g_cd.latched)
        return;
    psx_irq_raise(2, g_cd.irq_flag);
    cd_trace('F', g_cd.irq_flag, 0);
    if ((g_cd.irq_flag & 7) == 1)
        cd_timing_intc_seen();
    g_cd.latched = 1;
    g_cd.latched_generation = g_cd.generation;
    event_ring_record(EVENT_ISTAT_RAISE, 2);
}

// Must be called with the flag register clear, since cd_raise overwrites the current response.
// Clearing lid_irq_pending keeps the lid interrupt from being raised twice.
static void raise_lid_open(void)
{
    static const u8 bytes[2] = {0x11, 0x08};
    g_cd.stat_reg = 0x11;
    cd_raise(5, bytes, 2);
    g_cd.lid_irq_pending = 0;
}

static void process_lid_state(void)
{
    if (g_cd.lid_irq_pending && !g_cd.irq_flag)
        raise_lid_open();
    if (g_cd.lid_open && g_cd.lid_close_due && cd_now() >= g_cd.lid_close_due) {
        g_cd.lid_open = 0;
        g_cd.lid_close_due = 0;
        // The mask drops bit 0 and bits 5 to 7 of the old status. After a lid opening, 0x11
        // becomes 0x10, then 0x12 with an image mounted or 0x10 without one.
        g_cd.stat_reg = (u8)((g_cd.stat_reg & 0x1E) | (g_cd.iso ? 0x12 : 0x10));
        cd_trace('w', g_cd.iso ? 1 : 0, 0);
    }
}

static void dispatch_queued(void)
{
    if (!g_cd.queued_busy || g_cd.irq_flag)
        return;
    std::memcpy(g_cd.param_fifo, g_cd.queued_params, sizeof g_cd.param_fifo);
    g_cd.param_count = g_cd.queued_count;
    // The command is copied out and the slot emptied before execution, so the queue is already
    // free while the command runs.
    const u8 cmd = g_cd.queued_cmd;
    g_cd.queued_busy = 0;
    g_cd.queued_cmd = 0;
    g_cd.queued_count = 0;
    cd_exec_command(cmd);
}

static int pending_due(void) { return g_cd.pending_active && cd_now() >= g_cd.pending_due; }

static void write_command(u8 cmd)
{
    if (!g_cd.irq_flag) {
        cd_exec_command(cmd);
        return;
    }
    // The slot holds one command, so a second one written before the acknowledge replaces the
    // first and its parameters.
    g_cd.queued_cmd = cmd;
    std::memcpy(g_cd.queued_params, g_cd.param_fifo, sizeof g_cd.queued_params);
    g_cd.queued_count = g_cd.param_count < 0 ? 0 : g_cd.param_count > 16 ? 16 : g_cd.param_count;
    g_cd.queued_busy = 1;
    // The parameters now belong to the queued command; emptying the FIFO lets the guest start
    // filling it for the next one.
    g_cd.param_count = 0;
    cd_trace('Q', cmd, 0);
    cd_command_record('Q', cmd);
}

// Each set bit among the low five clears the same flag bit. With flag 3, writing 7 gives 0 and
// frees the drive, but writing 1 leaves 2, and everything that waits on the flag stays blocked.
static void acknowledge(u8 value)
{
    const u8 before = g_cd.irq_flag & 0x1F;
    g_cd.irq_flag = (u8)(g_cd.irq_flag & ~(value & 0x1F));
    if (before && !(g_cd.irq_flag & 0x1F)) {
        g_cd.latched = 0;
        // The lid interrupt goes first. It sets the flag to 5, so a due second response and a
        // queued command wait for another acknowledge.
        if (g_cd.lid_irq_pending && !g_cd.irq_flag)
            raise_lid_open();
    }
    if (value & 0x40)
        g_cd.param_count = 0;
    // The delay of a held data-ready response starts at this write, and a deadline already set is
    // not pushed back by further writes.
    if (g_cd.pending_dataready && !g_cd.pending_present_due)
        g_cd.pending_present_due = cd_now() + CD_HELD_INT1_DELAY;
    if (pending_due()) {
        if (g_cd.irq_flag)
            return;
        // A due second response runs before the queued command. If it sets the flag again,
        // dispatch_queued returns at once and the command keeps its place.
        cd_process_pending();
    }
    dispatch_queued();
}

void cd_volume_get(u8 pending[4], u8 applied[4])
{
    std::memcpy(pending, s_cd_pending_vol, sizeof s_cd_pending_vol);
    std::memcpy(applied, s_cd_decode_vol, sizeof s_cd_decode_vol);
}

void cd_volume_set(const u8 pending[4], const u8 applied[4])
{
    std::memcpy(s_cd_pending_vol, pending, sizeof s_cd_pending_vol);
    std::memcpy(s_cd_decode_vol, applied, sizeof s_cd_decode_vol);
}

extern "C" {

static u32 port_read(u32 address)
{
    switch (address) {
    case 0x1F801800: {
        // Bits 0 and 1 hold the index and the rest is computed on each read. With index 1, no
        // parameters, an unread response, no data and nothing queued, the result is 0x01 + 0x08 +
        // 0x10 + 0x20 = 0x39.
        u32 v = g_cd.index_reg;
        if (g_cd.param_count == 0)
            v |= 0x08;
        if (g_cd.param_count < 16)
            v |= 0x10;
        if (g_cd.response_read < g_cd.response_count)
            v |= 0x20;
        if (cd_data_fifo_has_byte())
            v |= 0x40;
        if (g_cd.queued_busy)
            v |= 0x80;
        return v;
    }
    case 0x1F801801:
        // Reading consumes a byte. Past the end the port gives 0 and the position stays put, so it
        // cannot run beyond the FIFO.
        if (g_cd.response_read < g_cd.response_count)
            return g_cd.response_fifo[g_cd.response_read++];
        return 0;
    case 0x1F801802:
        return cd_data_fifo_read();
    case 0x1F801803:
        // The upper three bits of the flag register read as ones, so flag 3 reads as 0xE3. Indices
        // 0 and 2 give the enable mask instead.
        return (g_cd.index_reg & 1) ? (u32)(g_cd.irq_flag | 0xE0) : g_cd.irq_enable;
    default:
        return 0;
    }
}

u32 cdrom_read(u32 address)
{
    // The port is read once and the value reused for the trace, because a second read would take
    // another byte from a FIFO.
    const u32 v = port_read(address);
    cd_trace_port('R', address, (u8)v);
    return v;
}

void cdrom_write(u32 address, u32 value)
{
    const u8 v = (u8)value;
    cd_trace_port('W', address, v);
    const u8 index = g_cd.index_reg;
    switch (address) {
    case 0x1F801800:
        g_cd.index_reg = v & 3;
        break;
    case 0x1F801801:
        if (index == 0)
            write_command(v);
        else if (index == 3)
            s_cd_pending_vol[3] = v;
        break;
    case 0x1F801802:
        if (index == 0) {
            // A seventeenth parameter is dropped, which keeps the index inside the 16-byte FIFO.
            if (g_cd.param_count < 16)
                g_cd.param_fifo[g_cd.param_count++] = v;
        } else if (index == 1) {
            g_cd.irq_enable = v & 0x1F;
            // A response held back only by the mask can be presented as soon as its bit is
            // enabled.
            cd_present();
        } else {
            s_cd_pending_vol[index == 2 ? 0 : 2] = v;
        }
        break;
    case 0x1F801803:
        if (index == 0) {
            g_cd.request_reg = v;
            if (!(v & 0x80))
                cd_data_fifo_rewind();
        } else if (index == 1) {
            acknowledge(v);
        } else if (index == 2) {
            s_cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            // All four volume bytes are applied together, so a half-written set is not used.
            std::memcpy(s_cd_decode_vol, s_cd_pending_vol, sizeof s_cd_decode_vol);
        }
        break;
    default:
        break;
    }
}

// Two kinds of time meet here: deadlines are compared with cd_now(), while the read and CD audio
// steps are given the elapsed cycles. Second responses come before queued commands, and both come
// before new sector work, so older work gets the flag register first.
void cdrom_advance(u32 cycles)
{
    process_lid_state();
    cd_present();
    if (pending_due() && !g_cd.irq_flag)
        cd_process_pending();
    dispatch_queued();
    cd_read_step(cycles);
    process_cdda_stream((int)cycles);
    if (g_cd.data_end_pending && !g_cd.irq_flag) {
        // Cleared before raising, so the end is reported once; it waits here for as long as the
        // flag is set.
        g_cd.data_end_pending = 0;
        cd_raise(4, &g_cd.stat_reg, 1);
    }
    process_lid_state();
    cd_present();
}

void cdrom_tick(void) { cdrom_advance(33868); }

// Returns the smallest distance among the possible events, 0 when something can happen right now
// and CD_NO_EVENT when nothing is due. With a presentation 3000 cycles away and a read delay of
// 1200, the answer is 1200.
u32 cdrom_cycles_to_irq(u32 imask)
{
    if (!(imask & 4))
        return CD_NO_EVENT;
    u32 r = CD_NO_EVENT;
    const auto take = [&r](u32 d) {
        if (d < r)
            r = d;
    };
    if (g_cd.irq_flag & g_cd.irq_enable & 7) {
        // A latched response is no longer an event. Its old deadline stays in present_due and
        // would otherwise give 0 on every call until the acknowledge.
        r = g_cd.latched ? CD_NO_EVENT : cd_distance(g_cd.present_due);
        if (g_cd.pending_active && !pending_due())
            take(cd_distance(g_cd.pending_due));
    } else if (g_cd.pending_active) {
        // A second response that is due while the flag is set gives no event, because only an
        // acknowledge can release it.
        if (!pending_due())
            take(cd_distance(g_cd.pending_due));
        else if (!g_cd.irq_flag)
            r = 0;
    }
    if (g_cd.pending_dataready && g_cd.pending_present_due)
        take(cd_distance(g_cd.pending_present_due));
    // A route holding the stream for its consumer does not count the delay down.
    if (g_cd.reading && g_cd.read_delay > 0 && !cd_read_held_by_route())
        take((u32)g_cd.read_delay);
    // CD-DA reports and its end raise interrupts too.
    if (g_cd.cdda_playing)
        take(g_cd.cdda_delay > 0 ? (u32)g_cd.cdda_delay : 0);
    // Both data ends wait only for the flag register to clear.
    if ((g_cd.cdda_end_pending || g_cd.data_end_pending) && !g_cd.irq_flag)
        r = 0;
    // A queued command waits for the acknowledge, a lid close for its time.
    if (g_cd.queued_busy && !g_cd.irq_flag)
        r = 0;
    if (g_cd.lid_open && g_cd.lid_close_due)
        take(cd_distance(g_cd.lid_close_due));
    if (g_cd.lid_irq_pending && !g_cd.irq_flag)
        r = 0;
    return r;
}

// Reads the licence text of sector 4 for the GetID region letters; a disc
// without one (our own test discs) answers as an American disc.
static void detect_region(void)
{
    // Only the fourth letter changes below, giving SCEE, SCEA or SCEI. The first match wins, so a
    // sector with both "Amer" and "Inc." gives SCEA.
    std::memcpy(g_cd.region, "SCEA", 4);
    u8 sector[2048];
    if (!g_cd.iso || !iso_read_sector(g_cd.iso, 4, sector))
        return;
    const char* text = (const char*)sector;
    const auto has = [text](const char* word) {
        const size_t n = std::strlen(word);
        for (size_t i = 0; i + n <= 2048; i++)
            if (std::memcmp(text + i, word, n) == 0)
                return true;
        return false;
    };
    if (has("Euro"))
        g_cd.region[3] = 'E';
    else if (has("Amer"))
        g_cd.region[3] = 'A';
    else if (has("Inc."))
        g_cd.region[3] = 'I';
}

// A null path resets the drive and keeps the mounted image, an empty one closes it and leaves the
// drive without a disc, and any other path replaces it.
void cdrom_init(const char* image_or_null)
{
    IsoHandle* iso = g_cd.iso;
    if (image_or_null) {
        iso_close(iso);
        // A data track's .bin (what the launcher hands over for a .cue) mounts
        // through the sheet that owns it, so its CD audio tracks stay on the disc.
        iso = nullptr;
        if (*image_or_null) {
            const std::string mount = QuorvalinV4::resolve_disc_path(image_or_null).mount_path.string();
            iso = iso_open(mount.empty() ? image_or_null : mount.c_str());
        }
    }
    // The clear also wipes the image handle, so it is carried in a local and put back before
    // detect_region reads through it.
    std::memset(&g_cd, 0, sizeof g_cd);
    g_cd.iso = iso;
    g_cd.speed_divisor = 1;
    g_cd.irq_enable = 0x1F;
    g_cd.setloc_lba = -1;
    cd_read_reset();
    cd_audio_reset();
    spu_cd_audio_reset();
    cd_accel_reset();
    g_cd.stat_reg = iso ? 0x02 : 0x10;
    detect_region();
    // A reset begins a new run: its rings start with it.
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_sector_history();
    // Recorded after the histories are cleared, so it is the entry that opens the new run.
    cd_trace('N', iso ? 1 : 0, 0);
}

int cdrom_has_disc(void) { return g_cd.iso && !g_cd.lid_open; }

// The image stays mounted throughout; lid_open alone makes cdrom_has_disc report no disc until
// process_lid_state closes the lid.
void debug_force_cd_reinsert(void)
{
    g_cd.stat_reg &= 0x7F;
    cd_stop_read();
    cd_stop_cdda();
    cd_reset_xa_stream();
    spu_cd_audio_reset();
    cd_drop_held_dataready();
    // Assigned after the stop calls, so it replaces whatever status they leave behind.
    g_cd.stat_reg = 0x11;
    g_cd.lid_open = 1;
    g_cd.shell_latch = 1;
    g_cd.lid_close_due = cd_now() + CD_LID_CLOSE_DELAY;
    g_cd.lid_irq_pending = 1;
    // If a response is still unacknowledged, lid_irq_pending stays set, and acknowledge or
    // process_lid_state raises the interrupt once the flag is clear.
    if (!g_cd.irq_flag)
        raise_lid_open();
    cd_trace('O', (u32)CD_LID_CLOSE_DELAY, 0);
}

void cdrom_get_cd_volume(u8 out[4]) { std::memcpy(out, s_cd_decode_vol, sizeof s_cd_decode_vol); }

s32 cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out)
{
    if (!out)
        return out;
    // Clearing first gives the reserved bytes and padding a defined value.
    std::memset(out, 0, sizeof *out);
    const u64 now = psx_get_cycle_count();
    const auto until = [now](u64 due) -> s32 {
        return due <= now ? 0 : due - now > 0x7FFFFFFFu ? 0x7FFFFFFF : s32(due - now);
    };
    out->trace_seq = cdrom_debug_get_trace(nullptr);
    out->i_stat = i_stat;
    out->index = g_cd.index_reg;
    out->status = g_cd.stat_reg;
    out->request = g_cd.request_reg;
    out->irq_enable = g_cd.irq_enable;
    out->irq_flag = g_cd.irq_flag;
    out->mode = g_cd.mode_reg;
    out->seek_minute = g_cd.seek_min;
    out->seek_second = g_cd.seek_sec;
    out->seek_sector = g_cd.seek_sect;
    out->second_response_command = g_cd.pending_cmd;
    out->queued_command = g_cd.queued_cmd;
    out->queued_busy = u8(g_cd.queued_busy);
    out->queued_param_count = u8(g_cd.queued_count);
    out->disc_present = g_cd.iso != nullptr && !g_cd.lid_open;
    out->param_count = u32(g_cd.param_count);
    out->response_read_pos = u32(g_cd.response_read);
    out->response_count = u32(g_cd.response_count);
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    out->data_pos = u32(slot.pos);
    out->data_length = u32(slot.length);
    // The comparison prevents an unsigned wrap: a position beyond the length gives 0 bytes
    // available.
    out->data_available = slot.length > slot.pos ? u32(slot.length - slot.pos) : 0;
    out->reading = g_cd.reading;
    out->read_minute = u32(g_cd.read_min);
    out->read_second = u32(g_cd.read_sec);
    out->read_sector = u32(g_cd.read_sect);
    out->read_command = g_cd.read_cmd;
    out->filter_file = g_cd.filter_file;
    out->filter_channel = g_cd.filter_channel;
    out->muted = g_cd.muted;
    out->read_delay = g_cd.read_delay;
    // A value of 0 means either that no deadline is set or that it has passed; irq_flag helps tell
    // the cases apart.
    out->cycles_until_presentation = g_cd.present_due ? until(g_cd.present_due) : 0;
    out->second_response_active = g_cd.pending_active;
    out->cycles_until_second_response = g_cd.pending_active ? until(g_cd.pending_due) : 0;
    out->second_response_armed = g_cd.pending_armed;
    out->active_divisor = g_cd.speed_divisor;
    out->last_lba = g_cd.last_sector_lba;
    out->last_size = u32(g_cd.last_sector_size);
    out->last_frame = g_cd.last_sector_frame;
    out->last_mode = g_cd.last_sector_mode;
    out->raw_available = g_cd.last_sector_have_raw;
    out->held_int1 = g_cd.pending_dataready;
    out->held_int1_count = g_cd_counters.int1_pended;
    out->lost_int1_count = g_cd_counters.int1_lost;
    out->starvations = g_cd_counters.ring_starved;
    out->drops = g_cd_counters.ring_dropped;
    out->accel_waits = g_cd_counters.accel_consumer_waits;
    out->accel_wait_cycles = g_cd_counters.accel_consumer_wait_cycles;
    return out;
}

} // extern "C"

// Before any cdrom_init the drive reads as empty, with interrupts enabled.
static struct CdromStaticInit {
    // g_cd is defined earlier in this same source file, so it is initialised before this
    // constructor writes to it.
    CdromStaticInit()
    {
        g_cd.stat_reg = 0x10;
        g_cd.irq_enable = 0x1F;
        g_cd.setloc_lba = -1;
        g_cd.speed_divisor = 1;
        g_cd.last_sector_lba = -1;
    }
} s_static_init;
