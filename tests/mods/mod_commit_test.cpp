// The commit on a mods folder the test writes: nothing after a failed
// initialisation, plan errors passed on joined, the stock ranges under disc
// overlays, selections that cannot be saved, the plugins run in plan order
// and the boot entry as the launcher gives it.

#include <gtest/gtest.h>

#include <cstring>

#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "runtime/memory.h"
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

namespace {

std::string s_ran;

// Notes which plugin runs and the artwork it may read as the running one.
template <char Tag> void note_plugin()
{
    char path[64] = "x";
    s_ran += std::string(1, Tag) + "=" + (psx_mod_current_resource_path("art", path, sizeof path) ? path : "-") + " ";
}

} // namespace

// Plugins run in plan order (the manifest's order keys), not the registry's
// id order, each marked as the running plugin so it reads its own feature's
// resource, and unmarked after.
TEST_F(ModCommit, PluginsRunInPlanOrderEachReadingItsOwnResource)
{
    mod_register_activation_plugin("test.order-z", note_plugin<'z'>);
    mod_register_activation_plugin("test.order-a", note_plugin<'a'>);
    mod_register_vblank_plugin("test.order-z", note_plugin<'Z'>);
    mod_register_vblank_plugin("test.order-a", note_plugin<'A'>);
    std::string body;
    for (const char* f : {"fa", "fz"})
        body += std::string("[[feature]]\nid = \"") + f + "\"\nname = \"F\"\ndefault_enabled = true\n"
                "[[resource]]\nfeature = \"" + f + "\"\nid = \"art\"\nlabel = \"Art\"\n";
    body += "[[plugin]]\nfeature = \"fa\"\nid = \"test.order-a\"\norder = 2\n"
            "[[plugin]]\nfeature = \"fz\"\nid = \"test.order-z\"\norder = 1\n";
    put_package("ordered", body);
    put("state.toml", "format_version = 2\n"
                      "[[feature]]\npackage_id = \"ordered\"\nid = \"fa\"\nenabled = true\nresources = { art = \"/a.png\" }\n"
                      "[[feature]]\npackage_id = \"ordered\"\nid = \"fz\"\nenabled = true\nresources = { art = \"/z.png\" }\n");
    ASSERT_TRUE(init());
    const Committed c = commit({});
    ASSERT_TRUE(c.ok) << c.error;
    s_ran.clear();
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_ran, "z=/z.png a=/a.png Z=/z.png A=/a.png ");
    char path[64] = "x";
    EXPECT_EQ(psx_mod_current_resource_path("art", path, sizeof path), 0);
    EXPECT_STREQ(path, "");
}

// The launcher hands over the entry as the executable's header has it (KSEG0);
// any segment's dispatch of it reaches the plan's executable writes.
TEST_F(ModCommit, TheBootEntryGivenAtStartMatchesInAnySegment)
{
    ASSERT_TRUE(init()); // entry 0x80010000
    std::uint8_t* code = memory_get_ram_ptr() + 0x20000;
    const Bytes stock = {1, 2, 3, 4};
    std::memcpy(code, stock.data(), 4);
    ModResolution plan;
    plan.ok = true;
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.offset = 0x80020000u;
    w.expected = stock;
    w.replace = {9, 8, 7, 6};
    plan.writes.push_back(w);
    mod_runtime_commit_plan_for_tests(plan);
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(0x00010000u);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes(code, code + 4), (Bytes{9, 8, 7, 6}));
    mod_runtime_commit_plan_for_tests(ModResolution{});
}
