// The DEFLATE decoder against zlib's encoder, and against streams written
// bit by bit for the faults zlib never makes. Hand-made streams that should
// decode are also fed to zlib's own decoder, so the fixtures are checked by
// a second implementation.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "mods/mod_archive.h"
#include "tests/mods/zip_builder.h"

using namespace QuorvalinV4;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes zlib_deflate_raw(const Bytes& in, int level)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict on a raw stream: the bytes it decodes, or false.
bool zlib_inflate_raw(const Bytes& in, Bytes& out)
{
    z_stream z{};
    inflateInit2(&z, -15);
    out.assign(1 << 16, 0);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// 1 MiB that compresses part way: text runs, repeats at many distances, noise.
Bytes sample_data()
{
    Bytes data;
    std::uint32_t seed = 12345;
    while (data.size() < (1u << 20)) {
        seed = seed * 1103515245 + 12345;
        const std::uint32_t kind = seed >> 29;
        if (kind < 3) {
            for (const char* w = "the quick brown fox "; *w; w++)
                data.push_back(static_cast<std::uint8_t>(*w));
        } else if (kind < 6 && data.size() > 40000) {
            const std::size_t distance = 1 + (seed >> 8) % 32768, length = 3 + (seed >> 4) % 300;
            for (std::size_t i = 0; i < length; i++)
                data.push_back(data[data.size() - distance]);
        } else {
            for (int i = 0; i < 64; i++) {
                seed = seed * 1103515245 + 12345;
                data.push_back(static_cast<std::uint8_t>(seed >> 24));
            }
        }
    }
    data.resize(1u << 20);
    return data;
}

// Writes a stream: plain values least significant bit first, Huffman codes
// most significant bit first.
struct BitWriter {
    Bytes bytes;
    int used = 8;
    void bit(std::uint32_t b)
    {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | (b & 1) << used++);
    }
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; i++)
            bit(value >> i);
    }
    void code(std::uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            bit(value >> i);
    }
    // A symbol of the fixed literal/length code.
    void fixed(int symbol)
    {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
};

// A writer that has begun the final block, with fixed codes.
BitWriter final_fixed_block()
{
    BitWriter w;
    w.bit(1);
    w.bits(1, 2);
    return w;
}

bool inflate(const Bytes& stream, std::size_t expected, Bytes& out)
{
    return inflate_deflate(stream.data(), stream.size(), expected, out);
}

// A dynamic block that decodes to "A". Literal 'A' and end-of-block have
// 1-bit codes, distance 0 the only distance code; the 260 code lengths are
// written with the code-length symbols 0, 1, 17, 18 (2 bits each). The last
// two lengths are single zeros, or (overrun) a 17 that repeats 3 zeros.
Bytes dynamic_a(bool overrun)
{
    BitWriter w;
    w.bit(1);
    w.bits(2, 2);
    w.bits(0, 5);  // HLIT: 257 literal/length lengths
    w.bits(2, 5);  // HDIST: 3 distance lengths
    w.bits(14, 4); // HCLEN: 18 code-length lengths, in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const int lengths[18] = {0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int l : lengths)
        w.bits(l, 3);
    // Canonical codes: 0 -> 00, 1 -> 01, 17 -> 10, 18 -> 11.
    w.code(3, 2), w.bits(54, 7);  // 65 zeros: symbols 0..64
    w.code(1, 2);                 // 'A' has length 1
    w.code(3, 2), w.bits(127, 7); // 138 zeros
    w.code(3, 2), w.bits(41, 7);  // 52 zeros: up to 255
    w.code(1, 2);                 // end of block
    w.code(1, 2);                 // distance 0
    if (overrun) {
        w.code(2, 2), w.bits(0, 3);
    } else {
        w.code(0, 2);
        w.code(0, 2);
    }
    w.code(0, 1); // 'A'
    w.code(1, 1); // end of block
    return w.bytes;
}

} // namespace

