// Hunk decompressors of the CHD reader on Debian's zlib, liblzma, libzstd and
// libFLAC. Each codec keeps its library state between hunks, since disc reads
// decompress one hunk after another.
//
// CD hunks hold whole 2448-byte frames (2352 sector bytes, 96 subcode bytes).
// The CD codecs compress the sector bytes and the subcode bytes as two
// streams. cdlz, cdzl and cdzs start with a bitmap of frames whose sync and
// ECC the encoder stripped (it only does so when they were exactly what a
// rebuild gives) and the length of the sector stream; cdfl codes the sectors
// as 16-bit big-endian stereo FLAC with no stream header, and the subcode
// deflate stream starts wherever the FLAC frames end.
#include "disc/chd_codec.h"

#include "disc/chd.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrameBytes = 2448;
constexpr uint32_t kSectorBytes = 2352;
constexpr uint32_t kSubcodeBytes = 96;

// Which library unpacks a stream, apart from framing: cdzl and zlib both map to Zlib, and
// chd_codec_ctx::cd tells them apart.
enum class Base { Zlib, Lzma, Zstd, Flac };

// ready records that inflateInit2 succeeded, so inflate_raw knows whether to initialise or reset,
// and destroy knows whether there is anything to end. zlib's state points back at zs, so an
// initialised Inflater must not be copied or moved.
struct Inflater {
    z_stream zs{};
    bool ready = false;
};

// Client data shared by the libFLAC callbacks. flac_decode refills everything but dec for each
// hunk; src and out are borrowed and matter only during that call.
struct Flac {
    FLAC__StreamDecoder* dec = nullptr;
    uint8_t header[42];
    const uint8_t* src = nullptr;
    uint32_t srclen = 0;
    uint64_t pos = 0;  // bytes handed to libFLAC, made-up header included
    uint8_t* out = nullptr;
    uint32_t out_samples = 0;  // stereo sample pairs wanted
    uint32_t done_samples = 0;
    // Set by flac_write or flac_error. It has to be kept here because libFLAC can report a damaged
    // frame and still return success from the process call.
    bool failed = false;
};

}  // namespace

// One codec's working state, kept from hunk to hunk. Each decode changes it, so two threads must
// not share a context. The library members are set up on first use, and sectors and subcode are
// scratch space for the CD codecs.
struct chd_codec_ctx {
    uint32_t codec = 0;
    bool cd = false;
    Base base = Base::Zlib;
    Inflater inflater;
    lzma_stream lzma = LZMA_STREAM_INIT;
    bool lzma_used = false;
    ZSTD_DCtx* zstd = nullptr;
    Flac flac;
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;
};

// ---- the plain streams ----

static bool inflate_raw(Inflater& in, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen)
{
    if (!in.ready) {
        // Negative window bits select raw deflate, with no zlib header or checksum, and 15 gives
        // the full 32 KB window.
        if (inflateInit2(&in.zs, -15) != Z_OK)
            return false;
        in.ready = true;
    } else if (inflateReset(&in.zs) != Z_OK) {
        return false;
    }
    in.zs.next_in = const_cast<Bytef*>(src);
    in.zs.avail_in = srclen;
    in.zs.next_out = dst;
    in.zs.avail_out = dstlen;
    // Whatever code inflate returns, the hunk counts as good only if the output was filled
    // exactly; a short stream leaves avail_out above zero and fails.
    int rc = inflate(&in.zs, Z_FINISH);
    // Encoders may or may not close the stream once the output is full.
    return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && in.zs.avail_out == 0;
}

