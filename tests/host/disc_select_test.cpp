// Disc selection: normalisation, the per-disc serial table, the source order,
// the picker, the shipped sample disc, and what identification of an image
// (no header, a header with or without the game ID) makes of it.

#include "launch_fixture.h"

namespace {

// Runs disc selection against files in scratch folders and checks the path it returns together
// with the message boxes the recorder caught. Calls to resolve_disc_for_runtime pass the
// configured path, the command-line disc, the expected game ID and argv0, with an empty path or
// null for a source that is absent. The disc.cfg in the program's folder is the cache, and
// fake_zenity supplies the picker's answer. Boxes pile up in the recorder, so a test clears it
// before it checks a second call by index.
class DiscSelectTest : public LaunchTest {
protected:
    // Counts by caption, so a test can rule out one kind of box while others, such as a warning
    // about an empty image, may still appear.
    int count(const std::string& caption) const
    {
        int n = 0;
        for (const RecordedBox& b : recorded_boxes())
            n += b.caption == caption;
        return n;
    }
    void SetUp() override
    {
        // The base class sets up first, so the 0 below is the value the test body starts with.
        LaunchTest::SetUp();
        g_headless = 0; // boxes go to the recorder
    }
};

TEST_F(DiscSelectTest, NormaliseMakesAbsoluteAndPrefersTheCuesDataFile)
{
    // All these files are empty, so a cue's data file can be found by its name alone. The
    // extension matches in either case, and the result has the spelling on disk: x.cue gives
    // x.BIN. A cue without a .bin beside it, another image type and a missing path come back
    // unchanged.
    const fs::path d = root / "discs";
    write_file(d / "x.cue", "");
    write_file(d / "x.BIN", "");
    write_file(d / "Y.CUE", "");
    write_file(d / "Y.bin", "");
    write_file(d / "z.cue", "");
    write_file(d / "w.iso", "");
    struct Case {
        fs::path in, want;
    } cases[] = {
        {d / "x.cue", d / "x.BIN"},
        {d / "Y.CUE", d / "Y.bin"},
        {d / "z.cue", d / "z.cue"},
        {d / "w.iso", d / "w.iso"},
        {d / "none", d / "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalize_disc_path_for_launch(c.in), c.want) << c.in;
    // A relative name is resolved against the working folder, so the process moves there first.
    fs::current_path(d);
    EXPECT_EQ(normalize_disc_path_for_launch("x.cue"), d / "x.BIN");
}

TEST_F(DiscSelectTest, ExpectedSerialFollowsThePerDiscTable)
{
    // With no per-disc table the game's own ID is expected of whatever disc is named.
    EXPECT_EQ(expected_serial_for_disc("/d/Disc1.cue", "SLUS-00001"), "SLUS-00001");
    // Once the table has entries it decides alone. disc2.bin matches DISC2 regardless of case and
    // extension and gets SLUS-00002, not the ID passed in.
    g_disc_serials = {{"DISC1", "SLUS-00001"}, {"DISC2", "SLUS-00002"}};
    EXPECT_EQ(expected_serial_for_disc("/d/disc2.bin", "SLUS-00001"), "SLUS-00002");
    EXPECT_EQ(expected_serial_for_disc("/d/bonus.bin", "SLUS-00001"), ""); // not listed: not checked
}

TEST_F(DiscSelectTest, ACommandLineDiscIsFinalEvenWhenMissing)
{
    write_file(root / "good.bin", "disc");
    // The cache names a disc that exists, so the empty result below proves that a missing
    // command-line disc does not fall back to it.
    write_file(program / "disc.cfg", (root / "good.bin").string() + "\n");
    EXPECT_EQ(resolve_disc_for_runtime({}, (root / "gone.cue").c_str(), "SLUS-00001", "argv0"), fs::path());
    ASSERT_EQ(recorded_boxes().size(), 1u);
    EXPECT_EQ(recorded_boxes()[0].caption, "Disc Image Not Found");
    EXPECT_EQ(recorded_boxes()[0].text,
              "The cue sheet \"gone.cue\" could not be read.\n\nSelected path:\n" + (root / "gone.cue").string());

    recorded_boxes().clear();
    // Four bytes of text hold no disc header, and even with no game ID expected that brings a
    // warning; the path is returned all the same.
    EXPECT_EQ(resolve_disc_for_runtime({}, (root / "good.bin").c_str(), "", "argv0"), root / "good.bin");
    EXPECT_EQ(count("Disc Image Warning"), 1);
    EXPECT_EQ(recorded_boxes()[0].text, "No ISO9660 CD001 header was found at the standard PS1 disc locations.\n\n"
                                        "This may be the wrong game or a corrupt image. The runtime will try to run "
                                        "it anyway.");
}

TEST_F(DiscSelectTest, SourcesInOrderConfiguredThenCacheThenPicker)
{
    write_file(program / "discs" / "game.cue", "");
    write_file(program / "discs" / "game.bin", "");
    write_file(root / "cached.iso", "");
    write_file(program / "disc.cfg", (root / "cached.iso").string() + "\n");
    // A configured path relative to the program's folder (or above it) is found and normalised.
    EXPECT_EQ(resolve_disc_for_runtime("discs/game.cue", nullptr, "", "argv0"), program / "discs" / "game.bin");
    // A missing configured disc is passed over with one line: the cache answers.
    recorded_boxes().clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime("discs/missing.cue", nullptr, "", "argv0"), root / "cached.iso");
    const std::string said = testing::internal::GetCapturedStderr();
    // The message must begin with this text; the middle of the line, where the path stands, is
    // left unchecked except for the file name.
    EXPECT_EQ(said.rfind("quorvalin: configured disc ", 0), 0u) << said;
    EXPECT_NE(said.find("missing.cue not found; looking elsewhere\n"), std::string::npos) << said;
    EXPECT_EQ(count("Disc Image Not Found"), 0);
    // No cache either: the player is asked; the normalised pick is cached.
    fs::remove(program / "disc.cfg");
    write_file(root / "picked.cue", "");
    write_file(root / "picked.bin", "");
    // The picker answers with the cue, while both the result and disc.cfg must hold picked.bin:
    // normalisation comes before caching.
    fake_zenity({(root / "picked.cue").string()});
    g_launcher_game_name = "Halvercrest";
    recorded_boxes().clear();
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, "SLUS-00001", "argv0"), root / "picked.bin");
    EXPECT_EQ(read_file(program / "disc.cfg"), (root / "picked.bin").string() + "\n");
    ASSERT_FALSE(recorded_boxes().empty());
    // The information box must be the first one, since it tells the player what to select before
    // the picker opens.
    const RecordedBox& info = recorded_boxes()[0];
    EXPECT_EQ(info.icon, LAUNCHER_BOX_INFORMATION);
    EXPECT_EQ(info.caption, "Halvercrest \u2014 game disc image needed");
    EXPECT_NE(info.text.find("select your Halvercrest (SLUS-00001) disc image"), std::string::npos);
    // The searched arguments end in a newline, so each must match up to its end in the log and
    // extra text after it would fail.
    const std::string log = read_file(zenity_log());
    EXPECT_NE(log.find("--title=Halvercrest \u2014 Step 2 of 2: select Halvercrest disc image "
                       "(.cue / .bin / .img / .iso / .car / .chd)\n"),
              std::string::npos);
    EXPECT_NE(log.find("--file-filter=PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd) | "
                       "*.cue *.bin *.img *.iso *.car *.chd\n"),
              std::string::npos);
}

