// Reading mod package files without an archive library: the bounded
// whole-file reader, the ZIP central-directory reader, the name check that
// keeps archive entries and manifest paths inside their folder, and a plain
// DEFLATE decoder. Everything works on the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace QuorvalinV4 {

// The largest file read_file takes, and the largest total a ZIP directory may
// declare uncompressed.
constexpr std::uint64_t MOD_ARCHIVE_MAX_BYTES = 0x10000000;
// The most central-directory records an archive may declare.
constexpr std::uint32_t MOD_ZIP_MAX_ENTRIES = 4096;

// Reads a whole regular file of at most MOD_ARCHIVE_MAX_BYTES into bytes.
// False with "cannot open <path>", "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string* error);

// One central-directory record.
struct ZipEntry {
    std::string name; // backslashes made '/'; a directory keeps its trailing '/'
    std::uint16_t method = 0; // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    bool is_directory = false;
};

// Appends the archive's central-directory records to entries after checking
// each (no encryption, stored or deflate, safe names, total declared size);
// false with one message at the first fault. Entry data is not touched.
bool parse_zip(std::span<const std::uint8_t> archive, std::vector<ZipEntry>& entries, std::string* error);
// Whether a relative name ('/' or '\' separated) stays inside the folder it is
// joined to and names something in it: no root, drive, "..", "." or empty part
// is left after lexical normalisation; at most 512 bytes.
bool safe_archive_name(const std::string& name);

// The decoder's bit reader: bytes enter above the buffered bits one at a
// time, only when a read needs more; bits leave from the low end.
struct DeflateBits {
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t bit_buffer = 0;
    std::uint32_t bit_count = 0;
};

// A canonical Huffman code: codes per length (length 0 counts unused
// symbols), and the used symbols by length, then by value.
struct DeflateHuffman {
    std::uint16_t counts[16] = {};
    std::uint16_t symbols[288] = {};
    std::uint16_t symbol_count = 0;
};

// Builds the code from lengths indexed by symbol (at most 288); false for a
// length above 15, no used symbol, or an over-subscribed set.
bool build_huffman(std::span<const std::uint8_t> lengths, DeflateHuffman& table);
// Reads one symbol, a bit at a time; false when the input ends or no code matches.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, std::uint16_t& symbol);
// Decodes one raw DEFLATE stream into out, which must come to exactly
// expected_size bytes; false on any fault. Nothing is written past
// expected_size, and bytes after the final block are ignored.
bool inflate_deflate(const std::uint8_t* data, std::size_t size, std::size_t expected_size,
                     std::vector<std::uint8_t>& out);

} // namespace QuorvalinV4
