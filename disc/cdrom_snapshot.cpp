// CD-ROM savestate block.
//
// 4,935 bytes packed little-endian in one fixed field order. One visitor
// gives that order to the writer, the sizing pass and the reader, so they
// cannot drift apart. Moments in the future travel as a distance from the
// current cycle, so a block taken at one cycle restores correctly at any
// other. The reader decodes the whole block into a staging copy and checks
// it before it touches the drive: a damaged or crafted savestate is refused
// whole and changes nothing. Only the current data-ring slot travels; it
// comes back as slot 0 with the other seven empty. Later additions live in
// what were reserved bytes, each behind a flag bit an older block has clear.

#include "disc/cdrom_snapshot.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "disc/cdrom_diag.h"
#include "disc/cdrom_state.h"
#include "savestate/block_fields.h"

namespace {

constexpr u64 k_lid_close_delay = 67737600;
// Far beyond any sector period, near enough to 0 that the countdowns and
// the position arithmetic on them cannot overflow.
constexpr s32 k_delay_limit = 0x40000000;
constexpr s32 k_lba_limit = CD_LBA_LIMIT;
// Bits of the flags byte.
constexpr u8 k_flag_setloc_pending = 1;
constexpr u8 k_flag_volume = 2; // the volume latches follow
constexpr u8 k_flag_waits = 4;  // the consumer wait and the held INT1's raise follow

// The fields kept under the same name and type in the block and the drive.
#define QV_CD_PLAIN(F) \
    F(index_reg) F(stat_reg) F(request_reg) F(irq_enable) F(irq_flag) F(latched) F(generation) \
    F(latched_generation) F(param_fifo) F(param_count) F(response_fifo) F(response_read) F(response_count) \
    F(last_sector_buffer) F(last_sector_lba) F(last_sector_size) F(last_sector_mode) F(last_sector_have_raw) \
    F(last_sector_raw_mode) F(last_sector_xa_file) F(last_sector_xa_channel) F(last_sector_xa_submode) \
    F(last_sector_xa_coding) F(seek_min) F(seek_sec) F(seek_sect) F(setloc_lba) F(setloc_seek_far) F(reading) \
    F(read_min) F(read_sec) F(read_sect) F(mode_reg) F(read_cmd) F(read_delay) F(filter_file) F(filter_channel) \
    F(muted) F(cdda_playing) F(cdda_track) F(cdda_lba) F(cdda_delay) F(cdda_end_pending) F(data_end_pending) \
    F(speed_divisor) F(pending_cmd) F(pending_active) F(pending_armed) F(queued_cmd) F(queued_params) \
    F(queued_count) F(queued_busy) F(pending_dataready) F(pending_dataready_stat)

struct Snap {
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    u32 latched, generation, latched_generation;
    u32 present_ahead;
    u8 param_fifo[16];
    s32 param_count;
    u8 response_fifo[16];
    s32 response_read, response_count;
    u8 slot_data[CD_SLOT_BYTES];
    s32 slot_pos;
    u32 slot_unread;
    s32 slot_length;
    u8 last_sector_buffer[CD_SLOT_BYTES];
    s32 last_sector_lba, last_sector_size;
    u8 flags; // k_flag_*; the other bits and the reserved bytes are written as 0 and ignored
    u8 volume_pending[4], volume_applied[4];
    u8 consumer_wait[3]; // cycles a slow consumer has held the next sector back, little-endian
    u8 held_raise[2];    // 0, or 1 + the cycles until a held INT1 is raised, little-endian
    u8 reserved[2];
    u32 last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    u8 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    u8 seek_min, seek_sec, seek_sect;
    s32 setloc_lba;
    u32 setloc_seek_far, reading;
    s32 read_min, read_sec, read_sect;
    u8 mode_reg, read_cmd;
    s32 read_delay;
    u8 filter_file, filter_channel, muted;
    u32 cdda_playing;
    s32 cdda_track, cdda_lba, cdda_delay;
    u32 cdda_end_pending, data_end_pending;
    u64 cdda_sectors_played;
    s32 xa_hist_l[2], xa_hist_r[2];
    u8 xa_file, xa_channel, xa_coding;
    u32 xa_active;
    s32 speed_divisor, game_divisor, instant_rate;
    u8 pending_cmd;
    u32 pending_active, pending_ahead, pending_armed;
    u8 queued_cmd, queued_params[16];
    s32 queued_count;
    u32 queued_busy;
    u8 pending_dataready, pending_dataready_stat;
};

// Runs f over every field in block order; a field's type gives its width.
template <class S, class F> constexpr void visit(S& s, F&& f)
{
    const auto each = [&f](auto& x) {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(x)>>)
            for (auto& e : x)
                f(e);
        else
            f(x);
    };
    each(s.index_reg), each(s.stat_reg), each(s.request_reg), each(s.irq_enable), each(s.irq_flag);
    each(s.latched), each(s.generation), each(s.latched_generation), each(s.present_ahead);
    each(s.param_fifo), each(s.param_count), each(s.response_fifo), each(s.response_read), each(s.response_count);
    each(s.slot_data), each(s.slot_pos), each(s.slot_unread), each(s.slot_length);
    each(s.last_sector_buffer), each(s.last_sector_lba), each(s.last_sector_size), each(s.flags);
    each(s.volume_pending), each(s.volume_applied), each(s.consumer_wait), each(s.held_raise);
    each(s.reserved), each(s.last_sector_frame);
    each(s.last_sector_mode), each(s.last_sector_have_raw), each(s.last_sector_raw_mode);
    each(s.last_sector_xa_file), each(s.last_sector_xa_channel), each(s.last_sector_xa_submode);
    each(s.last_sector_xa_coding), each(s.seek_min), each(s.seek_sec), each(s.seek_sect), each(s.setloc_lba);
    each(s.setloc_seek_far), each(s.reading), each(s.read_min), each(s.read_sec), each(s.read_sect);
    each(s.mode_reg), each(s.read_cmd), each(s.read_delay), each(s.filter_file), each(s.filter_channel);
    each(s.muted), each(s.cdda_playing), each(s.cdda_track), each(s.cdda_lba), each(s.cdda_delay);
    each(s.cdda_end_pending), each(s.data_end_pending), each(s.cdda_sectors_played), each(s.xa_hist_l);
    each(s.xa_hist_r), each(s.xa_file), each(s.xa_channel), each(s.xa_coding), each(s.xa_active);
    each(s.speed_divisor), each(s.game_divisor), each(s.instant_rate), each(s.pending_cmd);
    each(s.pending_active), each(s.pending_ahead), each(s.pending_armed), each(s.queued_cmd);
    each(s.queued_params), each(s.queued_count), each(s.queued_busy), each(s.pending_dataready);
    each(s.pending_dataready_stat);
}

