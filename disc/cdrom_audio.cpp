// CD-ROM audio: XA-ADPCM sectors met while reading, decoded and resampled to
// 44.1 kHz, and CD-DA playback at 75 sectors per second with its position
// reports. Both go through mute and the CD volume matrix into the SPU's CD
// ring. Fixed buffers of one sector; nothing is allocated per sector.

#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "disc/cdrom_state.h"

namespace {

// Turns raw CD sectors into stereo frames for the SPU, along two separate paths.
// maybe_deliver_xa_audio is offered a sector, accepts it by mode, filter and coding, then decodes
// into s_source, resamples into s_output and pushes the result. process_cdda_stream is driven by
// elapsed cycles and lets play_sector pull sectors from the image itself. The ADPCM histories
// carry over between sectors of one stream, so a change of stream has to reset them. The static
// buffers are overwritten by the next sector.
constexpr int k_groups = 18;
constexpr int k_max_source = 4032; // mono: 18 groups of 224 samples
constexpr int k_max_output = 9408; // 18,900 Hz mono resampled to 44.1 kHz
constexpr int k_out_rate = 44100;
constexpr int k_cdda_frames = 588;
constexpr u16 k_ev_xa_zero = 9;

// Predictor weights in 64ths, indexed by filter: filter 2 adds 115/64 of the last sample and takes
// off 52/64 of the one before.
const s32 k0[4] = {0, 60, 115, 98};
const s32 k1[4] = {0, 0, -52, -55};

StereoFrame s_source[k_max_source];
StereoFrame s_output[k_max_output];
StereoFrame s_cdda[k_cdda_frames];

} // namespace

// The XA stream: plain fields, for the drive's snapshot block.
static u32 s_xa_stream_active;
static u8 s_xa_stream_file = 0xFF, s_xa_stream_channel = 0xFF, s_xa_stream_coding = 0xFF;
static s32 s_xa_hist_l[2], s_xa_hist_r[2];
static u64 s_cdda_sectors_played;

