// Builds ZIP archives byte by byte for the archive tests: local headers and
// data, the central directory, the end record and whatever follows it. Every
// field can be set by hand, so a test can make exactly the fault it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipBuilderEntry {
    std::string name;
    std::vector<std::uint8_t> data; // as stored in the archive
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t uncompressed_size = 0;
    std::vector<std::uint8_t> extra; // central record only, as the comment
    std::string comment;
};

struct ZipBuilder {
    std::vector<ZipBuilderEntry> entries;
    int declared_entries = -1;        // the end record's count; -1: the real one
    std::vector<std::uint8_t> after;  // bytes after the end record (a comment or junk)

    ZipBuilderEntry& add(const std::string& name, std::uint32_t uncompressed_size = 0)
    {
        ZipBuilderEntry& e = entries.emplace_back();
        e.name = name;
        e.uncompressed_size = uncompressed_size;
        return e;
    }

    static void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    }
    static void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
    {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    }
    // An end record declaring count entries in a directory of size bytes at offset.
    static void end_record(std::vector<std::uint8_t>& out, std::uint32_t count, std::uint32_t size,
                           std::uint32_t offset, std::uint16_t comment_length = 0)
    {
        put32(out, 0x06054B50);
        put16(out, 0);
        put16(out, 0);
        put16(out, count);
        put16(out, count);
        put32(out, size);
        put32(out, offset);
        put16(out, comment_length);
    }

    std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint8_t> out;
        std::vector<std::uint32_t> offsets;
        for (const ZipBuilderEntry& e : entries) {
            offsets.push_back(static_cast<std::uint32_t>(out.size()));
            put32(out, 0x04034B50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0); // time and date
            put32(out, e.crc32);
            put32(out, static_cast<std::uint32_t>(e.data.size()));
            put32(out, e.uncompressed_size);
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), e.data.begin(), e.data.end());
        }
        const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
        for (std::size_t i = 0; i < entries.size(); i++) {
            const ZipBuilderEntry& e = entries[i];
            put32(out, 0x02014B50);
            put16(out, 20);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, e.crc32);
            put32(out, static_cast<std::uint32_t>(e.data.size()));
            put32(out, e.uncompressed_size);
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, static_cast<std::uint32_t>(e.extra.size()));
            put16(out, static_cast<std::uint32_t>(e.comment.size()));
            put16(out, 0);
            put16(out, 0);
            put32(out, 0);
            put32(out, offsets[i]);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), e.extra.begin(), e.extra.end());
            out.insert(out.end(), e.comment.begin(), e.comment.end());
        }
        const std::uint32_t count = declared_entries < 0 ? static_cast<std::uint32_t>(entries.size())
                                                         : static_cast<std::uint32_t>(declared_entries);
        end_record(out, count, static_cast<std::uint32_t>(out.size()) - directory, directory);
        out.insert(out.end(), after.begin(), after.end());
        return out;
    }
};
