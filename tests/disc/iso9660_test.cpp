// ISO9660 lookups: record decoding and directory walks on hand-built images
// (the malformed cases), then the same lookups on an xorriso image and its
// raw Mode 1 and Mode 2 forms made by tools/discgen, whose EDC and ECC are
// checked here against the codes' own parity equations.

#include "disc/iso_reader.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace PS1;
using disc_test::Bytes;
using disc_test::dir_record;
using disc_test::put;
using disc_test::TempDir;
using disc_test::write_file;

namespace {

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each seed starts at another byte value, so data read from the wrong file of a HandImage fails
// the comparison.
Bytes fill(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

TEST(ISO9660, ParseDirectoryRecord)
{
    Bytes overrun = dir_record("LONGNAME.BIN", 1, 2, false);
    overrun[0] = 40; // the 12-byte name runs past a 40-byte record
    Bytes short_rec = dir_record("A", 1, 2, false);
    // 32 is one less than the 33 fixed bytes that come before a name.
    short_rec[0] = 32;
    const struct {
        const char* what;
        Bytes rec;
        size_t avail;
        bool ok;
        const char* name;
    } cases[] = {
        {"version dropped", dir_record("README.TXT;1", 5, 6, false), 0, true, "README.TXT"},
        {"self", dir_record(std::string(1, '\0'), 5, 6, true), 0, true, "."},
        {"parent", dir_record(std::string(1, '\1'), 5, 6, true), 0, true, ".."},
        {"name starting with ;", dir_record(";1", 5, 6, false), 0, true, ""},
        {"record below 33 bytes", short_rec, 0, false, ""},
        {"empty identifier", dir_record("", 5, 6, false), 0, false, ""},
        {"name past the record", overrun, 0, false, ""},
        {"record past the bytes read", dir_record("README.TXT;1", 5, 6, false), 40, false, ""},
    };
    // An avail of 0 in the table means the whole record is offered. The last case offers 40 bytes
    // of a 46-byte record (33 + 12, padded to even), so the parser must refuse it although the
    // record itself is well formed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ISOFileEntry e;
        ASSERT_EQ(ISOReader::ParseDirectoryRecord(c.rec.data(), c.avail ? c.avail : c.rec.size(), e), c.ok);
        if (c.ok) {
            EXPECT_EQ(e.name, c.name);
            EXPECT_EQ(e.lba, 5u);
            EXPECT_EQ(e.size, 6u);
        }
    }
    // Flag bit 1 is the directory bit; bit 0 only hides an entry.
    for (const auto& [flags, directory] : {std::pair{0x00, false}, {0x01, false}, {0x02, true}, {0x03, true}}) {
        Bytes rec = dir_record("A.BIN;1", 5, 6, false);
        // Byte 25 holds the flags. They are set by hand here because dir_record can only produce
        // 0x00 and 0x02.
        rec[25] = uint8_t(flags);
        ISOFileEntry e;
        ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec.data(), rec.size(), e));
        EXPECT_EQ(e.is_directory, directory) << flags;
    }
    // The same number twice, first little-endian and then big-endian, which is how ISO9660 stores
    // its both-endian fields.
    const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

// Root at 20 (two sectors), DATA at 25, BAD at 27, files from 30.
struct HandImage {
    Bytes img;
    Bytes cnf = fill(60, 1), readme = fill(5000, 2), file = fill(100, 3), bad_entry = fill(10, 4);

