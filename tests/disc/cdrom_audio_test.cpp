// CD-ROM audio and load acceleration: XA-ADPCM sectors decoded into the
// SPU's CD ring (hand-made sectors, and an encoder-made stream read through
// the ports), CD-DA playback with its reports and track ends, and the speed
// divisor, instant rate, warm routes, read bursts and post-load boost.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "debug/diagnostics.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_state.h"
#include "runtime/interrupts.h"
#include "tests/disc/cdrom_ports.h"

namespace {

using namespace cdrom_ports;

SpuRenderStats spu_stats()
{
    SpuRenderStats s{};
    spu_render_get_stats(&s);
    return s;
}

// A raw XA sector: every unit has the parameter byte and every data byte
// the two nibbles (low: units 2k, left in stereo; high: units 2k+1).
std::vector<u8> xa_sector(u8 param, u8 lo, u8 hi)
{
    std::vector<u8> raw(2352, 0);
    raw[15] = 2;
    for (int g = 0; g < 18; g++) {
        u8* group = raw.data() + 24 + 128 * g;
        std::memset(group, param, 16);
        std::memset(group + 16, lo | hi << 4, 112);
    }
    return raw;
}

CdXaSubheader sub_of(u8 coding, u8 file = 1, u8 channel = 0) { return CdXaSubheader{2, file, channel, 0x64, coding}; }

class CdromAudio : public Cdrom {
protected:
    void SetUp() override
    {
        Cdrom::SetUp();
        spu_cd_audio_reset();
        set_volume(0x80, 0, 0, 0x80);
        g_vblank_raise_count = 1000;
    }
    void TearDown() override
    {
        set_volume(0x80, 0, 0, 0x80);
        Cdrom::TearDown();
    }
    // One direct delivery with XA decoding on; the frames it pushed.
    u64 deliver(const std::vector<u8>& raw, const CdXaSubheader& sub, int* consumed = nullptr)
    {
        g_cd.mode_reg = 0x40;
        const u64 before = spu_stats().cd_push_frames;
        const int c = maybe_deliver_xa_audio(raw.data(), 100, &sub);
        if (consumed)
            *consumed = c;
        return spu_stats().cd_push_frames - before;
    }
};

TEST_F(CdromAudio, XaSectorsDecodeResampleAndMix)
{
    // Frame counts per coding: 37,800 Hz stereo, 37,800 mono, 18,900 stereo, 18,900 mono.
    const struct {
        u8 coding;
        u64 frames;
    } sizes[] = {{0x01, 2352}, {0x00, 4704}, {0x05, 4704}, {0x04, 9408}};
    for (const auto& c : sizes) {
        spu_cd_audio_reset();
        EXPECT_EQ(deliver(xa_sector(0x0C, 1, 1), sub_of(c.coding)), c.frames) << int(c.coding);
    }

    // Ranges 13-15 give the sign-extended nibble itself; filter 0 keeps it constant.
    for (u8 range : {13, 14, 15}) {
        spu_cd_audio_reset();
        deliver(xa_sector(range, 0x6, 0xF), sub_of(1));
        const StereoFrame f = spu_cd_ring_peek(1000);
        EXPECT_EQ(f.left, 6) << int(range);
        EXPECT_EQ(f.right, -1) << int(range);
    }
    // Range 0 shifts by 12.
    spu_cd_audio_reset();
    deliver(xa_sector(0x00, 0x1, 0xF), sub_of(1));
    EXPECT_EQ(spu_cd_ring_peek(5).left, 4096);
    EXPECT_EQ(spu_cd_ring_peek(5).right, -4096);

    // The volume matrix: unity is bit-exact, half halves with an arithmetic shift, a swap swaps.
    const struct {
        u8 ll, lr, rl, rr;
        s16 left, right;
    } vols[] = {{0x80, 0, 0, 0x80, 6, -1}, {0x40, 0, 0, 0x40, 3, -1}, {0, 0x80, 0x80, 0, -1, 6},
                {0xFF, 0, 0xFF, 0, 9, 0}};
    for (const auto& v : vols) {
        spu_cd_audio_reset();
        set_volume(v.ll, v.lr, v.rl, v.rr);
        deliver(xa_sector(13, 0x6, 0xF), sub_of(1));
        EXPECT_EQ(spu_cd_ring_peek(7).left, v.left) << int(v.ll) << "," << int(v.rl);
        EXPECT_EQ(spu_cd_ring_peek(7).right, v.right) << int(v.ll) << "," << int(v.rl);
    }
    // Full scale into every input: 2 x (28672 x 255 >> 7) = 114240 saturates each side, and so does -8.
    for (const auto& [nibble, want] : {std::pair<u8, s16>{0x7, 32767}, {0x8, -32768}}) {
        spu_cd_audio_reset();
        set_volume(0xFF, 0xFF, 0xFF, 0xFF);
        deliver(xa_sector(0x00, nibble, nibble), sub_of(1));
        EXPECT_EQ(spu_cd_ring_peek(7).left, want) << int(nibble);
        EXPECT_EQ(spu_cd_ring_peek(7).right, want) << int(nibble);
    }
    set_volume(0x80, 0, 0, 0x80);

    // A sector's last output frame lies past its last source frame and holds it, whatever an
    // earlier, longer sector left behind: frame 2351 is 2015 + 1/7 source frames in.
    spu_cd_audio_reset();
    deliver(xa_sector(0x00, 0x7, 0x7), sub_of(0x00));
    spu_cd_audio_reset();
    ASSERT_EQ(deliver(xa_sector(13, 0x6, 0x6), sub_of(0x01)), 2352u);
    EXPECT_EQ(spu_cd_ring_peek(2351).left, 6);
    EXPECT_EQ(spu_cd_ring_peek(2351).right, 6);
}

// A full-scale mono sector whose first four units use filters 0 to 3 (the
// rest decode to 0). Each unit is {parameter byte, its 28 nibbles}; unit 2k
// sits in the low nibbles of byte k of every word, unit 2k+1 in the high.
std::vector<u8> xa_mono_sector(const std::vector<std::pair<u8, std::vector<int>>>& units)
{
    std::vector<u8> raw(2352, 0);
    raw[15] = 2;
    u8* group = raw.data() + 24;
    for (size_t u = 0; u < units.size(); u++) {
        group[4 + u] = units[u].first;
        group[u < 4 ? u : 8 + u] = units[u].first; // the copies the console also keeps
        for (int t = 0; t < 28; t++) {
            const u8 nib = (u8)(units[u].second[(size_t)t] & 15);
            group[16 + 4 * t + u / 2] |= (u & 1) ? (u8)(nib << 4) : nib;
        }
    }
    return raw;
}

// Source samples worked out by hand from the published filter pairs (60, 0),
// (115, -52) and (98, -55): s = nibble << shift + ((K0 s1 + K1 s2 + 32) >> 6),
// clamped. Each of them moves when a coefficient moves by one.
TEST_F(CdromAudio, FullScaleFiltersDecodeToHandWorkedSamples)
{
    std::vector<int> swing(28), sevens(28, 7), eights(28, -8), zeros(28, 0);
    for (int t = 0; t < 28; t++)
        swing[(size_t)t] = t % 2 ? -8 : 7;
    // Unit 0, filter 0, range 0: 28672 and -32768 in turn; it ends with s1 = -32768, s2 = 28672.
    // Unit 1, filter 1, range 0, nibbles 7:
    //   28672 + ((60 * -32768 + 32) >> 6) = 28672 - 30720 = -2048
    //   28672 + ((60 * -2048 + 32) >> 6) = 28672 - 1920 = 26752
    //   28672 + ((60 * 26752 + 32) >> 6) = 28672 + 25080, clamped to 32767, and so on.
    // Unit 2, filter 2, range 0, nibbles -8, from s1 = s2 = 32767:
    //   -32768 + ((63 * 32767 + 32) >> 6) = -32768 + 32255 = -513
    //   -32768 + ((115 * -513 - 52 * 32767 + 32) >> 6) = -32768 - 27545, clamped to -32768 from here on.
    // Unit 3, filter 3, range 12 (no shift), nibbles 0, from s1 = s2 = -32768:
    //   (43 * -32768 + 32) >> 6 = -22016
    //   (98 * -22016 - 55 * -32768 + 32) >> 6 = -5552
    //   (98 * -5552 - 55 * -22016 + 32) >> 6 = 10419
    //   (98 * 10419 - 55 * -5552 + 32) >> 6 = 20725
    const std::vector<u8> raw =
        xa_mono_sector({{0x00, swing}, {0x10, sevens}, {0x20, eights}, {0x3C, zeros}});
    std::vector<s32> src;
    for (int t = 0; t < 28; t++)
        src.push_back(t % 2 ? -32768 : 28672);
    src.insert(src.end(), {-2048, 26752});
    src.insert(src.end(), 26, 32767);
    src.push_back(-513);
    src.insert(src.end(), 27, -32768);
    src.insert(src.end(), {-22016, -5552, 10419, 20725});

    spu_cd_audio_reset();
    ASSERT_EQ(deliver(raw, sub_of(0x00)), 4704u);
    // 37,800 Hz to 44,100 Hz: output n lies 6n/7 source samples in, and a
    // full-scale step (28672 to -32768) times the phase needs 64 bits.
    const size_t last = (src.size() - 1) * 7 / 6;
    for (size_t n = 0; n < last; n++) {
        const size_t j = n * 6 / 7;
        const s64 phase = (s64)(n * 6 % 7) * 6300;
        const s64 want = src[j] + (src[j + 1] - src[j]) * phase / 44100;
        ASSERT_EQ(spu_cd_ring_peek((u32)n).left, want) << "frame " << n;
        ASSERT_EQ(spu_cd_ring_peek((u32)n).right, want) << "frame " << n;
    }
    EXPECT_EQ(spu_cd_ring_peek(1).left, -23990); // 28672 + (-61440 * 37800) / 44100
    audio_trace_init(); // the silent units after these logged zero runs
}

// The prediction adds 32 before its shift. Filter 1, no shift, nibbles -8 then 0:
// -8, then (60 * -8 + 32) >> 6 = -448 >> 6 = -7, then (60 * -7 + 32) >> 6 = -388 >> 6 = -7 for
// good (without the 32, -480 >> 6 = -8 for good). Output frames 0 and 1 lie in source frame 0.
TEST_F(CdromAudio, PredictionRoundsBeforeItsShift)
{
    std::vector<int> nibbles(28, 0);
    nibbles[0] = -8;
    spu_cd_audio_reset();
    ASSERT_EQ(deliver(xa_mono_sector({{0x1C, nibbles}}), sub_of(0x00)), 4704u);
    const s16 want[] = {-8, -8, -7, -7, -7, -7, -7, -7, -7, -7};
    for (u32 n = 0; n < 10; n++)
        EXPECT_EQ(spu_cd_ring_peek(n).left, want[n]) << "frame " << n;
    audio_trace_init();
}

// With the filter bit set only sectors of both the filter's file and its channel are decoded.
TEST_F(CdromAudio, FilterPassesOnlyItsFileAndChannel)
{
    g_cd.filter_file = 1;
    g_cd.filter_channel = 2;
    const struct {
        u8 file, channel;
        int consumed;
    } cases[] = {{1, 2, 1}, {1, 3, 0}, {2, 2, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        cd_reset_xa_stream();
        g_cd.mode_reg = 0x48;
        const CdXaSubheader sub = sub_of(1, c.file, c.channel);
        EXPECT_EQ(maybe_deliver_xa_audio(xa_sector(0x0C, 1, 1).data(), 100, &sub), c.consumed)
            << int(c.file) << "/" << int(c.channel);
    }
    g_cd.filter_file = g_cd.filter_channel = 0;
}

TEST_F(CdromAudio, MutedSectorIsConsumedAsSilenceAndUnsupportedCodingsAreTraced)
{
    // Muted, the sector is still the decoder's: silence of its length, history kept.
    g_cd.muted = 1;
    spu_cd_audio_reset();
    int consumed = 0;
    EXPECT_EQ(deliver(xa_sector(0x1C, 0x7, 0x7), sub_of(1), &consumed), 2352u);
    EXPECT_EQ(consumed, 1);
    EXPECT_TRUE(cdrom_xa_stream_active());
    for (u32 i = 0; i < 2352; i += 97)
        EXPECT_EQ(spu_cd_ring_peek(i).left, 0);
    g_cd.muted = 0;
    // The silent run is logged once, over the output frames (the decoded ones are not silent).
    AudioTraceEvent ev[8];
    const u32 n = audio_trace_events_get(ev, 8);
    int zero_runs = 0;
    for (u32 i = 0; i < n; i++) {
        if (ev[i].kind != 9)
            continue;
        zero_runs++;
        EXPECT_EQ(ev[i].a, 100u);
        EXPECT_EQ(ev[i].b, 0x10000000u | 2352u);
    }
    EXPECT_EQ(zero_runs, 1);

    // 8-bit and reserved sample sizes and the reserved rate codes are left alone and traced 'X'.
    for (u8 coding : {0x11, 0x21, 0x09, 0x0D}) {
        const CdromTraceEntry* ring = nullptr;
        const u64 traced = cdrom_debug_get_trace(&ring);
        EXPECT_EQ(deliver(xa_sector(0x0C, 1, 1), sub_of(coding), &consumed), 0u) << int(coding);
        EXPECT_EQ(consumed, 0);
        u32 found = 0, value = 0;
        for (u64 seq = traced; seq < cdrom_debug_get_trace(nullptr); seq++)
            if (ring[seq % CDROM_TRACE_ENTRIES].kind == 'X') {
                found++;
                value = ring[seq % CDROM_TRACE_ENTRIES].value;
            }
        EXPECT_EQ(found, 1u);
        EXPECT_EQ(value, (1u << 16) | coding);
    }
    // Not audio, not real-time, or XA decoding off: not the decoder's.
    CdXaSubheader data = sub_of(1);
    for (u8 submode : {0x08, 0x24, 0x60}) {
        data.submode = submode;
        EXPECT_EQ(deliver(xa_sector(0x0C, 1, 1), data, &consumed), 0u) << int(submode);
    }
    g_cd.mode_reg = 0;
    EXPECT_EQ(maybe_deliver_xa_audio(xa_sector(0x0C, 1, 1).data(), 100, &data), 0);
}

TEST_F(CdromAudio, MutedRealTimeSectorIsNotDeliveredAsData)
{
    if (!mount_fixture("xa.cue"))
        GTEST_SKIP() << "no disc fixtures";
    ask(0x0B); // Mute
    start_read(0, 0x40);
    run(903168 + 2 * 451584 + 100);
    EXPECT_EQ(flag(), 0) << "no INT1 for an audio sector";
    EXPECT_EQ(spu_stats().cd_push_frames, 3u * 2352);
    EXPECT_TRUE(cdrom_xa_stream_active());
    EXPECT_EQ(cdrom_load_in_progress(), 0) << "an XA stream is no load";
    EXPECT_TRUE(cdrom_fmv_stream_pending());
}

TEST_F(CdromAudio, SetfilterChannelSwitchResetsTheHistories)
{
    if (!mount_fixture("xa.cue"))
        GTEST_SKIP() << "no disc fixtures";
    // Filter 1 makes every sample depend on the history.
    const std::vector<u8> raw = xa_sector(0x1C, 0x3, 0x5);
    const auto first_frames = [&] {
        spu_cd_audio_reset();
        deliver(raw, sub_of(1));
        return std::vector<s16>{spu_cd_ring_peek(0).left, spu_cd_ring_peek(1).left, spu_cd_ring_peek(2).right};
    };
    const std::vector<s16> fresh = first_frames();
    EXPECT_NE(first_frames(), fresh) << "the stream goes on from its history";
    ask(0x0D, {1, 2}); // Setfilter
    EXPECT_FALSE(cdrom_xa_stream_active());
    EXPECT_EQ(first_frames(), fresh);
    // A sector of another channel restarts the stream as well.
    first_frames();
    spu_cd_audio_reset();
    deliver(raw, sub_of(1, 1, 3));
    EXPECT_EQ(spu_cd_ring_peek(0).left, fresh[0]);
    // So does another coding of the same channel (frame 0 is source frame 0 at either rate).
    first_frames();
    spu_cd_audio_reset();
    deliver(raw, sub_of(5));
    EXPECT_EQ(spu_cd_ring_peek(0).left, fresh[0]);
}

TEST_F(CdromAudio, EncodedStereoStreamReadWithReadSReachesTheCdTapCleanly)
{
    if (!mount_fixture("xa.cue"))
        GTEST_SKIP() << "no disc fixtures";
    std::ifstream in(fixtures() + "/xa_source.raw", std::ios::binary);
    std::vector<s16> src(12 * 2016 * 2);
    in.read(reinterpret_cast<char*>(src.data()), (std::streamsize)(src.size() * 2));
    ASSERT_TRUE(in);

    const u64 tap_before = audio_trace_tap_total(1);
    ask(0x0E, {0x40});
    ask(0x02, {0x00, 0x02, 0x00});
    ask(0x1B); // ReadS
    run(903168 + 11 * 451584 + 100);
    ASSERT_EQ(spu_stats().cd_push_frames, 12u * 2352);
    EXPECT_EQ(audio_trace_tap_total(1) - tap_before, 12u * 2352);

    // Against the source resampled to 44.1 kHz sector by sector, as the drive does.
    double signal = 0, noise = 0;
    for (u32 n = 0; n < 12 * 2352; n++) {
        const u32 sector = n / 2352, m = n % 2352;
        const double pos = sector * 2016 + m * 37800.0 / 44100.0;
        const u32 j = (u32)pos;
        const u32 k = j + 1 < (sector + 1) * 2016 ? j + 1 : j;
        const double t = pos - j;
        const StereoFrame out = spu_cd_ring_peek(n);
        for (int ch = 0; ch < 2; ch++) {
            const double ref = src[2 * j + ch] * (1 - t) + src[2 * k + ch] * t;
            const double got = ch ? out.right : out.left;
            signal += ref * ref;
            noise += (got - ref) * (got - ref);
        }
    }
    const double snr = 10 * std::log10(signal / (noise > 0 ? noise : 1));
    EXPECT_GE(snr, 30.0);
    RecordProperty("snr_db", std::to_string(snr));
}

// ---- CD-DA ----

class Cdda : public CdromAudio {
protected:
    static constexpr int k_track2 = 42, k_track3 = 202, k_end = 222;
    bool mount_cdda() { return mount_fixture("cdda.cue"); }
    // Runs sectors' worth of playback, taking and acknowledging each INT1 report.
    std::vector<Bytes> play_and_collect(int sectors, u8* int4 = nullptr)
    {
        std::vector<Bytes> reports;
        for (int i = 0; i < sectors * 8; i++) {
            run(451584 / 8);
            const u8 f = flag();
            if (f == 1)
                reports.push_back(response());
            if (f == 4 && int4)
                *int4 = 1;
            if (f)
                ack();
        }
        return reports;
    }
};

TEST_F(Cdda, ReportsAlternateAbsoluteAndRelativeWithTheLeftPeak)
{
    if (!mount_cdda())
        GTEST_SKIP() << "no disc fixtures";
    std::ifstream in(fixtures() + "/cdda_audio.bin", std::ios::binary);
    const std::vector<u8> audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ask(0x0E, {0x04});
    ask(0x03, {0x02}); // Play track 2
    const std::vector<Bytes> got = play_and_collect(150);

    std::vector<Bytes> want;
    for (int lba = k_track2; lba < k_track2 + 150; lba++) {
        const int p = lba + 150, q = p % 75;
        if (q % 10)
            continue;
        const int d = q / 10 % 2 ? lba - k_track2 : p;
        int peak = 0;
        for (int i = 0; i < 588; i++) {
            const size_t at = (size_t)(lba - k_track2) * 2352 + 4 * i;
            const int v = (s16)(audio[at] | audio[at + 1] << 8);
            peak = std::max(peak, std::abs(v));
        }
        want.push_back({0, 0x02, 1, bcd(d / 4500), (u8)(bcd(d % 4500 / 75) | (q / 10 % 2 ? 0x80 : 0)),
                        bcd(d % 4500 % 75), (u8)(peak & 0xFF), (u8)(peak >> 8)});
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        ASSERT_EQ(got[i].size(), 8u);
        EXPECT_EQ(got[i][0] & 0x80, 0x80) << "playing";
        Bytes g = got[i];
        g[0] = 0;
        EXPECT_EQ(g, want[i]) << "report " << i;
    }
}

TEST_F(Cdda, TrackEndsAutoPauseAndMutedPlay)
{
    if (!mount_cdda())
        GTEST_SKIP() << "no disc fixtures";
    // Auto-pause stops at the end of track 2 although track 3 is audio.
    ask(0x0E, {0x02});
    ask(0x03, {0x02});
    u8 int4 = 0;
    play_and_collect(165, &int4);
    EXPECT_EQ(int4, 1);
    EXPECT_EQ(cdrom_cdda_sectors_played(), (u64)(k_track3 - k_track2));
    EXPECT_EQ(ask(0x01)[0] & 0x80, 0) << "no longer playing";

    // Without it play runs on into track 3 and ends with the image.
    mount_cdda();
    ask(0x0E, {0x00});
    ask(0x03, {0x02});
    int4 = 0;
    play_and_collect(185, &int4);
    EXPECT_EQ(int4, 1);
    EXPECT_EQ(cdrom_cdda_sectors_played(), (u64)(k_end - k_track2));

    // Muted play is silence at the full rate.
    mount_cdda();
    spu_cd_audio_reset();
    ask(0x0B);
    ask(0x03, {0x02});
    run(10 * 451584 + 100);
    EXPECT_EQ(spu_stats().cd_push_frames, 10u * 588);
    for (u32 i = 0; i < 10 * 588; i += 37)
        EXPECT_EQ(spu_cd_ring_peek(i).left, 0);
}

// A read start stops play as Stop does: nothing of the play's countdown is left to save.
TEST_F(Cdda, AReadStartLeavesNoPlayCountdownInTheSnapshot)
{
    if (!mount_cdda())
        GTEST_SKIP() << "no disc fixtures";
    ask(0x03, {0x02});
    run(1000);
    ask(0x06);
    std::vector<u8> block(cdrom_snapshot_bytes());
    cdrom_snapshot_write(block.data());
    EXPECT_EQ(Bytes(block.begin() + 4828, block.begin() + 4832), Bytes(4, 0)) << "playing";
    EXPECT_EQ(Bytes(block.begin() + 4840, block.begin() + 4844), Bytes(4, 0)) << "the countdown to the next sector";
}

// A sheet of our own: data at 0, track 2 with its pregap at 30 and its start at 50,
// then a data track with its pregap at 75. Sector 30's first frame is {0x1234, 0x7000},
// sector 40 holds a left -32768; the rest is silence.
TEST_F(Cdda, PregapReportsCountDownAndADataTrackEndsPlayAtItsPregap)
{
    disc_test::TempDir dir;
    Bytes bin(100 * 2352, 0);
    const auto put = [&](int lba, int frame, s16 left, s16 right) {
        u8* p = bin.data() + (size_t)lba * 2352 + 4 * (size_t)frame;
        p[0] = (u8)left, p[1] = (u8)((u16)left >> 8), p[2] = (u8)right, p[3] = (u8)((u16)right >> 8);
    };
    put(30, 0, 0x1234, 0x7000);
    put(40, 5, -32768, 0);
    disc_test::write_file(dir / "p.bin", bin);
    disc_test::write_text(dir / "p.cue", "FILE \"p.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                         " TRACK 02 AUDIO\n  INDEX 00 00:00:30\n  INDEX 01 00:00:50\n"
                                         " TRACK 03 MODE2/2352\n  INDEX 00 00:01:00\n  INDEX 01 00:01:05\n");
    mount((dir / "p.cue").c_str());
    ASSERT_TRUE(cdrom_has_disc());

    set_volume(0, 0x80, 0x80, 0); // swapped sides; the peak is taken before the volume
    ask(0x0E, {0x04});
    ask(0x02, {0x00, 0x02, 0x30}); // LBA 30, in track 2's pregap
    ask(0x03);
    u8 int4 = 0;
    const std::vector<Bytes> got = play_and_collect(50, &int4);
    // Sectors 30-70 of each second in tens: relative positions count down to the start and up
    // after it; the index is 0 before the start.
    const std::vector<Bytes> want = {
        {0, 0x02, 0, 0x00, 0x80, 0x20, 0x34, 0x12}, {0, 0x02, 0, 0x00, 0x02, 0x40, 0xFF, 0x7F},
        {0, 0x02, 1, 0x00, 0x80, 0x00, 0x00, 0x00}, {0, 0x02, 1, 0x00, 0x02, 0x60, 0x00, 0x00},
        {0, 0x02, 1, 0x00, 0x80, 0x20, 0x00, 0x00},
    };
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        Bytes g = got[i];
        g[0] = 0;
        EXPECT_EQ(g, want[i]) << "report " << i;
    }
    EXPECT_EQ(spu_cd_ring_peek(0).left, 0x7000);
    EXPECT_EQ(spu_cd_ring_peek(0).right, 0x1234);
    // Track 3 is data: play stops at its pregap, LBA 75, after 45 sectors.
    EXPECT_EQ(int4, 1);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 45u);
}

