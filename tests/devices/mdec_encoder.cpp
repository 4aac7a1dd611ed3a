// The fixture encoder: pixels -> YCbCr -> 8x8 DCT -> quantised zigzag -> RLE.

#include "tests/devices/mdec_encoder.h"

#include <cmath>

// Turns an RGB picture into command and parameter words for an MDEC decoder, and puts decoded
// macroblocks back into picture order. The picture encoder averages chroma, then hands each 8x8
// block to the block encoder, which appends its halfwords to one shared stream. The decode-command
// builder puts that stream behind a command word. The scale and quantisation uploads are built
// separately, and the quantisation values uploaded must be the ones used for encoding.
static double basis(int u, int x)
{
    const double c = u == 0 ? std::sqrt(0.125) : 0.5;
    return c * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

std::vector<u16> mdec_enc_scale_upload()
{
    // 65536 x the orthonormal basis; the decoder stores it transposed and / 8.
    std::vector<u16> h(64);
    // The largest entry is about 0.4904 * 65536 = 32138, so every value fits s16.
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 8; x++)
            h[8 * u + x] = static_cast<u16>(static_cast<s16>(std::lround(basis(u, x) * 65536.0)));
    return h;
}

static void pack(std::vector<u32>& words, const std::vector<u16>& h)
{
    // The earlier halfword goes in the low half; an odd count is filled up with 0xFE00.
    for (size_t i = 0; i < h.size(); i += 2)
        words.push_back(h[i] | u32{i + 1 < h.size() ? h[i + 1] : u16{0xFE00}} << 16);
}

std::vector<u32> mdec_enc_scale_words()
{
    std::vector<u32> w{0x60000000u};
    pack(w, mdec_enc_scale_upload());
    return w;
}

std::vector<u32> mdec_enc_quant_words(const u8 luma[64], const u8 chroma[64])
{
    std::vector<u32> w{0x40000001u};
    for (int t = 0; t < 2; t++) {
        const u8* q = t ? chroma : luma;
        for (int i = 0; i < 64; i += 4)
            w.push_back(q[i] | q[i + 1] << 8 | q[i + 2] << 16 | u32{q[i + 3]} << 24);
    }
    return w;
}

// The k-th (row, column) of JPEG's zigzag, walked along the anti-diagonals.
static void zigzag_walk(int order[64][2])
{
    int k = 0;
    for (int d = 0; d < 15; d++) {
        // Rows that stay inside the block: diagonal 9 has rows 2 to 7. Odd diagonals run
        // downwards, even ones upwards.
        const int lo = d > 7 ? d - 7 : 0, hi = d < 7 ? d : 7;
        for (int i = 0; i <= hi - lo; i++) {
            const int row = (d & 1) ? lo + i : hi - i;
            order[k][0] = row;
            order[k][1] = d - row;
            k++;
        }
    }
}

static u16 word(int run, long v)
{
    // The clamp keeps v inside its signed 10-bit field. It also excludes -512, so no coefficient
    // can form 0xFE00 (run 63, value -512), the end word. Example: run 2, v -1 gives 0x0BFF.
    v = v < -511 ? -511 : v > 511 ? 511 : v;
    return static_cast<u16>(run << 10 | (v & 0x3FF));
}

void mdec_enc_block(const double samples[64], const u8 q[64], u32 qscale, std::vector<u16>& out)
{
    double f[8][8];
    for (int v = 0; v < 8; v++)
        for (int u = 0; u < 8; u++) {
            double s = 0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++)
                    s += basis(v, y) * basis(u, x) * samples[8 * y + x];
            f[v][u] = s;
        }
    int order[64][2];
    zigzag_walk(order);
    // DC: F = v q; AC: F = v q s / 8.
    out.push_back(static_cast<u16>(qscale << 10 | (word(0, std::lround(f[0][0] / q[0])) & 0x3FF)));
    int run = 0;
    for (int k = 1; k < 64; k++) {
        // f is indexed by row and column but q by zigzag position. Both q and qscale must be
        // nonzero. With q 2 and qscale 8, a coefficient of 10 becomes 10 * 8 / 16 = 5.
        const long v = std::lround(f[order[k][0]][order[k][1]] * 8.0 / (q[k] * qscale));
        if (v == 0) {
            run++;
            continue;
        }
        out.push_back(word(run, v));
        run = 0;
    }
    // Zeros still counted in run are dropped; this word ends the block even when position 63 was
    // coded.
    out.push_back(0xFE00);
}

std::vector<u16> mdec_enc_picture(const u8* rgb, int w, int h, const u8 qy[64], const u8 qc[64], u32 qscale)
{
    std::vector<u16> out;
    size_t last_block = 0;
    for (int mx = 0; mx < w; mx += 16)
        for (int my = 0; my < h; my += 16) {
            double yv[16][16], cb[8][8] = {}, cr[8][8] = {};
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    const u8* p = rgb + 3 * ((my + y) * w + mx + x);
                    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    yv[y][x] = luma - 128.0;
                    // Each chroma cell sums four pixels, hence the / 4 and the zeroed arrays.
                    cb[y / 2][x / 2] += (p[2] - luma) / 1.772 / 4;
                    cr[y / 2][x / 2] += (p[0] - luma) / 1.402 / 4;
                }
            double blk[64];
            // Block order within a macroblock is Cr, Cb, then luma top left, top right, bottom
            // left, bottom right.
            for (int i = 0; i < 64; i++)
                blk[i] = cr[i / 8][i % 8];
            mdec_enc_block(blk, qc, qscale, out);
            for (int i = 0; i < 64; i++)
                blk[i] = cb[i / 8][i % 8];
            mdec_enc_block(blk, qc, qscale, out);
            for (int b = 0; b < 4; b++) {
                // After the loops this is the index of the final luma block's DC word.
                last_block = out.size();
                for (int i = 0; i < 64; i++)
                    blk[i] = yv[(b / 2) * 8 + i / 8][(b % 2) * 8 + i % 8];
                mdec_enc_block(blk, qy, qscale, out);
            }
        }
    // Whole words: a padding word before the last DC is skipped by the decoder.
    if (out.size() & 1)
        out.insert(out.begin() + static_cast<long>(last_block), u16{0xFE00});
    return out;
}

std::vector<u32> mdec_enc_decode_words(u32 depth, bool is_signed, bool bit15, const std::vector<u16>& halfwords)
{
    // Rounds up to match the filler from pack: 3 halfwords make 2 words.
    const u32 words = static_cast<u32>((halfwords.size() + 1) / 2);
    std::vector<u32> w{1u << 29 | depth << 27 | u32{is_signed} << 26 | u32{bit15} << 25 | words};
    pack(w, halfwords);
    return w;
}

void mdec_enc_place(const u8* out, int w, int h, int bpp, u8* picture)
{
    // Must visit macroblocks in the encoder's order, as out only moves forward. In a 32 x 32
    // picture the second macroblock lands at row 16, column 0.
    for (int mx = 0; mx < w; mx += 16)
        for (int my = 0; my < h; my += 16)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++, out += bpp)
                    for (int c = 0; c < bpp; c++)
                        picture[bpp * ((my + y) * w + mx + x) + c] = out[c];
}