    // The default size covers sectors 20 and 21, both of which hold root records. At least 36
    // sectors are needed, since put does not check bounds and the last content goes to LBA 35.
    explicit HandImage(uint32_t root_size = 4096, uint32_t sectors = 40)
        : img(disc_test::iso_image(sectors, 20, root_size))
    {
        put(img, 20, 0,
            concat({dir_record(std::string(1, '\0'), 20, 4096, true), dir_record(std::string(1, '\1'), 20, 4096, true),
                    dir_record("SYSTEM.CNF;1", 30, 60, false), dir_record("README.TXT;1", 31, 5000, false)}));
        // The first sector ends in zeros; the listing goes on at the second.
        put(img, 21, 0,
            concat({dir_record("DATA", 25, 0, true), dir_record("EMPTY.BIN;1", 0, 0, false),
                    dir_record("BAD", 27, 2048, true)}));
        // The root lists DATA with a size of 0, yet its records are here, so a listing has to read
        // a sector anyway. Mixed.Txt keeps lower-case letters on the disc, which shows that
        // lookups ignore case on the stored side as well as in the path asked for.
        put(img, 25, 0, concat({dir_record(std::string(1, '\0'), 25, 0, true), dir_record("FILE.BIN;1", 34, 100, false),
                                dir_record("Mixed.Txt;1", 35, 10, false)}));
        // A record whose name overruns it is stepped over; one running past the extent ends the listing.
        Bytes overrun = dir_record("X", 1, 1, false);
        // The record is 34 bytes long but now claims a 30-byte name, which would need 63. Its
        // length byte is still good, so the walk can step to OK.BIN behind it.
        overrun[32] = 30;
        Bytes skip(250, 0), tail = dir_record("TAIL.BIN;1", 1, 1, false);
        skip[0] = 250; // no identifier: stepped over
        tail[0] = 250; // ends 28 bytes past the extent
        // The offsets add up to 34 + 42 + 7 x 250 = 1826 for the tail, and 1826 + 250 = 2076 is 28
        // past the 2048-byte extent. Changing any name or filler here moves the tail and can turn
        // this into a different case.
        put(img, 27, 0,
            concat({overrun, dir_record("OK.BIN;1", 35, 10, false), skip, skip, skip, skip, skip, skip, skip, tail}));
        put(img, 30, 0, cnf);
        put(img, 31, 0, readme);
        put(img, 34, 0, file);
        put(img, 35, 0, bad_entry);
    }
};

// Keeps the order of the listing, so the comparisons below check the order on the disc as well as
// the names.
std::vector<std::string> names(const std::vector<ISOFileEntry>& list)
{
    std::vector<std::string> out;
    for (const ISOFileEntry& e : list)
        out.push_back(e.name);
    return out;
}

TEST(ISO9660, ListsAndFindsOnAHandBuiltImage)
{
    TempDir dir;
    HandImage h;
    write_file(dir / "h.iso", h.img);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "h.iso").string()));

    using V = std::vector<std::string>;
    // Five names from two sectors: the records for the folder itself and its parent are left out,
    // and DATA onwards is reached only if the walk skips the zeros that end sector 20.
    EXPECT_EQ(names(r.ListFiles("")), (V{"SYSTEM.CNF", "README.TXT", "DATA", "EMPTY.BIN", "BAD"}));
    EXPECT_EQ(names(r.ListFiles("data")), (V{"FILE.BIN", "Mixed.Txt"})) << "a size of 0 reads one sector";
    EXPECT_EQ(names(r.ListFiles("BAD")), (V{"OK.BIN"}));
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()) << "a file is not a directory";
    EXPECT_TRUE(r.ListFiles("NONE").empty());
    EXPECT_TRUE(r.ListFilesByLBA(0, 2048).empty());
    EXPECT_TRUE(r.ListFilesByLBA(39, 4096).empty()) << "an extent past the image lists nothing";

    const struct {
        const char* path;
        bool found;
        uint32_t lba;
    } lookups[] = {
        {"SYSTEM.CNF", true, 30},   {"system.cnf", true, 30}, {"\\SYSTEM.CNF", true, 30},
        {"/SYSTEM.CNF", true, 30},  {"SYSTEM.CNF;1", false, 0}, {"DATA/FILE.BIN", true, 34},
        {"DATA\\file.bin", true, 34}, {"DATA/SUB/FILE.BIN", false, 0}, {"DATA", true, 25},
        {"MISSING", false, 0},      {"DATA/MIXED.TXT", true, 35}, {"data/mixed.txt", true, 35},
    };
    // Paths may use either slash, may start with one and match in any case. A version suffix is
    // not accepted, because ";1" is dropped from the stored names and not from the path. A missing
    // folder in the middle, such as SUB, fails the whole lookup.
    for (const auto& l : lookups) {
        ISOFileEntry e;
        ASSERT_EQ(r.FindFile(l.path, e), l.found) << l.path;
        if (l.found) {
            EXPECT_EQ(e.lba, l.lba) << l.path;
        }
    }

    // The 0xEE filler shows where a read stops: after a 100-byte request, byte 100 must be
    // untouched even though the file goes on.
    Bytes buf(10000, 0xEE);
    EXPECT_EQ(r.ReadFile("README.TXT", buf.data(), 100), 100u);
    EXPECT_EQ(0, std::memcmp(buf.data(), h.readme.data(), 100));
    EXPECT_EQ(buf[100], 0xEE);
    // The buffer is larger than the file, so the file's size sets the limit: two full sectors and
    // 904 bytes of a third.
    EXPECT_EQ(r.ReadFile("README.TXT", buf.data(), buf.size()), 5000u);
    EXPECT_EQ(0, std::memcmp(buf.data(), h.readme.data(), 5000));
    EXPECT_EQ(r.ReadFile("README.TXT", nullptr, 100), 0u);
    EXPECT_EQ(r.ReadFile("MISSING", buf.data(), 100), 0u);
    EXPECT_EQ(r.GetFileSize("readme.txt"), 5000u);
    EXPECT_EQ(r.GetFileSize("MISSING"), 0u);
    EXPECT_EQ(r.GetFileSize("EMPTY.BIN"), 0u);

    // The reader must forget the image on Close; lookups then fail or come back empty instead of
    // using the old root.
    r.Close();
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
    EXPECT_TRUE(r.ListFiles("").empty());
}

