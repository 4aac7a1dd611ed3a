// The CHD reader against images chdman made from our own BIN/CUE: every
// codec decodes to the source bytes, and damaged files are refused or read
// as errors.
#include "disc/chd.h"
#include "disc/chd_codec.h"
#include "disc/chd_tracks.h"
#include "disc/iso_reader.h"
#include "tests/disc/chd_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

using namespace PS1;

namespace {

// One raw CD sector. A CD frame in a CHD adds 96 bytes of subcode to it, which gives the 2448-byte
// units checked below.
constexpr uint32_t kSector = 2352;

// Declares dir in the scope of the test itself, so it cannot be wrapped in a block of its own.
// GTEST_SKIP returns from the enclosing function, so the macro belongs at the top of a test body,
// before anything that needs a fixture.
#define REQUIRE_FIXTURES()                                                                  \
    std::string dir = chd_fixture_dir();                                                   \
    if (dir.empty())                                                                       \
        GTEST_SKIP() << "chdman is not installed (scripts/setup.sh installs it with npm)"

// Returns a copy of sector n. The range is not checked, so n must lie below bin.size() / kSector.
// The casts to size_t keep the byte offset from being worked out in 32 bits.
std::vector<uint8_t> bin_sector(const std::vector<uint8_t>& bin, uint32_t n)
{
    return std::vector<uint8_t>(bin.begin() + size_t(n) * kSector, bin.begin() + size_t(n + 1) * kSector);
}

// Every LBA of the image read through the track layout.
void expect_lbas(const std::string& chd_path, const std::vector<uint8_t>& bin, uint32_t gap_at, uint32_t gap)
{
    // The gap is a run of frames the layout has but the BIN does not: LBAs below gap_at match the
    // BIN directly, those inside the gap must be zeros, and later ones match the BIN sector gap
    // frames earlier. With gap_at 80 and gap 150, LBA 230 is compared with BIN sector 80.
    std::vector<CHDTrack> tracks;
    auto st = chd_tracks_mount(chd_path, tracks);
    ASSERT_TRUE(st);
    uint32_t bin_sectors = uint32_t(bin.size() / kSector);
    // Must hold before the loop, as it keeps every index given to bin_sector inside the BIN.
    ASSERT_EQ(st->total_frames, bin_sectors + gap);
    uint8_t raw[kSector];
    for (uint32_t lba = 0; lba < st->total_frames; lba++) {
        ASSERT_TRUE(chd_tracks_read_raw(*st, lba, raw, nullptr)) << lba;
        // Starts as zeros, so an LBA inside the gap needs no branch of its own.
        std::vector<uint8_t> want(kSector, 0);
        if (lba < gap_at)
            want = bin_sector(bin, lba);
        else if (lba >= gap_at + gap)
            want = bin_sector(bin, lba - gap);
        ASSERT_EQ(std::vector<uint8_t>(raw, raw + kSector), want) << "LBA " << lba;
    }
}

}  // namespace

