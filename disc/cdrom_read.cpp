// CD-ROM sector reading: one sector per period from the image into an
// 8-slot ring whose current slot is the data FIFO, INT1 per sector (held
// while the guest is still busy with the previous one), and the data FIFO
// read byte-wise through port 2 or word-wise by DMA channel 3.
//
// read_delay accumulates: the overshoot of a coarse scheduler step is
// carried into the next period, so the long-run rate stays exact.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "devices/dma.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"
#include "disc/disc_file.h"
#include "runtime/interrupts.h"

// Moves sectors from the disc image to the guest at the pace of the drive. cd_start_read_stream
// empties the ring and arms read_delay; cd_read_step counts it down, has read_sector_at file one
// sector, and then raises INT1, holds it back or reports the data end. ring_write names the newest
// slot and ring_read the one the guest drains. Port reads and DMA advance the same position in
// that slot, so they can be mixed within a sector.
static CdSlot& current_slot(void) { return g_cd.ring[g_cd.ring_read]; }

void cd_read_reset(void)
{
    // Zero lengths are what make the slots count as empty.
    std::memset(g_cd.ring, 0, sizeof g_cd.ring);
    g_cd.ring_write = g_cd.ring_read = 0;
    std::memset(g_cd.last_sector_buffer, 0, sizeof g_cd.last_sector_buffer);
    // -1 stands for no sector read yet, since 0 is a valid address.
    g_cd.last_sector_lba = -1;
    g_cd.last_sector_size = 0;
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
}

// Stops the timer but leaves the ring and a held INT1 alone, so the guest can still drain what has
// arrived. A caller that wants the held INT1 gone calls cd_drop_held_dataready as well.
void cd_stop_read(void)
{
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
}

void cd_drop_held_dataready(void)
{
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
}

// Counts a read that found the current slot exhausted although a newer sector already waits in the
// ring. With both indices equal there is nothing newer, so nothing is counted.
static void note_starved(void)
{
    if (g_cd.ring_read != g_cd.ring_write)
        g_cd_counters.ring_starved++;
}

int cd_data_fifo_has_byte(void)
{
    const CdSlot& s = current_slot();
    // Bit 7 of the request register opens the data FIFO. While it is clear the FIFO looks empty,
    // and that is not counted as starvation.
    if (!(g_cd.request_reg & 0x80))
        return 0;
    if (s.length > 0 && s.pos < s.length)
        return 1;
    note_starved();
    return 0;
}

// Returns the next byte and advances, or 0 without moving when the FIFO is closed or drained.
u8 cd_data_fifo_read(void)
{
    CdSlot& s = current_slot();
    if ((g_cd.request_reg & 0x80) && s.length > 0 && s.pos < s.length)
        return s.data[s.pos++];
    if (g_cd.request_reg & 0x80)
        note_starved();
    return 0;
}

// Makes the whole current sector readable again; its data and length are untouched.
void cd_data_fifo_rewind(void) { current_slot().pos = 0; }