TEST(ISO9660, DiscSizesAreBounded)
{
    // A root that claims 4 GiB is read only up to the bound and still lists.
    TempDir dir;
    // The image ends exactly where a directory read of the maximum length from LBA 20 ends, so
    // each sector up to the bound exists.
    HandImage h(0xFFFFFFFFu, 20 + kIsoMaxDirectoryBytes / 2048);
    write_file(dir / "h.iso", h.img);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "h.iso").string()));
    // The claimed extent also runs over DATA at 25 and BAD at 27, but the count stays at the
    // root's own five entries; the sectors between 21 and 25 are blank.
    EXPECT_EQ(r.ListFiles("").size(), 5u);

    // A file whose extent runs off the image reads as far as the image goes.
    HandImage cut;
    // Both root sectors are wiped first, because put overwrites only as many bytes as it is given
    // and the old records would remain behind the new one.
    put(cut.img, 20, 0, Bytes(4096, 0));
    // In a 40-sector image only LBAs 38 and 39 are left for this file, so the read below returns 2
    // x 2048 = 4096 bytes despite the claimed size and the 8192-byte buffer.
    put(cut.img, 20, 0, dir_record("BIG.BIN;1", 38, 0xFFFFFFF0u, false));
    // A record that ends one byte past the extent ends the listing.
    Bytes filler(250, 0), last_filler(57, 0), edge = dir_record("EDGE.BIN;1", 1, 1, false);
    filler[0] = 250;
    last_filler[0] = 57;
    edge[0] = 200; // 42 + 7 x 250 + 57 + 200 = 2049
    put(cut.img, 28, 0,
        concat({dir_record("IN.BIN;1", 35, 10, false), filler, filler, filler, filler, filler, filler, filler,
                last_filler, edge}));
    write_file(dir / "cut.iso", cut.img);
    // The reader is still open on the first image; opening another one replaces it without a Close
    // in between.
    ASSERT_TRUE(r.Open((dir / "cut.iso").string()));
    Bytes buf(8192);
    EXPECT_EQ(r.ReadFile("BIG.BIN", buf.data(), buf.size()), 4096u);
    EXPECT_EQ(names(r.ListFilesByLBA(28, 2048)), (std::vector<std::string>{"IN.BIN"}));
}

// ---- images made by xorriso and tools/discgen ----