constexpr u32 block_bytes()
{
    Snap s{};
    u32 n = 0;
    visit(s, [&n](auto& field) { n += sizeof field; });
    return n;
}
static_assert(block_bytes() == CDROM_SNAPSHOT_BYTES, "the block layout is fixed");

u32 ahead(u64 due)
{
    const u64 now = cd_now();
    if (!due || due <= now)
        return 0;
    return due - now > 0x7FFFFFFFu ? 0x7FFFFFFFu : (u32)(due - now);
}

// The block record and the live drive, field by field.
template <class S, class Op> void each_plain(S& s, Op&& op)
{
#define QV_P(name)                                                                                                    \
    static_assert(std::is_same_v<decltype(s.name), decltype(g_cd.name)>);                                           \
    op(s.name, g_cd.name);
    QV_CD_PLAIN(QV_P)
#undef QV_P
}

void capture(Snap& s)
{
    std::memset(&s, 0, sizeof s);
    each_plain(s, [](auto& rec, const auto& live) { std::memcpy(&rec, &live, sizeof rec); });
    s.present_ahead = ahead(g_cd.present_due);
    const CdSlot& slot = g_cd.ring[g_cd.ring_read];
    std::memcpy(s.slot_data, slot.data, CD_SLOT_BYTES);
    s.slot_pos = slot.pos;
    s.slot_unread = slot.length > 0 && slot.pos < slot.length;
    s.slot_length = slot.length;
    s.last_sector_frame = 0; // frame numbers mean nothing in another session
    s.flags = (g_cd.setloc_pending ? k_flag_setloc_pending : 0) | k_flag_volume | k_flag_waits;
    const u32 wait = g_cd.accel_block_accum < 0 ? 0 : std::min<u32>((u32)g_cd.accel_block_accum, 0xFFFFFFu);
    for (int i = 0; i < 3; i++)
        s.consumer_wait[i] = (u8)(wait >> (8 * i));
    // Plus one: a raise already due (0 cycles ahead) is still one to make.
    const u32 raise = g_cd.pending_dataready && g_cd.pending_present_due
                          ? std::min<u32>(ahead(g_cd.pending_present_due) + 1, 0xFFFFu)
                          : 0;
    s.held_raise[0] = (u8)raise;
    s.held_raise[1] = (u8)(raise >> 8);
    cd_volume_get(s.volume_pending, s.volume_applied);
    CdAudioState a{};
    cd_audio_get_state(&a);
    s.cdda_sectors_played = a.cdda_sectors_played;
    std::memcpy(s.xa_hist_l, a.hist_l, sizeof s.xa_hist_l);
    std::memcpy(s.xa_hist_r, a.hist_r, sizeof s.xa_hist_r);
    s.xa_file = a.file;
    s.xa_channel = a.channel;
    s.xa_coding = a.coding;
    s.xa_active = a.active;
    s.game_divisor = cd_accel_game_divisor();
    s.instant_rate = g_cd_instant_rate;
    s.pending_ahead = g_cd.pending_active ? ahead(g_cd.pending_due) : 0;
}

