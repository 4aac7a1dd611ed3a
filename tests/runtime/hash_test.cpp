// CRC-32, SHA-256 and FNV-1a 64 against known values and chained updates.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/hash.h"

namespace {

std::string hex(const u8* d, int n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha(const std::string& s)
{
    u8 out[32];
    psx_sha256_compute(s.data(), s.size(), out);
    return hex(out, 32);
}

u32 crc_bytewise(const u8* p, size_t n)
{
    u32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::vector<u8> pattern(size_t n)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (u8)(i * 131 + 7);
    return v;
}

TEST(Crc32, PublishedCheckValueAndEmptyInput)
{
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_update(0x12345678u, "", 0), 0x12345678u);
}

TEST(Crc32, EveryLengthMatchesTheBytewiseAlgorithm)
{
    const std::vector<u8> data = pattern(67);
    for (size_t n = 0; n <= data.size(); n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(crc32_compute(data.data(), n), crc_bytewise(data.data(), n));
    }
}

TEST(Crc32, ChainedUpdatesEqualOneCallAtEverySplit)
{
    const std::vector<u8> data = pattern(100);
    const u32 whole = crc32_compute(data.data(), data.size());
    for (size_t split = 0; split <= data.size(); split++) {
        u32 c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(~c, whole) << "split at " << split;
    }
}

TEST(Sha256, StandardDigests)
{
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// 55 bytes pad in one block, 56 and 64 need a second one.
TEST(Sha256, PaddingBoundaries)
{
    EXPECT_EQ(sha(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    EXPECT_EQ(sha(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(sha(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

// The published 1 GiB message: its bit count no longer fits 32 bits, as a
// whole disc image's does not.
TEST(Sha256, LengthPastFourGigabits)
{
    const std::string block = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno";
    std::string chunk;
    for (int i = 0; i < 16384; i++)
        chunk += block;
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    for (int i = 0; i < 1024; i++)
        psx_sha256_update(&ctx, chunk.data(), chunk.size());
    u8 out[32];
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(hex(out, 32), "50e72a0e26442fe2552dc3938ac58658228c0cbfb1d2ca872ae435266fcd055e");
}

TEST(Sha256, AnyChunkingGivesTheOneShotDigest)
{
    const std::vector<u8> data = pattern(300);
    u8 want[32];
    psx_sha256_compute(data.data(), data.size(), want);
    for (size_t chunk : {1, 3, 7, 55, 56, 63, 64, 65, 128, 299}) {
        PsxSha256 ctx;
        psx_sha256_init(&ctx);
        for (size_t off = 0; off < data.size(); off += chunk)
            psx_sha256_update(&ctx, data.data() + off, std::min(chunk, data.size() - off));
        u8 got[32];
        psx_sha256_final(&ctx, got);
        EXPECT_EQ(hex(got, 32), hex(want, 32)) << "chunk " << chunk;
    }
}

TEST(Fnv64, SystemBasisAndChaining)
{
    EXPECT_EQ(psx_fnv64_update(PSX_FNV64_BASIS, "", 0), 0x14650FB0739D0383ull);
    // Worked out apart from the code.
    EXPECT_EQ(psx_fnv64_update(PSX_FNV64_BASIS, "Quorvalin", 9), 0xBE6C9A18366B1AC4ull);
    EXPECT_EQ(psx_fnv64_update(psx_fnv64_update(PSX_FNV64_BASIS, "Quor", 4), "valin", 5), 0xBE6C9A18366B1AC4ull);
}

} // namespace
