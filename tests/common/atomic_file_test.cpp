// Atomic file replacement and JSON escaping.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "tests/common/scratch_dir.h"

namespace {

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AtomicFile, ReplacesKeepsModeAndFailsCleanly)
{
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    const std::string target = (dir / "f.txt").string();

    ASSERT_TRUE(atomic_file_write(target.c_str(), "one", 3));
    EXPECT_EQ(slurp(target), "one");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file, not the temporary file's 0600";
    chmod(target.c_str(), 0600);
    ASSERT_TRUE(atomic_file_write(target.c_str(), "second", 6));
    EXPECT_EQ(slurp(target), "second");
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(atomic_file_write(target.c_str(), "", 0));
    EXPECT_EQ(slurp(target), "");

    // A folder in the target's place cannot be replaced: failure, no stray file.
    std::filesystem::create_directories(dir / "d" / "x");
    EXPECT_FALSE(atomic_file_write((dir / "d").c_str(), "z", 1));
    EXPECT_FALSE(atomic_file_write((dir / "missing/f").c_str(), "z", 1));
    EXPECT_FALSE(atomic_file_write("", "z", 1));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 2);
}

// Every name the folder takes can be written: the longest ones (the
// temporary name adds 11 bytes) go through a short temporary name.
TEST(AtomicFile, TheLongestNamesAreWrittenToo)
{
    const ScratchDir scratch;
    for (std::size_t len : {244u, 245u, 255u}) {
        const std::filesystem::path target = scratch.path() / std::string(len, 'n');
        ASSERT_TRUE(atomic_file_write(target.c_str(), "long", 4)) << len;
        EXPECT_EQ(slurp(target), "long") << len;
    }
    // A bare name lives in the working folder, and so does its short temporary name.
    {
        const WorkingDir here(scratch.path());
        ASSERT_TRUE(atomic_file_write(std::string(255, 'n').c_str(), "bare", 4));
    }
    EXPECT_EQ(slurp(scratch.path() / std::string(255, 'n')), "bare");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path())) {
        (void)e;
        entries++;
    }
    EXPECT_EQ(entries, 3) << "no temporary file left";
}

// In two steps: the old file stands until the commit, which may run on
// another thread; an abandoned or failed write leaves no temporary file.
TEST(AtomicFile, PreparedWriteReplacesOnlyAtItsCommit)
{
    const ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    const std::string target = (dir / "f.txt").string();
    ASSERT_TRUE(atomic_file_write(target.c_str(), "old", 3));
    const auto files = [&dir] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.is_regular_file();
        return n;
    };

    AtomicFileWrite w;
    ASSERT_TRUE(atomic_file_prepare(target.c_str(), "new", 3, &w));
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(files(), 2);
    bool ok = false;
    std::thread([&] { ok = atomic_file_commit(&w); }).join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(files(), 1);
    EXPECT_FALSE(atomic_file_commit(&w)) << "committed once only";

    ASSERT_TRUE(atomic_file_prepare(target.c_str(), "dropped", 7, &w));
    atomic_file_abandon(&w);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(files(), 1);

    // A folder that appears in the target's place fails the commit, not the preparation.
    std::filesystem::create_directories(dir / "d" / "x");
    ASSERT_TRUE(atomic_file_prepare((dir / "d").c_str(), "z", 1, &w));
    EXPECT_FALSE(atomic_file_commit(&w));
    EXPECT_FALSE(atomic_file_prepare((dir / "missing/f").c_str(), "z", 1, &w));
    EXPECT_EQ(files(), 1);
}

TEST(Json, EscapesAndCountsLikeSnprintf)
{
    char out[64];
    EXPECT_EQ(json_escape("a\"b\\c\n\t\x01", out, sizeof out), 17u);
    EXPECT_STREQ(out, "a\\\"b\\\\c\\n\\t\\u0001");
    char small[5];
    EXPECT_EQ(json_escape("abcdefgh", small, sizeof small), 8u);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(json_escape("\"\"", small, sizeof small), 4u);
    EXPECT_STREQ(small, "\\\"\\\"");
    EXPECT_EQ(json_escape("x", nullptr, 0), 1u);
}

} // namespace
