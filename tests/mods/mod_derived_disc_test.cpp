// Derived discs through the commit, with Debian's xdelta3 making the patch
// (xdelta3 -e -s) and decoding it, and fake decoders (shell scripts) where a
// case needs a decoder that fails or shows what it was given: the cache, its
// reuse and rebuilds, every failure text, the decoder's location and
// arguments, a CHD stock disc, and the netplay clear afterwards.

#include <gtest/gtest.h>

#include <cstdio>

#include "mods/mod_hooks.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mod_runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuorvalinV4;

namespace {

// Takes a derived-disc package through the launches a player would make, on a scratch mods folder.
// SetUp makes a stock image and a modified one, write_package turns their difference into a patch
// with a matching manifest, and start runs one initialisation and commit. The tests then compare
// the disc path in force, the files in the cache folder and the captured output. Cache files are
// named after the plan's fingerprint, so a test has to commit before it can name one. Which
// decoder a start uses depends on the QUORVALIN_XDELTA3 setting in scope at that moment.
class DerivedDisc : public ModRuntimeTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so no test meets a half-built
        // fixture.
        if (!fs::exists(QV_XDELTA3))
            GTEST_SKIP() << "xdelta3 not installed (scripts/setup.sh)";
        stock = raw_image(12); // chdman makes no readable image of fewer than 8 sectors
        modified = stock;
        // Bytes 3000 to 3099 lie in the second sector (2352 to 4703), within its user data. XOR
        // with a non-zero value changes each of them.
        for (std::size_t i = 3000; i < 3100; i++)
            modified[i] ^= 0x5A;
        // One sector more makes the output 13 * 2352 = 30576 bytes against the stock 28224, so a
        // plain copy of the source can never pass for the result.
        const Bytes extra = raw_sector(12);
        modified.insert(modified.end(), extra.begin(), extra.end());
        stock_bin = dir.write("stock/game.bin", text_of(stock));
        stock_cue = dir.write("stock/game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        // The patch is made from the data file, not from the sheet: the decoder must later be
        // given the same source bytes.
        write_package(stock_bin);
    }

    // The package "conv": a derived disc whose patch turns source into the
    // modified image (output_sha256 as given, else the modified image's).
    void write_package(const fs::path& source, const std::string& output_sha256 = "")
    {
        const fs::path target = dir.write("modified.bin", text_of(modified));
        fs::create_directories(package_dir("conv") / "patches");
        patch = package_dir("conv") / "patches/game.vcdiff";
        // The manifest below carries the patch's hash, so the patch has to be written first. -f
        // lets a second call in the same test replace the earlier patch.
        ASSERT_EQ(run_tool({QV_XDELTA3, "-f", "-e", "-s", source.string(), target.string(), patch.string()}), 0);
        put_package("conv", "[[derived_disc]]\npatch = \"patches/game.vcdiff\"\npatch_sha256 = \"" +
                                sha256sum_of(patch) + "\"\noutput_size = " + std::to_string(modified.size()) +
                                "\noutput_sha256 = \"" + (output_sha256.empty() ? sha256sum_of(target) : output_sha256) +
                                "\"\n");
        enable_legacy("conv");
    }

    // A fresh start and commit of the stock disc.
    Committed start(const fs::path& disc)
    {
        // EXPECT, as an ASSERT cannot stand in a function that returns a value; after a failed
        // initialisation the commit still runs and its result is returned.
        std::string error;
        EXPECT_TRUE(init(&error)) << error;
        return commit(disc);
    }

    fs::path cached() const { return root() / "cache" / (state().last_plan.fingerprint + ".bin"); }

    // Names in the cache folder that hold part, such as ".tmp.".
    std::vector<std::string> cache_names(const std::string& part) const
    {
        std::vector<std::string> names;
        // With an error code passed, a cache folder that does not exist gives an empty list
        // instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root() / "cache", ec))
            if (e.path().filename().string().find(part) != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }

    Bytes stock, modified;
    fs::path stock_bin, stock_cue, patch;
    // As a member it holds for the whole test, so a setting in the tester's own environment cannot
    // pick the decoder. A test's local EnvVar takes over within its block.
    EnvVar decoder_unset{"QUORVALIN_XDELTA3", nullptr};
};

} // namespace

