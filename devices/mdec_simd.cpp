// MDEC arithmetic: the two-pass integer inverse DCT and the colour
// conversion, each as vector code beside the plain definition it must equal
// bit for bit (mdec_init checks them at every start). All sums are 32-bit and
// wrap, as the madd/add lanes do, so even a restored scale table of extreme
// values gives the same bits on both paths.
//
// With T[a][b] = scale[8a + b] and B[r][x] = block[8r + x]:
//   pass 1: V[k][r] = (2 * sum_j B[r][j] T[k][j] + 0x8000) >> 16, kept as 16 bits;
//   pass 2: block[8r + k] = clamp(wrap9((sum_j V[r][j] T[k][j] + 0x4000) >> 15)).

#include "devices/mdec_core.h"

#include <emmintrin.h>

#include <cstring>

static s32 wrap9(s32 v) { return static_cast<s32>(static_cast<u32>(v) << 23) >> 23; }
static s32 clamp8(s32 v) { return v < -128 ? -128 : v > 127 ? 127 : v; }

void mdec_idct_reference(s16 block[64])
{
    const s16* t = mdec.scale;
    s16 v[64];
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 8; k++) {
            u32 s = 0;
            for (int j = 0; j < 8; j++)
                s += static_cast<u32>(block[8 * r + j] * t[8 * k + j]);
            v[8 * k + r] = static_cast<s16>(static_cast<s32>(2 * s + 0x8000) >> 16);
        }
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 8; k++) {
            u32 s = 0;
            for (int j = 0; j < 8; j++)
                s += static_cast<u32>(v[8 * r + j] * t[8 * k + j]);
            block[8 * r + k] = static_cast<s16>(clamp8(wrap9(static_cast<s32>(s + 0x4000) >> 15)));
        }
}

// Eight 16-bit rows in, the same rows transposed out.
static void transpose8(__m128i m[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(m[0], m[1]), a1 = _mm_unpackhi_epi16(m[0], m[1]);
    const __m128i a2 = _mm_unpacklo_epi16(m[2], m[3]), a3 = _mm_unpackhi_epi16(m[2], m[3]);
    const __m128i a4 = _mm_unpacklo_epi16(m[4], m[5]), a5 = _mm_unpackhi_epi16(m[4], m[5]);
    const __m128i a6 = _mm_unpacklo_epi16(m[6], m[7]), a7 = _mm_unpackhi_epi16(m[6], m[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    m[0] = _mm_unpacklo_epi64(b0, b4);
    m[1] = _mm_unpackhi_epi64(b0, b4);
    m[2] = _mm_unpacklo_epi64(b1, b5);
    m[3] = _mm_unpackhi_epi64(b1, b5);
    m[4] = _mm_unpacklo_epi64(b2, b6);
    m[5] = _mm_unpackhi_epi64(b2, b6);
    m[6] = _mm_unpacklo_epi64(b3, b7);
    m[7] = _mm_unpackhi_epi64(b3, b7);
}

// For one row x: the eight sums over j of x[j] T[k][j], k = 0..3 in lo and 4..7 in hi.
// pairs_lo/hi[m] interleave T[.][2m] and T[.][2m+1], so one madd covers two j.
static void row_sums(__m128i x, const __m128i pairs_lo[4], const __m128i pairs_hi[4], __m128i* lo, __m128i* hi)
{
    __m128i l = _mm_setzero_si128(), h = _mm_setzero_si128();
    const __m128i b0 = _mm_shuffle_epi32(x, 0x00), b1 = _mm_shuffle_epi32(x, 0x55);
    const __m128i b2 = _mm_shuffle_epi32(x, 0xAA), b3 = _mm_shuffle_epi32(x, 0xFF);
    l = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, pairs_lo[0]), _mm_madd_epi16(b1, pairs_lo[1])),
                      _mm_add_epi32(_mm_madd_epi16(b2, pairs_lo[2]), _mm_madd_epi16(b3, pairs_lo[3])));
    h = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, pairs_hi[0]), _mm_madd_epi16(b1, pairs_hi[1])),
                      _mm_add_epi32(_mm_madd_epi16(b2, pairs_hi[2]), _mm_madd_epi16(b3, pairs_hi[3])));
    *lo = l;
    *hi = h;
}

