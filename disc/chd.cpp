// CHD v5 files, read-only. Everything in the file is big-endian.
//
// The 124-byte header names up to four codecs, the logical size, the hunk
// size and the offsets of the hunk map and the metadata chain. The map has
// one entry per hunk: in an uncompressed image a 32-bit block number (0 =
// never written, reads as zeros); in a compressed image a Huffman-coded
// bit stream that decodes to 12-byte entries {kind, 24-bit length, 48-bit
// offset, CRC-16 of the hunk}. A hunk is stored by one of the codecs, stored
// as is, or a copy of an earlier hunk ("self"); parent references need a
// parent image, which this reader never has.
//
// Everything read from the file is bounded before it is used: the map, the
// metadata chain and every hunk must lie inside the file, the map's CRC and
// each hunk's CRC must match, and self references must point backwards.
#include "disc/chd.h"

#include "disc/chd_codec.h"
#include "disc/disc_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxHunkBytes = 16u << 20;
constexpr uint32_t kMaxHunks = 1u << 22;
constexpr uint32_t kMaxMetadata = 16384;
constexpr int kCacheSlots = 4;

// Kinds of a decoded map entry, and the extra codes of the coded map.
enum : uint8_t {
    MAP_CODEC0 = 0,  // 0..3: the header's codecs
    MAP_NONE = 4,
    MAP_SELF = 5,
    MAP_PARENT = 6,
    MAP_RLE_SMALL = 7,
    MAP_RLE_LARGE = 8,
    MAP_SELF_0 = 9,
    MAP_SELF_1 = 10,
    MAP_PARENT_SELF = 11,
    MAP_PARENT_0 = 12,
    MAP_PARENT_1 = 13,
    MAP_ZERO = 0xFF,  // our own: an uncompressed image's unwritten hunk
};

struct MetaEntry {
    uint32_t tag;
    uint8_t flags;
    uint32_t length;
    uint64_t data_offset;
};

struct CacheSlot {
    int64_t hunk = -1;
    std::vector<uint8_t> data;
};

uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t be32(const uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }
uint64_t be48(const uint8_t* p) { return (uint64_t(be16(p)) << 32) | be32(p + 2); }
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, most significant bit
// first; every hunk read checks one, so it goes by table.
struct Crc16Table {
    uint16_t t[256];
    Crc16Table()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t c = uint16_t(i << 8);
            for (int b = 0; b < 8; b++)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            t[i] = c;
        }
    }
};
const Crc16Table kCrc16;

uint16_t crc16(const uint8_t* p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++)
        crc = uint16_t((crc << 8) ^ kCrc16.t[(crc >> 8) ^ p[i]]);
    return crc;
}

// Most-significant-bit-first reader; reading past the end yields zeros and
// marks the stream overflowed.
struct BitReader {
    const uint8_t* data;
    size_t bits;
    size_t pos = 0;
    bool overflow = false;