// Each image is opened twice: first with chd_open to check the header, then by expect_lbas through
// the track layout. The codec slots show that the image really uses the codec under test, so a
// passing comparison says something about that codec.
TEST(ChdReader, EachCodecDecodesToTheSourceBin)
{
    REQUIRE_FIXTURES();
    std::vector<uint8_t> bin = chd_test_read(dir + "/disc.bin");
    // 40 Mode 1 sectors, 40 Mode 2 sectors and 120 audio sectors, the last 120 including a
    // 30-sector pregap.
    ASSERT_EQ(bin.size(), 200u * kSector);
    struct Case {
        const char* name;
        uint32_t only_codec;  // 0: several
    } cases[] = {{"cdlz", CHD_CODEC_CD_LZMA}, {"cdzl", CHD_CODEC_CD_ZLIB}, {"cdzs", CHD_CODEC_CD_ZSTD},
                 {"cdfl", CHD_CODEC_CD_FLAC}, {"mixed", 0},                {"none", CHD_CODEC_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name + ".chd";
        chd_file* chd = nullptr;
        ASSERT_EQ(chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHD_ERR_NONE);
        const chd_header* h = chd_get_header(chd);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->version, 5u);
        EXPECT_EQ(h->unitbytes, 2448u);
        // A 0 in only_codec stands for several codecs, so the uncompressed image is picked out by
        // its name and still has its first slot compared. For the mixed image a filled second slot
        // is enough to show that more than one codec was set up.
        if (c.only_codec || !std::strcmp(c.name, "none"))
            EXPECT_EQ(h->compression[0], c.only_codec);
        else
            EXPECT_NE(h->compression[1], 0u);
        chd_close(chd);
        // With a gap of 0 at 0, each LBA is compared with the BIN sector of the same number.
        expect_lbas(path, bin, 0, 0);
        // A failed ASSERT inside expect_lbas returns from that helper alone, so the test has to
        // look for it here to stop.
        if (HasFatalFailure())
            return;
    }
}

