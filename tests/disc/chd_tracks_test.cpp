// The CHD track layout on small uncompressed images written by the test:
// spans and pregaps, frame alignment, the track-number rules, and reads.
#include "disc/chd_tracks.h"
#include "tests/disc/chd_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace PS1;

namespace {

// 2352 sector bytes and 96 subcode bytes.
constexpr uint32_t kFrame = 2448;

// Writes the image to a temp file and mounts it. Calls with the same name overwrite the same file,
// so a test that keeps two images mounted at once has to name them apart.
std::unique_ptr<CHDState> mount(const std::vector<uint8_t>& image, std::vector<CHDTrack>& tracks,
                                const char* name = "t.chd")
{
    std::string path = chd_test_temp(name);
    chd_test_write(path, image);
    return chd_tracks_mount(path, tracks);
}

// One unwritten hunk is enough for tests that look only at the layout: the tracks may claim far
// more frames than the image holds, as long as nobody reads them.
std::vector<uint8_t> meta_only(const std::vector<ChdTestMeta>& meta, uint32_t frames_per_hunk = 8)
{
    return chd_test_image(kFrame * frames_per_hunk, 1, {}, meta);
}

}  // namespace

// The same two tracks with both kinds of pregap. Without the V the 150 frames are not stored and
// get a span of their own with no data, so the total is 1000 + 150 + 500. With the V they are the
// first 150 of the track's 500 frames, and the total is 1500.
TEST(ChdTracks, PregapKindsGiveSpansAndTrackStarts)
{
    struct Case {
        const char* pgtype;
        std::vector<CHDTrackSpan> spans;
        uint32_t total;
    } cases[] = {
        {"MODE1",
         {{0, 1000, 0, CHDTrackMode::MODE2_RAW, true},
          {1000, 150, 0, CHDTrackMode::AUDIO, false},
          {1150, 500, 1000, CHDTrackMode::AUDIO, true}},
         1650},
        {"VAUDIO",
         {{0, 1000, 0, CHDTrackMode::MODE2_RAW, true}, {1000, 500, 1000, CHDTrackMode::AUDIO, true}},
         1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pgtype);
        std::vector<CHDTrack> tracks;
        auto st = mount(meta_only({{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE2_RAW", 1000)},
                                   {CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "AUDIO", 500, 150, c.pgtype)}}),
                        tracks);
        ASSERT_TRUE(st);
        // Ends the test on a wrong count, so the loop does not index past the spans.
        ASSERT_EQ(st->spans.size(), c.spans.size());
        for (size_t i = 0; i < c.spans.size(); i++) {
            EXPECT_EQ(st->spans[i].start_lba, c.spans[i].start_lba) << i;
            EXPECT_EQ(st->spans[i].frame_count, c.spans[i].frame_count) << i;
            EXPECT_EQ(st->spans[i].chd_frame_offset, c.spans[i].chd_frame_offset) << i;
            EXPECT_EQ(st->spans[i].mode, c.spans[i].mode) << i;
            EXPECT_EQ(st->spans[i].has_data, c.spans[i].has_data) << i;
        }
        EXPECT_EQ(st->total_frames, c.total);
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_EQ(tracks[0].number, 1);
        EXPECT_FALSE(tracks[0].audio);
        EXPECT_EQ(tracks[0].start_lba, 0u);
        EXPECT_EQ(tracks[1].number, 2);
        EXPECT_TRUE(tracks[1].audio);
        // Both kinds give the same index 01, 1000 + 150. What differs is whether the frames before
        // it come from the file.
        EXPECT_EQ(tracks[1].start_lba, 1150u);
        EXPECT_EQ(tracks[1].pregap_lba, 1000u);
    }
}

TEST(ChdTracks, StoredPregapLongerThanTheTrackPutsIndex01AtItsEnd)
{
    std::vector<CHDTrack> tracks;
    // 50 pregap frames cannot fit in a track of 20, so index 01 is held at the end of the track,
    // LBA 20, and the total does not grow.
    auto st = mount(meta_only({{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "AUDIO", 20, 50, "vAUDIO")}}), tracks);
    ASSERT_TRUE(st);
    EXPECT_EQ(tracks[0].start_lba, 20u);
    EXPECT_EQ(st->total_frames, 20u);
}