std::filesystem::path fixture(const char* name)
{
    return disc_test::fixture_dir() / name;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Inside a
// helper it would leave only the helper and the test would run on without its files.
#define REQUIRE_FIXTURES()                                                                                   \
    if (disc_test::fixture_dir().empty())                                                                    \
    GTEST_SKIP() << "xorriso or python3 missing: no disc fixtures"

// EDC: a reflected CRC without final inversion leaves 0 over data plus its CRC.
uint32_t edc_residue(const uint8_t* p, size_t n)
{
    // Bits are taken lowest first and the stored CRC follows the data low byte first, so its bytes
    // cancel the register exactly. Callers must therefore include the four CRC bytes in n.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

// Doubles a value in the 256-element field of the CD's ECC. A bit shifted out at the top is folded
// back with 0x1D: 0x40 becomes 0x80, and 0x80 becomes 0x1D.
uint8_t gf_mul2(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
}

// Both syndromes (roots 1 and alpha) of one Reed-Solomon codeword are zero.
bool rs_codeword_ok(const std::vector<uint8_t>& w)
{
    // s0 is the XOR of all bytes; s1 evaluates the word as a polynomial at 2 by Horner's rule. For
    // {1, 3, 2}, s0 is 1^3^2 = 0 and s1 goes 1, 2^3 = 1, 2^2 = 0, so the word passes. Order
    // matters for s1: the parity bytes must come last.
    uint8_t s0 = 0, s1 = 0;
    for (uint8_t c : w) {
        s0 ^= c;
        s1 = uint8_t(gf_mul2(s1) ^ c);
    }
    return s0 == 0 && s1 == 0;
}

// P: 86 columns of 24 bytes plus 2 parity; Q: 52 diagonals of 43 plus 2, over sector bytes 12 on.
bool ecc_ok(Bytes s, bool zero_header)
{
    // Mode 2 parity is computed as if the four header bytes were zero, so that it does not depend
    // on the sector's address. The sector was passed by value, and the caller's copy keeps its
    // header.
    if (zero_header)
        std::memset(&s[12], 0, 4);
    const uint8_t* d = &s[12];
    // Seen from byte 12, the sector is 26 rows of 86 bytes. The last two rows are the P parity
    // itself, so one stride of 86 collects data and parity in codeword order.
    for (int major = 0; major < 86; major++) {
        std::vector<uint8_t> w;
        for (int minor = 0; minor < 26; minor++)
            w.push_back(d[major + 86 * minor]);
        if (!rs_codeword_ok(w))
            return false;
    }
    for (int major = 0; major < 52; major++) {
        std::vector<uint8_t> w;
        // Diagonals come in pairs: major >> 1 picks the starting row and the low bit picks the
        // byte within a 16-bit word. Diagonal 3 starts at 86 + 1 = 87.
        int index = (major >> 1) * 86 + (major & 1);
        for (int minor = 0; minor < 43; minor++) {
            w.push_back(d[index]);
            // 88 is one row down and one word to the right. The wrap covers the P parity too,
            // since 2236 is 26 x 86: diagonal 51 starts at 2151 and goes on at 2239 - 2236 = 3.
            index = (index + 88) % 2236;
        }
        // Q parity follows the P rows in two runs of 52 bytes. The last one read is 2236 + 52 + 51
        // = 2339, which with the offset of 12 is byte 2351, the end of the sector.
        w.push_back(d[2236 + major]);
        w.push_back(d[2236 + 52 + major]);
        if (!rs_codeword_ok(w))
            return false;
    }
    return true;
}

uint8_t bcd(uint32_t v)
{
    // Valid for 0 to 99, one decimal digit per half byte: 74 becomes 0x74.
    return uint8_t((v / 10) * 16 + v % 10);
}

TEST(DiscFixtures, RawSectorsCarryHeaderEdcAndEcc)
{
    REQUIRE_FIXTURES();
    const Bytes iso = disc_test::read_file(fixture("game.iso"));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::string bin = fixture(mode == 1 ? "game_m1.bin" : "game_m2.bin").string();
        ISOReader r;
        ASSERT_TRUE(r.Open(bin));
        ASSERT_EQ(r.GetSectorCount(), iso.size() / 2048);
        Bytes s(2352);
        for (uint32_t lba = 0; lba < r.GetSectorCount(); lba++) {
            ASSERT_TRUE(r.ReadRawSector(lba, s.data()));
            // Disc addresses start two seconds (150 frames) before LBA 0, so LBA 0 carries
            // 00:02:00. A minute is 60 x 75 = 4500 frames.
            const uint32_t f = lba + 150;
            ASSERT_EQ(s[12], bcd(f / 4500));
            ASSERT_EQ(s[13], bcd(f / 75 % 60));
            ASSERT_EQ(s[14], bcd(f % 75));
            ASSERT_EQ(s[15], mode);
            // Sync and header take 16 bytes; Mode 2 adds an 8-byte subheader before the user data.
            const size_t user = mode == 1 ? 16 : 24;
            ASSERT_EQ(0, std::memcmp(&s[user], &iso[lba * 2048], 2048)) << lba;
            // Mode 1 protects everything from the sync on: 2064 bytes plus the 4-byte EDC. Mode 2
            // Form 1 starts at the subheader: 8 + 2048 + 4 = 2060.
            const uint32_t residue = mode == 1 ? edc_residue(&s[0], 2068) : edc_residue(&s[16], 2060);
            ASSERT_EQ(residue, 0u) << lba;
            ASSERT_TRUE(ecc_ok(s, mode == 2)) << lba;
        }
    }
}

TEST(DiscFixtures, FindsAndReadsFilesOnEveryForm)
{
    REQUIRE_FIXTURES();
    const Bytes exe = disc_test::read_file(fixture("tree/MAIN.EXE"));
    const Bytes cnf = disc_test::read_file(fixture("tree/SYSTEM.CNF"));
    const Bytes sub = disc_test::read_file(fixture("tree/DATA/FILE.BIN"));
    // read_file returns nothing for a file it cannot open, and comparing zero bytes would then
    // prove nothing about the contents.
    ASSERT_FALSE(exe.empty());

    // 147 sectors of 2048 bytes is also a whole number of 2352-byte sectors.
    TempDir dir;
    Bytes padded = disc_test::read_file(fixture("game.iso"));
    // 147 x 2048 = 301056 = 128 x 2352, so size alone cannot tell the layout. The fixture must not
    // be larger than 147 sectors, or this would cut it.
    padded.resize(147 * 2048, 0);
    write_file(dir / "padded.iso", padded);

    std::vector<std::string> images = {fixture("game.iso").string(),    fixture("game_m2.bin").string(),
                                       fixture("game_m1.bin").string(),  fixture("game_m2.cue").string(),
                                       fixture("game_m1.cue").string(),  (dir / "padded.iso").string()};
    // The CHD forms, where chdman is installed (CHD images mount through the CHD reader).
    if (std::filesystem::exists(QV_CHDMAN)) {
        for (const char* form : {"MODE2", "MODE1"}) {
            const std::string name = std::string(form) == "MODE2" ? "game_m2" : "game_m1";
            const std::string cue = (dir / (name + ".cue")).string();
            // chdman reads FILE names relative to the sheet.
            std::filesystem::copy_file(fixture((name + ".bin").c_str()), dir / (name + ".bin"));
            const std::string bin = name + ".bin";
            std::FILE* f = std::fopen(cue.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "FILE \"%s\" BINARY\n  TRACK 01 %s/2352\n    INDEX 01 00:00:00\n", bin.c_str(), form);
            std::fclose(f);
            const std::string chd = (dir / (name + ".chd")).string();
            const std::string cmd =
                std::string("'") + QV_CHDMAN + "' createcd -f -i '" + cue + "' -o '" + chd + "' > /dev/null";
            // The test fails here if chdman does, before a missing CHD could be taken for a reader
            // error. The quotes keep paths with spaces whole.
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            images.push_back(chd);
        }
    } else {
        std::printf("chdman not installed: the CHD forms are not read\n");
    }
    for (const std::string& image : images) {
        SCOPED_TRACE(image);
        ISOReader r;
        ASSERT_TRUE(r.Open(image));
        EXPECT_EQ(r.GetVolumeID(), "QVTEST");
        ISOFileEntry e;
        ASSERT_TRUE(r.FindFile("system.cnf", e));
        EXPECT_EQ(e.name, "SYSTEM.CNF");
        EXPECT_EQ(e.size, cnf.size());
        // Must be larger than either file, since a read is cut at the buffer size and the returned
        // length is compared with the whole file.
        Bytes buf(16384);
        ASSERT_EQ(r.ReadFile("MAIN.EXE", buf.data(), buf.size()), exe.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), exe.data(), exe.size()));
        ASSERT_EQ(r.ReadFile("data/file.bin", buf.data(), buf.size()), sub.size());
        EXPECT_EQ(0, std::memcmp(buf.data(), sub.data(), sub.size()));
    }
}

