// The mod runtime's file services: Windows argument quoting, the image behind
// a CUE sheet, whole-image hashes of every disc form (checked against
// sha256sum, and a CHD made by chdman against its raw sectors), and stock
// ranges in both address spaces of raw and plain images.

#include <gtest/gtest.h>

#include "mods/mod_disc_files.h"
#include "tests/mods/mod_runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuorvalinV4;

// Calls the file helpers directly, with no mod runtime started. Each test of disc files writes
// small images to its own scratch folder and goes through tables of cases, first those that
// succeed and then those that fail. Nearly all expected hashes come from the sha256sum program,
// run on bytes the test put together itself, so the helpers are not measured against their own
// results. A disc_raw offset counts the bytes of the image, a disc_user offset only the 2048 user
// bytes of each sector. The CHD checks stand last, because a skip ends the test at that point.
TEST(ModDiscFiles, QuotesArgumentsAsWindowsSplitsThem)
{
    // Backslashes are doubled only where a quote follows, be it one in the text or the closing
    // one: the single backslash in say\"hi becomes two, and a third escapes the quote, while those
    // in a\\b c stay as they are. Text without blanks or quotes is passed unchanged. An empty
    // argument needs its pair of quotes, or it would vanish from the command line.
    const struct {
        std::wstring in, out;
    } cases[] = {
        {LR"(C:\Games\Halvercrest)", LR"(C:\Games\Halvercrest)"},
        {LR"(C:\Program Files\Game\)", LR"("C:\Program Files\Game\\")"},
        {LR"(say\"hi)", LR"("say\\\"hi")"},
        {LR"(a\\b c)", LR"("a\\b c")"},
        {L"tab\there", L"\"tab\there\""},
        {L"", L"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_windows_argument(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(ModDiscFiles, TheImageBehindACueSheet)
{
    ScratchDir dir;
    const struct {
        const char* what;
        std::string sheet;
        std::string image; // relative to the folder; empty: fails with error
        std::string error;
    } cases[] = {
        {"quoted name with spaces", "REM a\n  FILE \"my game.bin\" BINARY\n  TRACK 01 MODE2/2352\n", "my game.bin", ""},
        {"lower-case keyword", "file game.bin binary\n", "game.bin", ""},
        {"the first of several", "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n", "a.bin", ""},
        {"no FILE line", "TRACK 01 MODE2/2352\n", "", "disc CUE has no source file: "},
        {"a name outside the folder", "FILE \"../x.bin\" BINARY\n", "", "disc CUE source file is outside its folder: "},
    };
    for (const auto& c : cases) {
        const fs::path cue = dir.write("disc.cue", c.sheet);
        // A success must leave the error text alone, so the marker has to survive; a failure
        // replaces it with the message and the sheet's path.
        std::string error = "untouched";
        EXPECT_EQ(raw_image_path(cue, &error), c.image.empty() ? fs::path() : dir.path() / c.image) << c.what;
        EXPECT_EQ(error, c.image.empty() ? c.error + cue.string() : "untouched") << c.what;
    }
    std::string error;
    EXPECT_EQ(raw_image_path(dir.path() / "none.cue", &error), fs::path());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "none.cue").string());
    // No such file was written, and still the path comes back: what is not a CUE sheet is passed
    // through with no check that it exists.
    EXPECT_EQ(raw_image_path(dir.path() / "plain.iso", &error), dir.path() / "plain.iso");
    // A derived disc made from the first file alone would lose the other tracks.
    const fs::path two = dir.write("two.cue", "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n");
    // The table above takes a.bin from such a sheet without complaint; this stricter form refuses
    // it.
    EXPECT_EQ(single_raw_image_path(two, &error), fs::path());
    EXPECT_EQ(error, "disc CUE has more than one source file: " + two.string());
    EXPECT_EQ(single_raw_image_path(dir.write("one.cue", "FILE a.bin BINARY\n"), &error), dir.path() / "a.bin");
}

TEST(ModDiscFiles, WholeImageHashes)
{
    ScratchDir dir;
    const fs::path bin = dir.write("game.bin", text_of(raw_image(12)));
    const fs::path cue = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string expected = sha256sum_of(bin);
    std::string hash, error;
    ASSERT_TRUE(sha256_file(cue, hash, &error)) << error;
    EXPECT_EQ(hash, expected); // the data file, not the sheet's text
    ASSERT_TRUE(sha256_file(bin, hash, &error)) << error;
    EXPECT_EQ(hash, expected);
    // The digest below is the well-known SHA-256 example for "abc", a fixed value that does not
    // depend on the sha256sum program.
    const fs::path text = dir.write("notes.txt", "abc");
    ASSERT_TRUE(sha256_file_bytes(text, hash, &error));
    EXPECT_EQ(hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // An empty path stands for no disc: the call succeeds and replaces the old hash with an empty
    // one, unlike a path to a file that is missing.
    hash = "stale";
    EXPECT_TRUE(sha256_file("", hash, &error));
    EXPECT_EQ(hash, "");
    EXPECT_FALSE(sha256_file(dir.path() / "none.bin", hash, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir.path() / "none.bin").string());

    const fs::path chdman = QV_CHDMAN;
    if (!fs::exists(chdman))
        GTEST_SKIP() << "chdman not installed (scripts/setup.sh): the CHD form is not checked";
    const fs::path chd = dir.path() / "game.chd";
    ASSERT_EQ(run_tool({chdman.string(), "createcd", "-i", cue.string(), "-o", chd.string()}), 0);
    ASSERT_TRUE(sha256_file(chd, hash, &error)) << error;
    EXPECT_EQ(hash, expected); // the raw sectors, not the compressed file
    // Shows that the check above means something: the compressed file itself has another hash.
    EXPECT_NE(hash, sha256sum_of(chd));
}

TEST(ModDiscFiles, StockRanges)
{
    ScratchDir dir;
    const Bytes raw = raw_image(12); // chdman makes no readable image of fewer than 8 sectors
    const fs::path bin = dir.write("game.bin", text_of(raw));
    const fs::path cue = dir.write("game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The size is 6244 bytes, so the last sector is cut short after 100.
    Bytes plain(3 * 2048 + 100);
    // As 11 is odd, any 256 bytes in a row all differ, and a range read a few bytes off gives
    // another hash.
    for (std::size_t i = 0; i < plain.size(); i++)
        plain[i] = std::uint8_t(i * 11 + 3);
    const fs::path iso = dir.write("game.iso", text_of(plain));
    // 147 sectors of 2048 bytes are also 128 of 2352: still a plain image, as the reader reads it.
    Bytes plain147(147 * 2048);
    // 147 * 2048 and 128 * 2352 are both 301056, so the size alone cannot tell the two forms
    // apart.
    for (std::size_t i = 0; i < plain147.size(); i++)
        plain147[i] = std::uint8_t(i * 7 + 1);
    const fs::path iso147 = dir.write("even.iso", text_of(plain147));
    // A raw image with stray bytes after its last sector: raw by its sync, whatever its size.
    const fs::path stray = dir.write("stray.bin", text_of(raw) + std::string(1000, '\x5A'));
    // Copies n bytes from at on; the caller keeps at + n within the image, as nothing here checks
    // it.
    const auto bytes = [](const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); };
    const auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // User bytes 2040..2060 of the raw image: the last 8 of sector 0's user
    // data and the first 12 of sector 1's, past its 24 header bytes (and past
    // sector 0's 280 trailing bytes).
    const Bytes user_span = join(bytes(raw, 24 + 2040, 8), bytes(raw, 2352 + 24, 12));
    // In the raw file the user range 2040, 20 is bytes 2064 to 2071 and then 2376 to 2387, with
    // 304 bytes skipped between them. The raw range 2340, 30 crosses the same sector boundary and
    // skips nothing. In even.iso the offset 32772 is used as it stands; taken for a raw image, it
    // would be read at 37660. An empty range succeeds even far past the end and gives the hash of
    // no bytes.
    const struct {
        const char* what;
        fs::path disc;
        ModPatchTarget target;
        std::uint64_t offset, length;
        Bytes expected;
    } cases[] = {
        {"disc_user across a raw sector", cue, ModPatchTarget::disc_user, 2040, 20, user_span},
        {"disc_user of a raw image named directly", bin, ModPatchTarget::disc_user, 2040, 20, user_span},
        {"disc_raw is the file's bytes", cue, ModPatchTarget::disc_raw, 2340, 30, bytes(raw, 2340, 30)},
        {"disc_user of a plain image is its offset", iso, ModPatchTarget::disc_user, 2040, 3000, bytes(plain, 2040, 3000)},
        {"disc_user of a plain image 2352 divides", iso147, ModPatchTarget::disc_user, 16 * 2048 + 4, 64,
         bytes(plain147, 16 * 2048 + 4, 64)},
        {"disc_user of a raw image with stray bytes", stray, ModPatchTarget::disc_user, 2040, 20, user_span},
        {"up to the last byte", iso, ModPatchTarget::disc_raw, plain.size() - 5, 5, bytes(plain, plain.size() - 5, 5)},
        {"an empty range", cue, ModPatchTarget::disc_raw, 1u << 30, 0, {}},
    };
    for (const auto& c : cases) {
        std::string hash, error;
        ASSERT_TRUE(sha256_disc_range(c.disc, c.target, c.offset, c.length, hash, &error)) << c.what << ": " << error;
        EXPECT_EQ(hash, sha256sum_of_bytes(dir, c.expected)) << c.what;
    }
    // The first three just cross the end: by one byte, by four (24572 + 8 against 24576 user
    // bytes), and by starting right at the end. The last two fail before a range is read, and the
    // sheet's own error is passed on unchanged.
    const struct {
        const char* what;
        fs::path disc;
        ModPatchTarget target;
        std::uint64_t offset, length;
        std::string error;
    } failures[] = {
        {"raw past the end", cue, ModPatchTarget::disc_raw, raw.size() - 10, 11, "overlay expected range exceeds stock image"},
        {"user past the last sector", cue, ModPatchTarget::disc_user, 12 * 2048 - 4, 8,
         "overlay expected range exceeds stock image"},
        {"plain past the end", iso, ModPatchTarget::disc_user, plain.size(), 1, "overlay expected range exceeds stock image"},
        {"a missing image", dir.path() / "none.bin", ModPatchTarget::disc_raw, 0, 1,
         "cannot open stock image range: " + (dir.path() / "none.bin").string()},
        {"a sheet without files", dir.write("empty.cue", "REM\n"), ModPatchTarget::disc_raw, 0, 1,
         "disc CUE has no source file: " + (dir.path() / "empty.cue").string()},
    };
    for (const auto& c : failures) {
        std::string hash, error;
        EXPECT_FALSE(sha256_disc_range(c.disc, c.target, c.offset, c.length, hash, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    const fs::path chdman = QV_CHDMAN;
    if (!fs::exists(chdman))
        GTEST_SKIP() << "chdman not installed (scripts/setup.sh): CHD ranges are not checked";
    const fs::path chd = dir.path() / "game.chd";
    ASSERT_EQ(run_tool({chdman.string(), "createcd", "-i", cue.string(), "-o", chd.string()}), 0);
    std::string hash, error;
    // The same ranges as in the table, now out of the compressed image: both address spaces must
    // give the hashes of the raw file.
    ASSERT_TRUE(sha256_disc_range(chd, ModPatchTarget::disc_user, 2040, 20, hash, &error)) << error;
    EXPECT_EQ(hash, sha256sum_of_bytes(dir, user_span));
    ASSERT_TRUE(sha256_disc_range(chd, ModPatchTarget::disc_raw, 2340, 30, hash, &error)) << error;
    EXPECT_EQ(hash, sha256sum_of_bytes(dir, bytes(raw, 2340, 30)));
    // One byte past the last sector; the message names the CHD, so it differs from the one for raw
    // and plain images.
    EXPECT_FALSE(sha256_disc_range(chd, ModPatchTarget::disc_raw, raw.size() - 1, 2, hash, &error));
    EXPECT_EQ(error, "overlay expected range exceeds stock CHD");
}