    uint32_t peek(int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            size_t at = pos + size_t(i);
            uint32_t bit = at < bits ? (data[at >> 3] >> (7 - (at & 7))) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    void skip(int n)
    {
        pos += size_t(n);
        if (pos > bits)
            overflow = true;
    }
    uint32_t read(int n)
    {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

// The map's Huffman code: 16 symbols of at most 8 bits, code lengths sent
// run-length coded, codes assigned canonically from the longest down.
struct MapHuffman {
    static constexpr int kCodes = 16;
    static constexpr int kMaxBits = 8;
    uint8_t length[kCodes] = {};
    uint16_t lookup[1 << kMaxBits] = {};  // symbol << 4 | length; length 0 = no code

    bool import(BitReader& br)
    {
        int n = 0;
        while (n < kCodes) {
            uint32_t bits = br.read(4);
            if (bits != 1) {
                length[n++] = uint8_t(bits);
                continue;
            }
            bits = br.read(4);
            if (bits == 1) {
                length[n++] = 1;
                continue;
            }
            uint32_t repeat = br.read(4) + 3;
            if (n + int(repeat) > kCodes)
                return false;
            while (repeat--)
                length[n++] = uint8_t(bits);
        }
        if (br.overflow)
            return false;
        uint32_t start[33] = {};
        for (uint8_t len : length) {
            if (len > kMaxBits)
                return false;
            start[len]++;
        }
        uint32_t cur = 0;
        for (int len = 32; len > 0; len--) {
            uint32_t next = (cur + start[len]) >> 1;
            if (len != 1 && next * 2 != cur + start[len])
                return false;
            start[len] = cur;
            cur = next;
        }
        for (int sym = 0; sym < kCodes; sym++) {
            int len = length[sym];
            if (!len)
                continue;
            uint32_t code = start[len]++;
            int shift = kMaxBits - len;
            uint32_t first = code << shift, last = ((code + 1) << shift) - 1;
            if (last >= (1u << kMaxBits))
                return false;
            for (uint32_t i = first; i <= last; i++)
                lookup[i] = uint16_t((sym << 4) | len);
        }
        return true;
    }

    int decode(BitReader& br) const
    {
        uint16_t e = lookup[br.peek(kMaxBits)];
        if (!(e & 15)) {
            br.overflow = true;
            return 0;
        }
        br.skip(e & 15);
        return e >> 4;
    }
};

}  // namespace

struct chd_file {
    int fd = -1;
    const uint8_t* mem = nullptr;
    uint64_t size = 0;
    chd_header header{};
    bool compressed = false;
    std::vector<uint8_t> map;  // 12 bytes a hunk (compressed) or 4 (uncompressed)
    std::vector<MetaEntry> meta;
    chd_codec_ctx* codecs[4] = {};
    std::vector<uint8_t> packed;
    CacheSlot cache[kCacheSlots];
    int cache_next = 0;

    ~chd_file()
    {
        for (chd_codec_ctx* c : codecs)
            chd_codec_destroy(c);
        if (fd >= 0)
            close(fd);
    }
};

static bool read_at(chd_file* chd, uint64_t offset, void* out, uint64_t n)
{
    if (offset > chd->size || n > chd->size - offset)
        return false;
    if (n == 0)
        return true;
    if (chd->mem) {
        std::memcpy(out, chd->mem + offset, size_t(n));
        return true;
    }
    return PS1::read_disc_file(chd->fd, out, size_t(n), offset);
}

static chd_error parse_header(chd_file* chd)
{
    uint8_t h[kHeaderBytes];
    if (!read_at(chd, 0, h, sizeof h) || std::memcmp(h, "MComprHD", 8) != 0)
        return CHD_ERR_INVALID_FILE;
    chd_header& hd = chd->header;
    hd.length = be32(h + 8);
    hd.version = be32(h + 12);
    if (hd.version != 5)
        return CHD_ERR_UNSUPPORTED_VERSION;
    if (hd.length < kHeaderBytes)
        return CHD_ERR_INVALID_DATA;
    for (int i = 0; i < 4; i++)
        hd.compression[i] = be32(h + 16 + 4 * i);
    hd.logicalbytes = be64(h + 32);
    hd.mapoffset = be64(h + 40);
    hd.metaoffset = be64(h + 48);
    hd.hunkbytes = be32(h + 56);
    hd.unitbytes = be32(h + 60);
    std::memcpy(hd.rawsha1, h + 64, 20);
    std::memcpy(hd.sha1, h + 84, 20);
    std::memcpy(hd.parentsha1, h + 104, 20);
    if (hd.hunkbytes == 0 || hd.hunkbytes > kMaxHunkBytes || hd.unitbytes == 0 || hd.unitbytes > hd.hunkbytes)
        return CHD_ERR_INVALID_DATA;
    uint64_t hunks = hd.logicalbytes / hd.hunkbytes + (hd.logicalbytes % hd.hunkbytes != 0);
    if (hunks > kMaxHunks)
        return CHD_ERR_INVALID_DATA;
    hd.hunkcount = uint32_t(hunks);
    for (uint8_t b : hd.parentsha1)
        if (b)
            return CHD_ERR_REQUIRES_PARENT;
    chd->compressed = hd.compression[0] != CHD_CODEC_NONE;
    return CHD_ERR_NONE;
}

static chd_error read_uncompressed_map(chd_file* chd)
{
    uint64_t bytes = uint64_t(chd->header.hunkcount) * 4;
    chd->map.resize(size_t(bytes));
    if (!read_at(chd, chd->header.mapoffset, chd->map.data(), bytes))
        return CHD_ERR_INVALID_FILE;
    return CHD_ERR_NONE;
}

// A copy of a copy becomes a copy of the hunk at the end of the chain, so a
// read follows at most one reference: chains of millions of hunks (each a
// copy of the one before) would otherwise cost quadratic time. Copies point
// backwards, so in one forward pass every earlier entry is already resolved.
// A reference that does not point backwards is left as it is, for the read to
// refuse.
static void resolve_copies(uint8_t* map, uint32_t hunks)
{
    for (uint32_t i = 0; i < hunks; i++) {
        uint8_t* e = map + size_t(i) * 12;
        if (e[0] != MAP_SELF)
            continue;
        const uint64_t target = be48(e + 4);
        if (target >= i)
            continue;
        const uint8_t* t = map + size_t(target) * 12;
        if (t[0] == MAP_SELF && be48(t + 4) < target)
            std::memcpy(e + 4, t + 4, 6);
    }
}

// Decodes the coded map into 12-byte entries and checks them against the map CRC.
static chd_error read_compressed_map(chd_file* chd)
{
    const chd_header& hd = chd->header;
    uint8_t mh[16];
    if (!read_at(chd, hd.mapoffset, mh, sizeof mh))
        return CHD_ERR_INVALID_FILE;
    uint32_t map_bytes = be32(mh);
    uint64_t offset = be48(mh + 4);
    uint16_t map_crc = uint16_t(be16(mh + 10));
    int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (length_bits > 24 || self_bits > 32 || parent_bits > 32)
        return CHD_ERR_INVALID_DATA;
    if (map_bytes > chd->size - hd.mapoffset - sizeof mh)
        return CHD_ERR_INVALID_FILE;
    std::vector<uint8_t> coded(map_bytes);
    if (!read_at(chd, hd.mapoffset + sizeof mh, coded.data(), map_bytes))
        return CHD_ERR_INVALID_FILE;

    BitReader br{coded.data(), size_t(map_bytes) * 8};
    MapHuffman huff;
    if (!huff.import(br))
        return CHD_ERR_INVALID_DATA;

    const uint32_t hunks = hd.hunkcount;
    // The longest run one code covers is 274 hunks: a map too short for the
    // hunk count is refused before the entries are allocated.
    if (uint64_t(hunks) > (uint64_t(map_bytes) * 8 + 1) * 274)
        return CHD_ERR_INVALID_DATA;
    chd->map.assign(size_t(hunks) * 12, 0);
    uint8_t* map = chd->map.data();
    // First pass: the kind of every hunk, with runs of the previous kind.
    int last = MAP_CODEC0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < hunks; i++) {
        if (repeat) {
            map[size_t(i) * 12] = uint8_t(last);
            repeat--;
            continue;
        }
        int kind = huff.decode(br);
        if (kind == MAP_RLE_SMALL) {
            repeat = 2 + uint32_t(huff.decode(br));
        } else if (kind == MAP_RLE_LARGE) {
            repeat = 2 + 16 + (uint32_t(huff.decode(br)) << 4);
            repeat += uint32_t(huff.decode(br));
        } else {
            last = kind;
        }
        if (br.overflow)
            return CHD_ERR_INVALID_DATA;
        map[size_t(i) * 12] = uint8_t(last);
    }
    // Second pass: lengths, offsets and CRCs.
    uint64_t last_self = 0, last_parent = 0;
    for (uint32_t i = 0; i < hunks; i++) {
        uint8_t* e = map + size_t(i) * 12;
        uint8_t kind = e[0];
        uint64_t at = offset;
        uint32_t length = 0;
        uint16_t crc = 0;
        switch (kind) {
        case 0:
        case 1:
        case 2:
        case 3:
            length = br.read(length_bits);
            offset += length;
            crc = uint16_t(br.read(16));
            break;
        case MAP_NONE:
            length = hd.hunkbytes;
            offset += length;
            crc = uint16_t(br.read(16));
            break;
        case MAP_SELF: at = last_self = br.read(self_bits); break;
        case MAP_PARENT: at = last_parent = br.read(parent_bits); break;
        case MAP_SELF_1: last_self++; [[fallthrough]];
        case MAP_SELF_0:
            kind = MAP_SELF;
            at = last_self;
            break;
        case MAP_PARENT_SELF:
            kind = MAP_PARENT;
            at = last_parent = uint64_t(i) * hd.hunkbytes / hd.unitbytes;
            break;
        case MAP_PARENT_1: last_parent += hd.hunkbytes / hd.unitbytes; [[fallthrough]];
        case MAP_PARENT_0:
            kind = MAP_PARENT;
            at = last_parent;
            break;
        default: return CHD_ERR_INVALID_DATA;
        }
        if (br.overflow)
            return CHD_ERR_INVALID_DATA;
        e[0] = kind;
        e[1] = uint8_t(length >> 16), e[2] = uint8_t(length >> 8), e[3] = uint8_t(length);
        for (int b = 0; b < 6; b++)
            e[4 + b] = uint8_t(at >> (40 - 8 * b));
        e[10] = uint8_t(crc >> 8), e[11] = uint8_t(crc);
    }
    if (crc16(map, chd->map.size()) != map_crc)
        return CHD_ERR_INVALID_DATA;
    resolve_copies(map, hunks);
    return CHD_ERR_NONE;
}

// Walks the metadata chain once; a chain that leaves the file or loops is refused.
static chd_error read_metadata(chd_file* chd)
{
    uint64_t at = chd->header.metaoffset;
    while (at) {
        if (chd->meta.size() >= kMaxMetadata)
            return CHD_ERR_INVALID_DATA;
        uint8_t m[16];
        if (!read_at(chd, at, m, sizeof m))
            return CHD_ERR_INVALID_DATA;
        MetaEntry e{be32(m), m[4], be24(m + 5), at + 16};
        if (e.length > chd->size - e.data_offset)
            return CHD_ERR_INVALID_DATA;
        chd->meta.push_back(e);
        at = be64(m + 8);
    }
    return CHD_ERR_NONE;
}

static chd_error open_common(chd_file* chd)
{
    chd_error err = parse_header(chd);
    if (err == CHD_ERR_NONE)
        err = chd->compressed ? read_compressed_map(chd) : read_uncompressed_map(chd);
    if (err == CHD_ERR_NONE)
        err = read_metadata(chd);
    // A codec this reader lacks would fail every hunk it compressed: refuse the image now.
    for (int i = 0; err == CHD_ERR_NONE && i < 4; i++) {
        chd->codecs[i] = chd_codec_create(chd->header.compression[i]);
        if (!chd->codecs[i] && chd->header.compression[i] != CHD_CODEC_NONE)
            err = CHD_ERR_UNSUPPORTED_FORMAT;
    }
    return err;
}

chd_error chd_open(const char* path, int mode, chd_file* parent, chd_file** out)
{
    if (!out)
        return CHD_ERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!path || mode != CHD_OPEN_READ)
        return CHD_ERR_INVALID_PARAMETER;
    if (parent)
        return CHD_ERR_UNSUPPORTED_FORMAT;
    int fd = PS1::open_disc_file(path);
    if (fd < 0)
        return CHD_ERR_FILE_NOT_FOUND;
    auto* chd = new chd_file;
    chd->fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        delete chd;
        return CHD_ERR_INVALID_FILE;
    }
    chd->size = uint64_t(st.st_size);
    chd_error err = open_common(chd);
    if (err != CHD_ERR_NONE) {
        delete chd;
        return err;
    }
    *out = chd;
    return CHD_ERR_NONE;
}

