// The image reader: how a file's sector layout is decided, CUE segments and
// the track table, synthesised Q records, the volume descriptor, and the
// handle interface with a recording mod hook in place of the mod system.

#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace PS1;
using disc_test::Bytes;
using disc_test::TempDir;
using disc_test::write_file;
using disc_test::write_text;

namespace {

struct HookCall {
    u32 lba;
    int raw;
    int length;
};
// Shared by all tests in this program and appended to by each hook call, so a test that counts
// calls must clear it first.
std::vector<HookCall> g_hook_calls;

} // namespace

// The mod system's disc patch hook, recorded; it marks the buffer to show the patch lands in place.
extern "C" void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* sector, int length)
{
    // The call is recorded before the buffer is touched. Inverting the first byte changes it
    // whatever its value was, so a patch cannot go unnoticed.
    g_hook_calls.push_back({lba, raw, length});
    sector[0] ^= 0xFF;
}

namespace {

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Bytes whose value tells their position apart.
Bytes pattern(size_t n)
{
    // Adding the sector number shifts each sector: sector 0 starts with 0 and sector 1 with 209.
    // Neighbouring bytes are never equal, so the pattern cannot contain the run of FF bytes in a
    // sync mark by chance.
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(i * 31 + i / 2352);
    return b;
}

// sectors raw sectors with sync and the given mode byte.
Bytes raw_image(uint32_t sectors, uint8_t mode)
{
    // Only the sync and byte 15 are set. The address and subheader keep pattern bytes, so a layout
    // decision that relied on them would fail in these tests.
    Bytes b = pattern(size_t(sectors) * 2352);
    for (uint32_t s = 0; s < sectors; s++) {
        std::memcpy(&b[s * 2352], kSync, 12);
        b[s * 2352 + 15] = mode;
    }
    return b;
}

Bytes with_mode(Bytes image, uint32_t sector, uint8_t mode)
{
    // Works on its own copy, so the table below can derive several variants from fresh images.
    image[sector * 2352 + 15] = mode;
    return image;
}

Bytes without_sync(Bytes image, uint32_t sector)
{
    // One wrong sync byte is enough to make the mark invalid; the mode byte behind it is left as
    // it was.
    image[sector * 2352 + 1] = 0x00;
    return image;
}

void sparse_file(const std::filesystem::path& p, uint64_t bytes)
{
    // resize_file needs an existing file. The grown part reads as zeros, so these images have
    // neither sync marks nor a volume descriptor.
    write_file(p, {});
    std::filesystem::resize_file(p, bytes);
}

TEST(ISOReader, DecidesTheSectorLayoutFromTheImage)
{
    const struct {
        const char* what;
        Bytes image;
        uint32_t sectors;
        bool raw;
        size_t user_at; // where sector 1's user data starts in the file
    } cases[] = {
        {"2352 x 20 without sync", pattern(2352 * 20), 20, true, 2352 + 24},
        {"2048 x 20", pattern(2048 * 20), 20, false, 2048},
        {"2048 x 20 + 100: the tail is unreachable", pattern(2048 * 20 + 100), 20, false, 2048},
        // 147 x 2048 also divides by 2352: without sync it is a 2048-byte image.
        {"2048 x 147 without sync", pattern(2048 * 147), 147, false, 2048},
        {"Mode 2 raw whose size divides by 2048", raw_image(128, 2), 128, true, 2352 + 24},
        {"Mode 1 raw keeps its data at 16", raw_image(20, 1), 20, true, 2352 + 16},
        // Each sector's own mode decides; the first sector's stands in for a sector without sync.
        {"a Mode 1 sector in a Mode 2 image", with_mode(raw_image(20, 2), 1, 1), 20, true, 2352 + 16},
        {"a Mode 2 sector in a Mode 1 image", with_mode(raw_image(20, 1), 1, 2), 20, true, 2352 + 24},
        {"a sector without sync in a Mode 1 image", without_sync(raw_image(20, 1), 1), 20, true, 2352 + 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "disc.img", c.image);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "disc.img").string()));
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        ASSERT_NE(r.SegmentForLBA(0), nullptr);
        EXPECT_EQ(r.SegmentForLBA(0)->raw, c.raw);
        uint8_t user[2048], raw[2352];
        // Sector 1 is read and not sector 0, because its position depends on the sector size as
        // well as on the offset of the user data. A wrong size would show here and could be missed
        // at 0.
        ASSERT_TRUE(r.ReadSector(1, user));
        EXPECT_EQ(0, std::memcmp(user, &c.image[c.user_at], 2048));
        // A 2048-byte image has no raw form to return, so success must match the layout exactly.
        EXPECT_EQ(r.ReadRawSector(1, raw), c.raw);
        if (c.raw) {
            EXPECT_EQ(0, std::memcmp(raw, &c.image[2352], 2352));
        }
        // Out of range fails and leaves the reader working.
        EXPECT_FALSE(r.ReadSector(c.sectors, user));
        EXPECT_FALSE(r.ReadSector(0, nullptr));
        // The last sector must still be readable after the failed reads, which also checks the
        // upper limit from the inside.
        EXPECT_TRUE(r.ReadSector(c.sectors - 1, user));
        // A plain image has exactly one data track.
        EXPECT_EQ(r.TrackCount(), 1);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        // A track that does not exist answers 0, the same value as a track that starts the disc,
        // so callers need TrackCount to tell them apart.
        EXPECT_EQ(r.TrackStartLBA(2), 0u);
        EXPECT_EQ(r.GetBinPath(), (dir / "disc.img").string());
    }
}

