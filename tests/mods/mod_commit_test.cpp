// The commit on a mods folder the test writes: nothing after a failed
// initialisation, plan errors passed on joined, the stock ranges under disc
// overlays, and selections that cannot be saved.

#include <gtest/gtest.h>

#include "mods/mod_runtime_state.h"
#include "tests/mods/mod_runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuorvalinV4;

using ModCommit = ModRuntimeTest;

TEST_F(ModCommit, AfterAFailedInitialisationNothingIsCommitted)
{
    put("state.toml", "format_version = 3\n");
    put_package("extra", "[[dependency]]\nid = \"absent\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                         "default_enabled = true\n");
    std::string error;
    ASSERT_FALSE(init(&error));
    EXPECT_NE(error.find("unsupported state format_version"), std::string::npos) << error;
    const Committed c = commit(dir.write("game.bin", "disc"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), fs::path());
    EXPECT_EQ(mod_runtime_fingerprint(), "");
}

TEST_F(ModCommit, PlanErrorsArePassedOnJoinedByNewlines)
{
    const std::string feature = "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
    const struct {
        const char* what;
        std::string dependencies, error;
    } cases[] = {
        {"one", "[[dependency]]\nid = \"absent\"\n", "extra requires enabled package absent"},
        {"two", "[[dependency]]\nid = \"absent\"\n[[dependency]]\nid = \"missing\"\n",
         "extra requires enabled package absent\nextra requires enabled package missing"},
    };
    for (const auto& c : cases) {
        put_package("extra", c.dependencies + feature);
        ASSERT_TRUE(init()) << c.what;
        const Committed committed = commit({});
        EXPECT_FALSE(committed.ok) << c.what;
        EXPECT_EQ(committed.error, c.error) << c.what;
        EXPECT_EQ(state().last_error, c.error) << c.what;
        EXPECT_FALSE(state().last_plan.ok) << c.what;
        EXPECT_EQ(mod_runtime_fingerprint(), "") << c.what;
    }
}

TEST_F(ModCommit, StockRangesUnderDiscOverlays)
{
    const Bytes raw = raw_image(4);
    const fs::path bin = dir.write("disc/game.bin", text_of(raw));
    const fs::path cue = dir.write("disc/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    const std::string disc_target = "disc_sha256 = \"" + sha256sum_of(bin) + "\"\n";
    const Bytes payload(40, 0xEE);
    const std::string stock_user = sha256sum_of_bytes(dir, Bytes(raw.begin() + 2352 + 24, raw.begin() + 2352 + 64));
    const struct {
        const char* what;
        std::uint64_t offset;
        std::string expected_sha256, error;
    } cases[] = {
        {"the stock bytes", 2048, stock_user, ""},
        {"no expected hash: not checked, though past the end", 1u << 20, "", ""},
        {"other bytes", 2048 + 1, stock_user, "over/main: stock overlay range checksum failed"},
        {"past the end", 4 * 2048 - 8, stock_user, "overlay expected range exceeds stock image"},
    };
    const auto install = [&](std::uint64_t offset, const std::string& expected_sha256) {
        fs::remove_all(root());
        dir.write("mods/installed/over/1.0.0/payload.bin", text_of(payload));
        put_package("over",
                    "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                    "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
                        std::to_string(offset) + "\nfile = \"payload.bin\"\nsha256 = \"" +
                        sha256sum_of_bytes(dir, payload) + "\"\n" +
                        (expected_sha256.empty() ? "" : "expected_sha256 = \"" + expected_sha256 + "\"\n"),
                    disc_target);
    };
    for (const auto& c : cases) {
        install(c.offset, c.expected_sha256);
        ASSERT_TRUE(init()) << c.what;
        const Committed committed = commit(cue);
        EXPECT_EQ(committed.ok, c.error.empty()) << c.what;
        EXPECT_EQ(committed.error, c.error) << c.what;
        EXPECT_EQ(state().active_plan.overlays.size(), c.error.empty() ? 1u : 0u) << c.what;
    }
    // A sheet the drive cannot mount whole is mounted through its data file,
    // and the check reads what is mounted.
    for (const char* audio : {"FILE \"track2.wav\" WAVE\n", "FILE \"missing.bin\" BINARY\n"}) {
        const fs::path sheet = dir.write("disc/two.cue", std::string("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                                     "    INDEX 01 00:00:00\n") +
                                                             audio + "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        install(2048, stock_user);
        ASSERT_TRUE(init()) << audio;
        const Committed committed = commit(sheet);
        EXPECT_TRUE(committed.ok) << audio << committed.error;
    }
}

// A file where the mods folder would be: nothing to scan, nothing saved, and
// the launch goes on (as it does from a read-only program folder).
TEST_F(ModCommit, SelectionsThatCannotBeSavedDoNotStopTheLaunch)
{
    dir.write("mods", "a file");
    std::string error;
    ASSERT_TRUE(init(&error)) << error;
    const Committed c = commit({});
    EXPECT_TRUE(c.ok) << c.error;
    EXPECT_EQ(c.err.rfind("quorvalin: mod selection state not saved: ", 0), 0u) << c.err;
    EXPECT_EQ(read_file(root()), "a file");
    EXPECT_TRUE(state().active_plan.ok);
}