void cd_start_read_stream(u32 cmd)
{
    // Closes the FIFO, so the guest has to request data again before it sees bytes of the new
    // stream.
    g_cd.request_reg &= 0x7F;
    cd_stop_cdda();
    std::memset(g_cd.ring, 0, sizeof g_cd.ring);
    g_cd.ring_write = g_cd.ring_read = 0;
    g_cd.stat_reg &= 0x7F;
    // A held INT1 would point at a slot that has just been emptied.
    cd_drop_held_dataready();
    if (g_cd.mode_reg & 0x40) {
        cd_reset_xa_stream();
        spu_cd_audio_reset();
    }
    g_cd.read_cmd = (u8)cmd;
    // The seek target is used up here: it becomes the read position, which then advances on its
    // own.
    g_cd.setloc_pending = 0;
    g_cd.read_min = g_cd.seek_min;
    g_cd.read_sec = g_cd.seek_sec;
    g_cd.read_sect = g_cd.seek_sect;
    // The wait for the first sector has its own figures, chosen by the speed bit 0x80 of the mode;
    // later sectors use native_period.
    const u32 delay = cd_read_period((g_cd.mode_reg & 0x80) ? 451584u : 903168u);
    // Assigned, not added, so no remainder of an earlier stream shifts the new one.
    g_cd.read_delay = (int)delay;
    g_cd.stat_reg |= 0x20;
    g_cd.reading = 1;
    // Gets the same delay as the timer, so the first timing record is compared with the right
    // cycle.
    cd_timing_stream_start(delay);
    event_ring_record_aux(EVENT_ENQ, 18, delay);
    // Where each read starts, for bisecting two runs that part ways.
    static const int bisect = env_set_not_0("PSX_RB_CD_BISECT");
    if (bisect) {
        const u64 now = cd_now();
        const u64 due = g_cd.present_due;
        const int present = due > now ? (due - now > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)(due - now)) : 0;
        std::fprintf(stderr,
                     "quorvalin: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     (unsigned long long)now, interrupts_get_cycles_since_vblank(), g_cd.read_delay, g_cd.mode_reg,
                     g_cd.speed_divisor, g_cd.read_cmd, cd_read_position_lba(),
                     g_cd.read_min, g_cd.read_sec, g_cd.read_sect, g_cd.irq_flag, present);
    }
}