chd_error chd_open_memory(const void* data, size_t size, chd_file** out)
{
    if (!out)
        return CHD_ERR_INVALID_PARAMETER;
    *out = nullptr;
    if (!data && size)
        return CHD_ERR_INVALID_PARAMETER;
    auto* chd = new chd_file;
    chd->mem = static_cast<const uint8_t*>(data);
    chd->size = size;
    chd_error err = open_common(chd);
    if (err != CHD_ERR_NONE) {
        delete chd;
        return err;
    }
    *out = chd;
    return CHD_ERR_NONE;
}

void chd_close(chd_file* chd)
{
    delete chd;
}

const chd_header* chd_get_header(const chd_file* chd)
{
    return chd ? &chd->header : nullptr;
}

chd_error chd_get_metadata(chd_file* chd, uint32_t tag, uint32_t index, void* buffer, uint32_t buflen,
                           uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags)
{
    if (!chd || (!buffer && buflen))
        return CHD_ERR_INVALID_PARAMETER;
    for (const MetaEntry& e : chd->meta) {
        if (tag != 0 && e.tag != tag)
            continue;
        if (index--)
            continue;
        uint32_t n = e.length < buflen ? e.length : buflen;
        if (n && !read_at(chd, e.data_offset, buffer, n))
            return CHD_ERR_READ_ERROR;
        if (n < buflen)
            static_cast<uint8_t*>(buffer)[n] = 0;
        if (resultlen)
            *resultlen = e.length;
        if (resulttag)
            *resulttag = e.tag;
        if (resultflags)
            *resultflags = e.flags;
        return CHD_ERR_NONE;
    }
    return CHD_ERR_METADATA_NOT_FOUND;
}