void idct_block_sse2(s16 block[64])
{
    // Columns of T (tc[j][k] = T[k][j]), paired by j for madd.
    __m128i tc[8];
    for (int i = 0; i < 8; i++)
        tc[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mdec.scale + 8 * i));
    transpose8(tc);
    __m128i pairs_lo[4], pairs_hi[4];
    for (int m = 0; m < 4; m++) {
        pairs_lo[m] = _mm_unpacklo_epi16(tc[2 * m], tc[2 * m + 1]);
        pairs_hi[m] = _mm_unpackhi_epi16(tc[2 * m], tc[2 * m + 1]);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i r1 = _mm_set1_epi32(0x8000), r2 = _mm_set1_epi32(0x4000);

    // Pass 1 gives the columns of V (w[r][k] = V[k][r]); all-zero rows give zeros.
    __m128i w[8];
    for (int r = 0; r < 8; r++) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) == 0xFFFF) {
            w[r] = zero;
            continue;
        }
        __m128i lo, hi;
        row_sums(x, pairs_lo, pairs_hi, &lo, &hi);
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 1), r1), 16);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 1), r1), 16);
        w[r] = _mm_packs_epi32(lo, hi); // the values fit: no saturation
    }
    transpose8(w);

    const __m128i lim_lo = _mm_set1_epi16(-128), lim_hi = _mm_set1_epi16(127);
    for (int r = 0; r < 8; r++) {
        __m128i out = zero;
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(w[r], zero)) != 0xFFFF) {
            __m128i lo, hi;
            row_sums(w[r], pairs_lo, pairs_hi, &lo, &hi);
            lo = _mm_srai_epi32(_mm_add_epi32(lo, r2), 15);
            hi = _mm_srai_epi32(_mm_add_epi32(hi, r2), 15);
            lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
            hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
            out = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(lo, hi), lim_hi), lim_lo);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), out);
    }
}

void idct_block_dc_only(s16 block[64])
{
    // Only B[0][0] is set: V[k][0] = (2 d T[k][0] + 0x8000) >> 16, V[k][j > 0] = 0.
    const s32 d = block[0];
    s32 v0[8];
    for (int k = 0; k < 8; k++)
        v0[k] = static_cast<s16>(static_cast<s32>(2u * static_cast<u32>(d * mdec.scale[8 * k]) + 0x8000) >> 16);
    for (int r = 0; r < 8; r++)
        for (int k = 0; k < 8; k++)
            block[8 * r + k] = static_cast<s16>(clamp8(wrap9((v0[r] * mdec.scale[8 * k] + 0x4000) >> 15)));
}

// ---- colour ----

static u8 channel(s32 y, s32 term) { return static_cast<u8>(clamp8(wrap9(y + term)) + 128); }

u8* emit_rgb_pixel(u8* out, s32 y, s32 cr, s32 cb)
{
    const u8 r = channel(y, (cr * 359 + 128) >> 8);
    const u8 g = channel(y, (((cb * -88) & ~31) + ((cr * -183) & ~7) + 128) >> 8);
    const u8 b = channel(y, (cb * 454 + 128) >> 8);
    if (mdec.output_depth == 2) {
        const u8 sign = mdec.output_signed ? 0x80 : 0;
        out[0] = r ^ sign;
        out[1] = g ^ sign;
        out[2] = b ^ sign;
        return out + 3;
    }
    auto five = [](u32 v) { return (v + 4) >> 3 > 31 ? 31u : (v + 4) >> 3; };
    u32 px = five(r) | five(g) << 5 | five(b) << 10;
    if (mdec.output_bit15)
        px ^= 0x8000;
    if (mdec.output_signed)
        px ^= 0x4210;
    out[0] = static_cast<u8>(px);
    out[1] = static_cast<u8>(px >> 8);
    return out + 2;
}