// Reads the sector at the MSF, offers it to audio and files it; 1 when it
// went to the data ring.
static int read_sector_at(int min, int sec, int sect)
{
    const int lba = cd_lba_of(min, sec, sect);
    u8 raw[2352];
    u8 data[2048];
    int have_raw = 0;
    u8 raw_mode = 0, file = 0, channel = 0, submode = 0, coding = 0;
    // The raw sector is preferred because it alone carries the header and subheader. The sign of
    // lba is tested before the cast to unsigned.
    if (g_cd.iso && lba >= 0 && iso_read_raw_sector(g_cd.iso, (u32)lba, raw, (int)sizeof raw)) {
        have_raw = 1;
        std::memcpy(data, raw + PS1::raw_user_data_offset(raw), 2048);
        raw_mode = raw[15];
        // Only Mode 2 sectors have a subheader here. For others the four bytes stay 0, so the
        // audio and end mark tests below fail.
        if (raw_mode == 2) {
            file = raw[16];
            channel = raw[17];
            submode = raw[18];
            coding = raw[19];
        }
    } else if (!g_cd.iso || lba < 0 || !iso_read_sector(g_cd.iso, (u32)lba, data)) {
        // An unreadable sector becomes zeros and goes on like any other, so the stream keeps its
        // pace.
        std::memset(data, 0, sizeof data);
    }

    const CdXaSubheader sub{raw_mode, file, channel, submode, coding};
    const int consumed = have_raw && maybe_deliver_xa_audio(raw, lba, &sub);
    // Both bits are needed, end of file and audio: submode 0xE4 is an end mark, 0x64 is not.
    const int end_mark = (submode & 0x84) == 0x84;
    const int filter = g_cd.mode_reg & 0x08;
    const int filter_match = file == g_cd.filter_file && channel == g_cd.filter_channel;
    const int realtime_audio = raw_mode == 2 && (submode & 0x44) == 0x44;
    int data_end, deliver;
    // Chooses whether the sector goes to the data ring and whether it ends the data. Sectors taken
    // by XA audio stay out, and so do real-time audio sectors while the filter is on, even for
    // another file or channel. Other sectors are delivered with the filter on whether or not they
    // match; the match then matters for the end mark alone.
    if (consumed) {
        data_end = end_mark && (!filter || filter_match);
        deliver = 0;
    } else if (filter && realtime_audio) {
        data_end = end_mark && filter_match;
        deliver = 0;
    } else if (filter) {
        data_end = end_mark && filter_match;
        deliver = 1;
    } else {
        data_end = end_mark;
        deliver = 1;
    }
    if (data_end) {
        // Left for cd_read_step, which turns it into INT4 once no interrupt is outstanding.
        g_cd.data_end_pending = 1;
        // Auto-pause: the stream ends inside this call, so cd_read_step has to look at reading
        // again afterwards.
        if (g_cd.mode_reg & 0x02) {
            cd_stop_read();
            cd_drop_held_dataready();
        }
    }

    cd_trace('S', (u32)lba, 0);
    if (deliver) {
        // After a stream start the first sector lands in slot 1, and slot 7 is followed by 0.
        // ring_read is not moved here; the caller decides when the sector becomes current.
        const int slot = (g_cd.ring_write + 1) % CD_RING_SLOTS;
        CdSlot& s = g_cd.ring[slot];
        // The slot about to be overwritten still holds bytes the guest never read.
        if (s.length > 0 && s.pos < s.length)
            g_cd_counters.ring_dropped++;
        std::memset(s.data, 0, sizeof s.data);
        // Mode bit 0x20 selects the whole sector without its 12 sync bytes, 2352 - 12 = 2340;
        // otherwise the guest gets the 2048 user bytes.
        if (!(g_cd.mode_reg & 0x20)) {
            std::memcpy(s.data, data, 2048);
            s.length = 2048;
        } else if (have_raw) {
            std::memcpy(s.data, raw + 12, 2340);
            s.length = 2340;
        } else {
            // A cooked image has no header: make the one the drive would have read.
            s.data[0] = cd_bcd(min);
            s.data[1] = cd_bcd(sec);
            s.data[2] = cd_bcd(sect);
            s.data[3] = 0x02;
            // Bytes 4 to 11, the place of the subheader, stay zero from the clearing above. That
            // makes 12 + 2048 = 2060 bytes.
            std::memcpy(s.data + 12, data, 2048);
            s.length = 2060;
        }
        s.pos = 0;
        g_cd.ring_write = slot;
        std::memcpy(g_cd.last_sector_buffer, s.data, sizeof s.data);
        g_cd.last_sector_size = s.length;
        cd_note_delivered_sector();
    } else {
        // Packs the subheader into one word: file 1, channel 2, submode 0x64 and coding 1 give
        // 0x01026401.
        cd_trace('s', (u32)file << 24 | (u32)channel << 16 | (u32)submode << 8 | coding, 0);
        std::memset(g_cd.last_sector_buffer, 0, sizeof g_cd.last_sector_buffer);
        // A sector kept from the ring is still stored as the last sector, so the diagnostics can
        // show it.
        std::memcpy(g_cd.last_sector_buffer, data, 2048);
        g_cd.last_sector_size = 2048;
    }
    g_cd.last_sector_lba = lba;
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.last_sector_have_raw = (u8)have_raw;
    g_cd.last_sector_raw_mode = raw_mode;
    g_cd.last_sector_xa_file = file;
    g_cd.last_sector_xa_channel = channel;
    g_cd.last_sector_xa_submode = submode;
    g_cd.last_sector_xa_coding = coding;
    g_cd.last_sector_frame = (u32)s_frame_count;
    // Has to come last, because the record is built from the fields set just above.
    cd_sector_record(lba, g_cd.last_sector_buffer, (u32)g_cd.last_sector_size, deliver, consumed);
    return deliver;
}

// Steps the position by one sector, 75 to a second and 60 seconds to a minute: 00:01:74 is
// followed by 00:02:00.
static void advance_read_position(void)
{
    if (++g_cd.read_sect > 74) {
        g_cd.read_sect = 0;
        if (++g_cd.read_sec > 59) {
            g_cd.read_sec = 0;
            if (g_cd.read_min < CD_MINUTE_LIMIT) {
                g_cd.read_min++;
            } else { // the last sector the drive can name, read again
                g_cd.read_sec = 59;
                g_cd.read_sect = 74;
            }
        }
    }
}