static const uint8_t* cache_find(chd_file* chd, uint32_t hunk)
{
    for (CacheSlot& s : chd->cache)
        if (s.hunk == int64_t(hunk))
            return s.data.data();
    return nullptr;
}

static void cache_store(chd_file* chd, uint32_t hunk, const uint8_t* data)
{
    CacheSlot& s = chd->cache[chd->cache_next];
    chd->cache_next = (chd->cache_next + 1) % kCacheSlots;
    s.data.assign(data, data + chd->header.hunkbytes);
    s.hunk = hunk;
}

// Decodes one hunk that is not a copy of another.
static chd_error read_stored(chd_file* chd, const uint8_t* e, uint8_t* out)
{
    const uint32_t hb = chd->header.hunkbytes;
    uint8_t kind = e[0];
    uint32_t length = be24(e + 1);
    uint64_t at = be48(e + 4);
    uint16_t crc = uint16_t(be16(e + 10));
    if (kind == MAP_NONE) {
        if (length != hb || !read_at(chd, at, out, hb))
            return CHD_ERR_READ_ERROR;
    } else {
        chd_codec_ctx* codec = chd->codecs[kind];
        if (!codec)
            return CHD_ERR_CODEC_ERROR;
        if (at > chd->size || length > chd->size - at)
            return CHD_ERR_READ_ERROR;
        chd->packed.resize(length);
        if (!read_at(chd, at, chd->packed.data(), length))
            return CHD_ERR_READ_ERROR;
        if (!chd_codec_decompress(codec, chd->packed.data(), length, out, hb))
            return CHD_ERR_DECOMPRESSION_ERROR;
    }
    return crc16(out, hb) == crc ? CHD_ERR_NONE : CHD_ERR_DECOMPRESSION_ERROR;
}

