// BIOS selection and validation against the registry. The shipped image is
// the sample BIOS the project builds (QV_SAMPLE_ROM); without the guest
// cross compiler the cases that need it are skipped.

#include "launch_fixture.h"

#include "host/bios_files.h"
#include "runtime/bios_backend.h"
#include "runtime/hash.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>

#include <sys/stat.h>

namespace {

// Runs the launcher's BIOS lookup and validation on files written into the test folders. The
// fixture loads the sample ROM, which tests then write as the shipped image, as a player's file
// or, with one byte changed, as a file to refuse. Outcomes are read from the returned path or
// backend, the global psx_bios_active, the recorded message boxes, stderr, bios.cfg and the log of
// the fake zenity picker. Shipped-image mode is the starting state; tests of selection mode clear
// s_openbios_allowed before they resolve anything.
class BiosSelectTest : public LaunchTest {
protected:
    // Stays empty when QV_SAMPLE_ROM is not defined; other_rom() then builds on zero bytes
    // instead.
    std::string sample; // the sample ROM's bytes

    void SetUp() override
    {
        LaunchTest::SetUp();
#ifdef QV_SAMPLE_ROM
        sample = read_file(QV_SAMPLE_ROM);
#endif
        // A global that outlives a test: cleared so that a backend chosen by an earlier test
        // cannot satisfy a later check.
        psx_bios_active = nullptr;
    }
    void need_sample()
    {
        if (sample.size() != 524288)
            GTEST_SKIP() << "the sample BIOS was not built";
    }
    // A 512 KiB file that is not the shipped image.
    std::string other_rom() const
    {
        std::string rom = sample.size() == 524288 ? sample : std::string(524288, '\0');
        // XOR with a nonzero value always changes the byte (0x00 becomes 0x5A), so the size still
        // matches the shipped image and only the CRC tells the two apart.
        rom[0x1000] ^= 0x5A;
        return rom;
    }
    void ship(const std::string& bytes) { write_file(program / "bios" / "openbios.bin", bytes); }
    // Finds the first recorded box with this caption, or null. The pointer refers into the
    // recorded list, so it must not be kept across a clear or a further box.
    const RecordedBox* box(const std::string& caption) const
    {
        for (const RecordedBox& b : recorded_boxes())
            if (b.caption == caption)
                return &b;
        return nullptr;
    }
};

TEST_F(BiosSelectTest, TheSampleBiosIsAcceptedAndAnyOther512KiBFileRefused)
{
    need_sample();
    write_file(root / "sample.rom", sample);
    u32 crc = 0;
    u64 size = 0;
    const PsxBiosBackend* b = bios_backend_for_file(root / "sample.rom", &crc, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, psx_bios_bundled());
    EXPECT_EQ(size, 524288u);
    EXPECT_EQ(crc, b->image->rom_crc32);
    EXPECT_TRUE(validate_bios_for_launch(root / "sample.rom"));
    // SetUp left this null, so the calls above must have selected the backend.
    EXPECT_EQ(psx_bios_active, b);

    const std::string other = other_rom();
    write_file(root / "other.bin", other);
    // With headless off the refusal arrives as a message box; the size test below leaves the flag
    // alone and reads its refusal from stderr.
    g_headless = 0;
    EXPECT_FALSE(validate_bios_for_launch(root / "other.bin"));
    char want[512];
    std::snprintf(want, sizeof want,
                  "That BIOS (524288 bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: (this build ships its own BIOS)\n\n"
                  "The compiled-in code would execute against mismatched data and crash.",
                  crc32_compute(other.data(), other.size()));
    ASSERT_EQ(recorded_boxes().size(), 1u);
    EXPECT_EQ(recorded_boxes()[0].caption, "BIOS Mismatch");
    EXPECT_EQ(recorded_boxes()[0].icon, LAUNCHER_BOX_WARNING);
    EXPECT_EQ(recorded_boxes()[0].text, want);
}

TEST_F(BiosSelectTest, AFileOfNoRegisteredSizeIsRefusedUnread)
{
    // A disc image given as the BIOS: its size alone rules it out, so its CRC is never computed.
    write_file(root / "disc.iso", std::string(3 << 20, 'D'));
    // An empty file and one that does not exist must give the same message, 0 bytes and a zero
    // CRC; missing.bin is never written.
    write_file(root / "empty.bin", "");
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"disc.iso", "That BIOS (3145728 bytes, CRC32 00000000)"},
        {"empty.bin", "That BIOS (0 bytes, CRC32 00000000)"},
        {"missing.bin", "That BIOS (0 bytes, CRC32 00000000)"},
    };
    for (const Case& c : cases) {
        // A marker value: finding it unchanged after the call shows that the CRC output was not
        // written for a refused size.
        u32 crc = 0xAAAAAAAA;
        EXPECT_EQ(bios_backend_for_file(root / c.name, &crc, nullptr), nullptr);
        EXPECT_EQ(crc, 0xAAAAAAAAu) << c.name;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(root / c.name));
        // rfind with position 0 matches only at the start, so this is a prefix check and the rest
        // of the message is left open.
        EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(std::string("BIOS Mismatch: ") + c.shown, 0), 0u)
            << c.name;
    }
}

