// Read-only CHD v5 files (compressed hunks of data): the header, the hunk
// map, the metadata chain and hunk reads through the CD codecs. No parent
// images and no writing: the disc reader only mounts self-contained images.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes; the numbers follow the format's usual error list, so 19 is
// "no such metadata" as the disc reader expects.
enum chd_error : int {
    CHD_ERR_NONE = 0,
    CHD_ERR_OUT_OF_MEMORY = 2,
    CHD_ERR_INVALID_FILE = 3,
    CHD_ERR_INVALID_PARAMETER = 4,
    CHD_ERR_INVALID_DATA = 5,
    CHD_ERR_FILE_NOT_FOUND = 6,
    CHD_ERR_REQUIRES_PARENT = 7,
    CHD_ERR_READ_ERROR = 9,
    CHD_ERR_CODEC_ERROR = 11,
    CHD_ERR_HUNK_OUT_OF_RANGE = 13,
    CHD_ERR_DECOMPRESSION_ERROR = 14,
    CHD_ERR_UNSUPPORTED_FORMAT = 18,
    CHD_ERR_METADATA_NOT_FOUND = 19,
    CHD_ERR_UNSUPPORTED_VERSION = 21,
};

// Open modes: only reading exists.
constexpr int CHD_OPEN_READ = 1;

// Four-character codes as big-endian 32-bit tags.
constexpr uint32_t chd_tag(char a, char b, char c, char d)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}
constexpr uint32_t CHD_CODEC_NONE = 0;
constexpr uint32_t CHD_CODEC_ZLIB = chd_tag('z', 'l', 'i', 'b');
constexpr uint32_t CHD_CODEC_LZMA = chd_tag('l', 'z', 'm', 'a');
constexpr uint32_t CHD_CODEC_ZSTD = chd_tag('z', 's', 't', 'd');
constexpr uint32_t CHD_CODEC_CD_LZMA = chd_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_ZLIB = chd_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_ZSTD = chd_tag('c', 'd', 'z', 's');
constexpr uint32_t CHD_CODEC_CD_FLAC = chd_tag('c', 'd', 'f', 'l');
constexpr uint32_t CHD_CDROM_TRACK_TAG = chd_tag('C', 'H', 'T', 'R');
constexpr uint32_t CHD_CDROM_TRACK2_TAG = chd_tag('C', 'H', 'T', '2');

// The v5 header as read from the file.
struct chd_header {
    uint32_t length;
    uint32_t version;
    uint32_t compression[4];
    uint64_t logicalbytes;
    uint64_t mapoffset;
    uint64_t metaoffset;
    uint32_t hunkbytes;
    uint32_t unitbytes;
    uint32_t hunkcount;
    uint8_t rawsha1[20];
    uint8_t sha1[20];
    uint8_t parentsha1[20];
};

struct chd_file;

// Opens a file read-only; parent must be null. On success *out owns the handle.
chd_error chd_open(const char* path, int mode, chd_file* parent, chd_file** out);
// Opens an image held in memory (not copied: it must outlive the handle).
chd_error chd_open_memory(const void* data, size_t size, chd_file** out);
// Frees the handle and closes its file; null is ignored.
void chd_close(chd_file* chd);
// The header of an open image; null for a null handle.
const chd_header* chd_get_header(const chd_file* chd);
// Copies entry `index` among those tagged `tag` into buffer (at most buflen
// bytes, NUL-terminated when it fits); CHD_ERR_METADATA_NOT_FOUND past the last.
chd_error chd_get_metadata(chd_file* chd, uint32_t tag, uint32_t index, void* buffer, uint32_t buflen,
                           uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);
// Decompresses hunk `hunk` into buffer (hunkbytes bytes).
chd_error chd_read(chd_file* chd, uint32_t hunk, void* buffer);