static s16 clamp16(s32 v) { return (s16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void cd_reset_xa_stream(void)
{
    s_xa_stream_active = 0;
    s_xa_stream_file = s_xa_stream_channel = s_xa_stream_coding = 0xFF;
    s_xa_hist_l[0] = s_xa_hist_l[1] = s_xa_hist_r[0] = s_xa_hist_r[1] = 0;
}

int cd_xa_active(void) { return s_xa_stream_active != 0; }

void cd_audio_get_state(CdAudioState* out)
{
    out->active = s_xa_stream_active;
    out->file = s_xa_stream_file;
    out->channel = s_xa_stream_channel;
    out->coding = s_xa_stream_coding;
    std::memcpy(out->hist_l, s_xa_hist_l, sizeof s_xa_hist_l);
    std::memcpy(out->hist_r, s_xa_hist_r, sizeof s_xa_hist_r);
    out->cdda_sectors_played = s_cdda_sectors_played;
}

void cd_audio_set_state(const CdAudioState* in)
{
    s_xa_stream_active = in->active;
    s_xa_stream_file = in->file;
    s_xa_stream_channel = in->channel;
    s_xa_stream_coding = in->coding;
    std::memcpy(s_xa_hist_l, in->hist_l, sizeof s_xa_hist_l);
    std::memcpy(s_xa_hist_r, in->hist_r, sizeof s_xa_hist_r);
    s_cdda_sectors_played = in->cdda_sectors_played;
}

void cd_audio_reset(void)
{
    cd_reset_xa_stream();
    s_cdda_sectors_played = 0;
}

// One sound unit of 28 samples through a channel's history.
static void decode_unit(const u8* group, int unit, s32* hist, s16* out, int stride)
{
    const u8 param = group[4 + unit];
    const int filter = (param >> 4) & 3, range = param & 15;
    const int shift = range <= 12 ? 12 - range : 0;
    s32 s1 = hist[0], s2 = hist[1];
    for (int t = 0; t < 28; t++) {
        // The units are interleaved: each byte holds one sample of two neighbouring units, the
        // even one in the low nibble. Unit 5 at t = 2 reads byte 26, high nibble.
        const u8 byte = group[16 + 4 * t + unit / 2];
        const s32 nibble = (unit & 1) ? byte >> 4 : byte & 15;
        // Sign extension of 4 bits: 15 becomes 7, then -1, and with range 0 gives -4096. The
        // unsigned shift avoids shifting a negative number.
        const s32 v = (s32)((u32)((nibble ^ 8) - 8) << shift);
        // The 32 rounds the division by 64. The clamped sample, not the raw sum, goes into the
        // history.
        const s16 s = clamp16(v + ((k0[filter] * s1 + k1[filter] * s2 + 32) >> 6));
        out[t * stride] = s;
        s2 = s1;
        s1 = s;
    }
    hist[0] = s1;
    hist[1] = s2;
}

// The 18 sound groups into s_source; returns the frame count.
static int decode_sector(const u8* raw, bool stereo)
{
    int n = 0;
    for (int g = 0; g < k_groups; g++) {
        const u8* group = raw + 24 + 128 * g;
        if (stereo) {
            for (int k = 0; k < 4; k++, n += 28) {
                decode_unit(group, 2 * k, s_xa_hist_l, &s_source[n].left, 2);
                decode_unit(group, 2 * k + 1, s_xa_hist_r, &s_source[n].right, 2);
            }
        } else {
            for (int u = 0; u < 8; u++, n += 28) {
                decode_unit(group, u, s_xa_hist_l, &s_source[n].left, 2);
                for (int t = 0; t < 28; t++)
                    s_source[n + t].right = s_source[n + t].left;
            }
        }
    }
    if (!stereo)
        std::memcpy(s_xa_hist_r, s_xa_hist_l, sizeof s_xa_hist_r);
    return n;
}

// One channel between neighbours a and b: a full-scale step times the phase
// (65,535 x 44,099) does not fit 32 bits.
static s16 lerp(s32 a, s32 b, int phase) { return (s16)(a + (s64)(b - a) * phase / k_out_rate); }

// Linear interpolation to 44.1 kHz, phase restarting with the sector.
static int resample(int count, int rate)
{
    // The phase counts 44100ths of a source frame. At 18,900 Hz it runs 0, 18900, 37800, then
    // 56700 steps to the next frame and leaves 12600. Both rates are below 44,100, so one step per
    // output is enough, and a whole sector ends at phase 0: restarting there loses nothing.
    int phase = 0, j = 0, n = 0;
    while (j < count && n < k_max_output) {
        const StereoFrame a = s_source[j];
        const StereoFrame b = j + 1 < count ? s_source[j + 1] : a;
        s_output[n].left = lerp(a.left, b.left, phase);
        s_output[n].right = lerp(a.right, b.right, phase);
        phase += rate;
        if (phase >= k_out_rate) {
            j++;
            phase -= k_out_rate;
        }
        n++;
    }
    return n;
}

static void apply_volume(StereoFrame* f, int n)
{
    u8 v[4];
    cdrom_get_cd_volume(v);
    // 0x80 is unity after the shift by 7, so this matrix leaves the frames as they are. v[1] sends
    // left to right, v[2] right to left.
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80)
        return;
    for (int i = 0; i < n; i++) {
        const s32 l = f[i].left, r = f[i].right;
        f[i].left = clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7));
        f[i].right = clamp16(((r * v[3]) >> 7) + ((l * v[1]) >> 7));
    }
}

// Runs of 64 or more silent frames go to the audio event log.
static void report_silence(const StereoFrame* f, int n, int lba, u32 tag)
{
    int i = 0;
    while (i < n) {
        if (f[i].left || f[i].right) {
            i++;
            continue;
        }
        const int start = i;
        while (i < n && !f[i].left && !f[i].right)
            i++;
        const int len = i - start;
        if (len >= 64)
            audio_trace_event(k_ev_xa_zero, (u32)lba, (u32)(len < 0x3FFF ? len : 0x3FFF) | (u32)start << 14 | tag);
    }
}