// A report due while the guest still holds an interrupt is skipped, and the end of play
// waits for the acknowledge.
TEST_F(Cdda, ReportsAndTheEndWaitForABusyFlagRegister)
{
    if (!mount_cdda())
        GTEST_SKIP() << "no disc fixtures";
    ask(0x0E, {0x04});
    ask(0x03, {0x02});
    while (flag() != 1)
        run(451584 / 8);
    const auto position = [](const Bytes& r) { return r.size() == 8 ? Bytes(r.begin() + 3, r.begin() + 6) : r; };
    EXPECT_EQ(position(response()), (Bytes{0x00, 0x80, 0x08})) << "LBA 50: 8 sectors after the start";
    run(15 * 451584); // past LBA 60, held
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(response(), Bytes{}) << "no report over the held one";
    ack();
    const std::vector<Bytes> next = play_and_collect(10);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(position(next[0]), (Bytes{0x00, 0x80, 0x28})) << "LBA 70: 28 sectors after the start";

    // Track 3 has 20 sectors; a GetStat answer is still held when they end.
    mount_cdda();
    ask(0x03, {0x03});
    run(18 * 451584);
    command(0x01);
    run(4 * 451584);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 20u);
    ack();
    run(1);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), Bytes{0x02});
}

// Play keeps 75 sectors a second whatever steps the scheduler takes, and one step of
// more than 16 sectors plays 16 and drops the rest.
TEST_F(Cdda, RateHoldsAcrossUnevenStepsAndABacklogIsCut)
{
    if (!mount_cdda())
        GTEST_SKIP() << "no disc fixtures";
    const auto advance = [](u32 cycles) {
        psx_cycle_count += cycles;
        cdrom_advance(cycles);
    };
    ask(0x03, {0x02});
    for (int i = 0; i < 91; i++)
        advance(100000);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 20u) << "9,100,000 cycles hold 20 sectors of 451,584";

    mount_cdda();
    ask(0x03, {0x02});
    advance(20 * 451584);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 16u);
    advance(451583);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 16u) << "the next sector a full period on";
    advance(1);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 17u);
}