TEST(ChdTracks, EachTrackStartsOnAFourFrameBoundary)
{
    // 4 frames a hunk: the second track's first frame 1004 is the start of hunk 251.
    const uint32_t hunk_bytes = kFrame * 4;
    // 252 hunks of four frames, most of them unwritten. The three that are filled hold different
    // bytes, so the value read tells which hunk it came from.
    std::vector<std::vector<uint8_t>> data(252);
    data[0].assign(hunk_bytes, 0x11);
    data[250].assign(hunk_bytes, 0x22);  // frames 1000..1003: the first track's padding
    data[251].assign(hunk_bytes, 0x33);
    std::vector<CHDTrack> tracks;
    auto st = mount(chd_test_image(hunk_bytes, 252, data,
                                   {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1_RAW", 1001)},
                                    {CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "MODE1_RAW", 3)}}),
                    tracks);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->spans.size(), 2u);
    // 1001 frames are padded to 1004 in the file, the next multiple of 4.
    EXPECT_EQ(st->spans[1].chd_frame_offset, 1004u);
    // The padding takes no LBAs, so from here on the LBA and the frame number in the file differ
    // by 3.
    EXPECT_EQ(tracks[1].start_lba, 1001u);
    uint8_t raw[2352];
    // The last frame of the first track, the first one in hunk 250.
    ASSERT_TRUE(chd_tracks_read_raw(*st, 1000, raw, nullptr));
    EXPECT_EQ(raw[0], 0x22);
    ASSERT_TRUE(chd_tracks_read_raw(*st, 1001, raw, nullptr));
    EXPECT_EQ(raw[0], 0x33);
    // The disc has 1001 + 3 = 1004 sectors, so this is the first LBA past the end.
    EXPECT_FALSE(chd_tracks_read_raw(*st, 1004, raw, nullptr));
}

// Each case has one flaw in its metadata. 4294967304 is 2^32 + 8, which would pass for a plain 8
// if cut to 32 bits. Two tracks of 2147483647 frames still fit a 32-bit LBA, so it takes the third
// to overflow. 100 minutes are 100 * 60 * 75 = 450000 frames.
TEST(ChdTracks, RefusedMetadata)
{
    struct Case {
        const char* what;
        std::vector<ChdTestMeta> meta;
    } cases[] = {
        {"track numbers 1, 3",
         {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 10)}, {CHD_CDROM_TRACK2_TAG, chd_test_cht2(3, "AUDIO", 10)}}},
        {"first track numbered 2", {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "MODE1", 10)}}},
        {"unknown type", {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE3", 10)}}},
        {"no frames", {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 0)}}},
        {"CHT2 missing fields", {{CHD_CDROM_TRACK2_TAG, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:10"}}},
        {"CHTR missing frames", {{CHD_CDROM_TRACK_TAG, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE"}}},
        // A number too long for an int is refused, not cut to another.
        {"CHT2 frames past 32 bits",
         {{CHD_CDROM_TRACK2_TAG,
           "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:4294967304 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"}}},
        {"CHTR frames past 32 bits", {{CHD_CDROM_TRACK_TAG, "TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:4294967304"}}},
        {"no track metadata", {{chd_tag('G', 'D', 'D', 'D'), "CYLS:1"}}},
        {"layout past 32-bit LBAs",
         {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 2147483647)},
          {CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "MODE1", 2147483647)},
          {CHD_CDROM_TRACK2_TAG, chd_test_cht2(3, "MODE1", 2147483647)}}},
        {"an unstored pregap of two billion frames",
         {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 10)},
          {CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "AUDIO", 10, 2000000000, "AUDIO")}}},
        {"an unstored pregap one frame longer than 100 minutes",
         {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 10, 450001, "MODE1")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CHDTrack> tracks;
        EXPECT_FALSE(mount(meta_only(c.meta), tracks));
        // Holds even where the first record was good, as with track numbers 1 and 3: a refused
        // layout leaves no tracks behind.
        EXPECT_TRUE(tracks.empty());
    }
}

// The accepted side of the limit, one frame below the refused case above.
TEST(ChdTracks, AnUnstoredPregapOfAWholeCdIsTaken)
{
    std::vector<CHDTrack> tracks;
    auto st = mount(meta_only({{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 10, 450000, "MODE1")}}), tracks);
    ASSERT_TRUE(st);
    // The pregap counts in full, although the file stores only the 10 frames after it.
    EXPECT_EQ(st->total_frames, 450010u);
    EXPECT_EQ(tracks[0].start_lba, 450000u);
}

