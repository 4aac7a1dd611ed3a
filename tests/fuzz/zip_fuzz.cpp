// libFuzzer target over mod archives: the first byte picks a ZIP archive
// (0 mod 4), an archive to install (2 mod 4) or one raw DEFLATE stream (odd,
// the next two bytes its expected size). A parsed archive has every file entry located through its local
// header and inflated, as the install does, and the reader's promises are
// checked: safe names, the size limit, output of exactly the declared size.
// An install either publishes the package or leaves the installed tree, the
// staging folder and the catalog as they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_package.h"
#include "runtime/hash.h"
#include "tests/common/scratch_dir.h"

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

namespace fs = std::filesystem;

// Every path below a folder with its size, folders marked.
static std::string tree_of(const fs::path& folder)
{
    std::string out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out += it->path().string() + (it->is_directory() ? "/" : ":" + std::to_string(it->file_size())) + "\n";
    return out;
}

static void fuzz_install(std::span<const std::uint8_t> archive)
{
    // A scratch root on tmpfs where there is one (every entry is synced),
    // unless TMPDIR names the folder; it goes when the fuzzer exits.
    static const ScratchDir scratch(std::getenv("TMPDIR") || !fs::exists("/dev/shm") ? fs::temp_directory_path()
                                                                                     : fs::path("/dev/shm"));
    const fs::path& root = scratch.path();
    if (root.empty())
        __builtin_trap();
    const fs::path file = root / "in.zip";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());
    ModPackageManager manager(root / "mods");
    // An installed version the archive may collide with.
    std::error_code ec;
    fs::create_directories(root / "mods/installed/demo/1.0.0", ec);
    const std::string before = tree_of(root / "mods/installed");
    std::string error;
    const bool installed = manager.install_archive(file, nullptr, nullptr, &error);
    // The staging root stays, always empty after a call.
    if (!tree_of(root / "mods/.staging").empty())
        __builtin_trap();
    if (installed ? manager.catalog.size() != 1
                  : error.empty() || !manager.catalog.empty() || tree_of(root / "mods/installed") != before)
        __builtin_trap();
    fs::remove_all(root / "mods", ec);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if ((data[0] & 3) == 0) {
        fuzz_archive(std::span<const std::uint8_t>(data + 1, size - 1));
    } else if ((data[0] & 3) == 2) {
        fuzz_install(std::span<const std::uint8_t>(data + 1, size - 1));
    } else if (size >= 3) {
        const std::size_t expected = static_cast<std::size_t>(data[1] | data[2] << 8) * 16;
        inflate_checked(data + 3, size - 3, expected);
    }
    return 0;
}