// The launcher hands the drive a sheet's data .bin: it mounts through the
// sheet, so the CD audio tracks are there.
TEST_F(Cdda, DataBinMountsThroughItsSheet)
{
    if (!mount_fixture("cdda_audio.bin"))
        GTEST_SKIP() << "no disc fixtures";
    const Bytes tn = ask(0x13);
    ASSERT_EQ(tn.size(), 3u);
    EXPECT_EQ(tn[2], 0x03);
    ask(0x03, {0x03});
    run(451584 + 100);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 1u);
}

// A cue sheet may put a track anywhere a 32-bit frame count reaches, or wrap
// it below 0: the drive answers from positions within its reach, and the
// state it is left in is one its savestate takes back.
TEST_F(Cdda, TracksPlacedPastTheDrivesReachStayWithinIt)
{
    disc_test::TempDir dir;
    disc_test::write_file(dir / "a.bin", Bytes(40 * 2352, 0));
    const auto sheet = [&](const char* track2) {
        disc_test::write_text(dir / "a.cue", std::string("FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n"
                                                         "  INDEX 01 00:00:00\n TRACK 02 AUDIO\n") +
                                                 track2);
        mount((dir / "a.cue").c_str());
        return cdrom_has_disc() != 0;
    };
    const auto state_taken_back = [] {
        Bytes b(cdrom_snapshot_bytes());
        cdrom_snapshot_write(b.data());
        return cdrom_snapshot_check(b.data(), (u32)b.size()) == 1;
    };

    // Track 2 at frame 2147483600 is read as the furthest LBA, 0x1000000:
    // + 150 is 16777366 frames, minute 3728 (its BCD byte keeps 0x48),
    // second 18, frame 16.
    ASSERT_TRUE(sheet("  INDEX 01 00:00:2147483600\n"));
    const Bytes td = ask(0x14, {0x02});
    ASSERT_EQ(td.size(), 3u);
    EXPECT_EQ(td[1], 0x48);
    EXPECT_EQ(td[2], 0x18);
    ask(0x03, {0x02});
    EXPECT_EQ(ask(0x11), (Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x48, 0x18, 0x16}));
    EXPECT_TRUE(state_taken_back());
    run(2 * 451584);
    EXPECT_EQ(cdrom_cdda_sectors_played(), 0u) << "play ends there without a sector";
    EXPECT_TRUE(state_taken_back());

    // Its start wrapped below 0 (pregap at 10): play from LBA 20 is in track 2,
    // before its start; the relative time stops at 0, the absolute is 00:02:20.
    ASSERT_TRUE(sheet("  INDEX 00 00:00:10\n  INDEX 01 00:00:-2147483640\n"));
    ask(0x02, {0x00, 0x02, 0x20});
    ask(0x03);
    EXPECT_EQ(ask(0x11), (Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x20}));
    run(3 * 451584);
    EXPECT_TRUE(state_taken_back());
}

