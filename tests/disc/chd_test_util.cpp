/*
 * Builds small CHD v5 images byte by byte in memory and handles the files that the tests read and
 * write. Both image writers start from a zeroed 124-byte header and fill in fields at fixed
 * offsets, so a field left out reads as 0. They differ in their map: one writes plain block
 * numbers, the other a bit-packed map with run codes and CRCs. The metadata chain is linked by
 * file offsets, so it can be added only once everything placed before it has its final size.
 * Temporary files share one folder for each process, made on first use and removed at exit.
 */
#include "tests/disc/chd_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Writes the low bytes of v, most significant first, over bytes that must already exist: 124 in
// four bytes becomes 00 00 00 7C.
static void put_be(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// The metadata chain at the end of the image, named by the header.
static void append_meta(std::vector<uint8_t>& out, const std::vector<ChdTestMeta>& meta)
{
    // Taken before the first entry is added, when the size of the image is the offset where the
    // chain will start. 0 means there is no chain.
    put_be(out, 48, meta.empty() ? 0 : out.size(), 8);
    for (size_t i = 0; i < meta.size(); i++) {
        size_t at = out.size();
        uint32_t len = uint32_t(meta[i].text.size() + 1);
        // An entry is a 4-byte tag, a flags byte, a 3-byte length and the 8-byte offset of the
        // next entry, then the text. The zero fill supplies the flags and the terminating NUL.
        out.resize(at + 16 + len, 0);
        put_be(out, at, meta[i].tag, 4);
        put_be(out, at + 5, len, 3);
        std::memcpy(out.data() + at + 16, meta[i].text.data(), meta[i].text.size());
        // The next entry starts right where this one ends. The last keeps 0, which ends the chain.
        if (i + 1 < meta.size())
            put_be(out, at + 8, out.size(), 8);
    }
}

std::vector<uint8_t> chd_test_image(uint32_t hunkbytes, uint32_t hunks, const std::vector<std::vector<uint8_t>>& data,
                                    const std::vector<ChdTestMeta>& meta)
{
    // The four codec fields at 16 to 31 stay 0, which marks the image as uncompressed and its map
    // as plain block numbers.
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
    append_meta(out, meta);
    // The map counts in blocks of hunkbytes, so hunk data starts at the next whole block. The
    // header and map come first, so this is at least 1, and 0 is free to mean an unwritten hunk.
    uint64_t block = (out.size() + hunkbytes - 1) / hunkbytes;
    for (uint32_t h = 0; h < hunks && h < data.size(); h++) {
        if (data[h].empty())
            continue;
        put_be(out, map_at + size_t(h) * 4, block, 4);
        // Grows the file by a whole block of zeros, which pads short data. Longer data is cut to
        // one hunk by the copy below.
        out.resize(size_t(block + 1) * hunkbytes, 0);
        std::memcpy(out.data() + block * hunkbytes, data[h].data(), std::min<size_t>(data[h].size(), hunkbytes));
        block++;
    }
    return out;
}

namespace {

// CRC-16/CCITT-FALSE, as the map and hunk checks use it.
uint16_t crc16_ccitt(const uint8_t* p, size_t n)
{
    // Filled on the first call. table[1] is 0x1021 once that is done, so it also serves as the
    // flag.
    static uint16_t table[256];
    if (!table[1])
        for (int i = 0; i < 256; i++) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; b++)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            table[i] = c;
        }
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++)
        crc = uint16_t((crc << 8) ^ table[(crc >> 8) ^ p[i]]);
    return crc;
}

// Packs values with the highest bit first: 4 and then 10, four bits each, give the byte 0x4A.
// Unused bits of the last byte stay 0.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            bits++;
        }
    }
};

}  // namespace