TEST_F(DerivedDisc, IsBuiltIntoTheCacheAndReused)
{
    const Committed built = start(stock_cue);
    ASSERT_TRUE(built.ok) << built.error;
    const fs::path image = root() / "cache" / (mod_runtime_fingerprint() + ".bin");
    EXPECT_EQ(mod_runtime_effective_disc_path(), image);
    EXPECT_EQ(read_file(image), text_of(modified));
    // The whole output is compared, so an extra message would fail here as well.
    EXPECT_EQ(built.out, "quorvalin: building derived disc for conv...\nquorvalin: cached derived disc " +
                             image.string() + "\n");
    EXPECT_TRUE(cache_names(".tmp.").empty());

    // The next start takes the checked cache: the failing decoder never runs.
    const fs::path failing = fake_decoder(dir, "failing", "exit 1");
    EnvVar decoder("QUORVALIN_XDELTA3", failing.c_str());
    const Committed reused = start(stock_cue);
    ASSERT_TRUE(reused.ok) << reused.error;
    EXPECT_EQ(mod_runtime_effective_disc_path(), image);
    EXPECT_EQ(reused.out, "");
    // A fake decoder writes its arguments to this file when it runs, so the file's absence shows
    // that it was never started.
    EXPECT_FALSE(fs::exists(failing.string() + ".args"));
}

TEST_F(DerivedDisc, DamagedAndWrongSizeCachesAreRebuilt)
{
    ASSERT_TRUE(start(stock_cue).ok);
    const fs::path image = mod_runtime_effective_disc_path();
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"one byte changed", [&] {
             // The size stays right here, so only a check of the content can notice the change.
             // The second case keeps one sector of 13.
             std::string t = text_of(modified);
             t[5000] ^= 1;
             return t;
         }()},
        {"cut short", text_of(modified).substr(0, 2352)},
    };
    // The decoder makes its output, then fails: the output goes too.
    const fs::path failing = fake_decoder(dir, "failing", ": > \"$7\"\nexit 1");
    // Each damaged cache meets the failing decoder first, which shows that the damaged image is
    // not used as a fallback, and then the real one, which must replace it. That rebuild leaves a
    // good cache, so every round writes its damage anew.
    for (const auto& c : cases) {
        dir.write(fs::relative(image, dir.path()).string(), c.content);
        {
            // The block ends the failing decoder's setting before the rebuild below, which needs
            // the real one.
            EnvVar decoder("QUORVALIN_XDELTA3", failing.c_str());
            const Committed refused = start(stock_cue);
            EXPECT_FALSE(refused.ok) << c.what;
            EXPECT_EQ(refused.error, "trusted xdelta3 decoder failed with exit code 1") << c.what;
            EXPECT_TRUE(cache_names(".tmp.").empty()) << c.what;
            EXPECT_EQ(mod_runtime_effective_disc_path(), fs::path()) << c.what;
        }
        const Committed rebuilt = start(stock_cue);
        ASSERT_TRUE(rebuilt.ok) << c.what << ": " << rebuilt.error;
        EXPECT_NE(rebuilt.out.find("quorvalin: building derived disc for conv..."), std::string::npos) << c.what;
        EXPECT_EQ(read_file(image), text_of(modified)) << c.what;
    }
}

TEST_F(DerivedDisc, AChangedPatchFailsDespiteTheCache)
{
    ASSERT_TRUE(start(stock_cue).ok);
    std::string changed = read_file(patch);
    // The manifest still has the hash of the unchanged patch, so one flipped bit is enough for a
    // mismatch.
    changed.back() ^= 1;
    dir.write(fs::relative(patch, dir.path()).string(), changed);
    const Committed c = start(stock_cue);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error, "conv: derived-disc patch checksum failed");
    EXPECT_EQ(mod_runtime_effective_disc_path(), fs::path());
}

TEST_F(DerivedDisc, EveryFailureText)
{
    // The decoder is called with -f -n -d -s, source, patch, output, so $5 is the source and $7
    // the output. Copying gives 28224 bytes and doubling 56448, on either side of the declared
    // 30576.
    const fs::path copies = fake_decoder(dir, "copies", "cp \"$5\" \"$7\"");
    const fs::path doubles = fake_decoder(dir, "doubles", "cat \"$5\" \"$5\" > \"$7\"");
    // The file exists but has no execute permission, so this case gets past the check for a
    // missing decoder and fails only when it is started.
    const fs::path not_a_program = dir.write("notes.txt", "text");
    const struct {
        const char* what;
        const char* decoder; // QUORVALIN_XDELTA3
        std::string error;
    } cases[] = {
        {"no decoder there", "/nonexistent/xdelta3",
         "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3"},
        {"a decoder that cannot run", not_a_program.c_str(), "cannot start trusted xdelta3 decoder (errno 13: Permission denied)"},
        {"an output shorter than declared", copies.c_str(), "conv: derived disc has the wrong output size"},
        {"an output longer than declared", doubles.c_str(), "conv: derived disc has the wrong output size"},
    };
    // No start in this test has succeeded yet. A good image in the cache would be reused and these
    // decoders would not be asked.
    for (const auto& c : cases) {
        EnvVar decoder("QUORVALIN_XDELTA3", c.decoder);
        const Committed committed = start(stock_cue);
        EXPECT_FALSE(committed.ok) << c.what;
        EXPECT_EQ(committed.error, c.error) << c.what;
        EXPECT_TRUE(cache_names(".tmp.").empty()) << c.what;
    }

    // Here the real decoder runs and the size is right, so the commit gets as far as comparing the
    // hash, which is well-formed but not the output's.
    write_package(stock_bin, std::string(64, '0'));
    const Committed wrong_hash = start(stock_cue);
    EXPECT_EQ(wrong_hash.error, "conv: derived disc checksum failed");
    EXPECT_TRUE(cache_names(".tmp.").empty());

    const fs::path two = dir.write("stock/two.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n");
    dir.write("stock/audio.bin", std::string(2352, '\0'));
    // Puts the true output hash back, so that only the sheet with two files can make the next
    // start fail.
    write_package(stock_bin);
    EXPECT_EQ(start(two).error, "disc CUE has more than one source file: " + two.string());
}