// ---- acceleration ----

class Accel : public CdromAudio {
protected:
    // Cycles to the first and the second sector of a ReadN from LBA 16.
    std::pair<u64, u64> read_timing(u8 mode)
    {
        start_read(16, mode);
        const u64 first = until_flag(2000000);
        response();
        ack();
        const u64 second = until_flag(2000000);
        ack();
        return {first, second};
    }
    static std::string stats()
    {
        char buf[512];
        cdrom_warm_route_stats_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(Accel, DivisorsInstantRateAndTheGameStart)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(5000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);

    const struct {
        int divisor, rate;
        u8 mode;
        u64 first, next;
    } cases[] = {
        {4, 32, 0x00, 225792, 112896}, {4, 32, 0x80, 112896, 56448}, {0, 4096, 0x00, 500, 500},
        {0, 32, 0x80, 17640, 17640},   {1, 32, 0x00, 903168, 451584}, {4, 32, 0x40, 903168, 451584},
        {4, 32, 0x08, 903168, 451584},
    };
    for (const auto& c : cases) {
        mount_fixture("game_m2.cue");
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        const auto t = read_timing(c.mode);
        EXPECT_EQ(t.first, c.first) << c.divisor << " mode " << int(c.mode);
        EXPECT_EQ(t.second, c.next) << c.divisor << " mode " << int(c.mode);
    }

    // The boot runs native whatever the game's divisor; the game start installs it.
    cdrom_set_instant_rate(32);
    cdrom_set_game_speed(4);
    mount_fixture("game_m2.cue");
    EXPECT_EQ(read_timing(0).first, 903168u);
    mount_fixture("game_m2.cue");
    fntrace_set_game_range(0x80010000u, 0);
    fntrace_maybe_mark_game_started(nullptr, 0x80020000u);
    EXPECT_EQ(cdrom_get_instant_rate(), 32);
    EXPECT_EQ(read_timing(0).first, 903168u) << "another address is no game start";
    mount_fixture("game_m2.cue");
    fntrace_maybe_mark_game_started(nullptr, 0x00010000u);
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(read_timing(0).first, 225792u);
    fntrace_set_game_range(0, 0);
    cdrom_set_game_speed(1);
}

// A route faster than the sector floor (564480 / 4096 = 137 cycles) still waits the floor of 500.
TEST_F(Accel, AFastWarmRouteKeepsTheSectorFloor)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const u32 route[] = {16};
    cdrom_register_warm_route(100, route, 1, 4096);
    ask(0x02, {0x00, 0x03, 0x25}); // LBA 100: armed
    ask(0x02, {0x00, 0x02, 0x16}); // LBA 16: active
    ASSERT_TRUE(cd_warm_route_active());
    EXPECT_EQ(cd_read_period(451584), 500u);
    cdrom_warm_route_set_enabled(0);
}