std::vector<uint8_t> chd_test_copy_chain(uint32_t hunkbytes, uint32_t hunks, const std::vector<uint8_t>& first,
                                         const std::vector<ChdTestMeta>& meta, uint32_t first_copy)
{
    // Map codes: 4 stored as is, 5 a copy of an explicit hunk, 10 a copy of
    // the hunk after the last one copied, 7 and 8 runs of the previous code.
    enum { NONE = 4, SELF = 5, RLE_SMALL = 7, RLE_LARGE = 8, SELF_1 = 10 };
    const int self_bits = 8;
    BitWriter w;
    for (int sym = 0; sym < 16; sym++)
        w.put(4, 4); // every code 4 bits long: code n is n itself
    // One code for each of the first three hunks: stored, explicit copy, next copy. The runs that
    // follow repeat the last of these.
    w.put(NONE, 4);
    w.put(SELF, 4);
    w.put(SELF_1, 4);
    // A code read at a hunk covers it and its repeat count more.
    for (uint32_t left = hunks - 3; left > 0;) {
        if (left >= 19) {
            // A long run covers 19 to 274 hunks. 274 gives a repeat of 273, and 273 - 18 = 255
            // just fills the two 4-bit digits.
            const uint32_t repeat = std::min<uint32_t>(left, 274) - 1;
            w.put(RLE_LARGE, 4);
            w.put((repeat - 18) >> 4, 4);
            w.put((repeat - 18) & 15, 4);
            left -= repeat + 1;
        } else if (left >= 3) {
            w.put(RLE_SMALL, 4);
            // A short run covers 3 to 18 hunks, which four bits hold as 0 to 15.
            w.put(left - 3, 4);
            left = 0;
        } else {
            w.put(SELF_1, 4);
            left--;
        }
    }
    std::vector<uint8_t> data(first);
    // Padded before the CRC is taken, since the CRC covers the whole hunk.
    data.resize(hunkbytes, 0);
    const uint16_t data_crc = crc16_ccitt(data.data(), data.size());
    w.put(data_crc, 16); // hunk 0's CRC
    // Eight bits hold the source, so first_copy must stay below 256. The later copies follow from
    // it and take no bits here.
    w.put(first_copy, self_bits); // hunk 1's source

    // The decoded entries the map's CRC covers: {kind, 24-bit length, 48-bit offset, CRC}.
    std::vector<uint8_t> entries(size_t(hunks) * 12, 0);
    std::vector<uint8_t> out(124, 0);
    // The bit stream must be complete by now, as its length decides where hunk 0 is stored.
    const uint64_t map_at = out.size(), data_at = map_at + 16 + w.bytes.size();
    put_be(entries, 0, NONE, 1);
    put_be(entries, 1, hunkbytes, 3);
    put_be(entries, 4, data_at, 6);
    put_be(entries, 10, data_crc, 2);
    for (uint32_t h = 1; h < hunks; h++) {
        put_be(entries, size_t(h) * 12, SELF, 1);
        // The source moves on by one with each hunk, as the map codes say: with first_copy 0, hunk
        // 5 copies hunk 4.
        put_be(entries, size_t(h) * 12 + 4, first_copy + h - 1, 6);
    }

    std::memcpy(out.data(), "MComprHD", 8);
    put_be(out, 8, 124, 4);
    put_be(out, 12, 5, 4);
    put_be(out, 16, 0x7A6C6962, 4); // zlib: a compressed image, though no hunk uses it
    put_be(out, 32, uint64_t(hunks) * hunkbytes, 8);
    put_be(out, 40, map_at, 8);
    put_be(out, 56, hunkbytes, 4);
    put_be(out, 60, 2448, 4);
    out.resize(map_at + 16, 0);
    put_be(out, map_at, w.bytes.size(), 4);
    put_be(out, map_at + 4, data_at, 6);
    put_be(out, map_at + 10, crc16_ccitt(entries.data(), entries.size()), 2);
    out[map_at + 12] = 0; // length bits: no codec-stored hunk
    out[map_at + 13] = uint8_t(self_bits);
    // The order has to match data_at: map bits right after the map header, then the hunk.
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    out.insert(out.end(), data.begin(), data.end());
    append_meta(out, meta);
    return out;
}

std::string chd_test_cht2(int track, const char* type, int frames, int pregap, const char* pgtype)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:NONE POSTGAP:0",
                  track, type, frames, pregap, pgtype);
    return buf;
}

// A failed ASSERT returns from this function only; the caller runs on with the test marked as
// failed.
void chd_test_write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << path;
}

// A file that cannot be opened gives an empty vector, so callers check the size where it matters.
std::vector<uint8_t> chd_test_read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

namespace {
// The test process's own temp folder, removed when the process ends.
struct TempDir {
    // The process id keeps test processes that run side by side out of each other's files.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv_chd_" + std::to_string(getpid()));
    ~TempDir()
    {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
TempDir s_temp;
}  // namespace

std::string chd_test_temp(const std::string& name)
{
    // Makes the folder, not the file, and does no harm when it exists. The same name gives the
    // same path again within a process.
    std::filesystem::create_directories(s_temp.path);
    return (s_temp.path / name).string();
}

std::string chd_fixture_dir()
{
    std::string dir = QV_CHD_FIXTURE_DIR;
    // One image stands for the whole set: if it exists, the others are taken to be there.
    return std::filesystem::exists(dir + "/cdlz.chd") ? dir : std::string();
}