// These images are read hunk by hunk with chd_read and have no track layout, so the plain codecs
// are tested without the CD framing around them.
TEST(ChdReader, PlainImagesWithStoredAndCopiedHunks)
{
    // Noise hunks stay uncompressed, the repeated zero hunks are copies of the first.
    REQUIRE_FIXTURES();
    std::vector<uint8_t> raw = chd_test_read(dir + "/raw.bin");
    ASSERT_EQ(raw.size(), 24u * 4096);
    for (const char* name : {"raw_zlib", "raw_lzma", "raw_zstd"}) {
        SCOPED_TRACE(name);
        chd_file* chd = nullptr;
        // The temporary path string lives until the end of the full expression, so c_str() stays
        // valid during the call.
        ASSERT_EQ(chd_open((dir + "/" + name + ".chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHD_ERR_NONE);
        ASSERT_EQ(chd_get_header(chd)->hunkbytes, 4096u);
        ASSERT_EQ(chd_get_header(chd)->hunkcount, 24u);
        std::vector<uint8_t> buf(4096);
        // Backwards, so that copies miss the cache and decode their source.
        for (uint32_t h = 24; h-- > 0;) {
            // The loop header tests h before decrementing it, so the body sees 23 down to 0 and
            // the unsigned index does not wrap inside it.
            ASSERT_EQ(chd_read(chd, h, buf.data()), CHD_ERR_NONE) << h;
            ASSERT_EQ(0, std::memcmp(buf.data(), raw.data() + size_t(h) * 4096, 4096)) << h;
        }
        chd_close(chd);
    }
}

// A million hunks, each a copy of the one before: every read follows one
// reference, not the whole chain back to the stored hunk (which would take
// hours here), and the whole image reads as that hunk.
TEST(ChdReader, CopyChainsReadInLinearTime)
{
    // One CD frame a hunk. The image stands for 2^20 * 2448 = 2566914048 bytes, which no longer
    // fits a signed 32-bit size.
    constexpr uint32_t kHunks = 1u << 20, kHunk = 2448;
    std::vector<uint8_t> first(kHunk);
    for (uint32_t i = 0; i < kHunk; i++)
        first[i] = uint8_t(i * 13 + 1);
    // The track has as many frames as there are hunks and each hunk is one frame, so LBA n is read
    // from hunk n in the second half of the test.
    const std::vector<uint8_t> image =
        chd_test_copy_chain(kHunk, kHunks, first, {{CHD_CDROM_TRACK2_TAG, chd_test_cht2(1, "MODE2_RAW", kHunks)}});
    // A run code of 12 bits covers up to 274 hunks, so the map takes 5753 bytes. With the header,
    // the map header, the stored hunk and the metadata the file is 8451 bytes long.
    EXPECT_LT(image.size(), 16384u) << "the chain costs the file almost nothing";
    chd_file* chd = nullptr;
    ASSERT_EQ(chd_open_memory(image.data(), image.size(), &chd), CHD_ERR_NONE);
    ASSERT_EQ(chd_get_header(chd)->hunkcount, kHunks);
    std::vector<uint8_t> buf(kHunk);
    // The result code is checked for each hunk, in rising order, so a read can build on the hunk
    // before it.
    for (uint32_t h = 0; h < kHunks; h++) {
        ASSERT_EQ(chd_read(chd, h, buf.data()), CHD_ERR_NONE) << h;
        // Comparing the bytes of a million hunks would take up most of the time, so 18 are
        // compared: the multiples of 65521 up to 16 * 65521 = 1048336, and the last hunk.
        if (h % 65521 == 0 || h == kHunks - 1) {
            ASSERT_EQ(buf, first) << h;
        }
    }
    chd_close(chd);

    // Through the track layout, as the CRC of the disc tool reads it.
    const std::string path = chd_test_temp("chain.chd");
    // chd_tracks_mount takes a path, so the image in memory has to become a file first.
    chd_test_write(path, image);
    std::vector<CHDTrack> tracks;
    auto st = chd_tracks_mount(path, tracks);
    ASSERT_TRUE(st);
    uint8_t raw[kSector];
    // The step of 4099 makes 256 reads that each land far from the one before, so the hunk just
    // read is no help and the source has to be found again.
    for (uint32_t lba = 0; lba < kHunks; lba += 4099)
        ASSERT_TRUE(chd_tracks_read_raw(*st, lba, raw, nullptr)) << lba;
    ASSERT_TRUE(chd_tracks_read_raw(*st, kHunks - 1, raw, nullptr));
    // A raw read returns the 2352 sector bytes without the subcode, so the tail of the hunk is
    // left out. The track is MODE2_RAW, so the bytes come back in stored order.
    EXPECT_EQ(0, std::memcmp(raw, first.data(), kSector));
}

// A copy of itself or of a later hunk reads as an error instead of being
// followed round for ever; the stored hunk before them still reads.
TEST(ChdReader, CopiesThatDoNotPointBackwardsReadAsErrors)
{
    constexpr uint32_t kHunk = 2448;
    const std::vector<uint8_t> first(kHunk, 0x3C);
    // Hunk 1 copies hunk 1 (and hunk 2 hunk 2), or hunk 2 (and hunk 2 hunk 3, past the end).
    for (uint32_t first_copy : {1u, 2u}) {
        SCOPED_TRACE(first_copy);
        // With three hunks no run codes are written: each hunk has its own code in the map.
        const std::vector<uint8_t> image = chd_test_copy_chain(kHunk, 3, first, {}, first_copy);
        chd_file* chd = nullptr;
        // Opening has to succeed, because the map is well formed and its CRC covers the bad
        // sources as written. The error belongs to the read.
        ASSERT_EQ(chd_open_memory(image.data(), image.size(), &chd), CHD_ERR_NONE);
        std::vector<uint8_t> buf(kHunk);
        ASSERT_EQ(chd_read(chd, 0, buf.data()), CHD_ERR_NONE);
        EXPECT_EQ(buf, first);
        // With first_copy 2, hunk 1 leads to hunk 2 and that one to hunk 3, which does not exist.
        // With 1, each of the two hunks names itself.
        EXPECT_EQ(chd_read(chd, 1, buf.data()), CHD_ERR_INVALID_DATA);
        EXPECT_EQ(chd_read(chd, 2, buf.data()), CHD_ERR_INVALID_DATA);
        chd_close(chd);
    }
}

TEST(ChdReader, TrackTableOfTheFixture)
{
    REQUIRE_FIXTURES();
    std::vector<CHDTrack> tracks;
    auto st = chd_tracks_mount(dir + "/mixed.chd", tracks);
    ASSERT_TRUE(st);
    ASSERT_EQ(tracks.size(), 3u);
    // The third track has a stored pregap of 30 frames from LBA 80, so its index 01 is at 80 + 30
    // = 110. The other two have no pregap, and both of their values are the same.
    const uint32_t starts[] = {0, 40, 110}, pregaps[] = {0, 40, 80};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tracks[i].number, i + 1);
        EXPECT_EQ(tracks[i].audio, i == 2);
        EXPECT_EQ(tracks[i].start_lba, starts[i]);
        EXPECT_EQ(tracks[i].pregap_lba, pregaps[i]);
    }
    // User data of the Mode 1 and Mode 2 tracks.
    std::vector<uint8_t> bin = chd_test_read(dir + "/disc.bin");
    uint8_t user[2048];
    // LBA 5 is in the Mode 1 track, where user data follows 12 sync bytes and 4 header bytes.
    ASSERT_TRUE(chd_tracks_read_sector(*st, 5, user));
    EXPECT_EQ(0, std::memcmp(user, bin.data() + 5 * kSector + 16, 2048));
    // LBA 45 is in the Mode 2 track, where an 8-byte subheader comes next, so user data starts at
    // 24.
    ASSERT_TRUE(chd_tracks_read_sector(*st, 45, user));
    EXPECT_EQ(0, std::memcmp(user, bin.data() + 45 * kSector + 24, 2048));
}

TEST(ChdReader, UnstoredPregapReadsAsZeros)
{
    REQUIRE_FIXTURES();
    std::vector<uint8_t> bin = chd_test_read(dir + "/disc.bin");
    // The layout is 200 + 150 = 350 frames long, though the image stores only the 200 of the BIN.
    expect_lbas(dir + "/gap.chd", bin, 80, 150);
    std::vector<CHDTrack> tracks;
    auto st = chd_tracks_mount(dir + "/gap.chd", tracks);
    ASSERT_TRUE(st);
    EXPECT_EQ(tracks[2].pregap_lba, 80u);
    // The unstored frames count as LBAs, so index 01 moves to 80 + 150 = 230.
    EXPECT_EQ(tracks[2].start_lba, 230u);
}

// chdman keeps a data track in the form its cue names: the cooked forms keep
// only part of each sector. Each image is mounted as the disc would be (its
// volume at LBA 16), reads the user bytes written into it, and reads raw
// sectors with sync, header and subheader around the stored bytes.
TEST(ChdReader, CookedTracksReadAsTheDiscsSectors)
{
    REQUIRE_FIXTURES();
    struct Case {
        const char* name;
        const char* type;  // the track type word chdman writes
        uint32_t stored;   // bytes a sector in the BIN and the CHD frame
        uint32_t user;     // where the user data starts in them
        uint32_t at;       // where they go in the raw sector; 0: they are the raw sector
        // Expected in byte 15 of the raw sector, the last byte of the header.
        uint8_t mode;
        uint8_t submode;   // of a made subheader; 0 when it is stored
    } cases[] = {
        {"mode1_2048", "MODE1", 2048, 0, 16, 1, 0},       {"mode2_2048", "MODE2_FORM1", 2048, 0, 24, 2, 0x08},
        {"mode2_2324", "MODE2_FORM2", 2324, 0, 24, 2, 0x20}, {"mode2_2336", "MODE2", 2336, 8, 16, 2, 0},
        {"mode2_2352", "MODE2_RAW", 2352, 24, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir + "/cooked_" + c.name;
        std::vector<uint8_t> bin = chd_test_read(base + ".bin");
        // The cooked BIN files pack their sectors with no padding, so their size depends on the
        // bytes kept of each sector.
        ASSERT_EQ(bin.size(), 24u * c.stored);
        chd_file* chd = nullptr;
        ASSERT_EQ(chd_open((base + ".chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHD_ERR_NONE);
        char meta[256] = {};
        ASSERT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK2_TAG, 0, meta, sizeof meta, nullptr, nullptr, nullptr),
                  CHD_ERR_NONE);
        // The whole text is compared, so the image is known to hold the track type this case is
        // about before its sectors are judged.
        EXPECT_EQ(std::string(meta), std::string("TRACK:1 TYPE:") + c.type +
                                         " SUBTYPE:NONE FRAMES:24 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0");
        chd_close(chd);

        ISOReader r;
        ASSERT_TRUE(r.Open(base + ".chd"));
        EXPECT_EQ(r.GetSectorCount(), 24u);
        EXPECT_EQ(r.GetVolumeID(), "COOKED");
        for (uint32_t lba = 0; lba < 24; lba++) {
            SCOPED_TRACE(lba);
            // Sectors lie c.stored bytes apart here: for the 2336-byte form, LBA 17 starts at 17 *
            // 2336 = 39712.
            const uint8_t* stored = bin.data() + size_t(lba) * c.stored;
            uint8_t user[2048], raw[2352];
            ASSERT_TRUE(r.ReadSector(lba, user));
            // For the 2324-byte form this covers the first 2048 of the bytes kept; the raw
            // comparison below covers the rest.
            EXPECT_EQ(0, std::memcmp(user, stored + c.user, 2048));
            // Sector 16 holds the volume descriptor, not the tag and the pattern byte of the other
            // sectors.
            if (lba != 16) {
                char tag[9];
                std::snprintf(tag, sizeof tag, "LBA%05u", unsigned(lba));
                EXPECT_EQ(0, std::memcmp(user, tag, 8));
                // The sum wraps at 256: LBA 5 gives 335, stored as 79.
                EXPECT_EQ(user[100], uint8_t(7 * lba + 300));
            }
            ASSERT_TRUE(r.ReadRawSector(lba, raw));
            // The image keeps all 2352 bytes, so there is nothing to make up and the checks below
            // do not apply.
            if (c.at == 0) {
                EXPECT_EQ(0, std::memcmp(raw, stored, 2352));
                continue;
            }
            // 00:02:00 + lba: all are below 75.
            const uint8_t head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                      0x00, 0x02, uint8_t(lba / 10 * 16 + lba % 10), c.mode};
            // The third byte of the address is BCD: LBA 23 gives 2 * 16 + 3 = 0x23.
            EXPECT_EQ(0, std::memcmp(raw, head, 16));
            // A made subheader is four bytes written twice, with the submode in the third byte of
            // each copy.
            if (c.submode) {
                const uint8_t sub[8] = {0, 0, c.submode, 0, 0, 0, c.submode, 0};
                EXPECT_EQ(0, std::memcmp(raw + 16, sub, 8));
            }
            EXPECT_EQ(0, std::memcmp(raw + c.at, stored, c.stored));
            // What follows the stored bytes reads as zeros, so no EDC or ECC is made up: 288 bytes
            // for Mode 1, 280 for Form 1, 4 for Form 2, and none for the 2336-byte form.
            EXPECT_EQ(std::vector<uint8_t>(raw + c.at + c.stored, raw + 2352),
                      std::vector<uint8_t>(2352 - c.at - c.stored, 0));
            // Only the 2336-byte form gets here. Its last sector has another submode than the
            // rest, so a subheader made with one fixed value would fail.
            if (c.mode == 2 && !c.submode) {
                EXPECT_EQ(raw[18], lba == 23 ? 0x89 : 0x08) << "the stored subheader";
            }
        }
    }
}

TEST(ChdReader, MetadataLookup)
{
    REQUIRE_FIXTURES();
    chd_file* chd = nullptr;
    ASSERT_EQ(chd_open((dir + "/cdlz.chd").c_str(), CHD_OPEN_READ, nullptr, &chd), CHD_ERR_NONE);
    char buf[256];
    uint32_t len = 0, tag = 0;
    // The index counts from 0 among the entries with the tag, so 2 is the third track.
    ASSERT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK2_TAG, 2, buf, sizeof buf, &len, &tag, nullptr), CHD_ERR_NONE);
    EXPECT_EQ(tag, CHD_CDROM_TRACK2_TAG);
    EXPECT_EQ(std::string(buf), "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:120 PREGAP:30 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0");
    // The length includes the terminating NUL.
    EXPECT_EQ(len, std::strlen(buf) + 1);
    EXPECT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK2_TAG, 3, buf, sizeof buf, nullptr, nullptr, nullptr),
              CHD_ERR_METADATA_NOT_FOUND);
    // This image describes its tracks with the CHT2 tag alone, so a search for the older tag finds
    // nothing.
    EXPECT_EQ(chd_get_metadata(chd, CHD_CDROM_TRACK_TAG, 0, buf, sizeof buf, nullptr, nullptr, nullptr),
              CHD_ERR_METADATA_NOT_FOUND);
    // A short buffer gets the head of the entry.
    char four[4];
    // Tag 0 asks for an entry without naming its kind. Four bytes leave no room for a NUL, so the
    // result is compared with memcmp.
    ASSERT_EQ(chd_get_metadata(chd, 0, 0, four, 4, &len, nullptr, nullptr), CHD_ERR_NONE);
    EXPECT_EQ(std::memcmp(four, "TRAC", 4), 0);
    // The hunk count is the first number past the end. buf is far smaller than a hunk, so the
    // refusal has to come before anything is written to it.
    EXPECT_EQ(chd_read(chd, chd_get_header(chd)->hunkcount, buf), CHD_ERR_HUNK_OUT_OF_RANGE);
    chd_close(chd);
}

