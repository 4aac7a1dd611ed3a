// Disc identity on hand-built images: where the volume descriptor is looked
// for, the boot-line serial and its matching, regions, the TOC record and
// fingerprint, the CRC against zlib's, the netplay expectation, and the
// xorriso disc as CUE/BIN and (with chdman) as CHD.

#include "disc/disc_identity.h"
#include "tests/disc/disc_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using QuorvalinV4::DiscIdentity;
using QuorvalinV4::identify_disc;
using QuorvalinV4::NetplayDiscExpect;
using disc_test::Bytes;
using disc_test::TempDir;
using disc_test::write_file;
namespace fs = std::filesystem;

namespace {

DiscIdentity identify(const fs::path& p, const std::string& serial = "", const NetplayDiscExpect* e = nullptr)
{
    return identify_disc(p, serial, 0, false, false, e);
}

Bytes with_text(Bytes img, size_t offset, const std::string& text)
{
    std::memcpy(&img[offset], text.data(), text.size());
    return img;
}

TEST(DiscIdentity, VolumeDescriptorLocations)
{
    TempDir d;
    const Bytes iso = disc_test::iso_image(24, 18, 2048, "VOL  NAME \t ");
    // The same descriptor at user data offset 24 of raw LBA 16, and where a
    // Mode 1 sector keeps it, 16 bytes in.
    Bytes raw(24 * 2352, 0);
    std::memcpy(&raw[16 * 2352 + 24], &iso[16 * 2048], 2048);
    Bytes mode1(24 * 2352, 0);
    const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(&mode1[16 * 2352], sync, 12);
    mode1[16 * 2352 + 15] = 1;
    std::memcpy(&mode1[16 * 2352 + 16], &iso[16 * 2048], 2048);
    Bytes version2 = iso;
    version2[16 * 2048 + 6] = 2;
    Bytes nul_id = iso;
    std::memset(&nul_id[16 * 2048 + 40], 0, 32);
    Bytes short_file(iso.begin(), iso.begin() + 34815);

    struct Case {
        const char* name;
        const Bytes* bytes;
        bool header;
        std::string volume_id;
    };
    const std::string no_header = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    for (const Case& c : {Case{"a.iso", &iso, true, "VOL  NAME"}, Case{"b.bin", &raw, true, "VOL  NAME"},
                          Case{"m1.bin", &mode1, true, "VOL  NAME"},
                          Case{"c.iso", &version2, false, ""}, Case{"d.iso", &nul_id, true, std::string(32, '\0')},
                          Case{"e.iso", &short_file, false, ""}}) {
        SCOPED_TRACE(c.name);
        write_file(d / c.name, *c.bytes);
        const DiscIdentity id = identify(d / c.name);
        EXPECT_TRUE(id.opened);
        EXPECT_EQ(id.has_header, c.header);
        EXPECT_EQ(id.iso9660, c.header);
        EXPECT_EQ(id.volume_id, c.volume_id);
        EXPECT_EQ(id.detail, c.header ? "" : no_header);
    }
    // A FIFO is no image: refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo((d / "pipe.iso").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    const DiscIdentity pipe = identify(d / "pipe.iso");
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pipe.opened);
    EXPECT_FALSE(pipe.toc_ok);
    Bytes spaces = iso;
    std::memset(&spaces[16 * 2048 + 40], ' ', 32);
    write_file(d / "f.iso", spaces);
    EXPECT_EQ(identify(d / "f.iso").volume_id, "");
    // Without a volume descriptor the region still comes from the expected serial.
    EXPECT_EQ(identify(d / "c.iso", "sces-00001").region, "PAL");
}

