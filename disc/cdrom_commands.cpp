// CD-ROM commands: each command byte with the parameters in the FIFO gives
// a first response at once (INT3, or INT5 on an error) and, for two-stage
// commands, a second response scheduled some cycles later. Any new command
// cancels an outstanding second response. The drive knows command codes
// only; the names in the comments are the customary ones.

#include <cstring>

#include "debug/event_ring.h"
#include "devices/spu.h"
#include "disc/cdrom_state.h"

// Runs the two stages of a drive command. cd_exec_command cancels what is outstanding, changes the
// drive state, stores a second response through schedule when there is one, and raises the first;
// cd_process_pending later applies the final status bits and raises the second. Both work on the
// shared g_cd, where Setloc records a target that Play, the reads and the seeks use afterwards.
// Each complete Setloc is also passed on to the warm routes.
static int seek_target_lba(void) { return cd_lba_of(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect); }
static int no_disc(void) { return !g_cd.iso || g_cd.lid_open; }

// MotorOn, Stop and the seeks: shortened unless the drive runs at native speed.
static u32 cd_accel_delay_for(u32 native) { return g_cd.speed_divisor == 1 ? native : cd_accel_delay(native); }

// The due time is absolute and there is a single slot, so a new second response replaces the old
// one.
static void schedule(u8 cmd, u32 delay)
{
    g_cd.pending_cmd = cmd;
    g_cd.pending_active = 1;
    g_cd.pending_armed = 1;
    g_cd.pending_due = cd_now() + delay;
    cd_timing_probe(cmd, delay);
}

void cd_stop_cdda(void)
{
    g_cd.cdda_playing = 0;
    g_cd.cdda_delay = 0;
}

// The XA stream ends and what it already put into the SPU's CD ring goes
// with it: music must not play on after the drive stopped.
static void end_xa_audio(void)
{
    cd_reset_xa_stream();
    spu_cd_audio_reset();
}

// What Stop, Pause and Init share: no more play, reading or XA stream.
static void stop_drive(void)
{
    g_cd.stat_reg &= 0x7F;
    cd_stop_read();
    cd_stop_cdda();
    end_xa_audio();
}

// Frame 10000 gives 02 13 25. A negative position, such as one inside a pregap relative to its
// track start, is shown as zero.
static void put_msf(u8* out, int frames)
{
    if (frames < 0)
        frames = 0;
    out[0] = cd_bcd(frames / 4500);
    out[1] = cd_bcd((frames / 75) % 60);
    out[2] = cd_bcd(frames % 75);
}

static void start_cdda(int track, int lba)
{
    cd_stop_read();
    cd_drop_held_dataready();
    end_xa_audio();
    // A track end still waiting to be reported belongs to the earlier playback and must not reach
    // the program now.
    g_cd.cdda_end_pending = 0;
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = track;
    g_cd.cdda_lba = lba;
    g_cd.cdda_delay = CD_SECTOR_SINGLE;
    // Keeps the bits of 0x1D, sets play and motor, and thereby clears the seek and read bits.
    g_cd.stat_reg = (u8)((g_cd.stat_reg & 0x1D) | 0x82);
}

// Play: answers the response bytes in out, 0 on the error that has its own answer.
static int play(u8* out, int* n, u8* type)
{
    const int tracks = iso_track_count(g_cd.iso);
    // No parameter, or track 0, plays from the Setloc target instead.
    if (g_cd.param_count >= 1 && cd_from_bcd(g_cd.param_fifo[0]) != 0) {
        const int track = cd_from_bcd(g_cd.param_fifo[0]);
        if (track > tracks || !iso_track_is_audio(g_cd.iso, track)) {
            *type = 5;
            // This error is filled in here, so play returns 0 and the caller must leave out[0]
            // alone.
            out[0] = g_cd.stat_reg | 1;
            out[1] = 0x10;
            *n = 2;
            return 0;
        }
        start_cdda(track, cd_track_start(track));
        return 1;
    }
    int target = seek_target_lba();
    if (target < 0)
        target = 0;
    int track = 0;
    // The last track whose pregap starts at or before the target wins, so a target inside a pregap
    // belongs to the track that follows it.
    for (int i = 1; i <= tracks; i++)
        if (cd_track_pregap(i) <= target)
            track = i;
    if (track && iso_track_is_audio(g_cd.iso, track)) {
        start_cdda(track, target);
    } else {
        cd_stop_read();
        g_cd.stat_reg = (u8)((g_cd.stat_reg & 0x1D) | 0x82);
    }
    return 1;
}