// A readable image is taken silently when it names the expected game (or
// none is expected); one that does not is taken after a warning naming the ID.
TEST_F(DiscSelectTest, AReadableImageWarnsOnlyWhenItLacksTheExpectedGameId)
{
    const fs::path tree = root / "tree";
    // The image spells its ID SLUS_000.01, while the expected form is SLUS-00001; the check has to
    // match the two despite the different punctuation.
    write_file(tree / "SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
    write_file(tree / "SLUS_000.01", std::string(4096, 'x'));
    const fs::path iso = make_iso(tree, root / "game.iso");
    if (iso.empty())
        GTEST_SKIP() << "xorriso not installed";
    // The row that leads here passes slus-00002 in lower case, and the message shows it in
    // capitals.
    const std::string missing = "The disc header is readable, but it does not contain the expected game ID SLUS-00002 "
                                "in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The "
                                "runtime will try to run it anyway.";
    const struct {
        const char* serial;
        std::string warning; // empty: no box
    } cases[] = {{"", ""}, {"SLUS-00001", ""}, {"slus-00001", ""}, {"slus-00002", missing}};
    for (const auto& c : cases) {
        recorded_boxes().clear();
        // The result is true in every row, also after the warning: a wrong game ID informs the
        // player but does not block the launch.
        EXPECT_TRUE(validate_disc_for_launch(iso, c.serial)) << c.serial;
        if (c.warning.empty()) {
            EXPECT_TRUE(recorded_boxes().empty()) << c.serial;
        } else {
            ASSERT_EQ(recorded_boxes().size(), 1u) << c.serial;
            EXPECT_EQ(recorded_boxes()[0].caption, "Disc Image Warning");
            EXPECT_EQ(recorded_boxes()[0].text, c.warning);
        }
    }
}

// disc.cfg naming a disc that has since gone is passed over without a box.
TEST_F(DiscSelectTest, AStaleCachedDiscGoesQuietlyToThePicker)
{
    // moved.bin is never created, so the cache entry is stale from the start. Unlike a missing
    // command-line disc, it leads on to the picker, and the pick then replaces the entry.
    write_file(program / "disc.cfg", (root / "moved.bin").string() + "\n");
    write_file(root / "picked.iso", "");
    fake_zenity({(root / "picked.iso").string()});
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, "", "argv0"), root / "picked.iso");
    EXPECT_EQ(count("Disc Image Not Found"), 0);
    EXPECT_EQ(read_file(program / "disc.cfg"), (root / "picked.iso").string() + "\n");
}

