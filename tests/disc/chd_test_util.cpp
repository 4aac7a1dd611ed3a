#include "tests/disc/chd_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

static void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> chd_test_image(uint32_t hunkbytes, uint32_t hunks, const std::vector<std::vector<uint8_t>>& data,
                                    const std::vector<ChdTestMeta>& meta)
{
    std::vector<uint8_t> out(124, 0);
    std::memcpy(out.data(), "MComprHD", 8);
    put_be(out, 8, 124, 4);
    put_be(out, 12, 5, 4);
    put_be(out, 32, uint64_t(hunks) * hunkbytes, 8);
    put_be(out, 40, 124, 8);
    put_be(out, 56, hunkbytes, 4);
    put_be(out, 60, 2448, 4);
    size_t map_at = out.size();
    out.resize(map_at + size_t(hunks) * 4, 0);
    uint64_t meta_at = meta.empty() ? 0 : out.size();
    put_be(out, 48, meta_at, 8);
    for (size_t i = 0; i < meta.size(); i++) {
        size_t at = out.size();
        uint32_t len = uint32_t(meta[i].text.size() + 1);
        out.resize(at + 16 + len, 0);
        put_be(out, at, meta[i].tag, 4);
        put_be(out, at + 5, len, 3);
        std::memcpy(out.data() + at + 16, meta[i].text.data(), meta[i].text.size());
        if (i + 1 < meta.size())
            put_be(out, at + 8, out.size(), 8);
    }
    uint64_t block = (out.size() + hunkbytes - 1) / hunkbytes;
    for (uint32_t h = 0; h < hunks && h < data.size(); h++) {
        if (data[h].empty())
            continue;
        put_be(out, map_at + size_t(h) * 4, block, 4);
        out.resize(size_t(block + 1) * hunkbytes, 0);
        std::memcpy(out.data() + block * hunkbytes, data[h].data(), std::min<size_t>(data[h].size(), hunkbytes));
        block++;
    }
    return out;
}

std::string chd_test_cht2(int track, const char* type, int frames, int pregap, const char* pgtype)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:NONE POSTGAP:0",
                  track, type, frames, pregap, pgtype);
    return buf;
}

void chd_test_write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

std::vector<uint8_t> chd_test_read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

namespace {
// The test process's own temp folder, removed when the process ends.
struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv_chd_" + std::to_string(getpid()));
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
TempDir s_temp;
}  // namespace

std::string chd_test_temp(const std::string& name)
{
    std::filesystem::create_directories(s_temp.path);
    return (s_temp.path / name).string();
}

std::string chd_fixture_dir()
{
    std::string dir = QV_CHD_FIXTURE_DIR;
    return std::filesystem::exists(dir + "/cdlz.chd") ? dir : std::string();
}