TEST_F(DerivedDisc, TheDecoderIsFoundAndGetsItsArgumentsAsTheyAre)
{
    // Paths with a space and a quote reach the decoder as they are: no shell splits them.
    const fs::path odd = dir.path() / "st ock\"s";
    fs::create_directories(odd);
    fs::copy_file(stock_bin, odd / "my game.bin");
    const fs::path cue = dir.write("st ock\"s/my game.cue", "FILE \"my game.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    // It exits with 0 but writes no output, so the commit goes on to the size check, where a
    // missing file counts as a wrong size.
    const fs::path recorder = fake_decoder(dir, "a decoder's \"own\" folder/xdelta3", "exit 0");
    {
        EnvVar decoder("QUORVALIN_XDELTA3", recorder.c_str());
        const Committed c = start(cue);
        EXPECT_EQ(c.error, "conv: derived disc has the wrong output size");
    }
    // The commit failed, so the fingerprint is read from last_plan, the plan it tried. The process
    // id is part of the temporary name.
    const std::string temporary =
        (root() / "cache" / (state().last_plan.fingerprint + ".tmp." + std::to_string(getpid()))).string();
    // The recorder writes one argument to a line, so a path split at its space would show as an
    // extra line.
    EXPECT_EQ(read_file(recorder.string() + ".args"), recorder.string() + "\n-f\n-n\n-d\n-s\n" + (odd / "my game.bin").string() +
                                                         "\n" + patch.string() + "\n" + temporary + "\n");

    // An empty QUORVALIN_XDELTA3 is no setting: the program's folder is asked
    // first (the mods folder's parent), then the system's decoder.
    EnvVar empty("QUORVALIN_XDELTA3", "");
    const fs::path beside = fake_decoder(dir, "xdelta3", "exit 7");
    // This start has to come before the successful one, which fills the cache and would leave no
    // decoder to run. Exit code 7 tells which decoder was picked.
    EXPECT_EQ(start(stock_cue).error, "trusted xdelta3 decoder failed with exit code 7");
    fs::remove(beside);
    EXPECT_TRUE(start(stock_cue).ok);
}

TEST_F(DerivedDisc, FromACompressedStockDisc)
{
    const fs::path chdman = QV_CHDMAN;
    if (!fs::exists(chdman))
        GTEST_SKIP() << "chdman not installed (scripts/setup.sh)";
    const fs::path chd = dir.path() / "stock/game.chd";
    ASSERT_EQ(run_tool({chdman.string(), "createcd", "-i", stock_cue.string(), "-o", chd.string()}), 0);
    // The patch was made from the raw data file, so the right result here means that the decoder
    // was given the same raw sectors out of the CHD.
    const Committed c = start(chd);
    ASSERT_TRUE(c.ok) << c.error;
    EXPECT_EQ(read_file(mod_runtime_effective_disc_path()), text_of(modified));
    EXPECT_TRUE(cache_names(".source.").empty()); // the decoded sectors are gone
}

TEST_F(DerivedDisc, ANetplayClearLeavesNoPlanInForce)
{
    static int s_activations;
    // The counter is static because a lambda without captures can reach it; it keeps its value if
    // the test is repeated in one process, hence the reset.
    s_activations = 0;
    mod_register_activation_plugin("test.derived-clear", [] { s_activations++; });
    // A second package beside "conv", so that one plan holds both a disc and a plugin and the
    // clear has to drop both.
    put_package("plug", "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                        "[[plugin]]\nfeature = \"main\"\nid = \"test.derived-clear\"\n");
    ASSERT_TRUE(start(stock_cue).ok);
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activations, 1);
    ASSERT_NE(mod_runtime_effective_disc_path(), fs::path());

    testing::internal::CaptureStdout();
    std::string error = "stale";
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvalin: mods cleared for netplay (vanilla session)\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), fs::path());
    EXPECT_EQ(mod_runtime_fingerprint(), "");
    // The plugin is still registered, but with no plan in force this call must not run it: the
    // count stays at 1.
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activations, 1);
}