// A FIFO named as the BIOS is no file to read (opened, it would wait for a writer).
TEST_F(BiosSelectTest, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const fs::path fifo = root / "fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs on another thread so that a blocking open shows up as a timeout here. The 7 is a marker
    // that must survive, since a FIFO has no size to report.
    auto found = std::async(std::launch::async, [&] {
        u64 size = 7;
        return bios_backend_for_file(fifo, nullptr, &size) == nullptr && size == 7;
    });
    if (found.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "BIOS validation waits on a FIFO";
        // Opening the write end releases a reader stuck in open, and closing it gives end of file.
        // Without this, get() below would wait forever.
        std::ofstream(fifo) << ""; // lets the open end
    }
    EXPECT_TRUE(found.get());
}

TEST_F(BiosSelectTest, ShippedImageModeIgnoresTheCommandLineAndTheCache)
{
    need_sample();
    ship(sample);
    // The command line and the cache both name a file that would be refused, so following either
    // one would change the result.
    write_file(root / "cli.bin", other_rom());
    write_file(program / "bios.cfg", (root / "cli.bin").string() + "\n");
    testing::internal::CaptureStderr();
    const fs::path got = resolve_bios_for_runtime((root / "cli.bin").c_str(), "argv0", true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: BIOS " + (root / "cli.bin").string() + " ignored: this build runs its shipped BIOS image\n");
    EXPECT_EQ(got, program / "bios" / "openbios.bin");
    EXPECT_EQ(psx_bios_active, psx_bios_bundled());
    EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(BiosSelectTest, AReplacedOrMissingShippedImageIsReportedWithoutAPicker)
{
    need_sample();
    // Primes the picker with an answer; the missing log at the end shows that it was never opened.
    fake_zenity({(root / "never.bin").string()});
    for (bool present : {true, false}) {
        // Each pass expects exactly one box, so the box of the first pass must not carry over into
        // the second.
        recorded_boxes().clear();
        if (present)
            ship(other_rom());
        else
            fs::remove(program / "bios" / "openbios.bin");
        EXPECT_EQ(resolve_bios_for_runtime(nullptr, "argv0", false), fs::path());
        ASSERT_EQ(recorded_boxes().size(), 1u);
        EXPECT_EQ(recorded_boxes()[0].caption, "Bundled BIOS Missing");
        EXPECT_EQ(recorded_boxes()[0].text, "This build ships its own BIOS (" +
                                                std::string(psx_bios_bundled()->image->name) +
                                                "), but the bundled image is missing or does not match.\n\n"
                                                "Expected next to the executable:\nbios/openbios.bin\n\n"
                                                "Reinstall or rebuild.");
    }
    EXPECT_FALSE(fs::exists(zenity_log()));
}

TEST_F(BiosSelectTest, SelectionModeTakesAMatchingCommandLineFileWithoutCaching)
{
    need_sample();
    s_openbios_allowed = false;
    write_file(root / "mine.bin", sample);
    EXPECT_EQ(resolve_bios_for_runtime((root / "mine.bin").c_str(), "argv0", true), root / "mine.bin");
    EXPECT_FALSE(fs::exists(program / "bios.cfg"));
    // Not explicit: the built-in default text is never used, so the cache answers.
    write_file(program / "bios.cfg", (root / "mine.bin").string() + "\r\n");
    // The cached line ends in CR LF, and both characters must be stripped for the path to match.
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", "argv0", false), root / "mine.bin");
}

TEST_F(BiosSelectTest, SelectionModeMismatchEndsWithoutThePicker)
{
    need_sample();
    s_openbios_allowed = false;
    fake_zenity({(root / "mine.bin").string()});
    write_file(root / "wrong.bin", other_rom());
    EXPECT_EQ(resolve_bios_for_runtime((root / "wrong.bin").c_str(), "argv0", true), fs::path());
    EXPECT_NE(box("BIOS Mismatch"), nullptr);
    EXPECT_FALSE(fs::exists(zenity_log()));
}

TEST_F(BiosSelectTest, SelectionModeAsksUntilAMatchingFileAndCachesIt)
{
    need_sample();
    s_openbios_allowed = false;
    g_launcher_game_name = "Halvercrest";
    write_file(root / "wrong.bin", other_rom());
    write_file(root / "right.bin", sample);
    // The picker's answers in order: the first is refused and makes it ask again, the second is
    // accepted.
    fake_zenity({(root / "wrong.bin").string(), (root / "right.bin").string()});
    // A command-line path that names nothing goes straight to the player; bios.cfg is not read.
    write_file(program / "bios.cfg", (root / "wrong.bin").string() + "\n");
    EXPECT_EQ(resolve_bios_for_runtime((root / "absent.bin").c_str(), "argv0", true), root / "right.bin");
    // The accepted choice replaces the old cache line, which named wrong.bin.
    EXPECT_EQ(read_file(program / "bios.cfg"), (root / "right.bin").string() + "\n");
    // One box introduces the step and one reports wrong.bin; accepting right.bin adds none.
    ASSERT_EQ(recorded_boxes().size(), 2u);
    EXPECT_EQ(recorded_boxes()[0].icon, LAUNCHER_BOX_INFORMATION);
    EXPECT_EQ(recorded_boxes()[0].caption, "Halvercrest \u2014 PlayStation BIOS needed");
    EXPECT_EQ(recorded_boxes()[0].text.rfind("Halvercrest requires a PlayStation BIOS.\n\nStep 1 of 2", 0), 0u);
    EXPECT_EQ(recorded_boxes()[1].caption, "BIOS Mismatch");
    EXPECT_NE(read_file(zenity_log())
                  .find("--title=Halvercrest \u2014 Step 1 of 2: select PlayStation BIOS "
                        "((this build ships its own BIOS))"),
              std::string::npos);
}

TEST_F(BiosSelectTest, HeadlessSelectionModeNamesTheOption)
{
    // No sample is needed here, because no BIOS file is offered at all.
    s_openbios_allowed = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, "argv0", false), fs::path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PlayStation BIOS needed: "), std::string::npos);
    EXPECT_NE(err.find("Supply it on the command line:  --bios <path>"), std::string::npos);
    EXPECT_TRUE(recorded_boxes().empty());
}

TEST_F(BiosSelectTest, ModelTokenFindsAnotherDumpOfTheModel)
{
    // One-byte files are enough: resolve_bios_path goes by name and leaves the contents unchecked.
    // The .txt file carries the same model token but must not be chosen.
    write_file(root / "roms" / "dump-ScPh1001.rom", "r");
    write_file(root / "roms" / "notes-scph1001.txt", "t");
    write_file(root / "roms" / "bios" / "x-SCPH5501.BIN", "b");
    EXPECT_EQ(resolve_bios_path((root / "roms" / "SCPH1001.BIN").c_str(), "argv0"), root / "roms" / "dump-ScPh1001.rom");
    // The match ignores case both ways and also looks in a bios folder beside the requested file.
    EXPECT_EQ(resolve_bios_path((root / "roms" / "scph5501.bin").c_str(), "argv0"),
              root / "roms" / "bios" / "x-SCPH5501.BIN");
    // With no dump of that model around, the requested path comes back unchanged, although it
    // names no file.
    EXPECT_EQ(resolve_bios_path((root / "roms" / "SCPH7001.BIN").c_str(), "argv0"), root / "roms" / "SCPH7001.BIN");
    // Relative names: above the program, then the model token in each folder above it.
    write_file(root / "game" / "bios" / "SCPH1001.BIN", "g");
    EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", "argv0"), root / "game" / "bios" / "SCPH1001.BIN");
    write_file(root / "game" / "bios" / "eu-scph7502.rom", "e");
    EXPECT_EQ(resolve_bios_path("bios/SCPH7502.BIN", "argv0"), root / "game" / "bios" / "eu-scph7502.rom");
    EXPECT_EQ(resolve_bios_path("", "argv0"), fs::path());
}

} // namespace