TEST_F(Accel, WarmRouteArmsActivatesFollowsAndEnds)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const u32 route[] = {16, 20, 24};
    cdrom_register_warm_route(100, nullptr, 3, 64); // ignored: no list
    cdrom_register_warm_route(-1, route, 3, 64);    // ignored: negative arm
    cdrom_register_warm_route(100, route, 0, 64);   // ignored: no entries
    EXPECT_NE(stats().find("\"configured\":0,"), std::string::npos) << stats();
    cdrom_register_warm_route(100, route, 3, 64);
    const auto setloc = [](int lba) {
        const int f = lba + 150;
        ask(0x02, {bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)});
    };
    setloc(100);
    EXPECT_NE(stats().find("\"armed\":1,\"active\":0"), std::string::npos) << stats();
    // The first LBA activates it: reads go at the route's rate whatever the divisor.
    ask(0x0E, {0x00});
    setloc(16);
    ask(0x06);
    EXPECT_EQ(until_flag(2000000), 8820u);
    EXPECT_NE(stats().find("\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":100,\"route_entries\":3,"
                           "\"next_entry\":1,\"rate\":64,\"matches\":1,\"mismatches\":0,\"sectors\":1"),
              std::string::npos)
        << stats();
    response();
    // While the guest holds the INT1 the route waits for it without limit.
    run(2 * 451584);
    EXPECT_EQ(cdrom_get_delivered_lba(), 16);
    ack();
    setloc(20);
    setloc(20); // a repeat is ignored
    EXPECT_NE(stats().find("\"next_entry\":2,"), std::string::npos) << stats();
    setloc(30);
    EXPECT_NE(stats().find("\"active\":0,"), std::string::npos) << stats();
    EXPECT_NE(stats().find("\"mismatches\":1,"), std::string::npos) << stats();

    // Disabling drops an active route at once: the next period is native again.
    setloc(100);
    setloc(16);
    ask(0x06);
    until_flag(2000000);
    response();
    ack();
    cdrom_warm_route_set_enabled(0);
    EXPECT_NE(stats().find("\"enabled\":0,\"armed\":0,\"active\":0"), std::string::npos) << stats();
    EXPECT_EQ(until_flag(2000000), 8820u) << "the period already armed";
    ack();
    EXPECT_EQ(until_flag(2000000), 451584u);
}