static int read_continues_current_stream(void)
{
    if (!g_cd.reading)
        return 0;
    // A repeated read goes on undisturbed if a pending Setloc names the sector the stream has
    // reached. The read fields include the 150-frame offset and setloc_lba does not: position
    // 00:02:16 is 166 and matches Setloc sector 16.
    if (g_cd.setloc_pending && g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect != g_cd.setloc_lba + 150)
        return 0;
    g_cd.setloc_pending = 0;
    return 1;
}

static void setloc(void)
{
    if (g_cd.param_count < 3)
        return;
    // Read before the seek fields change, because the fallback is the previous target.
    const int reference = g_cd.last_sector_lba != -1 ? g_cd.last_sector_lba : seek_target_lba();
    g_cd.seek_min = (u8)cd_from_bcd(g_cd.param_fifo[0]);
    g_cd.seek_sec = (u8)cd_from_bcd(g_cd.param_fifo[1]);
    g_cd.seek_sect = (u8)cd_from_bcd(g_cd.param_fifo[2]);
    g_cd.setloc_pending = 1;
    g_cd.setloc_lba = seek_target_lba();
    const int distance = reference - g_cd.setloc_lba;
    // A move of 16 sectors still counts as near; from 17 on the seek commands use the long delay.
    g_cd.setloc_seek_far = (distance < 0 ? -distance : distance) > 16;
    cd_warm_route_setloc(g_cd.setloc_lba);
}

static void pause_position(int* lba, int* have)
{
    *have = 1;
    if (g_cd.reading)
        *lba = cd_read_position_lba();
    else if (g_cd.stat_reg & 0xA0)
        *lba = g_cd.last_sector_lba;
    else
        *have = 0;
}

static void getloc_l(u8* out)
{
    // The read fields already hold disc time, so only the last sector needs the 150 frames.
    int pos = g_cd.last_sector_lba != -1 ? g_cd.last_sector_lba + 150
                                        : g_cd.read_min * 4500 + g_cd.read_sec * 75 + g_cd.read_sect;
    put_msf(out, pos);
    out[3] = g_cd.last_sector_raw_mode ? g_cd.last_sector_raw_mode : 2;
    out[4] = g_cd.last_sector_xa_file;
    out[5] = g_cd.last_sector_xa_channel;
    out[6] = g_cd.last_sector_xa_submode;
    out[7] = g_cd.last_sector_xa_coding;
}

// During CD-DA the first time counts from the track's start; otherwise base 0 leaves it counted
// from sector 0. The second time adds the 150 frames.
static void getloc_p(u8* out)
{
    int track = 1, lba, base = 0;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        lba = g_cd.cdda_lba;
        base = cd_track_start(track);
    } else if (g_cd.reading) {
        lba = cd_read_position_lba();
    } else {
        lba = g_cd.last_sector_lba != -1 ? g_cd.last_sector_lba : seek_target_lba();
    }
    out[0] = cd_bcd(track);
    out[1] = 0x01;
    put_msf(out + 2, lba - base);
    put_msf(out + 5, lba + 150);
}

static int invalid(u8 cmd)
{
    return cmd == 0x00 || cmd == 0x04 || cmd == 0x05 || cmd == 0x12 || cmd == 0x17 || cmd == 0x18 || cmd == 0x1C ||
           cmd == 0x1D || cmd > 0x1E;
}

