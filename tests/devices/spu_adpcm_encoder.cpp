// SPU ADPCM encoder. Each block tries the five filters and the thirteen
// shifts, quantising every residual against the console's prediction, and
// keeps the pair with the least squared error. It keeps its own copy of the
// console's filter table and its own predictor state, never the decoder's:
// a test that plays what we encode then checks the decoder against the table.

#include "tests/devices/spu_adpcm_encoder.h"

#include <cstring>

namespace {

// The console's filter pairs, in 64ths.
constexpr s32 k_filter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

s32 sat16(s32 x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

// Quantises 28 samples with one filter and shift; returns the squared error
// and leaves the predictor state after the block in s1, s2.
s64 try_block(const s16* x, u32 filter, u32 shift, s16& s1, s16& s2, u8* nibbles)
{
    s64 err = 0;
    const s32 unit = 1 << (12 - shift);
    for (u32 k = 0; k < 28; k++) {
        const s32 pred = (k_filter[filter][0] * s1 + k_filter[filter][1] * s2 + 32) >> 6;
        const s32 resid = x[k] - pred;
        s32 n = resid >= 0 ? (resid + unit / 2) / unit : -((-resid + unit / 2) / unit);
        n = n < -8 ? -8 : (n > 7 ? 7 : n);
        const s32 out = sat16(((n * 4096) >> shift) + pred);
        err += (s64)(out - x[k]) * (out - x[k]);
        nibbles[k] = (u8)(n & 15);
        s2 = s1;
        s1 = (s16)out;
    }
    return err;
}

} // namespace

std::vector<u8> spu_adpcm_encode(const s16* pcm, size_t n, SpuAdpcmLoop loop)
{
    const size_t blocks = n == 0 ? 1 : (n + 27) / 28;
    std::vector<u8> out(blocks * 16, 0);
    s16 s1 = 0, s2 = 0;
    for (size_t b = 0; b < blocks; b++) {
        s16 x[28] = {};
        for (size_t k = 0; k < 28 && b * 28 + k < n; k++)
            x[k] = pcm[b * 28 + k];
        s64 best = -1;
        u8 best_nib[28] = {}, nib[28];
        u32 best_filter = 0, best_shift = 12;
        s16 next_s1 = s1, next_s2 = s2;
        for (u32 f = 0; f < 5; f++) {
            for (u32 sh = 0; sh <= 12; sh++) {
                s16 t1 = s1, t2 = s2;
                const s64 e = try_block(x, f, sh, t1, t2, nib);
                if (best < 0 || e < best) {
                    best = e;
                    best_filter = f;
                    best_shift = sh;
                    next_s1 = t1;
                    next_s2 = t2;
                    std::memcpy(best_nib, nib, sizeof nib);
                }
            }
        }
        u8* blk = &out[b * 16];
        blk[0] = (u8)(best_filter << 4 | best_shift);
        if (loop == SpuAdpcmLoop::loop && b == 0)
            blk[1] |= 0x04;
        if (b + 1 == blocks)
            blk[1] |= loop == SpuAdpcmLoop::loop ? 0x03 : (loop == SpuAdpcmLoop::one_shot ? 0x01 : 0x00);
        for (u32 k = 0; k < 28; k += 2)
            blk[2 + k / 2] = (u8)(best_nib[k] | best_nib[k + 1] << 4);
        s1 = next_s1;
        s2 = next_s2;
    }
    return out;
}