TEST_F(Accel, LoadInProgressFollowsTheBurstsAndTheBoostClampsAPendingInit)
{
    if (!mount_fixture("game_m2.cue"))
        GTEST_SKIP() << "no disc fixtures";
    const u32 bursts = cdrom_get_burst_total();
    g_vblank_raise_count = 5000;
    read_timing(0);
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "reading";
    ask(0x09); // Pause
    run(3000000);
    ack();
    EXPECT_EQ(cdrom_get_burst_total(), bursts + 1);
    CdromBurst b[2]{};
    ASSERT_EQ(cdrom_get_bursts(b, 2), bursts ? 2 : 1);
    EXPECT_EQ(b[0].start_frame, 5000u);
    EXPECT_EQ(b[0].sectors, 2u);
    EXPECT_EQ(b[0].divisor, 1u);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
    g_vblank_raise_count = 5030;
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "30 frames after the burst";
    g_vblank_raise_count = 5031;
    EXPECT_EQ(cdrom_load_in_progress(), 0);

    // A pending Init (131,072 cycles) answers within the boost cap after a state load.
    command(0x0A);
    response();
    ack();
    run(1000);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_TRUE(cdrom_savestate_cd_wait_active());
    EXPECT_LE(until_flag(200000), 4096u);
    EXPECT_EQ(flag(), 2);
    ack();
    EXPECT_FALSE(cdrom_savestate_cd_wait_active());
    for (int i = 0; i < 200; i++)
        cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

} // namespace
