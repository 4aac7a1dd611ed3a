/*
 * Makes the disc tests' input: a temporary folder, whole-file reads and writes, and ISO9660 images
 * built in memory. iso_image takes its root entry from dir_record; tests then place more records
 * and contents with put and save the image with write_file. Nothing tracks used sectors, so
 * callers pick LBAs that do not overlap.
 */
#include "tests/disc/disc_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace disc_test {

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs this writable copy.
    std::string tmpl = (fs::temp_directory_path() / "qv_disc_XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw on a file system error, which a destructor must
    // not let out.
    std::error_code ec;
    fs::remove_all(path, ec);
}

void write_file(const fs::path& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text)
{
    write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

static void le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size, bool directory)
{
    size_t len = 33 + id.size();
    // An odd length grows by one: "DATA" gives 33 + 4 = 37, stored as 38.
    len += len & 1;
    Bytes r(len, 0);
    r[0] = uint8_t(len);
    // Only the little-endian half of each both-endian field is filled; the big-endian half stays
    // zero.
    le32(&r[2], lba);
    le32(&r[10], size);
    r[25] = directory ? 0x02 : 0x00;
    r[32] = uint8_t(id.size());
    std::memcpy(&r[33], id.data(), id.size());
    return r;
}

Bytes iso_image(uint32_t count, uint32_t root_lba, uint32_t root_size, const std::string& volume_id)
{
    Bytes img(size_t(count) * 2048, 0);
    uint8_t* pvd = &img[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, volume_id.data(), std::min<size_t>(32, volume_id.size()));
    Bytes root = dir_record(std::string(1, '\0'), root_lba, root_size, true);
    std::memcpy(pvd + 156, root.data(), 34);
    return img;
}

void put(Bytes& image, uint32_t lba, size_t off, const Bytes& bytes)
{
    std::memcpy(&image[size_t(lba) * 2048 + off], bytes.data(), bytes.size());
}

fs::path fixture_dir()
{
#ifdef QV_DISC_FIXTURES
    return QV_DISC_FIXTURES;
#else
    return {};
#endif
}

} // namespace disc_test
