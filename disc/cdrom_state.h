// The drive's state, shared by the three files of the controller (ports and
// interrupts, commands, sector reading) and nothing else. There is one drive
// per process and it lives on the emulation thread.
#pragma once

#include "disc/disc_file.h"
#include "disc/iso_reader_c.h"
#include "runtime/psx_runtime.h"

#define CD_RING_SLOTS 8
#define CD_SLOT_BYTES 2340
#define CD_NO_EVENT 0xFFFFFFFFu
#define CD_CYCLES_PER_FRAME 564480
#define CD_SECTOR_DOUBLE 225792
#define CD_SECTOR_SINGLE 451584
// Cycles from the acknowledge that lets a held INT1 through to its raise.
#define CD_HELD_INT1_DELAY 500
// The furthest the drive goes, far past any disc: audio play ends at this LBA
// and a read stays at this minute, so no position the drive reaches is one a
// savestate of it would refuse.
#define CD_LBA_LIMIT 0x01000000
#define CD_MINUTE_LIMIT 255

struct CdSlot {
    u8 data[CD_SLOT_BYTES];
    int length; // bytes valid, 0 = empty
    int pos;    // next byte the guest reads
};

struct CdromState {
    // Register file.
    u8 index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    u8 param_fifo[16];
    int param_count;
    u8 response_fifo[16];
    int response_count, response_read;
    IsoHandle* iso;
    char region[4]; // the GetID licence letters of the mounted disc

    // One queued command and one scheduled second response.
    u8 queued_cmd, queued_params[16];
    int queued_count;
    u32 queued_busy;
    u8 pending_cmd;
    u32 pending_active, pending_armed;
    u64 pending_due;

    // Interrupt presentation.
    u64 present_due;
    u32 generation, latched, latched_generation;

    // Lid.
    u64 lid_close_due;
    u8 lid_open, shell_latch;
    u32 lid_irq_pending;

    // Command state.
    u8 mode_reg, filter_file, filter_channel, muted;
    u8 seek_min, seek_sec, seek_sect;
    int setloc_lba;
    u32 setloc_pending, setloc_seek_far;

    // CD-DA state: set by Play and read by GetlocP; playback itself comes with the audio side.
    u32 cdda_playing, cdda_end_pending;
    int cdda_track, cdda_lba, cdda_delay;

    // Read stream.
    u32 reading;
    u8 read_cmd;
    int read_min, read_sec, read_sect;
    int read_delay;
    int accel_block_accum;
    u32 data_end_pending;

    CdSlot ring[CD_RING_SLOTS];
    int ring_write, ring_read;

    u8 pending_dataready, pending_dataready_stat;
    int pending_dataready_slot;
    u64 pending_present_due;

    u8 last_sector_buffer[CD_SLOT_BYTES];
    int last_sector_lba, last_sector_size;
    u32 last_sector_frame;
    u8 last_sector_mode, last_sector_have_raw, last_sector_raw_mode;
    u8 last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;

    int speed_divisor; // active: 1 native, D > 1 faster, 0 instant
};

extern CdromState g_cd;