// Returns 1 only for a sector that went to the SPU, muted ones included. A sector refused by the
// filter or for its coding returns 0 and leaves the running stream and its histories alone.
int maybe_deliver_xa_audio(const u8* raw, int lba, const CdXaSubheader* sub)
{
    if (!raw || !sub || !(g_cd.mode_reg & 0x40) || sub->mode != 2 || (sub->submode & 0x44) != 0x44)
        return 0;
    const u32 identity = (u32)sub->file << 16 | (u32)sub->channel << 8 | sub->coding;
    if ((g_cd.mode_reg & 0x08) && (sub->file != g_cd.filter_file || sub->channel != g_cd.filter_channel)) {
        cd_trace('a', identity, 0);
        return 0;
    }
    const int rate_code = (sub->coding >> 2) & 3;
    // Rate codes 2 and 3 and sample widths other than 4 bits are refused, as the decoder handles
    // nibbles only.
    if (rate_code > 1 || (sub->coding & 0x30)) {
        cd_trace('X', identity, 0);
        return 0;
    }
    const bool stereo = sub->coding & 1;
    if (!s_xa_stream_active || sub->file != s_xa_stream_file || sub->channel != s_xa_stream_channel ||
        sub->coding != s_xa_stream_coding) {
        cd_reset_xa_stream();
        s_xa_stream_file = sub->file;
        s_xa_stream_channel = sub->channel;
        s_xa_stream_coding = sub->coding;
        s_xa_stream_active = 1;
    }
    const int source = decode_sector(raw, stereo);
    // Logged before resampling and volume, so silence on the disc can be told from silence made by
    // muting.
    report_silence(s_source, source, lba, 0);
    const int n = resample(source, rate_code ? 18900 : 37800);
    // Muted, the drive still decodes (the histories go on) and plays silence of the same length.
    if (g_cd.muted)
        std::memset(s_output, 0, sizeof(StereoFrame) * (size_t)n);
    else
        apply_volume(s_output, n);
    report_silence(s_output, n, lba, 0x10000000u);
    spu_cd_audio_push(s_output, n);
    cd_trace('A', (u32)sub->file << 24 | (u32)sub->channel << 16 | (u32)sub->coding << 8 | (((u32)n >> 5) & 0xFF), 0);
    return 1;
}

// ---- CD-DA ----

static void put_bcd_msf(u8* out, int frames, bool relative)
{
    // 4500 frames are a minute: 4650 gives 01 02 00, and with the relative mark the seconds byte
    // becomes 0x82.
    out[0] = cd_bcd(frames / 4500);
    out[1] = (u8)(cd_bcd((frames % 4500) / 75) | (relative ? 0x80 : 0));
    out[2] = cd_bcd((frames % 4500) % 75);
}

static void report_position(int peak)
{
    const int p = g_cd.cdda_lba + 150 < 0 ? 0 : g_cd.cdda_lba + 150;
    const int q = (p % 4500) % 75;
    // Reports fall on every tenth frame of a second, and one that meets an unacknowledged
    // interrupt is lost, not queued. Frames 0, 20, 40 and 60 give the absolute position, 10, 30,
    // 50 and 70 the distance to the track start.
    if (q % 10 || g_cd.irq_flag)
        return;
    const int start = cd_track_start(g_cd.cdda_track);
    u8 r[8];
    r[0] = g_cd.stat_reg;
    r[1] = cd_bcd(g_cd.cdda_track);
    r[2] = g_cd.cdda_lba >= start ? 1 : 0;
    if ((q / 10) % 2 == 0) {
        put_bcd_msf(r + 3, p, false);
    } else {
        const int d = start > g_cd.cdda_lba ? start - g_cd.cdda_lba : g_cd.cdda_lba - start;
        put_bcd_msf(r + 3, d, true);
    }
    r[6] = (u8)(peak & 0xFF);
    r[7] = (u8)(peak >> 8);
    cd_raise(1, r, 8);
}