// A sheet's tracks say where a file's first data sector is and whether it holds audio only.
TEST(ISOReader, CueTracksDecideAFilesLayout)
{
    // 128 raw sectors are 301056 bytes, also 147 x 2048.
    Bytes last_data = pattern(2352 * 128);
    // Only sector 127 gets a sync mark. The sheet puts the data track at 00:01:52, which is 75 +
    // 52 = 127, so a probe of the first sector would find nothing and the size would fit both
    // layouts.
    std::memcpy(&last_data[127 * 2352], kSync, 12);
    last_data[127 * 2352 + 15] = 2;
    const struct {
        const char* what;
        Bytes image;
        const char* tracks;
        uint32_t sectors;
        bool raw;
    } cases[] = {
        {"no TRACK lines: the image decides", pattern(2048 * 20), "", 20, false},
        {"audio only: raw though 2048 divides the size", pattern(2352 * 128), "TRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         128, true},
        {"a data track on the file's last sector is probed there", last_data,
         "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:01:52\n", 128, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.bin", c.image);
        write_text(dir / "disc.cue", std::string("FILE a.bin BINARY\n") + c.tracks);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
        // The count shows which layout won: the 301056-byte files give 128 sectors when raw and
        // would give 147 at 2048 bytes each.
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        ASSERT_NE(r.SegmentForLBA(0), nullptr);
        EXPECT_EQ(r.SegmentForLBA(0)->raw, c.raw);
    }
}

TEST(ISOReader, RefusesWhatItCannotMount)
{
    TempDir dir;
    write_file(dir / "empty.bin", {});
    // Only the opening signature of a CHD and nothing after it, so recognising the format is not
    // enough to mount it.
    write_text(dir / "disc.chd", "MComprHD");
    write_text(dir / "wave.cue", "FILE a.wav WAVE\n");
    write_text(dir / "nofile.cue", "REM nothing\n");
    write_text(dir / "gone.cue", "FILE gone.bin BINARY\n");
    write_file(dir / "a.bin", pattern(2048 * 4));
    // The first file is good by itself; one empty file must still fail the whole sheet instead of
    // leaving a shorter disc.
    write_text(dir / "second_empty.cue", "FILE a.bin BINARY\nFILE empty.bin BINARY\n");
    std::filesystem::create_directories(dir / "folder.iso");
    ISOReader r;
    for (const char* name : {"missing.iso", "empty.bin", "disc.chd", "wave.cue", "nofile.cue", "gone.cue",
                             "second_empty.cue", "folder.iso"}) {
        EXPECT_FALSE(r.Open((dir / name).string())) << name;
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
    }
    // FIFOs as the image or as a track file are refused at once, each with one line.
    for (const char* name : {"pipe.iso", "pipe.bin", "pipe.chd", "pipe.cue"})
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    write_text(dir / "pipe_track.cue", "FILE pipe.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    for (const char* name : {"pipe.iso", "pipe.chd", "pipe.cue", "pipe_track.cue"}) {
        // Captured anew for each name, so the exact comparison below also fails if a refusal is
        // reported twice.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.Open((dir / name).string())) << name;
        // For a sheet the message names the track file at fault, not the sheet that was opened.
        const std::string fifo = std::strcmp(name, "pipe_track.cue") == 0 ? "pipe.bin" : name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quorvalin: disc file refused: " + (dir / fifo).string() + " is not a regular file\n")
            << name;
    }
    // A failed Open after a good one leaves the reader closed.
    ASSERT_TRUE(r.Open((dir / "a.bin").string()));
    EXPECT_FALSE(r.Open((dir / "empty.bin").string()));
    uint8_t user[2048];
    EXPECT_FALSE(r.ReadSector(0, user));
}

TEST(ISOReader, CueSegmentsAndTrackTable)
{
    TempDir dir;
    sparse_file(dir / "a.bin", 2352ull * 1000);
    sparse_file(dir / "b.bin", 2352ull * 500);
    // The sheet says B.BIN while the file is b.bin, so on a case-sensitive file system the name
    // has to be matched without regard to case.
    const std::string sheet = "FILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                              "FILE \"B.BIN\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n";
    // A sheet that starts with a UTF-8 byte-order mark mounts the same.
    write_text(dir / "bom.cue", "\xEF\xBB\xBF" + sheet);
    ISOReader bom;
    ASSERT_TRUE(bom.Open((dir / "bom.cue").string()));
    // 1000 sectors from the first file and 500 from the second.
    EXPECT_EQ(bom.GetSectorCount(), 1500u);
    ASSERT_EQ(bom.TrackCount(), 2);
    EXPECT_TRUE(bom.TrackIsAudio(2));

    write_text(dir / "disc.cue", sheet);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
    EXPECT_EQ(r.GetSectorCount(), 1500u);
    EXPECT_EQ(r.GetBinPath(), (dir / "a.bin").string());
    ASSERT_EQ(r.TrackCount(), 2);
    // 999 and 1000 are the two sides of the file boundary, and 1500 is the first LBA past the
    // disc.
    EXPECT_EQ(r.SegmentForLBA(999)->start_lba, 0u);
    EXPECT_EQ(r.SegmentForLBA(1000)->start_lba, 1000u);
    EXPECT_EQ(r.SegmentForLBA(1500), nullptr);
    // INDEX times count from the start of their own file: 00:02:00 is 150 frames, added to the
    // 1000 sectors before it. The pregap begins at INDEX 00, the file's first sector.
    EXPECT_EQ(r.TrackStartLBA(2), 1150u);
    EXPECT_EQ(r.TrackPregapLBA(2), 1000u);
    EXPECT_EQ(r.TrackPregapLBA(1), 0u);
    EXPECT_TRUE(r.TrackIsAudio(2));
    EXPECT_FALSE(r.TrackIsAudio(1));
    // Both files are all zeros, so no volume descriptor is found; the disc is open but has no name
    // and no root.
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST(ISOReader, SynthesisesQRecords)
{
    TempDir dir;
    write_file(dir / "data.iso", pattern(2048 * 5000));
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "data.iso").string()));
    uint8_t q[12];
    bool valid = false;
    ASSERT_TRUE(r.ReadSubChannelQ(0, q, &valid));
    EXPECT_TRUE(valid);
    // In order: control and address type (4 for data, 1 for position), track, index, relative
    // time, a zero byte, absolute time and a two-byte checksum. Absolute time runs 150 frames
    // ahead of the LBA.
    EXPECT_EQ(hex(q, 12), "41 01 01 00 00 00 00 02 00 00 30 20");
    // 4576 = 4500 + 75 + 1, so each part of the relative time is 1. Adding 150 frames gives
    // 01:03:01.
    ASSERT_TRUE(r.ReadSubChannelQ(4576, q, &valid));
    EXPECT_EQ(hex(q, 10), "41 01 01 01 01 01 01 03 01 00");
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));

    // Track 2's pregap reports track 1 running on; INDEX 01 of an audio track restarts at 0.
    sparse_file(dir / "a.bin", 2352ull * 1000);
    sparse_file(dir / "b.bin", 2352ull * 500);
    write_text(dir / "disc.cue",
               "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
               "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n");
    ASSERT_TRUE(r.Open((dir / "disc.cue").string()));
    ASSERT_TRUE(r.ReadSubChannelQ(1100, q, &valid));
    // Absolute time is 1100 + 150 = 1250 frames, which is 16 x 75 + 50.
    EXPECT_EQ(hex(q, 10), "41 01 01 00 14 50 00 16 50 00") << "1100 frames = 00:14:50";
    ASSERT_TRUE(r.ReadSubChannelQ(1150, q, &valid));
    // Relative time starts again at INDEX 01, while absolute time runs on: 1150 + 150 = 1300 = 17
    // x 75 + 25. The control digit falls to 0 for audio.
    EXPECT_EQ(hex(q, 10), "01 02 01 00 00 00 00 17 25 00");

    // Before the first track when none is numbered 1: track 01, data, relative time = LBA.
    sparse_file(dir / "c.bin", 2352ull * 20);
    write_text(dir / "late.cue", "FILE c.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:10\n");
    ASSERT_TRUE(r.Open((dir / "late.cue").string()));
    ASSERT_TRUE(r.ReadSubChannelQ(5, q, &valid));
    EXPECT_EQ(hex(q, 10), "41 01 01 00 00 05 00 02 05 00");
    ASSERT_TRUE(r.ReadSubChannelQ(10, q, &valid));
    // The sheet's INDEX 01 lies at frame 10, so track 2 starts here with relative time 0.
    EXPECT_EQ(hex(q, 10), "41 02 01 00 00 00 00 02 10 00");
    r.Close();
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, &valid));
}