chd_error chd_read(chd_file* chd, uint32_t hunk, void* buffer)
{
    if (!chd || !buffer)
        return CHD_ERR_INVALID_PARAMETER;
    const chd_header& hd = chd->header;
    if (hunk >= hd.hunkcount)
        return CHD_ERR_HUNK_OUT_OF_RANGE;
    auto* out = static_cast<uint8_t*>(buffer);

    if (!chd->compressed) {
        uint32_t block = be32(chd->map.data() + size_t(hunk) * 4);
        if (!block) {
            std::memset(out, 0, hd.hunkbytes);
            return CHD_ERR_NONE;
        }
        return read_at(chd, uint64_t(block) * hd.hunkbytes, out, hd.hunkbytes) ? CHD_ERR_NONE : CHD_ERR_READ_ERROR;
    }

    // Copies point at an earlier hunk, so following them always ends.
    uint32_t h = hunk;
    for (;;) {
        if (const uint8_t* hit = cache_find(chd, h)) {
            std::memcpy(out, hit, hd.hunkbytes);
            return CHD_ERR_NONE;
        }
        const uint8_t* e = chd->map.data() + size_t(h) * 12;
        if (e[0] == MAP_PARENT)
            return CHD_ERR_REQUIRES_PARENT;
        if (e[0] != MAP_SELF)
            break;
        uint64_t target = be48(e + 4);
        if (target >= h)
            return CHD_ERR_INVALID_DATA;
        h = uint32_t(target);
    }
    chd_error err = read_stored(chd, chd->map.data() + size_t(h) * 12, out);
    if (err == CHD_ERR_NONE)
        cache_store(chd, h, out);
    return err;
}