TEST(DiscFixtures, MultiFileCueWithAudioTracks)
{
    REQUIRE_FIXTURES();
    const Bytes audio = disc_test::read_file(fixture("Track 2.bin"));
    // The data track's length in sectors, and so the LBA at which the audio file begins.
    const uint32_t data = uint32_t(disc_test::read_file(fixture("game.iso")).size() / 2048);
    ISOReader r;
    ASSERT_TRUE(r.Open(fixture("game_m2.cue").string()));
    ASSERT_EQ(r.TrackCount(), 3);
    // Track 2.bin carries both audio tracks: 150 pregap sectors, 20 sectors of track 2, then track
    // 3 from sector 170.
    EXPECT_EQ(r.GetSectorCount(), data + audio.size() / 2352);
    EXPECT_EQ(r.TrackPregapLBA(2), data);
    EXPECT_EQ(r.TrackStartLBA(2), data + 150);
    EXPECT_EQ(r.TrackStartLBA(3), data + 170);
    // Track 3 has no pregap, so both positions are the same.
    EXPECT_EQ(r.TrackPregapLBA(3), data + 170);
    EXPECT_TRUE(r.TrackIsAudio(3));
    Bytes s(2352);
    ASSERT_TRUE(r.ReadRawSector(r.TrackStartLBA(3), s.data()));
    EXPECT_EQ(0, std::memcmp(s.data(), &audio[170 * 2352], 2352));
    uint8_t q[12];
    bool valid;
    // Control 0 marks audio, unlike the 4 of a data track, and the relative time counts from the
    // start of track 3.
    ASSERT_TRUE(r.ReadSubChannelQ(data + 171, q, &valid));
    EXPECT_EQ(q[0], 0x01);
    EXPECT_EQ(q[1], 0x03);
    EXPECT_EQ(q[5], 0x01) << "one frame into track 3";
}

} // namespace