// Raw LZMA1 with the encoder's default literal and position settings. The
// stream has no end marker, so decoding stops when the output is full.
static bool lzma_raw(chd_codec_ctx* ctx, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen)
{
    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, 6))
        return false;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // Matches never reach before the start of the hunk: its size is dictionary enough.
    uint32_t dict = 4096;
    // Rounds up to a power of two from 4096: a hunk of 19584 bytes gets 32768.
    while (dict < dstlen)
        dict <<= 1;
    opt.dict_size = dict;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Setting up the decoder again on the same lzma_stream starts a fresh stream and lets liblzma
    // reuse its earlier allocations, which is why lzma_end waits until the context is destroyed.
    if (lzma_raw_decoder(&ctx->lzma, filters) != LZMA_OK)
        return false;
    ctx->lzma_used = true;
    ctx->lzma.next_in = src;
    ctx->lzma.avail_in = srclen;
    ctx->lzma.next_out = dst;
    ctx->lzma.avail_out = dstlen;
    while (ctx->lzma.avail_out > 0) {
        size_t before_in = ctx->lzma.avail_in, before_out = ctx->lzma.avail_out;
        lzma_ret rc = lzma_code(&ctx->lzma, LZMA_RUN);
        if (rc != LZMA_OK)
            return rc == LZMA_STREAM_END && ctx->lzma.avail_out == 0;
        // With neither input used nor output written, the source has run out before the hunk is
        // full. Failing here keeps the loop from spinning on truncated data.
        if (ctx->lzma.avail_in == before_in && ctx->lzma.avail_out == before_out)
            return false;
    }
    return true;
}

static bool zstd_stream(chd_codec_ctx* ctx, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen)
{
    if (!ctx->zstd && !(ctx->zstd = ZSTD_createDCtx()))
        return false;
    // Drops any half-read frame left by a failed hunk while keeping the context's memory, so one
    // bad hunk does not spoil the next.
    ZSTD_DCtx_reset(ctx->zstd, ZSTD_reset_session_only);
    ZSTD_inBuffer in{src, srclen, 0};
    ZSTD_outBuffer out{dst, dstlen, 0};
    // The loop ends on a full output, not on the end of a frame: a return of 0 with room left lets
    // the next call start on a following frame, if there is one.
    while (out.pos < out.size) {
        size_t before_in = in.pos, before_out = out.pos;
        size_t rc = ZSTD_decompressStream(ctx->zstd, &out, &in);
        if (ZSTD_isError(rc))
            return false;
        if (in.pos == before_in && out.pos == before_out)
            return false;
    }
    return true;
}

// ---- FLAC: libFLAC reads a made-up stream header, then the hunk's frames ----