// The guest counts as busy while an INT1 is held or an interrupt is unacknowledged. A running DMA
// transfer excuses the latter, since the guest is then already taking data.
static int consumer_busy(void) { return g_cd.pending_dataready || (g_cd.irq_flag && !dma_cdrom_transfer_active()); }

static u32 native_period(void) { return (g_cd.mode_reg & 0x80) ? CD_SECTOR_DOUBLE : CD_SECTOR_SINGLE; }

int cd_read_held_by_route(void) { return cd_warm_route_active() && consumer_busy(); }

// Advances the reader by the given cycles: first a held INT1 that has come due, then the reasons
// to wait, and last the timer, which yields at most one sector per call.
void cd_read_step(u32 cycles)
{
    if (g_cd.pending_dataready && g_cd.pending_present_due && cd_now() >= g_cd.pending_present_due) {
        // Used up even if an interrupt is still outstanding. The INT1 then stays held and is not
        // tried here again until a new due is set.
        g_cd.pending_present_due = 0;
        if (!g_cd.irq_flag) {
            // Goes back to the slot this INT1 announces and answers with the status saved when it
            // was held, not the present one.
            g_cd.ring_read = g_cd.pending_dataready_slot;
            g_cd.pending_dataready = 0;
            g_cd_counters.dataready_fires++;
            cd_timing_held_raised();
            cd_raise(1, &g_cd.pending_dataready_stat, 1);
        }
    }
    // Tested after the held INT1, which can therefore still be presented once the stream has
    // stopped.
    if (!g_cd.reading)
        return;
    // A warm route waits for its consumer without limit.
    if (cd_read_held_by_route()) {
        // Returning before the countdown freezes read_delay, so the wait adds to the sector's
        // time.
        cd_warm_route_count_wait(cycles);
        return;
    }
    // Faster than native, a slow consumer holds the next sector back for at most one native period.
    if (!cd_xa_active() && !(g_cd.mode_reg & 0x68) && g_cd.speed_divisor != 1 && consumer_busy() &&
        g_cd.accel_block_accum < (int)native_period()) {
        g_cd_counters.accel_consumer_waits++;
        g_cd_counters.accel_consumer_wait_cycles += cycles;
        // Once the waits add up to a native period the condition above fails and the timer runs on
        // even with a busy consumer. The sum starts again at 0 after each sector.
        g_cd.accel_block_accum += (int)cycles;
        return;
    }
    // Going below 0 records how far this step overshot the due time.
    g_cd.read_delay -= (int)cycles;
    if (g_cd.read_delay > 0)
        return;

    if (g_cd.irq_flag && dma_cdrom_transfer_active()) {
        const int delivered = read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
        // Follows the read, which is what sets last_sector_lba.
        cd_timing_attempt(g_cd.last_sector_lba, delivered, 1);
        if (delivered) {
            // The sector becomes current without an INT1 of its own, because the guest is in the
            // middle of a transfer and continues into it.
            g_cd.ring_read = g_cd.ring_write;
            // A held INT1 announces the current sector: the transfer went on into this one.
            if (g_cd.pending_dataready)
                g_cd.pending_dataready_slot = g_cd.ring_write;
        }
        advance_read_position();
    } else if (g_cd.irq_flag) {
        const int delivered = read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
        cd_timing_attempt(g_cd.last_sector_lba, delivered, 0);
        advance_read_position();
        if (delivered) {
            g_cd.ring_read = g_cd.ring_write;
            // One INT1 can be held at a time. The older one is recorded as lost before
            // cd_timing_int1_held replaces its sequence number.
            if (g_cd.pending_dataready) {
                g_cd_counters.int1_lost++;
                cd_trace('P', (u32)g_cd.last_sector_lba, 0);
                cd_timing_held_lost();
            }
            cd_timing_int1_held();
            g_cd.pending_dataready = 1;
            // Saved because the status may have changed by the time the INT1 is presented.
            g_cd.pending_dataready_stat = g_cd.stat_reg;
            g_cd.pending_dataready_slot = g_cd.ring_write;
            g_cd_counters.int1_pended++;
        }
    } else {
        const CdSlot& current = current_slot();
        // Traces that the guest left part of the current sector unread when the next one came due.
        if (current.length > 0 && current.pos < current.length)
            cd_trace('O', (u32)current.pos, 0);
        const int delivered = read_sector_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
        cd_timing_attempt(g_cd.last_sector_lba, delivered, 0);
        advance_read_position();
        // INT4 takes the place of INT1 for this sector, and ring_read stays where it was.
        if (g_cd.data_end_pending) {
            g_cd.data_end_pending = 0;
            cd_raise(4, &g_cd.stat_reg, 1);
        } else if (delivered) {
            g_cd.ring_read = g_cd.ring_write;
            // An INT1 still held for an older sector would make it current again after this one.
            if (g_cd.pending_dataready) {
                g_cd_counters.int1_lost++;
                cd_trace('P', (u32)g_cd.last_sector_lba, 0);
                cd_timing_held_lost();
                cd_drop_held_dataready();
            }
            g_cd_counters.dataready_fires++;
            cd_timing_int1_raised();
            cd_raise(1, &g_cd.stat_reg, 1);
        }
    }
    if (!g_cd.reading) {
        // Withdraws the schedule, so no later record is measured against a sector that will not
        // come.
        cd_timing_set_next_due(0);
        return;
    } // auto-pause ended the stream at a data-end mark

    g_cd.accel_block_accum = 0;
    const u32 period = cd_read_period(native_period());
    // Adding keeps the overshoot: a period of 1000 after a delay of -30 leaves 970 until the next
    // sector.
    g_cd.read_delay += (int)period;
    // A step that overshot by a whole period or more starts afresh with a full one: -1200 + 1000
    // is still negative, so the delay becomes 1000.
    if (g_cd.read_delay <= 0)
        g_cd.read_delay = (int)period;
    cd_timing_set_next_due(cd_now() + (u64)g_cd.read_delay);
}

