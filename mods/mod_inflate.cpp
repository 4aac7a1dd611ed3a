// A DEFLATE decoder (RFC 1951) for mod archives, kept plain: codes are read a
// bit at a time against canonical code counts, without lookup tables, and
// matches are copied byte by byte. The output never grows past the size the
// archive declared, no copy reaches before its first byte, and no read passes
// the end of the input.

#include "mods/mod_archive.h"

namespace QuorvalinV4 {

namespace {

const std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Rows for the length symbols 257 to 285, indexed by symbol - 257: base plus extra bits gives the
// match length. Symbol 266 is row 9, base 13 with one extra bit, so 13 or 14.
const std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol in the same way: symbol 4 has base 5 and one extra bit, so
// distance 5 or 6.
const std::uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Takes count bits (at most 16), least significant first.
bool take_bits(DeflateBits& bits, std::uint32_t count, std::uint32_t& value)
{
    while (bits.bit_count < count) {
        if (bits.next == bits.end)
            return false;
        bits.bit_buffer |= std::uint64_t(*bits.next++) << bits.bit_count;
        bits.bit_count += 8;
    }
    // A count of 0 makes the mask 0 and yields 0 without touching the input, so length and
    // distance symbols with no extra bits need no case of their own.
    value = static_cast<std::uint32_t>(bits.bit_buffer & ((1u << count) - 1));
    bits.bit_buffer >>= count;
    bits.bit_count -= count;
    return true;
}

bool stored_block(DeflateBits& bits, std::size_t expected_size, std::vector<std::uint8_t>& out)
{
    // Whole bytes only ever enter the buffer, so fewer than 8 bits are left:
    // the rest of the current byte.
    bits.bit_buffer = 0;
    bits.bit_count = 0;
    std::uint32_t len = 0, nlen = 0;
    if (!take_bits(bits, 16, len) || !take_bits(bits, 16, nlen) || nlen != (len ^ 0xFFFF))
        return false;
    // The two 16-bit reads began with an empty buffer and leave it empty, so bits.next is at the
    // first data byte. The first subtraction cannot wrap because out.size() stays within
    // expected_size in each function that appends.
    if (len > expected_size - out.size() || len > static_cast<std::size_t>(bits.end - bits.next))
        return false;
    out.insert(out.end(), bits.next, bits.next + len);
    bits.next += len;
    return true;
}

bool fixed_codes(DeflateHuffman& literals, DeflateHuffman& distances)
{
    // These preset lengths use up the code space exactly, 24/128 + 152/256 + 112/512 = 1, which
    // takes the symbols 286 and 287 and the distances 30 and 31 too. compressed_block refuses
    // those four when they are decoded.
    std::uint8_t lengths[288];
    for (int i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::uint8_t distance_lengths[32];
    for (std::uint8_t& l : distance_lengths)
        l = 5;
    return build_huffman(lengths, literals) && build_huffman(distance_lengths, distances);
}

bool dynamic_codes(DeflateBits& bits, DeflateHuffman& literals, DeflateHuffman& distances)
{
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!take_bits(bits, 5, hlit) || !take_bits(bits, 5, hdist) || !take_bits(bits, 4, hclen))
        return false;
    std::uint8_t code_length_lengths[19] = {};
    for (std::uint32_t i = 0; i < hclen + 4; i++) {
        std::uint32_t l = 0;
        if (!take_bits(bits, 3, l))
            return false;
        code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(l);
    }
    DeflateHuffman code_lengths;
    if (!build_huffman(code_length_lengths, code_lengths))
        return false;

    // hlit and hdist are at most 31 each, so total is at most 320, the size of lengths.
    const std::uint32_t literal_count = hlit + 257, total = hlit + hdist + 258;
    std::uint8_t lengths[288 + 32];
    std::uint32_t have = 0;
    // Both length lists form one run, so a repeat may start among the literal lengths and end
    // among the distance lengths; they are split after the loop.
    while (have < total) {
        std::uint16_t symbol = 0;
        if (!decode_symbol(bits, code_lengths, symbol))
            return false;
        if (symbol < 16) {
            lengths[have++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint32_t repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
            if (have == 0 || !take_bits(bits, 2, repeat))
                return false;
            value = lengths[have - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!take_bits(bits, 3, repeat))
                return false;
            repeat += 3;
        } else {
            if (!take_bits(bits, 7, repeat))
                return false;
            repeat += 11;
        }
        if (repeat > total - have)
            return false;
        while (repeat--)
            lengths[have++] = value;
    }
    return build_huffman(std::span<const std::uint8_t>(lengths, literal_count), literals) &&
           build_huffman(std::span<const std::uint8_t>(lengths + literal_count, hdist + 1), distances);
}

bool compressed_block(DeflateBits& bits, const DeflateHuffman& literals, const DeflateHuffman& distances,
                      std::size_t expected_size, std::vector<std::uint8_t>& out)
{
    for (;;) {
        std::uint16_t symbol = 0;
        if (!decode_symbol(bits, literals, symbol))
            return false;
        if (symbol < 256) {
            // A full output refuses one more literal but still lets the end symbol 256 through, so
            // a block may end exactly at expected_size.
            if (out.size() == expected_size)
                return false;
            out.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        if (symbol == 256)
            return true;
        if (symbol > 285)
            return false;
        std::uint32_t extra = 0;
        if (!take_bits(bits, kLengthExtra[symbol - 257], extra))
            return false;
        const std::size_t length = kLengthBase[symbol - 257] + extra;
        std::uint16_t distance_symbol = 0;
        if (!decode_symbol(bits, distances, distance_symbol) || distance_symbol > 29)
            return false;
        if (!take_bits(bits, kDistanceExtra[distance_symbol], extra))
            return false;
        const std::size_t distance = kDistanceBase[distance_symbol] + extra;
        if (distance > out.size() || length > expected_size - out.size())
            return false;
        // Byte by byte: an overlapping copy repeats the pattern. Capacity was
        // reserved for expected_size, so the pushes never reallocate.
        std::size_t from = out.size() - distance;
        // With "ab" written, distance 2 and length 5 append "ababa": from runs into the bytes this
        // loop has just pushed.
        for (std::size_t i = 0; i < length; i++)
            out.push_back(out[from++]);
    }
}

} // namespace

// Builds a canonical table: counts holds how many codes have each length, symbols lists the coded
// symbols by length, then by value. Lengths {2, 1, 3, 3} give the symbols 1, 0, 2, 3 with the
// codes 0, 10, 110, 111.
bool build_huffman(std::span<const std::uint8_t> lengths, DeflateHuffman& table)
{
    table = DeflateHuffman{};
    if (lengths.size() > 288)
        return false;
    for (std::uint8_t l : lengths) {
        if (l > 15)
            return false;
        table.counts[l]++;
    }
    if (table.counts[0] == lengths.size())
        return false;
    // left is the number of codes still free at this length: it doubles with each bit and loses
    // the codes used. Three codes of length 1 give 2 - 3 = -1, more than a prefix code can hold.
    int left = 1;
    for (int len = 1; len < 16; len++) {
        left = left * 2 - table.counts[len];
        if (left < 0)
            return false;
    }
    std::uint16_t offsets[16] = {};
    for (int len = 1; len < 15; len++)
        offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + table.counts[len]);
    for (std::size_t symbol = 0; symbol < lengths.size(); symbol++)
        if (lengths[symbol] != 0)
            table.symbols[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    table.symbol_count = static_cast<std::uint16_t>(lengths.size() - table.counts[0]);
    return true;
}

// Reads one code, first bit highest. first is the lowest code of the current length and index the
// slot of its symbol. In the example at build_huffman, the bits 1, 0 miss at length 1, move first
// to 2 and index to 1, and match at length 2: slot 1, symbol 0.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, std::uint16_t& symbol)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
        std::uint32_t bit = 0;
        if (!take_bits(bits, 1, bit))
            return false;
        code |= static_cast<int>(bit);
        const int count = table.counts[len];
        if (code - first < count) {
            if (index + code - first >= table.symbol_count)
                return false;
            symbol = table.symbols[index + code - first];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

// Decodes a raw DEFLATE stream, block after block. It succeeds if the final block ends with
// exactly expected_size bytes written; on failure out keeps what was decoded so far.
bool inflate_deflate(const std::uint8_t* data, std::size_t size, std::size_t expected_size,
                     std::vector<std::uint8_t>& out)
{
    out.clear();
    out.reserve(expected_size);
    DeflateBits bits;
    bits.next = data;
    bits.end = data + size;
    DeflateHuffman literals, distances;
    for (;;) {
        std::uint32_t final_block = 0, type = 0;
        if (!take_bits(bits, 1, final_block) || !take_bits(bits, 2, type))
            return false;
        bool ok = false;
        if (type == 0)
            ok = stored_block(bits, expected_size, out);
        else if (type == 1)
            ok = fixed_codes(literals, distances) && compressed_block(bits, literals, distances, expected_size, out);
        else if (type == 2)
            ok = dynamic_codes(bits, literals, distances) &&
                 compressed_block(bits, literals, distances, expected_size, out);
        if (!ok)
            return false;
        if (final_block)
            return out.size() == expected_size;
    }
}

} // namespace QuorvalinV4