static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* client)
{
    // Serves the 42 header bytes and then src as one continuous stream. pos runs over both, so
    // source byte k sits at pos 42 + k. A single call can cross from one to the other.
    Flac& f = *static_cast<Flac*>(client);
    uint64_t total = sizeof f.header + f.srclen;
    size_t n = 0;
    while (n < *bytes && f.pos < total) {
        if (f.pos < sizeof f.header) {
            buffer[n++] = f.header[f.pos++];
        } else {
            size_t off = size_t(f.pos - sizeof f.header);
            size_t take = std::min<size_t>(*bytes - n, f.srclen - off);
            std::memcpy(buffer + n, f.src + off, take);
            n += take;
            f.pos += take;
        }
    }
    *bytes = n;
    return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// FLAC__stream_decoder_get_decode_position depends on this callback. libFLAC reads ahead, so it
// takes the offset given here and subtracts the bytes it has buffered but not yet parsed.
static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = static_cast<Flac*>(client)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client)
{
    Flac& f = *static_cast<Flac*>(client);
    uint32_t n = frame->header.blocksize;
    // done_samples stays at or below out_samples, so the subtraction cannot wrap, and a block that
    // would run past the output is refused before a byte is written.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 || n > f.out_samples - f.done_samples) {
        f.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // A stereo pair takes 4 bytes: left then right, each high byte first. A sample of -2 is stored
    // as FF FE.
    uint8_t* p = f.out + size_t(f.done_samples) * 4;
    for (uint32_t i = 0; i < n; i++) {
        for (int c = 0; c < 2; c++) {
            uint16_t v = uint16_t(buffer[c][i]);
            *p++ = uint8_t(v >> 8);
            *p++ = uint8_t(v);
        }
    }
    f.done_samples += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
{
    static_cast<Flac*>(client)->failed = true;
}

// The encoder's block size: a quarter of the sector bytes, halved until it
// fits one sector.
static uint32_t flac_block_size(uint32_t bytes)
{
    // Eight frames hold 18816 sector bytes: 4704 after the division, then 2352 after one halving.
    // A single frame gives 588.
    uint32_t b = bytes / 4;
    while (b > kSectorBytes)
        b /= 2;
    return b;
}

// Builds the 42 bytes libFLAC wants before the frames: the 4-byte marker, a 4-byte block header
// and a 34-byte STREAMINFO. Minimum and maximum block size are both set to block; frame sizes,
// total length and MD5 stay zero, which FLAC reads as unknown.
static void flac_make_header(uint8_t* h, uint32_t block)
{
    std::memset(h, 0, 42);
    std::memcpy(h, "fLaC", 4);
    h[4] = 0x80;  // last metadata block, STREAMINFO
    h[7] = 34;
    h[8] = uint8_t(block >> 8);
    h[9] = uint8_t(block);
    h[10] = uint8_t(block >> 8);
    h[11] = uint8_t(block);
    // 20 bits rate 44100, 3 bits channels-1 = 1, 5 bits bits-1 = 15, 36 bits length 0.
    uint64_t v = (uint64_t(44100) << 44) | (uint64_t(1) << 41) | (uint64_t(15) << 36);
    for (int i = 0; i < 8; i++)
        h[18 + i] = uint8_t(v >> (56 - 8 * i));
}

// Decodes dstlen bytes of samples; *consumed gets the source bytes the frames used.
static bool flac_decode(Flac& f, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen,
                        uint32_t* consumed)
{
    if (dstlen % 4)
        return false;
    if (!f.dec && !(f.dec = FLAC__stream_decoder_new()))
        return false;
    uint32_t block = flac_block_size(dstlen);
    // 16 is the smallest block size STREAMINFO allows.
    if (block < 16)
        return false;
    flac_make_header(f.header, block);
    f.src = src;
    f.srclen = srclen;
    f.pos = 0;
    f.out = dst;
    f.out_samples = dstlen / 4;
    f.done_samples = 0;
    f.failed = false;
    if (FLAC__stream_decoder_init_stream(f.dec, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write, nullptr,
                                         flac_error, &f) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    // Parses the made-up header first, so that each later process_single call yields audio frames
    // through flac_write.
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(f.dec) && !f.failed;
    // Stops as soon as enough samples have arrived, because the bytes after the last frame are the
    // subcode stream and must not be parsed as FLAC.
    while (ok && f.done_samples < f.out_samples) {
        if (!FLAC__stream_decoder_process_single(f.dec) || f.failed ||
            FLAC__stream_decoder_get_state(f.dec) == FLAC__STREAM_DECODER_END_OF_STREAM)
            ok = f.done_samples == f.out_samples && !f.failed;
    }
    // The position counts the made-up header, so 42 comes off: at = 5042 means the frames used
    // 5000 source bytes. It must be read before finish, which resets the decoder. The range check
    // also lets the caller subtract the result from srclen without wrapping. On failure *consumed
    // means nothing.
    FLAC__uint64 at = 0;
    if (ok && (!FLAC__stream_decoder_get_decode_position(f.dec, &at) || at < sizeof f.header ||
               at - sizeof f.header > srclen))
        ok = false;
    FLAC__stream_decoder_finish(f.dec);
    *consumed = uint32_t(at - sizeof f.header);
    return ok;
}

// ---- ECC (ECMA-130 annex A: P and Q Reed-Solomon parity over GF(2^8)) ----

namespace {
// f[i] is i times 2 in the field with polynomial 0x11D, so f[0x80] is 0x1D. b undoes
// multiplication by 3: i ^ f[i] is 3i, and b[3] is 1. Since 3 has an inverse, each entry of b gets
// filled.
struct EccTables {
    uint8_t f[256];
    uint8_t b[256];
    EccTables()
    {
        for (int i = 0; i < 256; i++) {
            int j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            f[i] = uint8_t(j);
            b[i ^ j] = uint8_t(i);
        }
    }
};
const EccTables kEcc;
}  // namespace

// Computes two parity bytes for each of major_count codewords of minor_count bytes. The first
// bytes of all pairs come first in dest, followed by all the second bytes, so dest receives 2 *
// major_count bytes.
static void ecc_compute(const uint8_t* src, int major_count, int minor_count, int major_mult, int minor_inc,
                        uint8_t* dest)
{
    int size = major_count * minor_count;
    for (int major = 0; major < major_count; major++) {
        // For P (major_mult 2) this is simply major, the column number. For Q (major_mult 86) it
        // picks a byte within a 16-bit word at the start of a row: major 3 starts at 87.
        int index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (int minor = 0; minor < minor_count; minor++) {
            uint8_t t = src[index];
            index += minor_inc;
            // Q's diagonals step by 88 and run off the end of the 2236 bytes, so they wrap to the
            // start.
            if (index >= size)
                index -= size;
            a ^= t;
            b ^= t;
            a = kEcc.f[a];
        }
        // b is the XOR of the data and a its sum weighted by powers of 2. The parity bytes p and q
        // must satisfy p ^ q = b and 2a ^ 2p ^ q = 0, which gives 3p = 2a ^ b; the table lookup
        // divides by 3.
        a = kEcc.b[kEcc.f[a] ^ b];
        dest[major] = a;
        dest[major + major_count] = a ^ b;
    }
}

// Rewrites the 276 parity bytes at the end of a 2352-byte sector in place. The rest of the sector,
// including the mode byte at offset 15, must already be there.
void chd_cd_ecc_generate(uint8_t* sector)
{
    uint8_t saved[4] = {};
    // In mode 2 the parity is computed as if the four header bytes were zero, so they are cleared
    // for both passes and put back afterwards.
    bool mode2 = sector[15] == 2;
    if (mode2) {
        std::memcpy(saved, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    // P must come before Q: P covers 86 * 24 = 2064 bytes from offset 12, while Q covers 52 * 43 =
    // 2236, which takes in the 172 P bytes just written.
    ecc_compute(sector + 12, 86, 24, 2, 86, sector + 0x81C);
    ecc_compute(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
    if (mode2)
        std::memcpy(sector + 12, saved, 4);
}

// ---- codec table ----

static bool base_decompress(chd_codec_ctx* ctx, Base base, const uint8_t* src, uint32_t srclen, uint8_t* dst,
                            uint32_t dstlen)
{
    switch (base) {
    case Base::Zlib: return inflate_raw(ctx->inflater, src, srclen, dst, dstlen);
    case Base::Lzma: return lzma_raw(ctx, src, srclen, dst, dstlen);
    case Base::Zstd: return zstd_stream(ctx, src, srclen, dst, dstlen);
    // FLAC has no plain form here. cd_decompress calls flac_decode itself because it needs the
    // consumed length to find the subcode.
    case Base::Flac: return false;
    }
    return false;
}

// Puts each frame's 2352 sector bytes and 96 subcode bytes back side by side. Both scratch vectors
// must already hold that many frames.
static void cd_interleave(const chd_codec_ctx* ctx, uint32_t frames, uint8_t* dst)
{
    for (uint32_t i = 0; i < frames; i++) {
        std::memcpy(dst + size_t(i) * kFrameBytes, ctx->sectors.data() + size_t(i) * kSectorBytes, kSectorBytes);
        std::memcpy(dst + size_t(i) * kFrameBytes + kSectorBytes, ctx->subcode.data() + size_t(i) * kSubcodeBytes,
                    kSubcodeBytes);
    }
}

static bool cd_decompress(chd_codec_ctx* ctx, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen)
{
    if (dstlen == 0 || dstlen % kFrameBytes)
        return false;
    uint32_t frames = dstlen / kFrameBytes;
    // Sized exactly, since the decoders treat the vector size as the number of bytes they must
    // produce. Later hunks of the same size reuse the memory.
    ctx->sectors.resize(size_t(frames) * kSectorBytes);
    ctx->subcode.resize(size_t(frames) * kSubcodeBytes);
    // The subcode stream of every CD codec is deflate, except cdzs's (zstd).
    Base sub_base = ctx->base == Base::Zstd ? Base::Zstd : Base::Zlib;

    if (ctx->base == Base::Flac) {
        uint32_t used = 0;
        if (!flac_decode(ctx->flac, src, srclen, ctx->sectors.data(), uint32_t(ctx->sectors.size()), &used))
            return false;
        if (!base_decompress(ctx, sub_base, src + used, srclen - used, ctx->subcode.data(),
                             uint32_t(ctx->subcode.size())))
            return false;
        cd_interleave(ctx, frames, dst);
        return true;
    }

    // Eight frames (19584 bytes) need one bitmap byte and a 2-byte length, so head is 3. With 27
    // frames (66096 bytes) it is 4 + 3 = 7.
    uint32_t ecc_bytes = (frames + 7) / 8;
    uint32_t len_bytes = dstlen < 65536 ? 2 : 3;
    uint32_t head = ecc_bytes + len_bytes;
    if (srclen < head)
        return false;
    uint32_t base_len = (uint32_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
    if (len_bytes == 3)
        base_len = (base_len << 8) | src[ecc_bytes + 2];
    // Compared by subtraction, which cannot wrap because srclen is at least head by now; adding
    // base_len to head is left until it is known to fit.
    if (base_len > srclen - head)
        return false;
    if (!base_decompress(ctx, ctx->base, src + head, base_len, ctx->sectors.data(), uint32_t(ctx->sectors.size())))
        return false;
    if (!base_decompress(ctx, sub_base, src + head + base_len, srclen - head - base_len, ctx->subcode.data(),
                         uint32_t(ctx->subcode.size())))
        return false;
    cd_interleave(ctx, frames, dst);

    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // Runs after the interleave because it patches sectors in dst. Bits count from the lowest:
    // frame 10 is bit 2 of byte 1. The bitmap is still read from src here, so src and dst must not
    // overlap.
    for (uint32_t i = 0; i < frames; i++) {
        if (src[i / 8] & (1u << (i % 8))) {
            uint8_t* sector = dst + size_t(i) * kFrameBytes;
            std::memcpy(sector, kSync, sizeof kSync);
            chd_cd_ecc_generate(sector);
        }
    }
    return true;
}

bool chd_codec_supported(uint32_t codec)
{
    switch (codec) {
    case CHD_CODEC_ZLIB:
    case CHD_CODEC_LZMA:
    case CHD_CODEC_ZSTD:
    case CHD_CODEC_CD_LZMA:
    case CHD_CODEC_CD_ZLIB:
    case CHD_CODEC_CD_ZSTD:
    case CHD_CODEC_CD_FLAC: return true;
    default: return false;
    }
}

// Returns null for an unsupported codec. No library state is created yet; that waits for the first
// hunk. The caller frees the result with chd_codec_destroy.
chd_codec_ctx* chd_codec_create(uint32_t codec)
{
    if (!chd_codec_supported(codec))
        return nullptr;
    auto* ctx = new chd_codec_ctx;
    ctx->codec = codec;
    // There is no default case because the check above has filtered the values. A codec added to
    // chd_codec_supported but not here would be treated as plain zlib.
    switch (codec) {
    case CHD_CODEC_ZLIB: ctx->base = Base::Zlib; break;
    case CHD_CODEC_LZMA: ctx->base = Base::Lzma; break;
    case CHD_CODEC_ZSTD: ctx->base = Base::Zstd; break;
    case CHD_CODEC_CD_LZMA: ctx->base = Base::Lzma, ctx->cd = true; break;
    case CHD_CODEC_CD_ZLIB: ctx->base = Base::Zlib, ctx->cd = true; break;
    case CHD_CODEC_CD_ZSTD: ctx->base = Base::Zstd, ctx->cd = true; break;
    case CHD_CODEC_CD_FLAC: ctx->base = Base::Flac, ctx->cd = true; break;
    }
    return ctx;
}

// Releases only the library state that was actually set up, since a context may be destroyed
// before it has decoded a hunk. Null is ignored.
void chd_codec_destroy(chd_codec_ctx* ctx)
{
    if (!ctx)
        return;
    if (ctx->inflater.ready)
        inflateEnd(&ctx->inflater.zs);
    if (ctx->lzma_used)
        lzma_end(&ctx->lzma);
    if (ctx->zstd)
        ZSTD_freeDCtx(ctx->zstd);
    if (ctx->flac.dec)
        FLAC__stream_decoder_delete(ctx->flac.dec);
    delete ctx;
}

// Succeeds only when all dstlen bytes were produced. On failure dst may be partly written, but the
// context can be used for the next hunk. A null src is accepted if srclen is 0.
bool chd_codec_decompress(chd_codec_ctx* ctx, const uint8_t* src, uint32_t srclen, uint8_t* dst, uint32_t dstlen)
{
    if (!ctx || !dst || (!src && srclen))
        return false;
    if (ctx->cd)
        return cd_decompress(ctx, src, srclen, dst, dstlen);
    return base_decompress(ctx, ctx->base, src, srclen, dst, dstlen);
}
