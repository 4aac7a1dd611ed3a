// Stored blocks keep the writer tiny and exact; files are larger than a
// compressing writer's, which suits screenshots and test fixtures.

#include "common/png.h"

#include <cstdlib>
#include <cstring>


namespace {

void put_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The reflected CRC-32 of the PNG format; the writers all run on one thread.
std::uint32_t s_png_crc_tbl[256];
bool s_png_crc_init;

// Works on the running value without the final inversion, so that pieces can be chained. png_chunk
// starts it at 0xFFFFFFFF, feeds the type, then the data, and inverts the result once.
std::uint32_t png_crc(std::uint32_t c, const std::uint8_t* p, std::size_t n)
{
    if (!s_png_crc_init) {
        for (std::uint32_t i = 0; i < 256; i++) {
            std::uint32_t v = i;
            for (int k = 0; k < 8; k++)
                v = v & 1 ? 0xEDB88320u ^ (v >> 1) : v >> 1;
            s_png_crc_tbl[i] = v;
        }
        s_png_crc_init = true;
    }
    for (std::size_t i = 0; i < n; i++)
        c = s_png_crc_tbl[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

} // namespace

void png_chunk(std::FILE* f, const char type[4], const void* data, std::size_t n)
{
    std::uint8_t be[4];
    put_be32(be, static_cast<std::uint32_t>(n));
    std::fwrite(be, 1, 4, f);
    std::fwrite(type, 1, 4, f);
    if (n)
        std::fwrite(data, 1, n, f);
    std::uint32_t c = png_crc(0xFFFFFFFFu, reinterpret_cast<const std::uint8_t*>(type), 4);
    c = png_crc(c, static_cast<const std::uint8_t*>(data), n) ^ 0xFFFFFFFFu;
    put_be32(be, c);
    std::fwrite(be, 1, 4, f);
}

int png_write_rgb(std::FILE* f, const std::uint8_t* rgb, std::uint32_t w, std::uint32_t h)
{
    if (!f || !rgb || w == 0 || h == 0)
        return 0;
    // The raw image and the stream must fit one IDAT length (u32).
    const std::uint64_t row = 3ull * w + 1, size = row * h;
    // Each stored block adds a 5-byte header, and the zlib wrapper adds 6: two bytes in front and
    // a 4-byte checksum behind. A 2 x 2 image has rows of 7 bytes, so size is 14, blocks is 1 and
    // zsize is 25.
    const std::uint64_t blocks = (size + 65534) / 65535, zsize = size + 5 * blocks + 6;
    // PNG limits a chunk length to 31 bits, and the whole stream goes into one chunk.
    if (zsize > 0x7FFFFFFFull)
        return 0;

    static const std::uint8_t k_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(k_sig, 1, 8, f);
    std::uint8_t ihdr[13];
    put_be32(ihdr, w);
    put_be32(ihdr + 4, h);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    ihdr[10] = 0; // compression, filter, interlace
    ihdr[11] = 0;
    ihdr[12] = 0;
    png_chunk(f, "IHDR", ihdr, sizeof ihdr);

    auto* raw = static_cast<std::uint8_t*>(std::malloc(size));
    // A 0 returned from here on leaves the signature and IHDR already in the stream, so the caller
    // holds an incomplete file.
    if (!raw)
        return 0;
    for (std::uint32_t y = 0; y < h; y++) {
        raw[y * row] = 0; // filter: none
        std::memcpy(raw + y * row + 1, rgb + static_cast<std::uint64_t>(y) * w * 3, 3ull * w);
    }
    auto* z = static_cast<std::uint8_t*>(std::malloc(zsize));
    if (!z) {
        std::free(raw);
        return 0;
    }
    std::size_t o = 0;
    // The zlib header: deflate with a 32 KB window and no preset dictionary. The two bytes read as
    // one big-endian number must be a multiple of 31.
    z[o++] = 0x78;
    z[o++] = 0x01;
    for (std::uint64_t done = 0; done < size;) {
        const std::uint32_t n = static_cast<std::uint32_t>(size - done < 65535 ? size - done : 65535);
        // Bit 0 marks the last block, and the zero type bits above it mean stored. The length
        // follows low byte first, then its complement: 14 gives 0E 00 F1 FF. The length has 16
        // bits, hence the cut at 65535.
        z[o++] = done + n == size ? 1 : 0;
        z[o++] = static_cast<std::uint8_t>(n);
        z[o++] = static_cast<std::uint8_t>(n >> 8);
        z[o++] = static_cast<std::uint8_t>(~n);
        z[o++] = static_cast<std::uint8_t>(~n >> 8);
        std::memcpy(z + o, raw + done, n);
        o += n;
        done += n;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint64_t i = 0; i < size;) {
        // 5552 bytes is the longest run for which b cannot overflow 32 bits before the modulo, so
        // the costly reduction runs once per block instead of once per byte.
        const std::uint64_t end = size - i < 5552 ? size : i + 5552;
        for (; i < end; i++) {
            a += raw[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    // The Adler-32 covers the uncompressed bytes and is stored high byte first, unlike the block
    // lengths.
    put_be32(z + o, b << 16 | a);
    o += 4;
    png_chunk(f, "IDAT", z, o);
    png_chunk(f, "IEND", nullptr, 0);
    std::free(z);
    std::free(raw);
    return 1;
}