TEST(ISOReader, VolumeDescriptor)
{
    const struct {
        const char* id;
        uint8_t type;
        const char* magic;
        const char* volume_id;
        uint32_t root_lba;
    } cases[] = {
        {"MY DISC", 1, "CD001", "MYDISC", 20},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1, "CD001", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 20},
        {"", 1, "CD001", "", 20},
        {"MY DISC", 2, "CD001", "", 0},
        {"MY DISC", 1, "CD002", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume_id);
        TempDir dir;
        Bytes img = disc_test::iso_image(24, 20, 2048, c.id);
        // The descriptor is built valid and then overwritten, so a bad case differs from a good
        // one only in its type byte or its signature.
        img[16 * 2048] = c.type;
        std::memcpy(&img[16 * 2048 + 1], c.magic, 5);
        write_file(dir / "v.iso", img);
        ISOReader r;
        ASSERT_TRUE(r.Open((dir / "v.iso").string())) << "a disc without a file system still mounts";
        // Spaces are dropped inside the name as well as at its end, so "MY DISC" reads as
        // "MYDISC". The 32-letter name fills the field and leaves no padding to stop at.
        EXPECT_EQ(r.GetVolumeID(), c.volume_id);
        EXPECT_EQ(r.GetRootDirectory().first, c.root_lba);
        EXPECT_EQ(r.GetSectorCount(), 24u);
    }
}