// INT4 does not displace an interrupt still pending; it is then held in cdda_end_pending for
// process_cdda_stream to raise.
static void end_cdda(void)
{
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.stat_reg &= 0x7F;
    if (!g_cd.irq_flag)
        cd_raise(4, &g_cd.stat_reg, 1);
    else
        g_cd.cdda_end_pending = 1;
}

// One sector out; false when playback ended at a track end.
static bool play_sector(void)
{
    if (g_cd.cdda_lba >= CD_LBA_LIMIT) {
        end_cdda();
        return false;
    }
    u8 raw[2352];
    // Without a readable sector silence is played, so the position and the timing go on.
    if (!g_cd.iso || g_cd.cdda_lba < 0 || !iso_read_raw_sector(g_cd.iso, (u32)g_cd.cdda_lba, raw, (int)sizeof raw))
        std::memset(raw, 0, sizeof raw);
    std::memcpy(s_cdda, raw, sizeof s_cdda); // little-endian pairs, as the host is
    if (g_cd.mode_reg & 0x04) {
        int peak = 0;
        for (const StereoFrame& f : s_cdda) {
            const int a = f.left < 0 ? -f.left : f.left;
            peak = a > peak ? a : peak;
        }
        report_position(peak > 0x7FFF ? 0x7FFF : peak);
    }
    if (g_cd.muted)
        std::memset(s_cdda, 0, sizeof s_cdda);
    else
        apply_volume(s_cdda, k_cdda_frames);
    spu_cd_audio_push(s_cdda, k_cdda_frames);
    s_cdda_sectors_played++;
    cd_trace('a', (u32)g_cd.cdda_lba, (u8)g_cd.cdda_track);
    // Added, not set: an overshoot of 300 cycles shortens the next wait by 300, so playback keeps
    // its average pace.
    g_cd.cdda_delay += CD_SECTOR_SINGLE;
    g_cd.cdda_lba++;

    const int tracks = iso_track_count(g_cd.iso);
    const int track = g_cd.cdda_track;
    const int limit = track > 0 && track < tracks ? cd_track_pregap(track + 1) : cd_disc_sectors();
    if (g_cd.cdda_lba < limit)
        return true;
    // At the end of a track playback stops with mode bit 0x02, on the last track, when no track is
    // known or before a data track; otherwise it runs on into the next track's pregap.
    if ((g_cd.mode_reg & 0x02) || track < 1 || track >= tracks || !iso_track_is_audio(g_cd.iso, track + 1)) {
        end_cdda();
        return false;
    }
    g_cd.cdda_track++;
    return true;
}

void process_cdda_stream(int cycles)
{
    if (g_cd.cdda_playing) {
        g_cd.cdda_delay -= cycles;
        int sectors = 0;
        while (g_cd.cdda_delay <= 0 && g_cd.cdda_playing && sectors < 16) {
            sectors++;
            if (!play_sector())
                break;
        }
        if (g_cd.cdda_playing && g_cd.cdda_delay <= 0)
            g_cd.cdda_delay = CD_SECTOR_SINGLE; // a backlog beyond 16 sectors is dropped
    }
    // Outside the block above, since playback has already stopped when the end is held back.
    if (g_cd.cdda_end_pending && !g_cd.irq_flag) {
        g_cd.cdda_end_pending = 0;
        cd_raise(4, &g_cd.stat_reg, 1);
    }
}

extern "C" {

int cdrom_xa_stream_active(void) { return cd_xa_active(); }

// Any of the mode bits 0x40, 0x20 or 0x08 marks a running read as a stream.
int cdrom_fmv_stream_pending(void) { return cd_xa_active() || (g_cd.reading && (g_cd.mode_reg & 0x68)); }

u64 cdrom_cdda_sectors_played(void) { return s_cdda_sectors_played; }

} // extern "C"