TEST(ChdTracks, OlderTrackRecordsAndTheNinetyNineTrackLimit)
{
    std::vector<ChdTestMeta> meta;
    // The older record has no pregap fields. There is one record more than a disc may have tracks.
    for (int t = 1; t <= 100; t++)
        meta.push_back({CHD_CDROM_TRACK_TAG, "TRACK:" + std::to_string(t) + " TYPE:AUDIO SUBTYPE:NONE FRAMES:4"});
    std::vector<CHDTrack> tracks;
    auto st = mount(meta_only(meta), tracks);
    ASSERT_TRUE(st);
    // The hundredth record is dropped and the image still mounts. Its frames do not count in the
    // total either.
    ASSERT_EQ(tracks.size(), 99u);
    EXPECT_EQ(tracks[98].number, 99);
    EXPECT_EQ(tracks[98].start_lba, 98u * 4);
    EXPECT_EQ(st->total_frames, 99u * 4);
}

TEST(ChdTracks, HunkSizeMustHoldWholeFrames)
{
    std::vector<CHDTrack> tracks;
    // 2352 * 8 = 18816 bytes is not a multiple of the 2448-byte frame.
    EXPECT_FALSE(mount(chd_test_image(2352 * 8, 1, {}, {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 4)}}), tracks));
    // chd_test_temp only makes up the path, so there is no file to open.
    EXPECT_FALSE(chd_tracks_mount(chd_test_temp("missing.chd"), tracks));
}

TEST(ChdTracks, ReadsSwapAudioAndPickTheUserDataOffset)
{
    // Hunk 0: four MODE1_RAW frames; hunk 1: four MODE2_RAW frames; hunk 2:
    // four audio frames. None has a sync pattern, so the track type picks the offset.
    std::vector<std::vector<uint8_t>> data(3, std::vector<uint8_t>(kFrame * 4));
    // Neighbouring bytes differ by 7, so a swapped pair is noticed, and h makes the same place
    // differ from hunk to hunk.
    for (size_t h = 0; h < 3; h++)
        for (size_t i = 0; i < data[h].size(); i++)
            data[h][i] = uint8_t(i * 7 + h);
    std::vector<CHDTrack> tracks;
    auto st = mount(chd_test_image(kFrame * 4, 3, data,
                                   {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1_RAW", 4)},
                                    {CHD_CDROM_TRACK2_TAG, chd_test_cht2(2, "MODE2_RAW", 4)},
                                    {CHD_CDROM_TRACK2_TAG, chd_test_cht2(3, "AUDIO", 4, 2, "AUDIO")}}),
                    tracks);
    ASSERT_TRUE(st);
    // 4 + 4 + 4 stored frames and an unstored pregap of 2.
    ASSERT_EQ(st->total_frames, 14u);
    uint8_t raw[2352], user[2048];
    CHDTrackMode mode;

    // LBA 1 is the second frame of hunk 0, 2448 bytes in.
    ASSERT_TRUE(chd_tracks_read_raw(*st, 1, raw, &mode));
    EXPECT_EQ(mode, CHDTrackMode::MODE1_RAW);
    EXPECT_EQ(0, std::memcmp(raw, data[0].data() + kFrame, 2352));
    ASSERT_TRUE(chd_tracks_read_sector(*st, 1, user));
    EXPECT_EQ(0, std::memcmp(user, data[0].data() + kFrame + 16, 2048));
    // LBA 4 is the first frame of the second track, so it comes from the start of hunk 1.
    ASSERT_TRUE(chd_tracks_read_sector(*st, 4, user));
    EXPECT_EQ(0, std::memcmp(user, data[1].data() + 24, 2048));

    // LBAs 8, 9: the unstored pregap; 10..13 the audio frames, each word swapped.
    ASSERT_TRUE(chd_tracks_read_raw(*st, 9, raw, &mode));
    // A pregap sector has the mode of its track, though nothing is stored for it.
    EXPECT_EQ(mode, CHDTrackMode::AUDIO);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 2352), std::vector<uint8_t>(2352, 0));
    ASSERT_TRUE(chd_tracks_read_raw(*st, 11, raw, nullptr));
    // LBA 11 is one past the first audio frame at LBA 10, so its bytes are in the second frame of
    // hunk 2.
    const uint8_t* stored = data[2].data() + kFrame;
    for (size_t i = 0; i < 2352; i += 2) {
        ASSERT_EQ(raw[i], stored[i + 1]) << i;
        ASSERT_EQ(raw[i + 1], stored[i]) << i;
    }
    EXPECT_FALSE(chd_tracks_read_raw(*st, 14, raw, nullptr));
    // LBA 0 is a good sector, so the null buffer alone is what makes this fail.
    EXPECT_FALSE(chd_tracks_read_sector(*st, 0, nullptr));
}

