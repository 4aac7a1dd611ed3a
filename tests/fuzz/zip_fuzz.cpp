// libFuzzer target over mod archives: the first byte picks a ZIP archive
// (even) or one raw DEFLATE stream (odd, the next two bytes its expected
// size). A parsed archive has every file entry located through its local
// header and inflated, as the install does, and the reader's promises are
// checked: safe names, the size limit, output of exactly the declared size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "runtime/hash.h"

using namespace QuorvalinV4;

// Declared sizes reach 256 MiB; the harness inflates only what it can afford per input.
constexpr std::uint32_t kMaxInflate = 1u << 20;

static std::uint16_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

static void inflate_checked(const std::uint8_t* data, std::size_t size, std::size_t expected)
{
    std::vector<std::uint8_t> out;
    const bool ok = inflate_deflate(data, size, expected, out);
    if (out.size() > expected || (ok && out.size() != expected))
        __builtin_trap();
}

static void fuzz_archive(std::span<const std::uint8_t> archive)
{
    std::vector<ZipEntry> entries;
    std::string error;
    if (!parse_zip(archive, entries, &error)) {
        if (error.empty())
            __builtin_trap();
        return;
    }
    std::uint64_t total = 0;
    for (const ZipEntry& e : entries) {
        total += e.uncompressed_size;
        const std::string tested = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (!safe_archive_name(tested) || e.name.find('\\') != std::string::npos || (e.method != 0 && e.method != 8))
            __builtin_trap();
        if (e.is_directory || e.method != 8 || e.uncompressed_size > kMaxInflate)
            continue;
        const std::uint64_t at = e.local_header_offset;
        if (archive.size() < at + 30)
            continue;
        const std::uint64_t data = at + 30 + le16(&archive[at + 26]) + le16(&archive[at + 28]);
        if (data + e.compressed_size > archive.size())
            continue;
        std::vector<std::uint8_t> out;
        if (inflate_deflate(archive.data() + data, e.compressed_size, e.uncompressed_size, out)) {
            if (out.size() != e.uncompressed_size)
                __builtin_trap();
            (void)crc32_compute(out.data(), out.size());
        }
    }
    if (total > MOD_ARCHIVE_MAX_BYTES || entries.size() > MOD_ZIP_MAX_ENTRIES)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if ((data[0] & 1) == 0) {
        fuzz_archive(std::span<const std::uint8_t>(data + 1, size - 1));
    } else if (size >= 3) {
        const std::size_t expected = static_cast<std::size_t>(data[1] | data[2] << 8) * 16;
        inflate_checked(data + 3, size - 3, expected);
    }
    return 0;
}