// The LBA of a minute, second and sector (the first 2 seconds are the lead-in).
inline int cd_lba_of(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
inline int cd_read_position_lba(void) { return cd_lba_of(g_cd.read_min, g_cd.read_sec, g_cd.read_sect); }

// Counters that survive resets.
struct CdromCounters {
    u64 ring_starved, ring_dropped, int1_pended, int1_lost, dataready_fires;
    u64 accel_consumer_waits, accel_consumer_wait_cycles;
};
extern CdromCounters g_cd_counters;
extern int g_cd_instant_rate;

// cdrom.cpp: responses and presentation.
void cd_raise(u8 type, const u8* bytes, int n);
void cd_present(void);
// cdrom_commands.cpp
void cd_exec_command(u32 cmd);
void cd_process_pending(void);
void cd_stop_cdda(void);
// cdrom_read.cpp
void cd_read_reset(void);
void cd_read_step(u32 cycles);
// 1 while a warm route holds the stream for a busy consumer: the read delay is then not counted down.
int cd_read_held_by_route(void);
void cd_start_read_stream(u32 cmd);
void cd_stop_read(void);
void cd_drop_held_dataready(void);
int cd_data_fifo_has_byte(void);
u8 cd_data_fifo_read(void);
void cd_data_fifo_rewind(void);
// cdrom_audio.cpp: XA-ADPCM and CD-DA.
struct CdXaSubheader {
    u8 mode, file, channel, submode, coding;
};
// Decodes and outputs one XA sector; 1 when it was consumed as audio.
int maybe_deliver_xa_audio(const u8* raw, int lba, const CdXaSubheader* sub);
// Advances CD-DA playback by the cycles; every cdrom_advance runs it.
void process_cdda_stream(int cycles);
// Histories 0, identity 0xFF, not active.
void cd_reset_xa_stream(void);
int cd_xa_active(void);
// Reset: the XA stream and the CD-DA sector count.
void cd_audio_reset(void);
// cdrom_accel.cpp: load acceleration.
// The delay of an accelerated operation: the active divisor, or the instant rate.
u32 cd_accel_delay(u32 native);
// A read period (first or following sector) under the divisor, warm route or native rule.
u32 cd_read_period(u32 native);
// Setloc with at least 3 parameter bytes: the warm-route matcher.
void cd_warm_route_setloc(int lba);
int cd_warm_route_active(void);
void cd_warm_route_count_wait(u32 cycles);
// A sector reached the data ring: the read-burst record and the route's sector count.
void cd_note_delivered_sector(void);
void cd_accel_reset(void);

// The XA stream and the CD-DA sector count, for the snapshot block.
struct CdAudioState {
    u32 active;
    u8 file, channel, coding;
    s32 hist_l[2], hist_r[2]; // newest first
    u64 cdda_sectors_played;
};
void cd_audio_get_state(CdAudioState* out);
void cd_audio_set_state(const CdAudioState* in);
int cd_accel_game_divisor(void);
void cd_accel_set_game_divisor(int divisor);
// The CD audio volume latches, for the snapshot block: the one being written
// and the applied one (left-left, left-right, right-left, right-right).
void cd_volume_get(u8 pending[4], u8 applied[4]);
void cd_volume_set(const u8 pending[4], const u8 applied[4]);

// cdrom_diag.cpp: the diagnostic rings (nothing here steers the drive).
void cd_trace(char kind, u32 value, u8 aux);
void cd_trace_port(char kind, u32 address, u8 value);
// origin 'C' (after the first response was raised) or 'Q'; the parameters
// are the FIFO's ('C') or the queued ones ('Q').
void cd_command_record(char origin, u8 cmd);
void cd_sector_record(int lba, const u8* handed, u32 length, int delivered, int consumed_xa);
void cd_timing_set_next_due(u64 due);
// One record per delivery attempt of the read step, made current.
void cd_timing_attempt(int lba, int data, int during_dma);
void cd_timing_int1_raised(void); // the current record's INT1 was raised
void cd_timing_int1_held(void);   // the current record's INT1 is held
void cd_timing_held_lost(void);   // the held INT1 was replaced
void cd_timing_held_raised(void); // the held INT1 was raised after all
void cd_timing_intc_seen(void);   // the last raised INT1 reached the interrupt controller
void cd_timing_stream_start(u32 delay);
// Second responses of MotorOn, Stop, Pause and the seeks.
void cd_timing_probe(u8 cmd, u32 delay);
void cd_trace_dma_word(u32 word);

static inline u8 cd_bcd(int v) { return PS1::bcd_byte(static_cast<uint32_t>(v)); }
static inline int cd_from_bcd(u8 v) { return (v >> 4) * 10 + (v & 15); }
static inline u64 cd_now(void) { return psx_cycle_count; }
// A cue sheet may put a track anywhere a u32 holds (or wrap it below 0); the
// drive's positions are ints that stay within CD_LBA_LIMIT, so it reads the
// disc's layout through these.
static inline int cd_lba_bounded(u32 lba) { return lba < CD_LBA_LIMIT ? (int)lba : CD_LBA_LIMIT; }
static inline int cd_track_start(int track) { return cd_lba_bounded(iso_track_start_lba(g_cd.iso, track)); }
static inline int cd_track_pregap(int track) { return cd_lba_bounded(iso_track_pregap_lba(g_cd.iso, track)); }
static inline int cd_disc_sectors(void)
{
    const int n = iso_sector_count(g_cd.iso);
    return n < 0 ? CD_LBA_LIMIT : cd_lba_bounded((u32)n);
}
