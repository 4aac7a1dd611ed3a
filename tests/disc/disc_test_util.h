// Small helpers of the disc tests: a temporary folder, files from bytes, and
// hand-built 2048-byte ISO9660 images for the cases xorriso never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace disc_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder, removed with everything in it when the test ends.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes read_file(const std::filesystem::path& path);

// One directory record (padded to an even length as ISO9660 lays them out).
Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size, bool directory);
// An image of count 2048-byte sectors, zeroed, with a primary volume
// descriptor at LBA 16 whose root is (root_lba, root_size).
Bytes iso_image(uint32_t count, uint32_t root_lba, uint32_t root_size, const std::string& volume_id = "TEST");
// Copies bytes into the image at LBA lba, offset off.
void put(Bytes& image, uint32_t lba, size_t off, const Bytes& bytes);

// Fixture folder of tools/discgen (xorriso images); empty when not built.
std::filesystem::path fixture_dir();

} // namespace disc_test