TEST(ModInflate, ZlibStreamsAtEveryLevel)
{
    const Bytes data = sample_data();
    for (int level : {0, 1, 9}) {
        const Bytes stream = zlib_deflate_raw(data, level);
        Bytes out;
        ASSERT_TRUE(inflate(stream, data.size(), out)) << "level " << level;
        EXPECT_TRUE(out == data) << "level " << level;
        EXPECT_FALSE(inflate(stream, data.size() + 1, out)) << "level " << level;
        EXPECT_FALSE(inflate(stream, data.size() - 1, out)) << "level " << level;
        EXPECT_LE(out.size(), data.size() - 1);
        EXPECT_FALSE(inflate(Bytes(stream.begin(), stream.end() - 1), data.size(), out)) << "level " << level;

        Bytes trailing = stream;
        trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
        EXPECT_TRUE(inflate(trailing, data.size(), out)) << "level " << level;
    }
}

TEST(ModInflate, StoredAndFixedBlocks)
{
    Bytes out;
    EXPECT_TRUE(inflate({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 3, out));
    EXPECT_EQ(out, (Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(inflate({0x01, 0x03, 0x00, 0xFD, 0xFF, 'a', 'b', 'c'}, 3, out)); // NLEN is no complement
    EXPECT_FALSE(inflate({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2, out)); // more than expected
    EXPECT_FALSE(inflate({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b'}, 3, out));      // data cut short
    EXPECT_FALSE(inflate({0x07}, 0, out));                                         // block type 3
    EXPECT_FALSE(inflate({}, 0, out));

    // One final fixed block holding only end-of-block: zlib's empty stream.
    EXPECT_EQ(zlib_deflate_raw({}, 6), (Bytes{0x03, 0x00}));
    out.assign(4, 1);
    EXPECT_TRUE(inflate({0x03, 0x00}, 0, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(inflate({0x03, 0x00}, 1, out));

    // A stored block that is not final, then a fixed one that is.
    BitWriter w;
    w.bits(0, 3);
    w.used = 8;
    for (std::uint8_t b : {0x01, 0x00, 0xFE, 0xFF, 0x61})
        w.bytes.push_back(b);
    w.bit(1);
    w.bits(1, 2);
    w.fixed('b');
    w.fixed(256);
    Bytes check;
    ASSERT_TRUE(zlib_inflate_raw(w.bytes, check));
    EXPECT_TRUE(inflate(w.bytes, 2, out));
    EXPECT_EQ(out, check);
    EXPECT_EQ(out, (Bytes{'a', 'b'}));
}

TEST(ModInflate, Matches)
{
    // 'A', then length 258 at distance 1: the literal 259 times over.
    BitWriter longest = final_fixed_block();
    longest.fixed('A');
    longest.fixed(285);
    longest.code(0, 5);
    longest.fixed(256);
    Bytes out, check;
    ASSERT_TRUE(zlib_inflate_raw(longest.bytes, check));
    ASSERT_TRUE(inflate(longest.bytes, 259, out));
    EXPECT_EQ(out, Bytes(259, 'A'));
    EXPECT_EQ(out, check);
    EXPECT_FALSE(inflate(longest.bytes, 258, out)); // the match would pass the expected size

    // 'A', then length 3 at distance 2: before the first byte.
    BitWriter far = final_fixed_block();
    far.fixed('A');
    far.fixed(257);
    far.code(1, 5);
    far.fixed(256);
    EXPECT_FALSE(zlib_inflate_raw(far.bytes, check));
    EXPECT_FALSE(inflate(far.bytes, 4, out));

    // Distance codes 30 and 31 exist in the fixed code but mean nothing.
    BitWriter undefined = final_fixed_block();
    undefined.fixed('A');
    undefined.fixed(257);
    undefined.code(30, 5);
    undefined.fixed(256);
    EXPECT_FALSE(inflate(undefined.bytes, 4, out));
    BitWriter symbol286 = final_fixed_block();
    symbol286.fixed(286);
    EXPECT_FALSE(inflate(symbol286.bytes, 4, out));
}

TEST(ModInflate, DynamicCodeLengths)
{
    Bytes out, check;
    const Bytes fits = dynamic_a(false);
    ASSERT_TRUE(zlib_inflate_raw(fits, check));
    EXPECT_EQ(check, Bytes{'A'});
    EXPECT_TRUE(inflate(fits, 1, out));
    EXPECT_EQ(out, Bytes{'A'});
    EXPECT_FALSE(inflate(dynamic_a(true), 1, out)); // a repeat past HLIT + HDIST + 258 lengths

    // A first code-length symbol 16 has no previous length to repeat.
    BitWriter w;
    w.bit(1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4); // 4 code-length lengths: 16, 17, 18, 0
    for (int l : {1, 0, 0, 1})
        w.bits(l, 3);
    w.code(1, 1); // 16
    w.bits(0, 2);
    w.bits(0, 16);
    EXPECT_FALSE(zlib_inflate_raw(w.bytes, check));
    EXPECT_FALSE(inflate(w.bytes, 1, out));
}

TEST(ModInflate, HuffmanCodes)
{
    DeflateHuffman table;
    EXPECT_FALSE(build_huffman(std::vector<std::uint8_t>{}, table));
    EXPECT_FALSE(build_huffman(std::vector<std::uint8_t>{0, 0, 0}, table));
    EXPECT_FALSE(build_huffman(std::vector<std::uint8_t>{1, 1, 1}, table)); // over-subscribed
    EXPECT_FALSE(build_huffman(std::vector<std::uint8_t>{16, 1}, table));

    // Lengths 2, 1, 3, 3 give the canonical codes 10, 0, 110, 111.
    ASSERT_TRUE(build_huffman(std::vector<std::uint8_t>{2, 1, 3, 3}, table));
    EXPECT_EQ(table.counts[0], 0);
    EXPECT_EQ(table.counts[1], 1);
    EXPECT_EQ(table.counts[3], 2);
    EXPECT_EQ(table.symbol_count, 4);
    BitWriter w;
    for (auto [code, length] : {std::pair{6, 3}, {0, 1}, {2, 2}, {7, 3}})
        w.code(code, length);
    DeflateBits bits;
    bits.next = w.bytes.data();
    bits.end = w.bytes.data() + w.bytes.size();
    std::uint16_t symbol = 0;
    for (std::uint16_t want : {2, 1, 0, 3}) {
        ASSERT_TRUE(decode_symbol(bits, table, symbol));
        EXPECT_EQ(symbol, want);
    }

    // An incomplete code: one symbol of length 1. The unused code 1 matches nothing.
    ASSERT_TRUE(build_huffman(std::vector<std::uint8_t>{0, 1}, table));
    const std::uint8_t ones[2] = {0xFF, 0xFF};
    bits.next = ones;
    bits.end = ones + 2;
    bits.bit_count = 0;
    bits.bit_buffer = 0;
    EXPECT_FALSE(decode_symbol(bits, table, symbol));
    bits.end = bits.next; // no input left
    EXPECT_FALSE(decode_symbol(bits, table, symbol));
}

TEST(ModInflate, DeflatedZipEntry)
{
    // A deflated entry of a parsed archive, located through its local header.
    Bytes text;
    for (int i = 0; i < 5000; i++)
        text.push_back(static_cast<std::uint8_t>("manifest "[i % 9]));
    ZipBuilder zip;
    ZipBuilderEntry& e = zip.add("data/text.txt", static_cast<std::uint32_t>(text.size()));
    e.method = 8;
    e.data = zlib_deflate_raw(text, 9);
    e.crc32 = static_cast<std::uint32_t>(::crc32(0, text.data(), static_cast<uInt>(text.size())));
    const Bytes archive = zip.build();

    std::vector<ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(parse_zip(archive, entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    const ZipEntry& entry = entries[0];
    const std::size_t data_at = entry.local_header_offset + 30 + archive[entry.local_header_offset + 26] +
                                archive[entry.local_header_offset + 28];
    Bytes out;
    ASSERT_TRUE(inflate_deflate(archive.data() + data_at, entry.compressed_size, entry.uncompressed_size, out));
    EXPECT_EQ(out, text);
    EXPECT_EQ(entry.crc32, static_cast<std::uint32_t>(::crc32(0, out.data(), static_cast<uInt>(out.size()))));
}