TEST(DiscIdentity, BootSerialRegionAndMatching)
{
    TempDir d;
    const Bytes base = disc_test::iso_image(24, 18, 2048);
    struct Case {
        std::string text, expected;
        std::string serial, region;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"BOOT = cdrom:\\HLVC_100.01;1\r\n", "", "HLVC-10001", "", false},
        {"BOOT=cdrom:HLVC_100.01", "", "HLVC-10001", "", false},
        {"BOOT = CDROM:\\\\/SLES_123.45;1", "", "SLES-12345", "PAL", false},
        // The first reference has no usable name; the later one is taken.
        {std::string("x cdrom: y\0cdrom:\\SCUS_941.63;1", 31), "", "SCUS-94163", "NTSC-U", false},
        {"cdrom:\\DATA\\SLPS_012.34;1", "", "SLPS-01234", "NTSC-J", false},
        {"cdrom:\\MAIN.EXE;1", "", "", "", false},
        // Through the buffer search, the underscore form and the boot-line comparison.
        {"BOOT = cdrom:\\HLVC_100.01;1", "HLVC_100.01", "HLVC-10001", "", true},
        {"BOOT = cdrom:\\HLVC_100.01;1", "hlvc-10001", "HLVC-10001", "", true},
        {"BOOT = cdrom:\\hlvc100.01;1", "HLVC-10001", "HLVC-10001", "", true},
        {"BOOT = cdrom:\\HLVC_100.01;1", "HLVC-10002", "HLVC-10001", "", false},
        // Only the underscore form is on the disc, with no boot line to read it from.
        {"SLUS_123.45;1", "SLUS-12345", "", "NTSC-U", true},
        // Three letters and a digit are no serial.
        {"BOOT = cdrom:\\ABC12345.678;1", "", "", "", false},
        // No boot serial: the region comes from the expected serial.
        {"nothing", "scus-00001", "", "NTSC-U", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.expected);
        write_file(d / "g.iso", with_text(base, 20 * 2048, c.text));
        const DiscIdentity id = identify(d / "g.iso", c.expected);
        EXPECT_EQ(id.serial, c.serial);
        EXPECT_EQ(id.region, c.region);
        EXPECT_EQ(id.serial_checked, !c.expected.empty());
        EXPECT_EQ(id.serial_matches, c.matches);
        EXPECT_EQ(id.expected_serial_found, c.matches);
    }
    // The publisher prefixes of the three regions, here from the expected
    // serial (a boot line never yields LSP9, which is not four letters).
    const std::pair<const char*, const char*> regions[] = {
        {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},    {"SLES", "PAL"},
        {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"},
        {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"}, {"SCAS", ""},
    };
    write_file(d / "r.iso", base);
    for (const auto& [prefix, region] : regions) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(identify(d / "r.iso", std::string(prefix) + "-12345").region, region);
    }
}

TEST(DiscIdentity, TocRecordAndCrc)
{
    TempDir d;
    Bytes img = disc_test::iso_image(1000, 18, 2048);
    for (size_t i = 0; i < img.size(); i += 97)
        img[i] ^= uint8_t(i >> 7);
    img[16 * 2048] = 1; // keep the descriptor whole
    write_file(d / "plain.iso", img);
    const uint32_t zcrc = uint32_t(crc32(0, img.data(), uInt(img.size())));

    DiscIdentity id = identify_disc(d / "plain.iso", "", zcrc, true, true, nullptr);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 1000u);
    // sha256sum of "quorvalin-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n"
    EXPECT_EQ(id.disc_fp, "1642f6e0a4c9b9fa0b5b30f4ad914772f92df8b0e975610d0340ad1aaea671f2");
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc, zcrc);
    EXPECT_TRUE(id.crc_checked && id.crc_matches);

    id = identify_disc(d / "plain.iso", "", zcrc + 1, true, true, nullptr);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_FALSE(id.crc_matches);
    // Without computing, nothing is claimed whatever is expected.
    id = identify_disc(d / "plain.iso", "", zcrc, true, false, nullptr);
    EXPECT_FALSE(id.crc_computed || id.crc_matches);
    EXPECT_EQ(id.crc, 0u);
}

