// The plain-name rule for file names that come from outside.

#include "common/plain_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/scratch_dir.h"

// Checks which outside names are accepted, and that opening by name stays in the given folder and
// on the expected kind of file. The first test covers the name rule alone; the other two build
// real links, FIFOs and folders in a scratch folder and try the open functions on them.
TEST(PlainName, OnlyANameInTheFolderItself)
{
    // 255 bytes is the longest name accepted. Both strings must outlive the table, which holds
    // pointers into them.
    const std::string longest(255, 'n'), too_long(256, 'n');
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"dump.wav", true},     {"..hidden", true},    {"name..", true},     {"with space.png", true},
        {"\xC3\xA9t\xC3\xA9.wav", true},               {longest.c_str(), true},
        {nullptr, false},       {"", false},           {".", false},         {"..", false},
        {"a/b.wav", false},     {"/tmp/x.wav", false}, {"../x.wav", false},  {"a\\b.wav", false},
        {"c:x.wav", false},     {"tab\tname", false},  {"line\n", false},    {"del\x7F", false},
        {"unit\x1F", false},   {"\x01", false},       {too_long.c_str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_file_name(c.name), c.plain) << (c.name ? c.name : "(null)");
}

// Only a regular file at the name is written: a link there is not followed,
// and a FIFO (with or without a reader) or a folder is refused at once.
TEST(PlainName, OpensOnlyARegularFileAtTheName)
{
    namespace fs = std::filesystem;
    const ScratchDir scratch;
    const fs::path& dir = scratch.path();
    // Names are resolved against this descriptor, not the working folder.
    const int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    std::ofstream(dir / "victim") << "precious";
    std::ofstream(dir / "old") << "old text";
    fs::create_symlink(dir / "victim", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "read_fifo").c_str(), 0600), 0);
    // Non-blocking, since opening a FIFO to read would otherwise wait for a writer. With a reader
    // present, even a non-blocking open for writing would succeed, so the refusal has to come from
    // the file's type.
    const int reader = open((dir / "read_fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directory(dir / "folder");

    for (const char* refused : {"link", "fifo", "read_fifo", "folder", "a/b"})
        EXPECT_EQ(plain_file_open_fd(at, refused), -1) << refused;
    // "precious" is 8 bytes; an open that followed the link and truncated would leave 0.
    EXPECT_EQ(std::ifstream(dir / "victim").rdbuf() ? fs::file_size(dir / "victim") : 0u, 8u);
    for (const char* taken : {"new", "old"}) {
        const int fd = plain_file_open_fd(at, taken);
        ASSERT_GE(fd, 0) << taken;
        EXPECT_EQ(write(fd, "x", 1), 1);
        close(fd);
        // "old text" shrinks from 8 bytes to 1 and "new" grows from 0 to 1, so one size proves
        // both cases.
        EXPECT_EQ(fs::file_size(dir / taken), 1u) << "created or truncated";
    }
    close(reader);
    close(at);
}

// Reading takes only a regular file, never through a link; the folder for
// written files is made when missing and never entered through a link.
TEST(PlainName, ReadsAndMakesFoldersWithoutFollowingLinks)
{
    namespace fs = std::filesystem;
    const ScratchDir scratch;
    const fs::path& dir = scratch.path();
    std::ofstream(dir / "file") << "text";
    fs::create_symlink(dir / "file", dir / "file_link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "folder_link");

    std::FILE* f = regular_file_open_read((dir / "file").c_str());
    ASSERT_NE(f, nullptr);
    // One byte more than is read, zeroed, so the text ends in a terminator for the string
    // comparison.
    char got[5] = {};
    EXPECT_EQ(std::fread(got, 1, 4, f), 4u);
    EXPECT_STREQ(got, "text");
    std::fclose(f);
    for (const char* refused : {"file_link", "fifo", "folder", "missing"})
        EXPECT_EQ(regular_file_open_read((dir / refused).c_str()), nullptr) << refused;
    EXPECT_EQ(regular_file_open_read(nullptr), nullptr);

    // plain_dir_open_make() takes a bare name and works in the working folder, so that has to be
    // the scratch folder from here on.
    const WorkingDir here(dir);
    // One folder that exists already and one that has to be made.
    for (const char* made : {"folder", "fresh"}) {
        const int fd = plain_dir_open_make(made);
        EXPECT_GE(fd, 0) << made;
        close(fd);
        EXPECT_TRUE(fs::is_directory(dir / made)) << made;
    }
    for (const char* refused : {"folder_link", "file", "a/b", ".."})
        EXPECT_EQ(plain_dir_open_make(refused), -1) << refused;
    // Refusing "a/b" must not leave its first component behind.
    EXPECT_FALSE(fs::exists(dir / "a"));
}