// Values the drive itself never holds and its code would misuse: the FIFO
// counts index 16-byte FIFOs, the index register picks one of four banks,
// the last sector's size bounds copies out of its 2,340-byte buffer, the
// instant rate divides a frame, and a divisor below 0 is no speed at all.
// The countdowns, LBAs (the last sector's and the Setloc target too), read
// position and XA histories are bounded so the arithmetic on them (a period
// added, 150 added, a filter product) cannot overflow. Any volume byte is one
// the guest can write.
bool in_range(const Snap& s)
{
    const auto within = [](s32 v, s32 lo, s32 hi) { return v >= lo && v <= hi; };
    const auto sample = [&within](const s32* h) { return within(h[0], -32768, 32767) && within(h[1], -32768, 32767); };
    return s.index_reg <= 3 && within(s.param_count, 0, 16) && within(s.response_count, 0, 16) &&
           within(s.response_read, 0, 16) && within(s.queued_count, 0, 16) &&
           within(s.last_sector_size, 0, CD_SLOT_BYTES) && within(s.instant_rate, 1, 4096) &&
           s.speed_divisor >= 0 && s.game_divisor >= 0 && within(s.read_delay, -k_delay_limit, k_delay_limit) &&
           within(s.cdda_delay, -k_delay_limit, k_delay_limit) && within(s.cdda_lba, -k_lba_limit, k_lba_limit) &&
           within(s.last_sector_lba, -k_lba_limit, k_lba_limit) && within(s.setloc_lba, -k_lba_limit, k_lba_limit) &&
           within(s.cdda_track, 0, 0xFFFF) && within(s.read_min, 0, CD_MINUTE_LIMIT) && within(s.read_sec, 0, 255) &&
           within(s.read_sect, 0, 255) && sample(s.xa_hist_l) && sample(s.xa_hist_r);
}