TEST(DiscIdentity, NetplayExpectation)
{
    TempDir d;
    write_file(d / "plain.iso", disc_test::iso_image(1000, 18, 2048));
    const std::string fp = identify(d / "plain.iso").disc_fp;
    auto expect = [](bool cue, int tracks, bool has_leadout, uint32_t leadout, std::string fp) {
        return NetplayDiscExpect{cue, tracks, has_leadout, leadout, std::move(fp)};
    };
    struct Case {
        NetplayDiscExpect e;
        std::string error;
    };
    const std::vector<Case> cases = {
        {expect(false, 0, false, 0, ""), ""},
        {expect(false, 1, true, 1000, fp), ""},
        {expect(true, 0, false, 0, ""),
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {expect(false, 2, false, 0, ""),
         "Disc has 1 track(s); netplay requires 2 (use the supported multi-track .cue dump)."},
        {expect(false, 0, true, 999, ""), "Disc lead-out LBA 1000 != required 999."},
        {expect(false, 0, false, 0, std::string(64, '0')),
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const DiscIdentity id = identify(d / "plain.iso", "", &c.e);
        EXPECT_EQ(id.netplay_ok, c.error.empty());
        EXPECT_EQ(id.netplay_error, c.error);
    }
    // A missing image fails netplay with or without an expectation; an image
    // that opens passes when nothing is expected.
    const NetplayDiscExpect any{};
    EXPECT_FALSE(identify(d / "gone.iso").netplay_ok);
    EXPECT_EQ(identify(d / "gone.iso", "", &any).netplay_error, "Disc TOC could not be opened for netplay.");
    EXPECT_TRUE(identify(d / "plain.iso").netplay_ok);
    // One track demanded of a two-track disc.
    write_file(d / "audio.bin", Bytes(10 * 2352, 0));
    disc_test::write_text(d / "two.cue", "FILE \"plain.iso\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:00:00\r\n"
                                          "FILE \"audio.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    const NetplayDiscExpect one{false, 1, false, 0, ""};
    const DiscIdentity two = identify(d / "two.cue", "", &one);
    EXPECT_EQ(two.track_count, 2);
    EXPECT_EQ(two.netplay_error, "Disc has 2 track(s); netplay requires 1 (use the supported multi-track .cue dump).");
}

TEST(DiscIdentity, UnmountableSheetReportsItsNote)
{
    TempDir d;
    disc_test::write_text(d / "game.cue", "FILE \"gone.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    const DiscIdentity id = identify(d / "game.cue");
    EXPECT_FALSE(id.opened || id.toc_ok || id.from_cue || id.netplay_ok);
    EXPECT_EQ(id.detail, "The cue sheet \"game.cue\" references files that are not next to it: \"gone.bin\"");
    EXPECT_EQ(identify(d / "nothing.bin").detail, "Could not open the disc image or its CUE-referenced BIN file.");
}

// The xorriso disc as a CUE sheet with an audio file, and compressed by chdman.
TEST(DiscIdentity, SampleDiscAsCueAndChd)
{
    const fs::path fx = disc_test::fixture_dir();
    if (fx.empty())
        GTEST_SKIP() << "disc fixtures not built (xorriso missing)";
    const NetplayDiscExpect full{true, 3, false, 0, ""};
    const DiscIdentity cue = identify_disc(fx / "game_m2.cue", "", 0, false, true, &full);
    EXPECT_TRUE(cue.opened && cue.has_header && cue.from_cue && cue.toc_ok);
    EXPECT_EQ(cue.volume_id, "QV TEST");
    EXPECT_EQ(cue.track_count, 3);
    EXPECT_TRUE(cue.netplay_ok) << cue.netplay_error;
    // Only the data track's file is hashed.
    const Bytes bin = disc_test::read_file(fx / "game_m2.bin");
    const uint32_t bin_crc = uint32_t(crc32(0, bin.data(), uInt(bin.size())));
    EXPECT_EQ(cue.crc, bin_crc);

    const fs::path chdman = QV_CHDMAN;
    if (!fs::exists(chdman))
        GTEST_SKIP() << "chdman not installed (scripts/setup.sh): the CHD form is not checked";
    TempDir d;
    fs::copy_file(fx / "game_m2.bin", d / "game.bin");
    disc_test::write_text(d / "game.cue", "FILE \"game.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    const std::string cmd = "cd '" + d.path.string() + "' && '" + chdman.string() +
                            "' createcd -i game.cue -o game.chd > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const NetplayDiscExpect wrong_fp{false, 0, false, 0, std::string(64, 'f')};
    const DiscIdentity chd = identify_disc(d / "game.chd", "", 0, false, true, &wrong_fp);
    EXPECT_TRUE(chd.opened && chd.has_header && chd.toc_ok && chd.crc_computed);
    EXPECT_EQ(chd.volume_id, cue.volume_id);
    EXPECT_EQ(chd.track_count, 1);
    EXPECT_EQ(chd.leadout_lba, bin.size() / 2352);
    EXPECT_EQ(chd.crc, bin_crc);
    EXPECT_EQ(chd.detail, "");
    // CHD images are held to the expectation too.
    EXPECT_FALSE(chd.netplay_ok);
    EXPECT_EQ(chd.netplay_error, "Disc TOC fingerprint does not match this build's required dump.");
    const NetplayDiscExpect own_fp{false, 1, true, chd.leadout_lba, chd.disc_fp};
    EXPECT_TRUE(identify(d / "game.chd", "", &own_fp).netplay_ok);
    // The CHD and its sheet have the same layout, so the same fingerprint.
    EXPECT_EQ(identify(d / "game.cue").disc_fp, chd.disc_fp);
}

} // namespace