// One channel for four pixels: wrap9 and clamp of y + ((madd(pair, coef)) >> 8).
static __m128i channel4(__m128i y, __m128i term)
{
    __m128i v = _mm_add_epi32(y, _mm_srai_epi32(term, 8));
    return _mm_srai_epi32(_mm_slli_epi32(v, 23), 23);
}

void mdec_encode_row24_sse2(const s16* y, const s16* cr, const s16* cb, u32 sign_mask, u8* out)
{
    // Each chroma sample covers two neighbouring pixels.
    const __m128i c4 = _mm_set_epi16(cb[3], cb[2], cb[1], cb[0], cr[3], cr[2], cr[1], cr[0]);
    const __m128i crs = _mm_unpacklo_epi16(_mm_unpacklo_epi64(c4, c4), _mm_unpacklo_epi64(c4, c4));
    const __m128i cbs = _mm_unpackhi_epi16(_mm_unpackhi_epi64(c4, c4), _mm_unpackhi_epi64(c4, c4));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    // 32-bit lanes: pixels 0-3 and 4-7, chroma as (c, 1) pairs so madd adds the rounding.
    const __m128i y_lo = _mm_srai_epi32(_mm_unpacklo_epi16(yv, yv), 16);
    const __m128i y_hi = _mm_srai_epi32(_mm_unpackhi_epi16(yv, yv), 16);
    const __m128i cr_lo = _mm_unpacklo_epi16(crs, ones), cr_hi = _mm_unpackhi_epi16(crs, ones);
    const __m128i cb_lo = _mm_unpacklo_epi16(cbs, ones), cb_hi = _mm_unpackhi_epi16(cbs, ones);
    const __m128i k_r = _mm_set1_epi32((128 << 16) | 359);
    const __m128i k_b = _mm_set1_epi32((128 << 16) | 454);
    const __m128i k_gb = _mm_set1_epi32(0xFFFF & -88), k_gr = _mm_set1_epi32(0xFFFF & -183);
    const __m128i m31 = _mm_set1_epi32(~31), m7 = _mm_set1_epi32(~7), h128 = _mm_set1_epi32(128);
    auto green = [&](__m128i cbp, __m128i crp) {
        return _mm_add_epi32(_mm_add_epi32(_mm_and_si128(_mm_madd_epi16(cbp, k_gb), m31),
                                           _mm_and_si128(_mm_madd_epi16(crp, k_gr), m7)),
                             h128);
    };
    const __m128i r = _mm_packs_epi32(channel4(y_lo, _mm_madd_epi16(cr_lo, k_r)), channel4(y_hi, _mm_madd_epi16(cr_hi, k_r)));
    const __m128i g = _mm_packs_epi32(channel4(y_lo, green(cb_lo, cr_lo)), channel4(y_hi, green(cb_hi, cr_hi)));
    const __m128i b = _mm_packs_epi32(channel4(y_lo, _mm_madd_epi16(cb_lo, k_b)), channel4(y_hi, _mm_madd_epi16(cb_hi, k_b)));
    // Clamp to -128..127 and bias: signed bytes XOR 0x80 are the biased ones.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80 ^ (sign_mask & 0xFF)));
    const __m128i rg = _mm_xor_si128(_mm_packs_epi16(r, g), flip);
    const __m128i bb = _mm_xor_si128(_mm_packs_epi16(b, b), flip);
    alignas(16) u8 p[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(p), rg);
    _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), bb);
    for (int i = 0; i < 8; i++) {
        out[3 * i] = p[i];
        out[3 * i + 1] = p[8 + i];
        out[3 * i + 2] = p[16 + i];
    }
}
