// The PNG writer's container: chunk CRCs, the stored-block layout and the
// Adler-32, checked by reading the file back with a stored-block reader, and
// the image data inflated by zlib as standard decoders inflate it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "common/png.h"
#include "runtime/hash.h"

namespace {

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

struct Png {
    u32 w = 0, h = 0;
    std::vector<u8> raw;       // the inflated image
    std::vector<u32> blocks;   // stored block lengths
    std::vector<u8> finals;    // their final flags
    u32 iend_crc = 0;
    u32 idat_len = 0;
};

// Reads back what the writer produced; every CRC and the Adler-32 must hold.
Png read_back(const std::vector<u8>& f)
{
    Png p;
    EXPECT_EQ(std::vector<u8>(f.begin(), f.begin() + 8), (std::vector<u8>{0x89, 'P', 'N', 'G', 13, 10, 26, 10}));
    size_t o = 8;
    std::vector<u8> z;
    while (o + 12 <= f.size()) {
        const u32 len = be32(&f[o]);
        const u8* type = &f[o + 4];
        EXPECT_EQ(be32(&f[o + 8 + len]), crc32_compute(type, len + 4)) << std::string(type, type + 4);
        if (std::string(type, type + 4) == "IHDR") {
            p.w = be32(type + 4);
            p.h = be32(type + 8);
            EXPECT_EQ((std::vector<u8>(type + 12, type + 17)), (std::vector<u8>{8, 2, 0, 0, 0}));
        } else if (std::string(type, type + 4) == "IDAT") {
            z.assign(type + 4, type + 4 + len);
            p.idat_len = len;
        } else if (std::string(type, type + 4) == "IEND") {
            p.iend_crc = be32(&f[o + 8]);
        }
        o += 12 + len;
    }
    EXPECT_EQ(o, f.size());
    EXPECT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t i = 2;
    for (;;) {
        const u8 fin = z[i];
        const u32 n = z[i + 1] | u32(z[i + 2]) << 8, nn = z[i + 3] | u32(z[i + 4]) << 8;
        EXPECT_EQ(n ^ 0xFFFFu, nn);
        p.blocks.push_back(n);
        p.finals.push_back(fin);
        p.raw.insert(p.raw.end(), z.begin() + long(i) + 5, z.begin() + long(i) + 5 + n);
        i += 5 + n;
        if (fin)
            break;
    }
    u32 a = 1, b = 0;
    for (u8 c : p.raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(be32(&z[i]), b << 16 | a);
    EXPECT_EQ(i + 4, z.size());
    std::vector<u8> inflated(p.raw.size() + 1);
    uLongf n = inflated.size();
    EXPECT_EQ(uncompress(inflated.data(), &n, z.data(), z.size()), Z_OK);
    inflated.resize(n);
    EXPECT_TRUE(inflated == p.raw) << "zlib inflates " << n << " bytes";
    return p;
}

std::vector<u8> write(const std::vector<u8>& rgb, u32 w, u32 h)
{
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
    std::vector<u8> out(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    std::fclose(f);
    return out;
}

TEST(Png, OnePixelIsOneFinalStoredBlock)
{
    const Png p = read_back(write({1, 2, 3}, 1, 1));
    EXPECT_EQ(p.w, 1u);
    EXPECT_EQ(p.h, 1u);
    EXPECT_EQ(p.raw, (std::vector<u8>{0, 1, 2, 3}));
    EXPECT_EQ(p.blocks, (std::vector<u32>{4}));
    EXPECT_EQ(p.iend_crc, 0xAE426082u);
}

TEST(Png, LargeImageSplitsInto65535ByteBlocksWithRowFilterBytes)
{
    std::vector<u8> rgb(640u * 480u * 3u);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = static_cast<u8>(i * 7 + i / 1920);
    const Png p = read_back(write(rgb, 640, 480));
    ASSERT_EQ(p.raw.size(), 922080u);
    ASSERT_EQ(p.blocks.size(), 15u);
    EXPECT_EQ(p.blocks.back(), 4590u);
    EXPECT_EQ(p.blocks[13], 65535u);
    EXPECT_EQ(std::count(p.finals.begin(), p.finals.end(), 1), 1);
    EXPECT_EQ(p.finals.back(), 1);
    for (u32 y : {0u, 1u, 479u}) {
        EXPECT_EQ(p.raw[y * 1921], 0) << y;
        EXPECT_TRUE(std::equal(rgb.begin() + y * 1920, rgb.begin() + (y + 1) * 1920, p.raw.begin() + y * 1921 + 1));
    }
}

// Raw sizes at the block boundary: 85 x 771 = 65535, 4 x 16384 = 65536, and 640 x 512.
TEST(Png, StoredBlocksCutAt65535Bytes)
{
    struct Case {
        u32 w, h, blocks, last;
    };
    for (const Case c : {Case{28, 771, 1, 65535}, Case{1, 16384, 2, 1}, Case{640, 512, 16, 527}}) {
        std::vector<u8> rgb(size_t(c.w) * c.h * 3);
        for (size_t i = 0; i < rgb.size(); i++)
            rgb[i] = static_cast<u8>(i % 251);
        const Png p = read_back(write(rgb, c.w, c.h));
        const u32 s = c.h * (3 * c.w + 1);
        EXPECT_EQ(p.raw.size(), s) << c.w;
        EXPECT_EQ(p.blocks.size(), c.blocks) << c.w;
        EXPECT_EQ(p.blocks.back(), c.last) << c.w;
        EXPECT_EQ(std::count(p.finals.begin(), p.finals.end(), 1), 1) << c.w;
        EXPECT_EQ(p.idat_len, 2 + s + 5 * c.blocks + 4) << c.w;
    }
}

// All-white rows keep the Adler-32 sums at their largest: the sums must be
// reduced at least every 5552 bytes to stay within 32 bits.
TEST(Png, WhiteImageKeepsTheAdlerSumsInRange)
{
    const Png p = read_back(write(std::vector<u8>(640u * 480u * 3u, 0xFF), 640, 480));
    EXPECT_EQ(p.raw.size(), 922080u);
}

TEST(Png, OnePixelFileIs72Bytes) { EXPECT_EQ(write({9, 8, 7}, 1, 1).size(), 72u); }

TEST(Png, RefusesAnEmptyImage)
{
    const u8 px[3] = {};
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(png_write_rgb(f, px, 0, 1), 0);
    EXPECT_EQ(png_write_rgb(f, px, 1, 0), 0);
    EXPECT_EQ(png_write_rgb(f, nullptr, 1, 1), 0);
    // One row of 2^31 - 1 bytes: its stream is past the longest chunk a PNG
    // allows, refused before a pixel is read.
    EXPECT_EQ(png_write_rgb(f, px, 715827882, 1), 0);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
}

} // namespace