void apply(const Snap& s)
{
    const u64 now = cd_now();
    each_plain(s, [](const auto& rec, auto& live) { std::memcpy(&live, &rec, sizeof rec); });
    g_cd.present_due = s.present_ahead ? now + s.present_ahead : 0;

    std::memset(g_cd.ring, 0, sizeof g_cd.ring);
    g_cd.ring_write = g_cd.ring_read = 0;
    CdSlot& slot = g_cd.ring[0];
    std::memcpy(slot.data, s.slot_data, CD_SLOT_BYTES);
    slot.length = s.slot_length < 0 || s.slot_length > CD_SLOT_BYTES ? 0 : s.slot_length;
    slot.pos = s.slot_pos < 0 || s.slot_pos > slot.length ? 0 : s.slot_pos;
    g_cd.pending_dataready_slot = 0;
    // A held INT1 with the flags clear was armed by the acknowledge that
    // cleared them; a block without its raise time (an older one) gets the
    // whole delay, since left unarmed nothing would let it through before the
    // next sector's INT1.
    const u32 raise = (s.flags & k_flag_waits) ? s.held_raise[0] | (u32)s.held_raise[1] << 8 : 0;
    if (g_cd.pending_dataready && raise)
        g_cd.pending_present_due = now + raise - 1;
    else
        g_cd.pending_present_due = g_cd.pending_dataready && !g_cd.irq_flag ? now + CD_HELD_INT1_DELAY : 0;

    g_cd.last_sector_frame = s.last_sector_frame;
    // ReadN keeps a running stream unless a Setloc came since: without it a
    // state saved between the two would read on from the old position.
    g_cd.setloc_pending = s.flags & k_flag_setloc_pending;
    // Without them (an older block) the volume stays the session's own.
    if (s.flags & k_flag_volume)
        cd_volume_set(s.volume_pending, s.volume_applied);
    g_cd.accel_block_accum = (s.flags & k_flag_waits) ? s.consumer_wait[0] | s.consumer_wait[1] << 8 |
                                                            s.consumer_wait[2] << 16
                                                      : 0;
    CdAudioState a{};
    a.cdda_sectors_played = s.cdda_sectors_played;
    std::memcpy(a.hist_l, s.xa_hist_l, sizeof a.hist_l);
    std::memcpy(a.hist_r, s.xa_hist_r, sizeof a.hist_r);
    a.file = s.xa_file;
    a.channel = s.xa_channel;
    a.coding = s.xa_coding;
    a.active = s.xa_active;
    cd_audio_set_state(&a);
    cd_accel_set_game_divisor(s.game_divisor);
    g_cd_instant_rate = s.instant_rate;
    g_cd.pending_due = s.pending_active ? now + s.pending_ahead : 0;

    cd_timing_set_next_due(g_cd.reading && g_cd.read_delay > 0 ? now + (u64)g_cd.read_delay : 0);

    // The lid: closed unless the saved status says open (bits 0 and 4), then
    // open again for the full close time; bit 4 alone is the shell latch.
    g_cd.lid_open = 0;
    g_cd.lid_close_due = 0;
    g_cd.lid_irq_pending = 0;
    g_cd.shell_latch = 0;
    if (g_cd.iso && (s.stat_reg & 0x11) == 0x11) {
        g_cd.lid_open = 1;
        g_cd.lid_close_due = now + k_lid_close_delay;
        g_cd.shell_latch = 1;
    } else if (g_cd.iso && (s.stat_reg & 0x10)) {
        g_cd.shell_latch = 1;
    }
}

} // namespace

extern "C" {

u32 cdrom_snapshot_bytes(void) { return block_bytes(); }

void cdrom_snapshot_write(u8* buf)
{
    if (!buf)
        return;
    Snap s;
    capture(s);
    visit(s, [&buf](auto& field) { savestate_put_le(buf, field); });
}

// Decodes a whole block into s; false for a null buffer, a wrong size or a field out of range.
static bool decode(const u8* buf, u32 size, Snap& s)
{
    if (!buf || size != CDROM_SNAPSHOT_BYTES)
        return false;
    visit(s, [&buf](auto& field) { savestate_get_le(buf, field); });
    return in_range(s);
}

int cdrom_snapshot_check(const u8* buf, u32 size)
{
    Snap s;
    return decode(buf, size, s) ? 1 : 0;
}

int cdrom_snapshot_read(const u8* buf, u32 size)
{
    Snap s;
    if (!decode(buf, size, s))
        return 0;
    apply(s);
    return 1;
}

} // extern "C"