TEST(IsoHandle, NullHandleAnswers)
{
    uint8_t buf[2352];
    int valid = 0;
    EXPECT_EQ(iso_open("/nonexistent/disc.iso"), nullptr);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &valid), 0);
    EXPECT_EQ(iso_sector_count(nullptr), 0);
    // The one answer that is not zero: without a disc the track count is still 1.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    iso_close(nullptr);
}

TEST(IsoHandle, ModHookRunsAfterEverySuccessfulReadOnly)
{
    TempDir dir;
    const Bytes raw = raw_image(4, 2);
    write_file(dir / "raw.bin", raw);
    write_file(dir / "user.iso", pattern(2048 * 4));
    IsoHandle* r = iso_open((dir / "raw.bin").c_str());
    IsoHandle* u = iso_open((dir / "user.iso").c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_NE(u, nullptr);
    // Cleared after both images are open and before the first read, so the count below covers only
    // this test's reads.
    g_hook_calls.clear();
    uint8_t buf[2352];
    int valid = 0;

    ASSERT_EQ(iso_read_sector(r, 2, buf), 1);
    // LBA 2 of a Mode 2 image has its user data at 2 x 2352 + 24. The first byte must differ from
    // the file by exactly the hook's inversion, and the other 2047 not at all.
    EXPECT_EQ(buf[0], uint8_t(raw[2 * 2352 + 24] ^ 0xFF)) << "patched in place after the read";
    EXPECT_EQ(0, std::memcmp(buf + 1, &raw[2 * 2352 + 25], 2047));
    ASSERT_EQ(iso_read_raw_sector(r, 3, buf, 2352), 1);
    // A raw read begins with the sync mark, whose first byte 0x00 the hook turns into 0xFF.
    EXPECT_EQ(buf[0], uint8_t(0x00 ^ 0xFF));
    ASSERT_EQ(iso_read_sector(u, 1, buf), 1);

    // Failed reads: out of range, no raw data, a short buffer; Q reads are not sectors.
    EXPECT_EQ(iso_read_sector(r, 4, buf), 0);
    EXPECT_EQ(iso_read_raw_sector(r, 4, buf, 2352), 0);
    EXPECT_EQ(iso_read_raw_sector(u, 0, buf, 2352), 0);
    // One byte short of a raw sector is refused outright, not filled in part.
    EXPECT_EQ(iso_read_raw_sector(r, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_subq(r, 0, buf, 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(r, 0, buf, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(r, 0, buf, 12, &valid), 1);
    EXPECT_EQ(valid, 1);

    // Three sector reads succeeded, so three calls. The Q read succeeded as well but adds none,
    // and the failed reads must not appear, since their buffers hold no new sector to patch.
    ASSERT_EQ(g_hook_calls.size(), 3u);
    EXPECT_EQ(g_hook_calls[0].lba, 2u);
    EXPECT_EQ(g_hook_calls[0].raw, 0);
    EXPECT_EQ(g_hook_calls[0].length, 2048);
    EXPECT_EQ(g_hook_calls[1].lba, 3u);
    // The raw flag and the length go together: 1 with 2352 bytes, 0 with 2048, so a hook can tell
    // which form of the sector it was given.
    EXPECT_EQ(g_hook_calls[1].raw, 1);
    EXPECT_EQ(g_hook_calls[1].length, 2352);
    EXPECT_EQ(g_hook_calls[2].lba, 1u);
    EXPECT_EQ(g_hook_calls[2].raw, 0);

    EXPECT_EQ(iso_sector_count(r), 4);
    EXPECT_EQ(iso_track_count(r), 1);
    iso_close(r);
    iso_close(u);
}

} // namespace