TEST_F(DiscSelectTest, TheSampleDiscGoesOnlyWithTheShippedSampleBios)
{
    // Only the cue sheets are created and no BIOS file is, so the answer rests on the BIOS path
    // and the disc beside its folder. For a/bios/openbios.bin that is a/disc/sample_disc.cue;
    // another BIOS name in the same folder gives an empty path.
    write_file(root / "a" / "disc" / "sample_disc.cue", "");
    write_file(root / "b" / "disc" / "sample_disc.cue", "");
    struct Case {
        fs::path bios, want;
    } cases[] = {
        {root / "a" / "bios" / "openbios.bin", root / "a" / "disc" / "sample_disc.cue"},
        {root / "a" / "bios" / "SCPH1001.BIN", {}},
        {root / "b" / "roms" / "openbios.bin", {}}, // not in a bios folder
        {root / "c" / "bios" / "openbios.bin", {}}, // no disc beside it
    };
    for (const Case& c : cases)
        EXPECT_EQ(builtin_sample_disc(c.bios), c.want) << c.bios;
}

TEST_F(DiscSelectTest, WithoutAGameIdTheInformationTextNamesNone)
{
    // With no answer the picker counts as cancelled. The result is an empty path, and the
    // information box stays the only one: cancelling is not reported as an error.
    fake_zenity({});
    EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, "", "argv0"), fs::path()); // cancelled
    ASSERT_EQ(recorded_boxes().size(), 1u);
    EXPECT_EQ(recorded_boxes()[0].caption, "Quorvalin \u2014 game disc image needed");
    // The name is followed directly by "disc image", where a known ID would stand between them in
    // brackets, as in "Halvercrest (SLUS-00001) disc image".
    EXPECT_NE(recorded_boxes()[0].text.find("select your Quorvalin disc image"), std::string::npos);
}

} // namespace