void cd_exec_command(u32 cmd_word)
{
    const u8 cmd = (u8)cmd_word;
    event_ring_record_aux(EVENT_ENQ, 17, cmd);
    cd_trace('C', cmd, 0);
    if (g_cd.pending_active)
        cd_trace('X', g_cd.pending_cmd, 0);
    // Must come before the switch, where the command may schedule a response of its own.
    g_cd.pending_active = 0;
    g_cd.response_count = 0;
    g_cd.response_read = 0;

    u8 out[16];
    int n = 1;
    u8 type = 3;
    // This is the status before the command acts; a case that changes stat_reg has to store it
    // again.
    out[0] = g_cd.stat_reg;
    // The error bits go into the answer only, so stat_reg does not keep them for the next command.
    const auto error = [&](u8 bits, int code) {
        type = 5;
        out[0] = g_cd.stat_reg | bits;
        n = 1;
        if (code >= 0)
            out[n++] = (u8)code;
    };

    if (invalid(cmd)) {
        error(0x01, -1);
    } else {
        switch (cmd) {
        case 0x01: // GetStat
            if (no_disc())
                g_cd.stat_reg |= 0x10;
            else
                g_cd.stat_reg |= 0x02;
            out[0] = g_cd.stat_reg;
            // out[0] is already taken, so this answer still shows bit 0x10 once after the lid has
            // closed, and with a disc in the drive later ones drop it.
            if (!g_cd.lid_open && g_cd.shell_latch) {
                g_cd.shell_latch = 0;
                g_cd.stat_reg &= (u8)~0x10;
            }
            break;
        case 0x02: // Setloc
            setloc();
            break;
        case 0x03: // Play
            if (no_disc())
                error(0x01, -1);
            else if (play(out, &n, &type))
                out[0] = g_cd.stat_reg;
            break;
        case 0x06: // ReadN
        case 0x1B: // ReadS
            if (no_disc()) {
                error(0x01, -1);
            } else {
                if (!read_continues_current_stream())
                    cd_start_read_stream(cmd);
                out[0] = g_cd.stat_reg;
            }
            break;
        case 0x07: // MotorOn
            if (g_cd.stat_reg & 0x02)
                error(0x01, 0x20);
            else
                schedule(cmd, cd_xa_active() ? 30000 : cd_accel_delay_for(30000));
            break;
        case 0x08: // Stop
            stop_drive();
            g_cd.stat_reg &= 0x1F;
            out[0] = g_cd.stat_reg;
            schedule(cmd, cd_accel_delay_for(30000));
            break;
        case 0x09: { // Pause
            int lba = 0, have = 0;
            // Asked before stop_drive, which clears the play bit and ends the read this looks at.
            pause_position(&lba, &have);
            u32 delay = 5000;
            if (have) {
                // The delay grows with the disc position: sector 4500 gives 42596 + 1124584 =
                // 1167180 cycles, doubled to 2334360 without mode bit 0x80. With no position it
                // stays 5000. The speed divisor has no part in it.
                long long d = (long long)(lba < 0 ? 0 : lba) * 42596 / 4500 + 1124584;
                if (!(g_cd.mode_reg & 0x80))
                    d *= 2;
                delay = (u32)(d < 0 ? 0 : d);
            }
            stop_drive();
            g_cd.stat_reg &= 0x5F;
            out[0] = g_cd.stat_reg;
            schedule(cmd, delay);
            break;
        }
        case 0x0A: // Init
            stop_drive();
            g_cd.stat_reg = no_disc() ? 0x10 : 0x02;
            out[0] = g_cd.stat_reg;
            schedule(cmd, 0x20000);
            break;
        case 0x0B: // Mute
        case 0x0C: // Demute
            g_cd.muted = cmd == 0x0B;
            break;
        case 0x0D: // Setfilter
            if (g_cd.param_count >= 2) {
                g_cd.filter_file = g_cd.param_fifo[0];
                g_cd.filter_channel = g_cd.param_fifo[1];
                cd_reset_xa_stream();
            }
            break;
        case 0x0E: // Setmode
            if (g_cd.param_count >= 1) {
                g_cd.mode_reg = g_cd.param_fifo[0];
                // Clearing bit 0x40 ends XA audio at once, including what is queued in the SPU;
                // other bits leave the stream alone.
                if (!(g_cd.mode_reg & 0x40))
                    end_xa_audio();
            }
            break;
        case 0x0F: // Getparam
            out[1] = g_cd.mode_reg;
            out[2] = 0;
            out[3] = g_cd.filter_file;
            out[4] = g_cd.filter_channel;
            n = 5;
            break;
        case 0x10: // GetlocL
            getloc_l(out);
            n = 8;
            break;
        case 0x11: // GetlocP
            getloc_p(out);
            n = 8;
            break;
        case 0x13: { // GetTN
            const int tracks = g_cd.iso ? iso_track_count(g_cd.iso) : 1;
            out[1] = 0x01;
            out[2] = cd_bcd(tracks < 1 ? 1 : tracks);
            n = 3;
            break;
        }
        case 0x14: { // GetTD
            if (no_disc()) {
                error(0x01, 0x80);
                break;
            }
            int lba = cd_disc_sectors();
            const u8 asked = g_cd.param_count >= 1 ? g_cd.param_fifo[0] : 0;
            // 0 and 0xAA both ask for the end of the disc.
            if (asked != 0 && asked != 0xAA) {
                // A track the disc does not have, or no BCD number, is an invalid parameter (as Play's is).
                const int track = cd_from_bcd(asked);
                if ((asked & 0x0F) > 9 || (asked >> 4) > 9 || track > iso_track_count(g_cd.iso)) {
                    error(0x01, 0x10);
                    break;
                }
                lba = cd_track_start(track);
            }
            u8 msf[3];
            // Only minutes and seconds are answered; the frames are dropped.
            put_msf(msf, lba + 150);
            out[1] = msf[0];
            out[2] = msf[1];
            n = 3;
            break;
        }
        case 0x15: // SeekL
        case 0x16: // SeekP
            if (no_disc()) {
                error(0x05, -1);
                break;
            }
            cd_stop_read();
            end_xa_audio();
            cd_stop_cdda();
            g_cd.cdda_end_pending = 0;
            // The read position moves to the target now, not when the seek ends.
            g_cd.read_min = g_cd.seek_min;
            g_cd.read_sec = g_cd.seek_sec;
            g_cd.read_sect = g_cd.seek_sect;
            g_cd.stat_reg = (u8)((g_cd.stat_reg & 0x7F) | 0x40);
            out[0] = g_cd.stat_reg;
            schedule(cmd, cd_accel_delay_for(g_cd.setloc_seek_far ? 0x1B9000 : 2048));
            break;
        case 0x19: // Test
            if (g_cd.param_count >= 1 && g_cd.param_fifo[0] == 0x20) {
                static const u8 version[4] = {0x94, 0x09, 0x19, 0xC0};
                std::memcpy(out, version, 4);
                n = 4;
            }
            break;
        case 0x1A: // GetID
            schedule(cmd, 33868);
            break;
        case 0x1E: // ReadTOC
            schedule(cmd, 30000000);
            break;
        default:
            break;
        }
    }
    cd_raise(type, out, n);
    cd_command_record('C', cmd);
    // Parameters serve one command; the next must not see them.
    g_cd.param_count = 0;
}

