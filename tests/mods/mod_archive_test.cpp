// The bounded file reader, the ZIP central-directory reader and the archive
// name check, on archives built byte by byte.

#include <gtest/gtest.h>

#include "mods/mod_archive.h"
#include "tests/config/config_fixture.h"
#include "tests/mods/zip_builder.h"

using namespace QuorvalinV4;

namespace {

// parse_zip's message, or "" when it accepts.
std::string zip_message(const std::vector<std::uint8_t>& archive, std::vector<ZipEntry>* out = nullptr)
{
    std::vector<ZipEntry> entries;
    std::string error;
    const bool ok = parse_zip(archive, entries, &error);
    if (out)
        *out = entries;
    return ok ? "" : error;
}

std::string zip_of(const std::string& name)
{
    ZipBuilder zip;
    zip.add(name);
    return zip_message(zip.build());
}

} // namespace

TEST(ModArchive, ReadFileLimits)
{
    ScratchDir dir;
    std::vector<std::uint8_t> bytes(5, 0xAA);
    std::string error = "untouched";

    const std::filesystem::path limit = dir.write("limit.bin", "");
    std::filesystem::resize_file(limit, 268435456); // sparse: no disk used
    ASSERT_TRUE(read_file(limit, bytes, &error));
    EXPECT_EQ(bytes.size(), 268435456u);
    EXPECT_EQ(bytes[0] | bytes[bytes.size() - 1], 0);
    EXPECT_EQ(error, "untouched");
    bytes.assign(5, 0xAA);
    std::filesystem::resize_file(limit, 268435457);
    EXPECT_FALSE(read_file(limit, bytes, &error));
    EXPECT_EQ(error, "archive is too large");
    EXPECT_EQ(bytes.size(), 5u); // refused before anything was sized

    ASSERT_TRUE(read_file(dir.write("hello.txt", "hello"), bytes, nullptr));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
    ASSERT_TRUE(read_file(dir.write("empty.bin", ""), bytes, &error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(zip_message(bytes), "not a ZIP archive");

    const std::filesystem::path missing = dir.path() / "missing.zip";
    EXPECT_FALSE(read_file(missing, bytes, &error));
    EXPECT_EQ(error, "cannot open " + missing.string());
    EXPECT_FALSE(read_file(dir.path(), bytes, &error));
    EXPECT_EQ(error, "cannot open " + dir.path().string());
}

TEST(ModArchive, EndRecordSearch)
{
    EXPECT_EQ(zip_message(std::vector<std::uint8_t>(21, 0)), "not a ZIP archive");
    EXPECT_EQ(zip_message(std::vector<std::uint8_t>(22, 0)), "ZIP end record is missing");

    ZipBuilder zip;
    zip.add("a.txt");
    zip.after.assign(65535, 'c'); // the largest comment
    std::vector<ZipEntry> entries;
    EXPECT_EQ(zip_message(zip.build(), &entries), "");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    zip.after.push_back('c'); // the record now starts 65558 bytes before the end
    EXPECT_EQ(zip_message(zip.build()), "ZIP end record is missing");

    // Of two end records, the one nearer the end counts: here it declares no entries.
    zip.after.clear();
    std::vector<std::uint8_t> two = zip.build();
    ZipBuilder::end_record(two, 0, 0, 0);
    EXPECT_EQ(zip_message(two, &entries), "");
    EXPECT_TRUE(entries.empty());

    // Anything after the declared records is ignored.
    two = zip.build();
    two.insert(two.end() - 22, {'j', 'u', 'n', 'k'});
    EXPECT_EQ(zip_message(two, &entries), "");
    EXPECT_EQ(entries.size(), 1u);
}

TEST(ModArchive, DirectoryBounds)
{
    ZipBuilder zip;
    for (int i = 0; i < 4096; i++)
        zip.add("f" + std::to_string(i));
    std::vector<ZipEntry> entries;
    EXPECT_EQ(zip_message(zip.build(), &entries), "");
    ASSERT_EQ(entries.size(), 4096u);
    EXPECT_EQ(entries[4095].name, "f4095");
    zip.add("f4096");
    EXPECT_EQ(zip_message(zip.build()), "ZIP central directory is invalid");

    std::vector<std::uint8_t> past;
    ZipBuilder::end_record(past, 0, 20, 3); // 3 + 20 bytes in a 22-byte archive
    EXPECT_EQ(zip_message(past), "ZIP central directory is invalid");
    past.clear();
    ZipBuilder::end_record(past, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(zip_message(past), "ZIP central directory is invalid");

    ZipBuilder none;
    EXPECT_EQ(zip_message(none.build(), &entries), "");
    EXPECT_TRUE(entries.empty());

    // More records declared than written: the walk meets the end record.
    ZipBuilder short_dir;
    short_dir.add("a");
    short_dir.declared_entries = 2;
    EXPECT_EQ(zip_message(short_dir.build()), "ZIP entry record is invalid");
    // A record whose 100-byte name runs past the end.
    ZipBuilder long_name;
    long_name.add(std::string(100, 'n'));
    const std::vector<std::uint8_t> full = long_name.build();
    std::vector<std::uint8_t> cut(full.begin() + 130, full.begin() + 130 + 47); // the record and one name byte
    ZipBuilder::end_record(cut, 1, 47, 0);
    EXPECT_EQ(zip_message(cut), "ZIP entry name is truncated");
}

TEST(ModArchive, EntryChecks)
{
    ZipBuilder zip;
    zip.add("a", 0x08000000).flags = 8; // data descriptor: sizes come from the directory anyway
    zip.add("b", 0x08000000).method = 8;
    zip.entries[1].crc32 = 0x12345678;
    zip.entries[1].data = {1, 2, 3};
    std::vector<ZipEntry> entries(1); // appended to, not replaced
    std::string error;
    ASSERT_TRUE(parse_zip(zip.build(), entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    const ZipEntry& b = entries[2];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.method, 8);
    EXPECT_EQ(b.crc32, 0x12345678u);
    EXPECT_EQ(b.compressed_size, 3u);
    EXPECT_EQ(b.uncompressed_size, 0x08000000u);
    EXPECT_EQ(b.local_header_offset, 31u); // after a's 30-byte header and its 1-byte name
    EXPECT_FALSE(b.is_directory);

    // The next record starts after the name, the extra field and the comment.
    ZipBuilder annotated;
    annotated.add("a").extra = {0x55, 0x54, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}; // a timestamp field
    annotated.entries[0].comment = "the first";
    annotated.add("bc");
    entries.clear();
    ASSERT_TRUE(parse_zip(annotated.build(), entries, &error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "bc");
    EXPECT_EQ(entries[1].local_header_offset, 31u);

    zip.entries[1].uncompressed_size++;
    EXPECT_EQ(zip_message(zip.build()), "expanded archive exceeds the size limit");
    zip.entries[1].uncompressed_size = 0;
    zip.entries[1].flags = 1;
    zip.entries[1].method = 12;
    EXPECT_EQ(zip_message(zip.build()), "encrypted ZIP entries are not supported");
    zip.entries[1].flags = 0;
    EXPECT_EQ(zip_message(zip.build()), "ZIP compression method is not supported");
}

TEST(ModArchive, EntryNames)
{
    ZipBuilder zip;
    zip.add("dir\\sub\\");
    zip.add("dir\\sub\\x.txt");
    std::vector<ZipEntry> entries;
    EXPECT_EQ(zip_message(zip.build(), &entries), "");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir/sub/");
    EXPECT_TRUE(entries[0].is_directory);
    EXPECT_EQ(entries[1].name, "dir/sub/x.txt");
    EXPECT_FALSE(entries[1].is_directory);

    EXPECT_EQ(zip_of("..\\x"), "unsafe ZIP path: ../x");
    EXPECT_EQ(zip_of("C:x"), "unsafe ZIP path: C:x");
    EXPECT_EQ(zip_of("/x"), "unsafe ZIP path: /x");
    EXPECT_EQ(zip_of("a/../"), "unsafe ZIP path: a/../");
    EXPECT_EQ(zip_of("/"), "unsafe ZIP path: /");
    EXPECT_EQ(zip_of(std::string(512, 'n')), "");
    EXPECT_EQ(zip_of(std::string(513, 'n')), "unsafe ZIP path: " + std::string(513, 'n'));
    EXPECT_EQ(zip_of(std::string(512, 'n') + "/"), ""); // the trailing '/' is not tested
}

TEST(ModArchive, SafeArchiveNames)
{
    for (const char* ok : {"a", "./a", "a//b", "a\\b", "a/../b", "a/./b", "a/b/../../c", "..a", "a..", "1:x", "a/C:x"})
        EXPECT_TRUE(safe_archive_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "a/.", "a/b/..", "a/..", "a/", "a\\", "a/../../b", "../x", "..\\x", "C:x",
                            "z:", "/x", "\\x", "a/b/../..", "./", "a/./"})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    EXPECT_TRUE(safe_archive_name(std::string(512, 'n')));
    EXPECT_FALSE(safe_archive_name(std::string(513, 'n')));
}