TEST(ChdReader, DamagedHeadersAndMapsAreRefused)
{
    REQUIRE_FIXTURES();
    const std::vector<uint8_t> good = chd_test_read(dir + "/cdlz.chd");
    ASSERT_GT(good.size(), 1000u);
    uint64_t map_at = 0;
    // The map offset is the big-endian 64-bit field at byte 40. The cases that damage the map
    // count from it, as its place depends on the file.
    for (int i = 0; i < 8; i++)
        map_at = (map_at << 8) | good[40 + size_t(i)];
    // Multi-byte fields are big-endian, so the byte chosen sets the size of the change. Setting
    // byte 35 of the 64-bit image size to 0x10 adds about 2^36 bytes, while the same value in byte
    // 32 gives about 2^60.
    struct Case {
        const char* what;
        size_t at;  // byte to change, or the length to truncate to
        // Two more special values: -2 clears four bytes, a whole 32-bit field, and -3 inverts one
        // byte, which changes it whatever chdman wrote there. Other values are stored as they are.
        int value;  // -1: truncate
        chd_error want;
    } cases[] = {
        {"empty", 0, -1, CHD_ERR_INVALID_FILE},
        {"short header", 100, -1, CHD_ERR_INVALID_FILE},
        {"magic", 0, 'X', CHD_ERR_INVALID_FILE},
        {"version 4", 15, 4, CHD_ERR_UNSUPPORTED_VERSION},
        {"header length", 11, 12, CHD_ERR_INVALID_DATA},
        {"hunk size 0", 56, -2, CHD_ERR_INVALID_DATA},
        {"hunk count past the limit", 32, 0x10, CHD_ERR_INVALID_DATA},
        {"more hunks than the map can hold", 35, 0x10, CHD_ERR_INVALID_DATA},
        {"parent image", 110, 1, CHD_ERR_REQUIRES_PARENT},
        {"map offset past the end", 41, 0x7F, CHD_ERR_INVALID_FILE},
        {"map length", size_t(map_at) + 1, 0x7F, CHD_ERR_INVALID_FILE},
        {"map CRC", size_t(map_at) + 10, -3, CHD_ERR_INVALID_DATA},
        {"coded map", size_t(map_at) + 16, -3, CHD_ERR_INVALID_DATA},
        {"length bits", size_t(map_at) + 12, 40, CHD_ERR_INVALID_DATA},
        {"truncated before the map", size_t(map_at) + 8, -1, CHD_ERR_INVALID_FILE},
        {"metadata chain past the end", 49, 0x7F, CHD_ERR_INVALID_DATA},
        {"a codec this reader lacks", 16, 'A', CHD_ERR_UNSUPPORTED_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so one kind of damage does not hide the next.
        std::vector<uint8_t> img = good;
        if (c.value == -1)
            img.resize(c.at);
        else if (c.value == -2)
            std::memset(img.data() + c.at, 0, 4);
        else if (c.value == -3)
            img[c.at] ^= 0xFF;
        else
            img[c.at] = uint8_t(c.value);
        // A pointer that is not null beforehand shows that a failed open sets it to null itself.
        chd_file* chd = reinterpret_cast<chd_file*>(1);
        EXPECT_EQ(chd_open_memory(img.data(), img.size(), &chd), c.want);
        EXPECT_EQ(chd, nullptr);
    }
}

TEST(ChdReader, DamagedHunksReadAsErrors)
{
    REQUIRE_FIXTURES();
    for (const char* name : {"cdlz", "cdzl", "cdzs", "cdfl"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> good = chd_test_read(dir + "/" + name + ".chd");
        chd_file* chd = nullptr;
        ASSERT_EQ(chd_open_memory(good.data(), good.size(), &chd), CHD_ERR_NONE);
        uint32_t hunks = chd_get_header(chd)->hunkcount, hb = chd_get_header(chd)->hunkbytes;
        // The undamaged image is decoded in full first; ref then holds what each hunk must read
        // as.
        std::vector<uint8_t> ref(size_t(hunks) * hb), buf(hb);
        for (uint32_t h = 0; h < hunks; h++)
            ASSERT_EQ(chd_read(chd, h, ref.data() + size_t(h) * hb), CHD_ERR_NONE) << h;
        chd_close(chd);

        // Flip one byte in each stretch of the hunk area: every hunk either
        // reads as before or reports an error.
        int failures = 0;
        // About 48 positions spread over the file, starting past the 124-byte header. The step
        // cannot be 0, since the loop runs only for files longer than 200 bytes.
        for (size_t at = 200; at < good.size(); at += good.size() / 48) {
            std::vector<uint8_t> img = good;
            // The mask is not 0, so the byte does change.
            img[at] ^= 0x5A;
            // A flip in the map or the metadata may already be refused here, which counts as
            // noticed. A failed open leaves nothing to close.
            if (chd_open_memory(img.data(), img.size(), &chd) != CHD_ERR_NONE)
                continue;
            for (uint32_t h = 0; h < hunks; h++) {
                chd_error err = chd_read(chd, h, buf.data());
                if (err != CHD_ERR_NONE)
                    failures++;
                else
                    ASSERT_EQ(0, std::memcmp(buf.data(), ref.data() + size_t(h) * hb, hb)) << "hunk " << h << " at " << at;
            }
            chd_close(chd);
        }
        // Without at least one reported error the flips would have shown nothing.
        EXPECT_GT(failures, 0);
    }
}

TEST(ChdCodec, EccRebuildMatchesTheFixture)
{
    REQUIRE_FIXTURES();
    std::vector<uint8_t> bin = chd_test_read(dir + "/disc.bin");
    // The first and last sectors of the Mode 1 track and of the Mode 2 track.
    for (uint32_t n : {0u, 39u, 40u, 79u}) {
        std::vector<uint8_t> s = bin_sector(bin, n);
        // The ECC takes the last 276 bytes, from 0x81C = 2076 to 2352. Clearing it means the
        // generator has to work from the rest of the sector.
        std::memset(s.data() + 0x81C, 0, 276);
        chd_cd_ecc_generate(s.data());
        EXPECT_EQ(s, bin_sector(bin, n)) << n;
    }
    EXPECT_EQ(chd_codec_create(chd_tag('h', 'u', 'f', 'f')), nullptr);
    chd_codec_ctx* ctx = chd_codec_create(CHD_CODEC_CD_ZLIB);
    // For one frame this reads as a one-byte ECC bitmap, a sector length of 40 in two bytes, and a
    // stream of zeros. Zeros are not valid deflate: they open a stored block whose length and its
    // complement do not agree.
    uint8_t junk[64] = {0xFF, 0, 40}, out[2448];
    EXPECT_FALSE(chd_codec_decompress(ctx, junk, sizeof junk, out, sizeof out));
    // 2000 bytes is not a whole number of 2448-byte frames.
    EXPECT_FALSE(chd_codec_decompress(ctx, junk, sizeof junk, out, 2000));
    chd_codec_destroy(ctx);
}

// A CD hunk made by hand: an ECC bitmap of one bit a frame, the sector
// stream's length (two bytes below 64 KiB of hunk, three from there), the
// raw deflate sector stream, then the subcode stream.
TEST(ChdCodec, CdHunkSectorLengthWidthFollowsTheHunkSize)
{
    // Negative window bits make raw deflate, without the zlib header and checksum.
    auto deflate_raw = [](const std::vector<uint8_t>& in) {
        z_stream zs{};
        EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound leaves room for the worst case, so one call with Z_FINISH is enough to
        // reach the end of the stream.
        std::vector<uint8_t> out(deflateBound(&zs, uLong(in.size())));
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = uInt(in.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    // 26 frames are 63648 bytes, 27 frames 66096.
    struct Case {
        // 65536 lies between the two hunk sizes, while the bitmap takes (26 + 7) / 8 = 4 and (27 +
        // 7) / 8 = 4 bytes, so the width of the length is the one part of the layout that differs.
        uint32_t frames, bitmap_bytes, len_bytes;
    } cases[] = {{26, 4, 2}, {27, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        std::vector<uint8_t> sectors(size_t(c.frames) * kSector), subcode(size_t(c.frames) * 96);
        // The i / 251 term keeps the pattern from repeating every 256 bytes, so a misplaced sector
        // is noticed.
        for (size_t i = 0; i < sectors.size(); i++)
            sectors[i] = uint8_t(i * 29 + i / 251);
        for (size_t i = 0; i < subcode.size(); i++)
            subcode[i] = uint8_t(i * 5 + 3);
        const std::vector<uint8_t> packed = deflate_raw(sectors), sub = deflate_raw(subcode);
        // No bit is set, so no frame asks for its sync and ECC to be rebuilt and the sectors must
        // come out exactly as packed.
        std::vector<uint8_t> src(c.bitmap_bytes, 0);
        // Big-endian: a length of 0x1234 is written as 12 34 in two bytes and as 00 12 34 in
        // three.
        for (uint32_t b = c.len_bytes; b-- > 0;)
            src.push_back(uint8_t(packed.size() >> (8 * b)));
        src.insert(src.end(), packed.begin(), packed.end());
        src.insert(src.end(), sub.begin(), sub.end());
        std::vector<uint8_t> want;
        // All sectors are packed in one stream and all subcode in the other, but the decoded hunk
        // has each sector followed by its own 96 bytes.
        for (uint32_t f = 0; f < c.frames; f++) {
            want.insert(want.end(), sectors.begin() + f * kSector, sectors.begin() + (f + 1) * kSector);
            want.insert(want.end(), subcode.begin() + f * 96, subcode.begin() + (f + 1) * 96);
        }
        chd_codec_ctx* ctx = chd_codec_create(CHD_CODEC_CD_ZLIB);
        std::vector<uint8_t> out(want.size());
        EXPECT_TRUE(chd_codec_decompress(ctx, src.data(), uint32_t(src.size()), out.data(), uint32_t(out.size())));
        EXPECT_EQ(out, want);
        chd_codec_destroy(ctx);
    }
}