void cd_process_pending(void)
{
    const u8 cmd = g_cd.pending_cmd;
    g_cd.pending_active = 0;
    g_cd.pending_due = 0;
    g_cd.response_count = 0;
    g_cd.response_read = 0;
    switch (cmd) {
    case 0x07:
        g_cd.stat_reg |= 0x02;
        break;
    case 0x08:
        // Bit 0x02, the motor, goes off only here, not at the first response of Stop.
        g_cd.stat_reg &= 0x1D;
        break;
    case 0x09:
        g_cd.stat_reg &= 0xDF;
        break;
    case 0x15:
    case 0x16:
        g_cd.setloc_seek_far = 0;
        g_cd.setloc_pending = 0;
        // The seek bit gives way to 0x20, which makes a following Pause compute its delay from the
        // last sector's position.
        g_cd.stat_reg = (u8)((g_cd.stat_reg & ~0x40) | 0x20);
        break;
    case 0x1A: {
        // The drive's whole 8-byte answer: status, flags, disc type, ATIP and the licence region.
        if (no_disc()) {
            // GetID checks for a disc only at this stage, so without one the first response is
            // still INT3 and the second an INT5.
            const u8 err[2] = {(u8)(g_cd.stat_reg | 0x08), 0x80};
            cd_raise(5, err, 2);
            return;
        }
        const u8 id[8] = {g_cd.stat_reg, 0x00, 0x20, 0x00, (u8)g_cd.region[0], (u8)g_cd.region[1],
                          (u8)g_cd.region[2], (u8)g_cd.region[3]};
        cd_raise(2, id, 8);
        return;
    }
    default:
        break;
    }
    cd_raise(2, &g_cd.stat_reg, 1);
}