extern "C" {

// Ready means a whole word is left; one to three bytes remaining after byte-wise reads do not
// count.
int cdrom_dma_ready(void)
{
    const CdSlot& s = current_slot();
    if (!(g_cd.request_reg & 0x80))
        return 0;
    if (s.pos + 4 <= s.length)
        return 1;
    note_starved();
    return 0;
}

u32 cdrom_dma_read(void)
{
    CdSlot& s = current_slot();
    // Returns 0 and leaves the position alone when the FIFO is closed or holds less than a word.
    if (!(g_cd.request_reg & 0x80) || s.pos + 4 > s.length)
        return 0;
    u32 w;
    std::memcpy(&w, s.data + s.pos, 4); // the host is little-endian, as the guest is
    s.pos += 4;
    cd_trace_dma_word(w);
    return w;
}

// Words in the whole current sector, rounded up and regardless of how much has been read: 2060
// bytes give 515. For an empty slot the mode decides, 2340 / 4 = 585 or 2048 / 4 = 512.
u32 cdrom_dma_sector_word_count(void)
{
    const CdSlot& s = current_slot();
    if (s.length > 0)
        return (u32)(s.length + 3) / 4;
    return (g_cd.mode_reg & 0x20) ? 585u : 512u;
}

// Also changes for sectors that were kept out of the data ring; -1 after a reset.
int cdrom_get_delivered_lba(void) { return g_cd.last_sector_lba; }

// A stream feeding XA audio does not count as a data read.
int cdrom_data_read_active(void) { return g_cd.reading && !cd_xa_active(); }

} // extern "C"