// The cooked types keep part of a sector at the start of its frame; a raw
// read makes the rest: sync, the header of LBA + 150, and for Form 1 and
// Form 2, which lost theirs, the plain subheader of the form.
TEST(ChdTracks, CookedFramesAreReadAsRawSectors)
{
    struct Case {
        const char* type;
        uint8_t mode;
        uint32_t at, kept, user;  // where the kept bytes go in the sector, how many, where the user data starts
        uint8_t submode;          // of a made subheader; 0 when the frame keeps its own
        uint8_t sect;             // BCD sector of the MSF of the LBA read, 41 + 4 * i: 00:02:41 ... 00:02:57
    } cases[] = {
        {"MODE1", 1, 16, 2048, 16, 0, 0x41},          {"MODE2_FORM1", 2, 24, 2048, 24, 0x08, 0x45},
        {"MODE2_FORM2", 2, 24, 2324, 24, 0x20, 0x49}, {"MODE2", 2, 16, 2336, 24, 0, 0x53},
        {"MODE2_FORM_MIX", 2, 16, 2336, 24, 0, 0x57},
    };
    // Each track one hunk of four frames, after 40 frames of the first track: LBAs 40 + 4 * i.
    std::vector<ChdTestMeta> meta = {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1_RAW", 40)}};
    std::vector<std::vector<uint8_t>> data(15);
    for (size_t i = 0; i < 5; i++) {
        meta.push_back({CHD_CDROM_TRACK2_TAG, chd_test_cht2(int(i + 2), cases[i].type, 4)});
        data[10 + i].resize(kFrame * 4);
        // The whole frame is filled, also past the bytes its type keeps, so a read that copies too
        // much fails the check for zeros after them.
        for (size_t b = 0; b < data[10 + i].size(); b++)
            data[10 + i][b] = uint8_t(b * 7 + i + 1);
    }
    std::vector<CHDTrack> tracks;
    auto st = mount(chd_test_image(kFrame * 4, 15, data, meta), tracks);
    ASSERT_TRUE(st);
    for (size_t i = 0; i < 5; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type);
        // The second frame of the track's hunk.
        const uint32_t lba = 41 + 4 * uint32_t(i);
        const uint8_t head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, c.sect, c.mode};
        // The kept bytes start at the beginning of the frame, whatever place they take in the raw
        // sector.
        const uint8_t* frame = data[10 + i].data() + kFrame;
        uint8_t raw[2352], user[2048];
        ASSERT_TRUE(chd_tracks_read_raw(*st, lba, raw, nullptr));
        EXPECT_EQ(0, std::memcmp(raw, head, 16));
        if (c.submode) {
            const uint8_t sub[8] = {0, 0, c.submode, 0, 0, 0, c.submode, 0};
            EXPECT_EQ(0, std::memcmp(raw + 16, sub, 8));
        }
        EXPECT_EQ(0, std::memcmp(raw + c.at, frame, c.kept));
        EXPECT_EQ(std::vector<uint8_t>(raw + c.at + c.kept, raw + 2352), std::vector<uint8_t>(2352 - c.at - c.kept, 0));
        ASSERT_TRUE(chd_tracks_read_sector(*st, lba, user));
        // Turns an offset in the raw sector into one in the frame: 24 - 16 = 8 skips the stored
        // subheader of the 2336-byte types, and the others start at 0.
        EXPECT_EQ(0, std::memcmp(user, frame + (c.user - c.at), 2048));
    }
}

TEST(ChdTracks, AFailedHunkReadForgetsTheCache)
{
    // Hunk 1's block lies past the end of the file.
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(kFrame * 4, 0x5A));
    std::vector<uint8_t> image = chd_test_image(kFrame * 4, 2, data, {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE1", 8)}});
    // The low byte of the second map entry. It turns block 2 into block 127, at 127 * 9792 =
    // 1243584, while the file ends after three blocks.
    image[124 + 4 + 3] = 0x7F;
    std::vector<CHDTrack> tracks;
    auto st = mount(image, tracks);
    ASSERT_TRUE(st);
    uint8_t raw[2352];
    ASSERT_TRUE(chd_tracks_read_raw(*st, 0, raw, nullptr));
    EXPECT_EQ(st->cached_hunk, 0);
    // LBA 4 is the first frame of hunk 1.
    EXPECT_FALSE(chd_tracks_read_raw(*st, 4, raw, nullptr));
    // -1 means that no hunk is cached. If the number stayed 0, the next read would take whatever
    // the failed one left in the buffer for hunk 0.
    EXPECT_EQ(st->cached_hunk, -1);
    // Back in hunk 0, which has to be read from the file again and still gives its own bytes.
    ASSERT_TRUE(chd_tracks_read_raw(*st, 3, raw, nullptr));
    EXPECT_EQ(raw[100], 0x5A);
}
