// zlib streams of the container's sections, written on several threads.
//
// Big sections are deflated in 256 KiB chunks on several threads and joined
// into one zlib stream, as pigz does: each chunk is a raw deflate stream primed
// with the 32 KiB before it and ended on a byte boundary (a sync flush; the
// last one finishes), behind one zlib header and before the Adler-32 of the
// whole. Any inflater reads it as the single stream it is.

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zlib.h>

#include "savestate/boot_state_internal.h"

namespace {

constexpr u32 k_chunk_bytes = 256 * 1024;
constexpr u32 k_window_bytes = 32 * 1024;

struct Chunk {
    const u8* in;
    u32 n;
    u32 dict; // bytes of input before in that prime the window
    bool last;
    u8* out;
    size_t out_n;
    u32 adler;
    bool ok;
};

void deflate_chunk(Chunk& c)
{
    c.ok = false;
    c.adler = (u32)adler32(adler32(0, nullptr, 0), c.in, c.n);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (c.dict && deflateSetDictionary(&z, c.in - c.dict, c.dict) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    const size_t bound = deflateBound(&z, c.n) + 64; // and the empty block a sync flush adds
    c.out = (u8*)std::malloc(bound);
    if (c.out) {
        z.next_in = const_cast<u8*>(c.in);
        z.avail_in = c.n;
        z.next_out = c.out;
        z.avail_out = (uInt)bound;
        const int r = deflate(&z, c.last ? Z_FINISH : Z_SYNC_FLUSH);
        c.ok = z.avail_in == 0 && z.avail_out > 0 && (c.last ? r == Z_STREAM_END : r == Z_OK);
        c.out_n = bound - z.avail_out;
    }
    deflateEnd(&z);
}

} // namespace

void boot_state_pack(const u8* const* raw, const u32* n, BootStatePacked* out, size_t count)
{
    std::vector<Chunk> chunks;
    std::vector<size_t> first(count + 1);
    for (size_t s = 0; s < count; s++) {
        first[s] = chunks.size();
        for (u32 at = 0; at < n[s]; at += k_chunk_bytes) {
            const u32 len = std::min(k_chunk_bytes, n[s] - at);
            chunks.push_back(Chunk{raw[s] + at, len, std::min(at, k_window_bytes), at + len == n[s], nullptr, 0, 1, false});
        }
    }
    first[count] = chunks.size();
    boot_state_parallel_for(chunks.size(), [&](size_t i) { deflate_chunk(chunks[i]); });
    for (size_t s = 0; s < count; s++) {
        bool ok = first[s] < first[s + 1];
        size_t size = 4 + 2 + 4;
        u32 adler = (u32)adler32(0, nullptr, 0);
        for (size_t c = first[s]; c < first[s + 1]; c++) {
            ok = ok && chunks[c].ok;
            size += chunks[c].out_n;
            adler = (u32)adler32_combine(adler, chunks[c].adler, chunks[c].n);
        }
        u8* p = ok ? (u8*)std::malloc(size) : nullptr;
        if (p) {
            boot_put32(p, n[s]);
            p[4] = 0x78; // deflate, 32 KiB window
            p[5] = 0x01; // the fastest level; the check bits make 0x7801 a multiple of 31
            size_t at = 6;
            for (size_t c = first[s]; c < first[s + 1]; c++) {
                std::memcpy(p + at, chunks[c].out, chunks[c].out_n);
                at += chunks[c].out_n;
            }
            for (int b = 0; b < 4; b++)
                p[at + b] = (u8)(adler >> (24 - 8 * b));
            out[s] = BootStatePacked{p, size};
        }
    }
    for (Chunk& c : chunks)
        std::free(c.out);
}


u8* boot_state_inflate(const u8* stream, size_t stream_len, u32 raw_len)
{
    u8* out = (u8*)std::malloc(raw_len ? raw_len : 1u);
    if (!out)
        return nullptr;
    uLongf n = raw_len;
    if (uncompress(out, &n, stream, (uLong)stream_len) != Z_OK || n != raw_len) {
        std::free(out);
        return nullptr;
    }
    return out;
}

double boot_state_now_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}
