// Installing a package from a ZIP archive. Everything is extracted and checked
// in a staging folder named by the archive's CRC-32, and the folder becomes
// installed/<id>/<version> by one rename, so a package is either there whole
// or not at all. Sizes and checksums come from the central directory only:
// entries written with a data descriptor carry zeros in their local header.

#include <cstdint>
#include <exception>
#include <span>
#include <system_error>

#include "common/atomic_file.h"
#include "mods/mod_archive.h"
#include "mods/mod_package.h"
#include "runtime/hash.h"

namespace QuorvalinV4 {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr std::uint64_t ZIP_LOCAL_HEADER_BYTES = 30;

std::uint32_t read_u16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t read_u32(const std::uint8_t* p) { return read_u16(p) | read_u16(p + 2) << 16; }

bool fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return false;
}

// The published folder is named by the manifest's version, which may carry
// any text after '-': it must stay one folder name, so no separator and no
// NUL (the file system would cut the name there).
bool version_names_a_folder(const std::string& version)
{
    if (version.empty() || version == "." || version == "..")
        return false;
    return version.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool inside(const fs::path& path, const fs::path& folder)
{
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Writes one file entry below staging: its bytes found through the local
// header, inflated or taken in place, checked against the directory's CRC-32
// and written through an atomic, synced write.
bool extract_file(std::span<const std::uint8_t> archive, const ZipEntry& entry, const fs::path& target,
                  std::string* error)
{
    const std::uint64_t offset = entry.local_header_offset;
    if (archive.size() < offset + ZIP_LOCAL_HEADER_BYTES || read_u32(&archive[offset]) != ZIP_LOCAL_SIGNATURE)
        return fail(error, "ZIP local entry is invalid");
    const std::uint64_t data_start =
        offset + ZIP_LOCAL_HEADER_BYTES + read_u16(&archive[offset + 26]) + read_u16(&archive[offset + 28]);
    if (data_start + entry.compressed_size > archive.size())
        return fail(error, "ZIP entry payload is invalid");
    const std::uint8_t* data = archive.data() + data_start;
    std::vector<std::uint8_t> inflated;
    if (entry.method == 8) {
        if (!inflate_deflate(data, entry.compressed_size, entry.uncompressed_size, inflated))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
        data = inflated.data();
    } else if (entry.compressed_size != entry.uncompressed_size) {
        return fail(error, "stored ZIP entry has inconsistent size");
    }
    if (crc32_compute(data, entry.uncompressed_size) != entry.crc32)
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return fail(error, "cannot create archive parent directory: " + ec.message());
    // An earlier entry of the same name is replaced by the rename.
    if (!atomic_file_write(target.c_str(), data, entry.uncompressed_size))
        return fail(error, "cannot extract archive entry: " + entry.name);
    return true;
}

} // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* out_id, std::string* out_version,
                                        std::string* error)
{
    fs::path staging;
    bool staged = false; // this call made the staging folder: every failure removes it
    const auto fail_staged = [&](std::string message) {
        if (staged) {
            std::error_code ignored;
            fs::remove_all(staging, ignored);
        }
        return fail(error, std::move(message));
    };
    try {
        std::vector<std::uint8_t> bytes;
        std::vector<ZipEntry> entries;
        if (!read_file(archive, bytes, error) || !parse_zip(bytes, entries, error))
            return false;
        bool has_manifest = false;
        for (const ZipEntry& entry : entries)
            has_manifest = has_manifest || (entry.name == "manifest.toml" && !entry.is_directory);
        if (!has_manifest)
            return fail(error, "archive root does not contain manifest.toml");

        std::error_code ec;
        const fs::path staging_root = root / ".staging";
        fs::create_directories(staging_root, ec);
        if (ec)
            return fail(error, "cannot create install staging root: " + ec.message());
        staging = staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
        // The creation is the existence test: a check before it would leave a
        // window in which another install of this archive could create the
        // folder, which this one would then take, or remove, as its own.
        if (!fs::create_directory(staging, ec)) {
            if (!ec || ec == std::errc::file_exists) // a leftover (of any kind) stays
                return fail(error, "install staging path already exists; remove " + staging.string());
            return fail(error, "cannot create staging directory: " + ec.message());
        }
        staged = true;

        for (const ZipEntry& entry : entries) {
            const fs::path target = staging / fs::path(entry.name);
            std::string message;
            if (entry.is_directory) {
                fs::create_directories(target, ec);
                if (ec)
                    return fail_staged("cannot create archive directory: " + ec.message());
            } else if (!extract_file(bytes, entry, target, &message)) {
                return fail_staged(message);
            }
        }
        bytes = {};

        ModPackage package;
        std::string message;
        if (!read_manifest(staging / "manifest.toml", package, &message))
            return fail_staged(message);
        if (!developer_features && !strip_developer_features(package))
            return fail_staged("this package contains only developer-channel features, which are not available "
                               "in this build");
        const fs::path published = installed_root() / package.id / package.version;
        if (!version_names_a_folder(package.version) || !inside(published, installed_root()))
            return fail_staged("package version cannot name a folder: " + package.version);
        if (fs::symlink_status(published).type() != fs::file_type::not_found)
            return fail_staged("package version is already installed");
        fs::create_directories(published.parent_path(), ec);
        if (ec)
            return fail_staged("cannot create package directory: " + ec.message());
        fs::rename(staging, published, ec);
        if (ec)
            return fail_staged("cannot publish installed package: " + ec.message());
        staged = false;
        // The package is installed only once its folder entry is on disk.
        if (!sync_folder(published.parent_path().c_str())) {
            const std::string reason = std::error_code(errno, std::generic_category()).message();
            fs::remove_all(published, ec);
            return fail(error, "cannot publish installed package: " + reason);
        }

        // The manifest was read in the staging folder: its file paths move with it.
        for (ModOverlay& overlay : package.overlays)
            overlay.file = published / overlay.file.lexically_relative(staging);
        for (ModDerivedDisc& disc : package.derived_discs)
            disc.patch = published / disc.patch.lexically_relative(staging);
        package.root_dir = published;
        package.origin = ModPackageOrigin::installed;
        if (out_id)
            *out_id = package.id;
        if (out_version)
            *out_version = package.version;
        const std::string id = package.id, version = package.version;
        catalog[id][version] = std::move(package);
        return true;
    } catch (const std::exception& e) {
        // A probe that failed for another reason than a missing file, or memory
        // running out: the store must look as before all the same.
        return fail_staged(e.what());
    }
}

} // namespace QuorvalinV4
