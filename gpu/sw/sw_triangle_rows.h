// The triangle rasteriser's edge walk and span loops. Three files compile this:
// gpu_sw_triangle.cpp for any x86-64 processor, gpu_sw_triangle_avx2.cpp with
// AVX2 and gpu_sw_triangle_avx512.cpp with AVX-512, whose loops the first uses
// when the processor has them.
// Everything compiled differently lives in an anonymous namespace, so each
// file keeps its own copy; only the types the files share are named.
#pragma once

#include <emmintrin.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "gpu/sw/sw_internal.h"

namespace sw_tri {

enum Kind { FLAT, GOURAUD, TEXTURED, SHADED_TEXTURED };

struct Vert {
    int x, y;
    float u, v, q;
    int k[3];   // gouraud channels, 5 bits
    float c[3]; // shaded-textured channels, 5 bits
};

struct Prim {
    u16 colour;
    u16 clut_x, clut_y, texpage;
    int raw;
    int perspective;
    int mod[3];
    bool neutral; // raw, or every factor 16: the texel as it is
};

// What every target's pass of one draw call shares, read from the drawing
// state once.
struct Pass {
    SwTexSource tex;
    // A 4-bit CLUT's sixteen entries, low bytes and high bytes, for byte
    // shuffles; read once per draw call, for the passes that never write VRAM.
    alignas(16) u8 clut_lo[16];
    alignas(16) u8 clut_hi[16];
    u16 mask_or;
    bool plain_store; // no blend and no mask test: each pixel a plain store
    bool fast_uv;     // affine and unfiltered: texel indices worked out four at a time
};

// The span loops of one pass: D is the depth of the fast textured path (0
// 4-bit, 1 8-bit, 2 15-bit) or GENERAL, the per-pixel path (perspective or
// the filter).
constexpr int GENERAL = 3;

using RasterFn = void (*)(const SwRasterTarget&, const Vert*, const Prim&, const Pass&);

// The AVX2 file's rasteriser for plain stores into a target the texture is
// not read from (gouraud: any plain store); null when the processor lacks
// AVX2. depth is ignored for gouraud.
RasterFn avx2_batch(Kind k, int depth, bool window, bool neutral);
// The AVX-512 file's, the same way (sixteen-pixel blocks).
RasterFn avx512_batch(Kind k, int depth, bool window, bool neutral);

namespace {

// The per-pixel path's modulation factors, a piece of a span at a time.
constexpr int k_span_max = 4096;
int s_mod[3][k_span_max];

typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));

inline v4f splat(float f) { return v4f{f, f, f, f}; }
inline v4i splat(int i) { return v4i{i, i, i, i}; }
inline v4i to_int(v4f f) { return __builtin_convertvector(f, v4i); } // truncates, as a cast does
inline v4f lane(v4f v, int i) { return splat(v[i]); }
inline v4i clamp31(v4i c)
{
    c &= ~(c < 0);
    const v4i over = c > 31;
    return (c & ~over) | (splat(31) & over);
}
inline int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }
// s = k / width for four pixels: the float rule's own division.
inline v4f span_s(v4i k, v4f width) { return __builtin_convertvector(k, v4f) / width; }
inline __m128i m128(v4i v) { return reinterpret_cast<__m128i>(v); }

struct Edge {
    s64 step;
    int xa, ya;
};

// Step rounded away from zero; + (2^32 - 2^11) rounds the position up but
// drops a fraction below 2^-21.
Edge make_edge(int xa, int ya, int xe, int ye)
{
    const s64 dx = xe - xa, dy = ye - ya;
    const s64 bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return {dy > 0 ? (dx * (s64{1} << 32) + bias) / dy : 0, xa, ya};
}

// An edge's attributes as start and change, so a scanline's value is one
// multiply-add: A(t) = a + d * t, the change worked out once per triangle.
struct EdgeAttr {
    float dy; // the divisor of t
    float u, du, v, dv;
    float q, dq, uq, duq, vq, dvq;
    int k[3];
    float dk[3]; // gouraud: the channel's change as a float
    float c[3], dc[3];
};

template <Kind K>
EdgeAttr edge_attr(const Vert& a, const Vert& e, bool persp)
{
    EdgeAttr r{};
    r.dy = static_cast<float>(e.y - a.y);
    if constexpr (K == GOURAUD)
        for (int i = 0; i < 3; i++) {
            r.k[i] = a.k[i];
            r.dk[i] = static_cast<float>(e.k[i] - a.k[i]);
        }
    if constexpr (K == TEXTURED || K == SHADED_TEXTURED) {
        r.u = a.u;
        r.du = e.u - a.u;
        r.v = a.v;
        r.dv = e.v - a.v;
        if (persp) {
            r.q = a.q;
            r.dq = e.q - a.q;
            r.uq = a.u * a.q;
            r.duq = e.u * e.q - r.uq;
            r.vq = a.v * a.q;
            r.dvq = e.v * e.q - r.vq;
        }
    }
    if constexpr (K == SHADED_TEXTURED)
        for (int i = 0; i < 3; i++) {
            r.c[i] = a.c[i];
            r.dc[i] = e.c[i] - a.c[i];
        }
    return r;
}

// Attributes of one edge at one scanline.
struct EdgeVal {
    float u, v, q, uq, vq;
    int k[3];
    float c[3];
};

template <Kind K>
inline EdgeVal edge_val(const EdgeAttr& a, float t, bool persp)
{
    EdgeVal r;
    if constexpr (K == GOURAUD)
        for (int i = 0; i < 3; i++)
            r.k[i] = a.k[i] + static_cast<int>(a.dk[i] * t);
    if constexpr (K == TEXTURED || K == SHADED_TEXTURED) {
        r.u = a.u + a.du * t;
        r.v = a.v + a.dv * t;
        if (persp) {
            r.q = a.q + a.dq * t;
            r.uq = a.uq + a.duq * t;
            r.vq = a.vq + a.dvq * t;
        }
    }
    if constexpr (K == SHADED_TEXTURED)
        for (int i = 0; i < 3; i++)
            r.c[i] = a.c[i] + a.dc[i] * t;
    return r;
}

// One piece of a span: n pixels from out, the first first pixels right of the
// unclipped left edge of a span width wide (at least 1).
struct Span {
    u16* out;
    int n, first;
    float width;
    // The target is VRAM, kept in the caches, and eight pixels from any of the
    // span's lie inside it: the last pixels may be merged with what is there
    // (the hi-res buffer mostly is not in the caches, and a store does not
    // wait for its line where a load would).
    bool merge;
};

// The lanes of an eight-pixel block that lie inside a span with rem pixels left.
inline __m128i live_lanes(int rem)
{
    return _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<short>(rem)));
}

// Stores put in the lanes of write and leaves the others alone, without
// reading the target.
inline void store8(u16* at, __m128i put, __m128i write)
{
    unsigned lanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(write, write))) & 0xFF;
    if (lanes == 0xFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), put);
        return;
    }
    alignas(16) u16 px[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(px), put);
    if ((lanes & (lanes + 1)) == 0) {
        // The first lanes only (the end of a span): as 4, 2 and 1 pixels, the
        // parts a count leaves out stored to scratch, so that no branch
        // depends on a count that changes from row to row.
        const unsigned n = static_cast<unsigned>(__builtin_ctz(~lanes));
        u16 scratch[4];
        const u16* from = px;
        const bool four = n & 4, two = n & 2, one = n & 1;
        u16* d = four ? at : scratch;
        __builtin_memcpy(d, from, 8);
        at += four ? 4 : 0;
        from += four ? 4 : 0;
        d = two ? at : scratch;
        __builtin_memcpy(d, from, 4);
        at += two ? 2 : 0;
        from += two ? 2 : 0;
        d = one ? at : scratch;
        __builtin_memcpy(d, from, 2);
        return;
    }
    for (; lanes; lanes &= lanes - 1) {
        const int j = __builtin_ctz(lanes);
        at[j] = px[j];
    }
}

// ---- eight lanes ----

// Eight pixels' values as one vector: two SSE registers, or one AVX2 register
// in the AVX2 build. The same operations either way, lane by lane.
typedef float v8f __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));

inline v8f splat8(float f) { return v8f{f, f, f, f, f, f, f, f}; }
inline v8i splat8(int i) { return v8i{i, i, i, i, i, i, i, i}; }
inline v8i to_int(v8f f) { return __builtin_convertvector(f, v8i); }
inline v4i low(v8i v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline v4i high(v8i v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
inline v4f low(v8f v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
// The pixel counts first + 0..7 as floats, exact while below 2^24: a
// block's are the last block's plus 8.
inline v8f span_k8(int first) { return __builtin_convertvector(splat8(first) + v8i{0, 1, 2, 3, 4, 5, 6, 7}, v8f); }
// Eight lanes that fit 16 bits signed, as 16-bit lanes.
inline __m128i pack16(v8i v) { return _mm_packs_epi32(m128(low(v)), m128(high(v))); }

#ifdef __AVX512BW__
// The AVX-512 build's texture loops take sixteen pixels a block, so a small
// triangle's rows take one each.
typedef float v16f __attribute__((vector_size(64)));
typedef int v16i __attribute__((vector_size(64)));
inline v4i low(v16i v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline v4f low(v16f v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline __m512i m512(v16i v) { return reinterpret_cast<__m512i>(v); }
// Sixteen lanes that fit 16 bits, as 16-bit lanes in order.
inline __m256i narrow16(v16i v) { return _mm512_cvtepi32_epi16(m512(v)); }
// The pixel counts first + 0..15 as floats, as span_k8.
inline v16f span_k16(int first)
{
    return __builtin_convertvector(v16i{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} + first, v16f);
}
// The lanes of a sixteen-pixel block inside a span with rem pixels left.
// By a compare, not a branch: the count changes from row to row.
inline __mmask16 live16(int rem)
{
    return _mm512_cmplt_epi32_mask(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                   _mm512_set1_epi32(rem));
}
typedef v16f lanes_f;
typedef v16i lanes_i;
inline lanes_f splat_lanes(float f) { return reinterpret_cast<lanes_f>(_mm512_set1_ps(f)); }
#else
typedef v8f lanes_f;
typedef v8i lanes_i;
inline lanes_f splat_lanes(float f) { return splat8(f); }
#endif
inline lanes_i splat_lanes(int i) { return lanes_i{} + i; }

// Eight 16-bit pixels at the indices, as 16-bit lanes: read one by one, which
// is no slower here than a hardware gather.
inline __m128i gather8(const u16* base, v8i idx)
{
    alignas(32) u32 i[8];
    __builtin_memcpy(i, &idx, sizeof i);
    __m128i t = _mm_cvtsi32_si128(base[i[0]]);
    t = _mm_insert_epi16(t, base[i[1]], 1);
    t = _mm_insert_epi16(t, base[i[2]], 2);
    t = _mm_insert_epi16(t, base[i[3]], 3);
    t = _mm_insert_epi16(t, base[i[4]], 4);
    t = _mm_insert_epi16(t, base[i[5]], 5);
    t = _mm_insert_epi16(t, base[i[6]], 6);
    return _mm_insert_epi16(t, base[i[7]], 7);
}

#ifdef __AVX2__
inline __m256i m256(v8i v) { return reinterpret_cast<__m256i>(v); }

// gather8 for VRAM word indices that mostly lie close together (a texture
// row read along it, magnified or at about one texel a pixel): when all eight
// fall within eight words above the one in lane low (all lanes low: the first
// when u grows along the span, else the last), one load and a byte shuffle
// take them. Other blocks (the indices step more than a word a pixel, the
// row changes, or they fall the other way) take gather8.
[[gnu::always_inline]] inline __m128i gather8_vram_near(const u16* vram, v8i idx, __m256i low)
{
    const __m256i w = m256(idx);
    const __m256i base = _mm256_permutevar8x32_epi32(w, low);
    const __m256i d = _mm256_sub_epi32(w, base);
    const int at = _mm_cvtsi128_si32(_mm256_castsi256_si128(base));
    // at + 7 must stay inside VRAM's 1024 x 512 words.
    if (_mm256_testz_si256(d, _mm256_set1_epi32(~7)) && at <= 1024 * 512 - 8) {
        const __m128i d16 = _mm_packus_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
        // Word d of the load is bytes 2d and 2d + 1.
        const __m128i pick = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_set1_epi16(0x0202)), _mm_set1_epi16(0x0100));
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(vram + at)), pick);
    }
    return gather8(vram, idx);
}
#endif

// The same with 16-bit indices.
inline __m128i gather8(const u16* base, __m128i i)
{
    __m128i t = _mm_cvtsi32_si128(base[_mm_extract_epi16(i, 0)]);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 1)], 1);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 2)], 2);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 3)], 3);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 4)], 4);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 5)], 5);
    t = _mm_insert_epi16(t, base[_mm_extract_epi16(i, 6)], 6);
    return _mm_insert_epi16(t, base[_mm_extract_epi16(i, 7)], 7);
}

#ifdef __AVX512BW__
// Sixteen 16-bit pixels at the indices.
inline __m256i gather16(const u16* base, v16i i)
{
    return _mm256_set_m128i(gather8(base, v8i(__builtin_shufflevector(i, i, 8, 9, 10, 11, 12, 13, 14, 15))),
                            gather8(base, v8i(__builtin_shufflevector(i, i, 0, 1, 2, 3, 4, 5, 6, 7))));
}

// Sixteen VRAM words, the lanes of live only: when they fall within the 32
// words from back below the first lane's (0 when u grows along the span, 31
// when it falls), one load and a word permute take them; else they are read
// one by one (every lane's index lies inside VRAM).
[[gnu::always_inline]] inline __m256i gather16_vram_near(const u16* vram, v16i idx, int back, __mmask16 live)
{
    const __m512i w = m512(idx);
    const int at = idx[0] - back;
    // The first lane broadcast within the register, not through a scalar.
    const __m512i d = _mm512_maskz_add_epi32(
        live, _mm512_sub_epi32(w, _mm512_broadcastd_epi32(_mm512_castsi512_si128(w))), _mm512_set1_epi32(back));
    // at..at + 31 must lie inside VRAM's 1024 x 512 words.
    if (_mm512_test_epi32_mask(d, _mm512_set1_epi32(~31)) == 0 && static_cast<unsigned>(at) <= 1024 * 512 - 32)
        return _mm512_castsi512_si256(_mm512_permutexvar_epi16(
            _mm512_zextsi256_si512(narrow16(reinterpret_cast<v16i>(d))), _mm512_loadu_si512(vram + at)));
    return gather16(vram, idx);
}
#endif

// 2^e for small e >= 0, through a float's exponent field.
inline v8i pow2(v8i e) { return to_int(reinterpret_cast<v8f>((e + 127) << 23)); }

// ---- gouraud ----

// Colours from s = (first + i) / width: four as 32-bit lanes, or eight
// clamped as 16-bit lanes.
struct GouraudSpan {
    lanes_i lk[3];
    lanes_f dk[3];
    lanes_f width;
    v4i colours(v4i k) const
    {
        const v4f s = span_s(k, low(width));
        return clamp31(low(lk[0]) + to_int(low(dk[0]) * s)) | clamp31(low(lk[1]) + to_int(low(dk[1]) * s)) << 5 |
               clamp31(low(lk[2]) + to_int(low(dk[2]) * s)) << 10;
    }
    // Eight colours whose lanes inside the span need no clamp: there
    // 0 <= s < 1 (k < width < 2^24), so lk + trunc(dk s) lies between the
    // span's two end values, themselves between two vertices' 0..31 the same
    // way. Lanes past the span's end are never stored.
#ifdef __AVX512BW__
    __m256i colours16(v16f k) const
    {
        const v16f s = k / width;
        auto channel = [&](int ch) { return lk[ch] + __builtin_convertvector(dk[ch] * s, v16i); };
        return narrow16(channel(0) | channel(1) << 5 | channel(2) << 10);
    }
#else
    __m128i colours8(v8f k) const
    {
        const v8f s = k / width;
        return pack16((lk[0] + to_int(dk[0] * s)) | (lk[1] + to_int(dk[1] * s)) << 5 |
                      (lk[2] + to_int(dk[2] * s)) << 10);
    }
#endif
};

template <bool PLAIN>
[[gnu::always_inline]] inline bool gouraud_span(const Span& sp, const GouraudSpan& g, u16 mask_or)
{
    int i = 0;
#ifdef __AVX512BW__
    if constexpr (PLAIN) {
        const __m256i m = _mm256_set1_epi16(static_cast<short>(mask_or));
        v16f k = span_k16(sp.first);
        for (; i < sp.n; i += 16, k += 16.0f)
            _mm256_mask_storeu_epi16(sp.out + i, live16(sp.n - i), _mm256_or_si256(g.colours16(k), m));
        return true;
    }
#else
    if constexpr (PLAIN) {
        const __m128i m = _mm_set1_epi16(static_cast<short>(mask_or));
        v8f k = span_k8(sp.first);
        for (; i + 8 <= sp.n; i += 8, k += 8.0f)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.out + i), _mm_or_si128(g.colours8(k), m));
        if (i < sp.n) {
            const __m128i put = _mm_or_si128(g.colours8(k), m), live = live_lanes(sp.n - i);
            __m128i* const out = reinterpret_cast<__m128i*>(sp.out + i);
            if (sp.merge)
                _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(live, put), _mm_andnot_si128(live, _mm_loadu_si128(out))));
            else
                store8(sp.out + i, put, live);
        }
        return true;
    }
#endif
    bool wrote = false;
    for (v4i k = splat(sp.first) + v4i{0, 1, 2, 3}; i < sp.n; i += 4, k += 4) {
        const v4i c = g.colours(k);
        const int lanes = std::min(4, sp.n - i);
        for (int j = 0; j < lanes; j++)
            wrote |= sw_put_plain(sp.out + i + j, static_cast<u16>(c[j]));
    }
    return wrote;
}

// ---- textured, affine and unfiltered ----

// A pass's texture source as vectors, and its fixed modulation factors.
struct TexConst {
    lanes_i and_u, or_u, and_v, or_v, row_base, page_x, page_base;
    __m128i clut_x, mask_or, fixed[3];
#ifdef __AVX2__
    __m128i clut_lo, clut_hi;
    __m256i clut8[2]; // eight lanes: a 4-bit CLUT's entries as 32-bit lanes, eight a register
    int page_word; // the VRAM index of the page's first word
#endif
#ifdef __AVX512BW__
    __m256i mask_or16, fixed16[3];
    __m512i clut32; // a 4-bit CLUT's entries as 32-bit lanes
    // An 8-bit CLUT's entries, 32 a register, read as the pass starts: the
    // passes of this build never write the CLUT they read.
    __m512i clut256[8];
#endif
    TexConst(const SwTexSource& tex, const Pass& ps, const int mod[3])
        : and_u(splat_lanes(tex.and_u & 0xFF)), or_u(splat_lanes(tex.or_u)), and_v(splat_lanes(tex.and_v & 0xFF)),
          or_v(splat_lanes(tex.or_v)), row_base(splat_lanes(tex.row_add << 10)), page_x(splat_lanes(tex.page_x)),
          page_base(splat_lanes((tex.row_add << 10) + tex.page_x)),
          clut_x(_mm_set1_epi16(static_cast<short>(tex.clut_x))),
          mask_or(_mm_set1_epi16(static_cast<short>(ps.mask_or)))
    {
        for (int ch = 0; ch < 3; ch++)
            fixed[ch] = _mm_set1_epi16(static_cast<short>(mod[ch]));
#ifdef __AVX2__
        page_word = (tex.row_add << 10) + tex.page_x;
        if (tex.depth == 0) {
            clut_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(ps.clut_lo));
            clut_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(ps.clut_hi));
#ifndef __AVX512BW__
            // The byte shift takes a constant: entries 0-7 and 8-15 spelled out.
            clut8[0] = _mm256_or_si256(_mm256_cvtepu8_epi32(clut_lo),
                                       _mm256_slli_epi32(_mm256_cvtepu8_epi32(clut_hi), 8));
            clut8[1] = _mm256_or_si256(_mm256_cvtepu8_epi32(_mm_srli_si128(clut_lo, 8)),
                                       _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(clut_hi, 8)), 8));
#endif
        }
#endif
#ifdef __AVX512BW__
        clut32 = tex.depth == 0 ? _mm512_or_si512(_mm512_cvtepu8_epi32(clut_lo),
                                                  _mm512_slli_epi32(_mm512_cvtepu8_epi32(clut_hi), 8))
                                : _mm512_setzero_si512();
        if (tex.depth == 1) {
            const int at = tex.clut_x & 1023;
            if (at <= 1024 - 256) {
                for (int r = 0; r < 8; r++)
                    clut256[r] = _mm512_loadu_si512(tex.clut_row + at + 32 * r);
            } else {
                // The CLUT wraps at the right edge of VRAM.
                alignas(64) u16 e[256];
                for (int j = 0; j < 256; j++)
                    e[j] = tex.clut_row[(at + j) & 1023];
                for (int r = 0; r < 8; r++)
                    clut256[r] = _mm512_load_si512(e + 32 * r);
            }
        }
        mask_or16 = _mm256_set1_epi16(static_cast<short>(ps.mask_or));
        for (int ch = 0; ch < 3; ch++)
            fixed16[ch] = _mm256_set1_epi16(static_cast<short>(mod[ch]));
#endif
    }
};

// The per-pixel modulation factors of a shaded-textured scanline.
struct FactorRow {
    lanes_f lc[3], dc[3];
};
struct NoFactors {};

// One scanline's texel coordinates with the float rule unchanged, through the
// window and the page. W: a window is set, or the page runs past the right
// edge of VRAM and its columns wrap; without either a texel's index is a sum.
// u and v stay below 256, so a texture line never wraps. Shaded-textured also
// gets the pixels' modulation factors.
template <int D, bool W, bool FACTORS>
struct TexelSpan : std::conditional_t<FACTORS, FactorRow, NoFactors> {
    const TexConst& c;
    lanes_f width, lu, du, lv, dv;
    float lv1; // the same as a scalar
    bool rising; // u does not fall along the span: the smallest index is in the first lane, else the last
#ifdef __AVX512BW__
    // The edges' u and v and their change across the span spread from their
    // registers by broadcasts and permutes, with no scalar steps between.
    TexelSpan(const TexConst& tc, float w, v4f e) : c(tc), width(splat_lanes(w)), lv1(e[1])
    {
        const v4f d = __builtin_shufflevector(e, e, 2, 3, 0, 1) - e;
        const __m512 ev = _mm512_castps128_ps512(reinterpret_cast<__m128>(e));
        const __m512 dv4 = _mm512_castps128_ps512(reinterpret_cast<__m128>(d));
        const __m512i second = _mm512_set1_epi32(1);
        lu = reinterpret_cast<lanes_f>(_mm512_broadcastss_ps(_mm512_castps512_ps128(ev)));
        lv = reinterpret_cast<lanes_f>(_mm512_permutexvar_ps(second, ev));
        du = reinterpret_cast<lanes_f>(_mm512_broadcastss_ps(_mm512_castps512_ps128(dv4)));
        dv = reinterpret_cast<lanes_f>(_mm512_permutexvar_ps(second, dv4));
        rising = d[0] >= 0.0f;
    }
#else
    TexelSpan(const TexConst& tc, float w, v4f e)
        : c(tc), width(splat_lanes(w)), lu(splat_lanes(e[0])), du(splat_lanes(e[2] - e[0])), lv(splat_lanes(e[1])),
          dv(splat_lanes(e[3] - e[1])), lv1(e[1]), rising(e[2] - e[0] >= 0.0f)
    {
    }
#endif
    template <typename F, typename I>
    void uv(F s, F lu_, F du_, F lv_, F dv_, I and_u, I or_u, I and_v, I or_v, I* u, I* v) const
    {
        *u = __builtin_convertvector(lu_ + du_ * s, I) & and_u;
        *v = __builtin_convertvector(lv_ + dv_ * s, I) & and_v;
        if constexpr (W) {
            *u |= or_u;
            *v |= or_v;
        }
    }
    // The VRAM index of the texel, or for CLUT depths of the word holding it.
    template <typename I>
    static I word(I u, I v, I row_base, I page_x, I page_base)
    {
        constexpr int per_word_log2 = D == 0 ? 2 : D == 1 ? 1 : 0;
        if constexpr (W)
            return (v << 10) + row_base + ((page_x + (u >> per_word_log2)) & 1023);
        else
            return (v << 10) + page_base + (u >> per_word_log2);
    }
    // Four pixels: the word index with, for CLUT depths, the index's shift in
    // bits 24 and up; shaded-textured also the factors.
    v4i indices(v4i k, v4i f[3]) const
    {
        const v4f s = span_s(k, low(width));
        v4i u, v;
        uv(s, low(lu), low(du), low(lv), low(dv), low(c.and_u), low(c.or_u), low(c.and_v), low(c.or_v), &u, &v);
        if constexpr (FACTORS)
            for (int ch = 0; ch < 3; ch++)
                f[ch] = clamp31(to_int(low(this->lc[ch]) + low(this->dc[ch]) * s));
        const v4i w = word(u, v, low(c.row_base), low(c.page_x), low(c.page_base));
        if constexpr (D == 0)
            return w | (u & 3) << 26;
        else if constexpr (D == 1)
            return w | (u & 1) << 27;
        else
            return w;
    }
#ifdef __AVX512BW__
    // Sixteen 4-bit texels of sixteen pixels at s (from pixel k0 of the
    // span, the lanes of live inside it) as 32-bit lanes. A 4-bit page's
    // columns end by 1024, so its texture line is 64 words, two registers:
    // when the live lanes share one line (v the same as the first lane's), one
    // two-source permute takes each lane's word, whichever way and however
    // fast u runs. At the span's first pixel s is 0 / width = 0, so v there is
    // lv itself (lv + dv 0 truncates alike) and the line's load waits for no
    // division. The word index sits in the low half of a 32-bit lane, so the
    // high half picks word 0; the shift and the CLUT permute, which reads an
    // index's low four bits, work on 32-bit lanes, and the entries come
    // zero-extended.
    __m512i clut_texels16(v16f s, int k0, const SwTexSource& tex, __mmask16 live) const
    {
        v16i u, v;
        uv(s, lu, du, lv, dv, c.and_u, c.or_u, c.and_v, c.or_v, &u, &v);
        int v0 = v[0];
        if (k0 == 0) {
            v0 = static_cast<int>(lv1) & (W ? c.and_v[0] : 0xFF);
            if constexpr (W)
                v0 |= c.or_v[0];
        }
        __m512i words;
        if (_mm512_mask_cmpneq_epi32_mask(live, m512(v), _mm512_set1_epi32(v0)) == 0) {
            const u16* line = tex.vram + c.page_word + (v0 << 10);
            words = _mm512_permutex2var_epi16(_mm512_loadu_si512(line), m512(u >> 2), _mm512_loadu_si512(line + 32));
        } else {
            words = _mm512_cvtepu16_epi32(gather16(tex.vram, word(u, v, c.row_base, c.page_x, c.page_base)));
        }
        return _mm512_permutexvar_epi32(_mm512_srlv_epi32(words, m512((u & 3) << 2)), c.clut32);
    }
    // Sixteen 8 or 15-bit texels of sixteen pixels at s, the lanes of live
    // inside the span. An 8-bit CLUT index is its word shifted right by 8 (u & 1).
    __m256i texels16(v16f s, const SwTexSource& tex, __mmask16 live) const
    {
        static_assert(D != 0);
        v16i u, v;
        uv(s, lu, du, lv, dv, c.and_u, c.or_u, c.and_v, c.or_v, &u, &v);
        const __m256i words =
            gather16_vram_near(tex.vram, word(u, v, c.row_base, c.page_x, c.page_base), rising ? 0 : 31, live);
        if constexpr (D == 2) {
            return words;
        } else {
            // The entry by four two-source permutes of 64 entries each, then
            // index bits 6 and 7 choose among them.
            const __m512i index = _mm512_castsi256_si512(
                _mm256_and_si256(_mm256_srlv_epi16(words, narrow16((u & 1) << 3)), _mm256_set1_epi16(255)));
            const __m512i* t = c.clut256;
            const __mmask32 b6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(64));
            const __mmask32 b7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(128));
            const __m512i lo = _mm512_mask_blend_epi16(b6, _mm512_permutex2var_epi16(t[0], index, t[1]),
                                                       _mm512_permutex2var_epi16(t[2], index, t[3]));
            const __m512i hi = _mm512_mask_blend_epi16(b6, _mm512_permutex2var_epi16(t[4], index, t[5]),
                                                       _mm512_permutex2var_epi16(t[6], index, t[7]));
            return _mm512_castsi512_si256(_mm512_mask_blend_epi16(b7, lo, hi));
        }
    }
    // The factors of sixteen pixels as 16-bit lanes, unclamped as in factors8.
    void factors16(v16f s, __m256i f[3]) const
    {
        for (int ch = 0; ch < 3; ch++)
            f[ch] = narrow16(__builtin_convertvector(this->lc[ch] + this->dc[ch] * s, v16i));
    }
#else
    // Eight texels of eight pixels at s, from pixel k0 of the span; live has
    // a bit for each lane inside the span. For CLUT depths the index is taken
    // from its word by a multiply that moves it to the top of the 16-bit lane
    // (2^(12 - 4 (u & 3)), or 2^(8 - 8 (u & 1))) and a shift down.
    __m128i texels8(v8f s, [[maybe_unused]] int k0, [[maybe_unused]] int live, const SwTexSource& tex) const
    {
        v8i u, v;
        uv(s, lu, du, lv, dv, c.and_u, c.or_u, c.and_v, c.or_v, &u, &v);
#ifdef __AVX2__
        if constexpr (D == 0) {
            // A 4-bit page's texture line is 64 words, 32 pairs in four
            // registers: when the live lanes share one line, each lane's pair
            // comes by a permute of each register and two blends on the
            // pair's bits 3 and 4 (u's bits 6 and 7), and its nibble lies
            // (u & 7) x 4 bits up. The line is known before the division at
            // the span's first pixel, as in the sixteen-lane build.
            int v0 = v[0];
            if (k0 == 0) {
                v0 = static_cast<int>(lv1) & (W ? c.and_v[0] : 0xFF);
                if constexpr (W)
                    v0 |= c.or_v[0];
            }
            const __m256i ui = m256(u);
            __m256i nib;
            const int same =
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(m256(v), _mm256_set1_epi32(v0))));
            if ((same & live) == live) {
                const __m256i* line = reinterpret_cast<const __m256i*>(tex.vram + c.page_word + (v0 << 10));
                const __m256i pair = _mm256_srli_epi32(ui, 3);
                auto pick = [&](int r) {
                    return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(line + r), pair));
                };
                const __m256 b3 = _mm256_castsi256_ps(_mm256_slli_epi32(ui, 25));
                const __m256 b4 = _mm256_castsi256_ps(_mm256_slli_epi32(ui, 24));
                const __m256 lo = _mm256_blendv_ps(pick(0), pick(1), b3), hi = _mm256_blendv_ps(pick(2), pick(3), b3);
                const __m256i words = _mm256_castps_si256(_mm256_blendv_ps(lo, hi, b4));
                nib = _mm256_srlv_epi32(words, _mm256_slli_epi32(_mm256_and_si256(ui, _mm256_set1_epi32(7)), 2));
            } else {
                const __m128i words = gather8_vram_near(tex.vram, word(u, v, c.row_base, c.page_x, c.page_base),
                                                        m256(splat8(rising ? 0 : 7)));
                nib = _mm256_srlv_epi32(_mm256_cvtepu16_epi32(words), m256((u & 3) << 2));
            }
            // The CLUT entry by a permute of each half of the CLUT, chosen by
            // the nibble's bit 3; the bits above it are shifted out.
            const __m256i e = _mm256_castps_si256(
                _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(c.clut8[0], nib)),
                                 _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(c.clut8[1], nib)),
                                 _mm256_castsi256_ps(_mm256_slli_epi32(nib, 28))));
            return _mm_packus_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
        }
#endif
        const v8i w = word(u, v, c.row_base, c.page_x, c.page_base);
#ifdef __AVX2__
        const __m128i words = gather8_vram_near(tex.vram, w, m256(splat8(rising ? 0 : 7)));
#else
        const __m128i words = gather8(tex.vram, w);
#endif
        if constexpr (D == 2)
            return words;
        const __m128i mul = D == 0 ? pack16(pow2(12 - ((u & 3) << 2))) : pack16(pow2(8 - ((u & 1) << 3)));
        const __m128i index = _mm_srli_epi16(_mm_mullo_epi16(words, mul), D == 0 ? 12 : 8);
        return gather8(tex.clut_row, _mm_and_si128(_mm_add_epi16(index, c.clut_x), _mm_set1_epi16(1023)));
    }
    // The factors of eight pixels as 16-bit lanes.
    // Unclamped for the reason of GouraudSpan::colours8: inside the span each
    // factor lies between the span's end values, which lie in 0..31.
    void factors8(v8f s, __m128i f[3]) const
    {
        for (int ch = 0; ch < 3; ch++)
            f[ch] = pack16(to_int(this->lc[ch] + this->dc[ch] * s));
    }
#endif
};

template <int D>
inline u16 texel_at(const SwTexSource& tex, u32 idx)
{
    if constexpr (D == 2) {
        return tex.vram[idx];
    } else {
        const u32 index = (tex.vram[idx & 0x7FFFF] >> (idx >> 24)) & (D == 0 ? 15 : 255);
        return tex.clut_row[(tex.clut_x + index) & 1023];
    }
}

// Modulation of eight texels by factors in 16-bit lanes (at most 31 x 31).
inline __m128i modulate8(__m128i t, const __m128i f[3])
{
    const __m128i c31 = _mm_set1_epi16(31);
    const __m128i r = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, c31), f[0]), 4), c31);
    const __m128i g =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), c31), f[1]), 4), c31);
    const __m128i b =
        _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), c31), f[2]), 4), c31);
    return _mm_or_si128(_mm_or_si128(r, _mm_slli_epi16(g, 5)), _mm_slli_epi16(b, 10));
}

#ifdef __AVX512BW__
// The same for sixteen.
inline __m256i modulate16(__m256i t, const __m256i f[3])
{
    const __m256i c31 = _mm256_set1_epi16(31);
    auto channel = [&](int shift, __m256i fc) {
        const __m256i x = _mm256_and_si256(_mm256_srli_epi16(t, shift), c31);
        return _mm256_min_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(x, fc), 4), c31);
    };
    return _mm256_or_si256(_mm256_or_si256(channel(0, f[0]), _mm256_slli_epi16(channel(5, f[1]), 5)),
                           _mm256_slli_epi16(channel(10, f[2]), 10));
}
#endif

// A textured span. BATCH (plain stores into a target the texture is not read
// from): eight texels read, then the eight pixels written at once. Otherwise
// each texel read and its pixel written in turn, so a triangle drawn over its
// own texture or CLUT reads what it has just written. NEUTRAL: texels
// unmodulated (raw, or factors of 16).
template <Kind K, int D, bool W, bool NEUTRAL, bool BATCH>
[[gnu::always_inline]] inline bool texel_span(const Span& sp,
                                              const TexelSpan<D, W, K == SHADED_TEXTURED && !NEUTRAL>& ts,
                                              const Pass& ps, const int mod[3])
{
#ifdef __AVX512BW__
    if constexpr (BATCH) {
        // Sixteen pixels a block, the row's end and the clear texels left out
        // by a masked store.
        __mmask16 wrote = 0;
        v16f k = span_k16(sp.first);
        for (int i = 0; i < sp.n; i += 16, k += 16.0f) {
            const __mmask16 live = live16(sp.n - i);
            const v16f s = k / ts.width;
            // Clear texels left out; for 4-bit ones tested before they are
            // narrowed, off the chain to the store.
            __m256i t;
            __mmask16 write;
            if constexpr (D == 0) {
                const __m512i wide = ts.clut_texels16(s, sp.first + i, ps.tex, live);
                write = _mm512_mask_test_epi32_mask(live, wide, wide);
                t = _mm512_cvtepi32_epi16(wide);
            } else {
                t = ts.texels16(s, ps.tex, live);
                write = _mm256_mask_test_epi16_mask(live, t, t);
            }
            __m256i put;
            if constexpr (NEUTRAL) {
                put = _mm256_or_si256(t, ts.c.mask_or16);
            } else {
                __m256i shaded[3];
                if constexpr (K == SHADED_TEXTURED)
                    ts.factors16(s, shaded);
                const __m256i top = _mm256_and_si256(t, _mm256_set1_epi16(static_cast<short>(0x8000)));
                put = _mm256_or_si256(
                    _mm256_or_si256(modulate16(t, K == SHADED_TEXTURED ? shaded : ts.c.fixed16), top), ts.c.mask_or16);
            }
            _mm256_mask_storeu_epi16(sp.out + i, write, put);
            wrote |= write;
        }
        return wrote != 0;
    }
#else
    if constexpr (BATCH) {
        const __m128i zero = _mm_setzero_si128();
        // Eight texels and the pixels they make.
        auto block = [&](v8f kk, int i0, __m128i* put) {
            const v8f s = kk / ts.width;
            const __m128i t = ts.texels8(s, sp.first + i0, (1 << std::min(sp.n - i0, 8)) - 1, ps.tex);
            if constexpr (NEUTRAL) {
                *put = _mm_or_si128(t, ts.c.mask_or);
            } else {
                __m128i shaded[3];
                if constexpr (K == SHADED_TEXTURED)
                    ts.factors8(s, shaded);
                const __m128i top = _mm_and_si128(t, _mm_set1_epi16(static_cast<short>(0x8000)));
                *put = _mm_or_si128(_mm_or_si128(modulate8(t, K == SHADED_TEXTURED ? shaded : ts.c.fixed), top),
                                    ts.c.mask_or);
            }
            return t;
        };
        __m128i any = zero;
        int i = 0;
        v8f k = span_k8(sp.first);
        for (; i + 8 <= sp.n; i += 8, k += 8.0f) {
            __m128i put;
            const __m128i t = block(k, i, &put);
            const __m128i clear = _mm_cmpeq_epi16(t, zero);
            if (_mm_movemask_epi8(clear) == 0)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.out + i), put);
            else
                store8(sp.out + i, put, _mm_andnot_si128(clear, _mm_cmpeq_epi16(zero, zero)));
            any = _mm_or_si128(any, t);
        }
        if (i < sp.n) {
            __m128i put;
            const __m128i t = _mm_and_si128(block(k, i, &put), live_lanes(sp.n - i));
            const __m128i write = _mm_andnot_si128(_mm_cmpeq_epi16(t, zero), _mm_cmpeq_epi16(zero, zero));
            if (sp.merge) {
                __m128i* const out = reinterpret_cast<__m128i*>(sp.out + i);
                _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(write, put), _mm_andnot_si128(write, _mm_loadu_si128(out))));
            } else {
                store8(sp.out + i, put, write);
            }
            any = _mm_or_si128(any, t);
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF;
    }
#endif
    v4i k = splat(sp.first) + v4i{0, 1, 2, 3};
    const SwTexSource& tex = ps.tex;
    const u16 mask_or = ps.mask_or;
    const bool plain = ps.plain_store;
    v4i f[3] = {splat(mod[0]), splat(mod[1]), splat(mod[2])};
    bool wrote = false;
    for (int i = 0; i < sp.n; i += 4, k += 4) {
        const v4i idx = ts.indices(k, f);
        const int lanes = std::min(4, sp.n - i);
        for (int j = 0; j < lanes; j++) {
            const u16 texel = texel_at<D>(tex, idx[j]);
            if (texel == 0)
                continue;
            const u16 colour = NEUTRAL ? texel & 0x7FFF : sw_modulate(texel, 0, f[0][j], f[1][j], f[2][j]);
            if (plain) {
                sp.out[i + j] = colour | (texel & 0x8000) | mask_or;
                wrote = true;
            } else {
                wrote |= sw_put_textured(sp.out + i + j, texel, colour);
            }
        }
    }
    return wrote;
}

// ---- textured with perspective or the filter: pixel by pixel ----

template <Kind K>
bool general_span(const Span& sp, const EdgeVal& L, const EdgeVal& R, const Prim& p, const Pass& ps, float tex_off)
{
    const bool persp = p.perspective != 0;
    if constexpr (K == SHADED_TEXTURED) {
        if (!p.raw)
            for (int ch = 0; ch < 3; ch++) {
                const float c0 = L.c[ch], dc = R.c[ch] - L.c[ch];
                for (int i = 0; i < sp.n; i++) {
                    const float s = static_cast<float>(sp.first + i) / sp.width;
                    s_mod[ch][i] = clamp31(static_cast<int>(c0 + dc * s));
                }
            }
    }
    bool wrote = false;
    for (int i = 0; i < sp.n; i++) {
        const float s = static_cast<float>(sp.first + i) / sp.width;
        float u = L.u + (R.u - L.u) * s, tv = L.v + (R.v - L.v) * s;
        if (persp) {
            const float q = L.q + (R.q - L.q) * s;
            if (q > 1e-12f) {
                u = (L.uq + (R.uq - L.uq) * s) / q;
                tv = (L.vq + (R.vq - L.vq) * s) / q;
            }
        }
        const u16 texel = g_texture_filter
                              ? texel_fetch_bilinear(u + tex_off, tv + tex_off, p.texpage, p.clut_x, p.clut_y)
                              : ps.tex.fetch(static_cast<int>(u) & 0xFF, static_cast<int>(tv) & 0xFF);
        if (texel == 0)
            continue;
        u16 colour;
        if constexpr (K == SHADED_TEXTURED)
            colour = p.raw ? texel & 0x7FFF : sw_modulate(texel, 0, s_mod[0][i], s_mod[1][i], s_mod[2][i]);
        else
            colour = p.neutral ? texel & 0x7FFF : sw_modulate(texel, p.raw, p.mod[0], p.mod[1], p.mod[2]);
        if (ps.plain_store) {
            sp.out[i] = colour | (texel & 0x8000) | ps.mask_or;
            wrote = true;
        } else {
            wrote |= sw_put_textured(sp.out + i, texel, colour);
        }
    }
    return wrote;
}

// ---- the edge walk ----

// An edge's x row by row: the 32.32 position of the first row by one
// multiply, then one add a row, the same integers a multiply per row gives.
struct EdgeWalk {
    s64 pos, step;
    int xa;
    EdgeWalk(const Edge& e, int y) : pos(e.step * (y - e.ya) + s64{0xFFFFF800}), step(e.step), xa(e.xa) {}
    int next()
    {
        const int x = xa + static_cast<int>(pos >> 32);
        pos += step;
        return x;
    }
};

// Both edges' t at a scanline, lanes (long, long, short, short): the row's
// distance from each edge's start counted in floats, which stay exact
// integers, over the edge's height.
struct EdgeT {
    v4f rows, dy;
    EdgeT(int y, const Vert& top, const Vert& sa, const EdgeAttr& l, const EdgeAttr& s)
    {
        const float fl = static_cast<float>(y - top.y), fs = static_cast<float>(y - sa.y);
        rows = v4f{fl, fl, fs, fs};
        dy = v4f{l.dy, l.dy, s.dy, s.dy};
    }
    v4f next()
    {
        const v4f t = rows / dy;
        rows += 1.0f;
        return t;
    }
};

// One triangle on one target: everything constant for the triangle worked
// out before its scanlines, everything constant for a scanline before its
// pixels.
template <Kind K, int D, bool W, bool NEUTRAL, bool BATCH>
void raster(const SwRasterTarget& T, const Vert in[3], const Prim& p, const Pass& ps)
{
    // Stable insertion sort by y, of pointers.
    const Vert* v[3] = {&in[0], &in[1], &in[2]};
    if (v[1]->y < v[0]->y)
        std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) {
        std::swap(v[1], v[2]);
        if (v[1]->y < v[0]->y)
            std::swap(v[0], v[1]);
    }
    const Vert &top = *v[0], &mid = *v[1], &bot = *v[2];
    if (top.y == bot.y)
        return;
    const int y_first = std::max({top.y, T.clip_y1, 0});
    const int y_last = std::min({bot.y - 1, T.clip_y2, T.height - 1});
    if (y_first > y_last)
        return;
    const Edge long_e = make_edge(top.x, top.y, bot.x, bot.y);
    const int x_lo = std::max(T.clip_x1, 0), x_hi = std::min(T.clip_x2 + 1, T.width);
    // The target as locals: the stores below could alias it for the compiler.
    u16* const pixels = T.pixels;
    const size_t pitch = static_cast<size_t>(T.width);
    const bool is_vram = pixels == sw_vram(), track = is_vram && g_psx_vram_dirty_tracking;
    const u16* const buffer_end = pixels + pitch * T.height;
    const bool persp = D == GENERAL && p.perspective != 0;
    constexpr bool FAST_TEX = K >= TEXTURED && D != GENERAL;
    constexpr bool FACTORS = K == SHADED_TEXTURED && !NEUTRAL;
    const EdgeAttr a_long = edge_attr<K>(top, bot, persp);
    const float tex_off = 0.5f / static_cast<float>(std::max(T.scale, 1)) - 0.015625f;
    const TexConst tc(ps.tex, ps, p.mod);
    EdgeWalk long_x(long_e, y_first);
    // Each half has its own short edge: top to middle, then middle to bottom.
    for (int half = 0; half < 2; half++) {
        const int y0 = half ? std::max(y_first, mid.y) : y_first;
        const int y1 = half ? y_last : std::min(y_last, mid.y - 1);
        if (y0 > y1)
            continue;
        const Vert& sa = half ? mid : top;
        const Vert& se = half ? bot : mid;
        EdgeWalk short_x(make_edge(sa.x, sa.y, se.x, se.y), y0);
        const EdgeAttr a_short = edge_attr<K>(sa, se, persp);
        EdgeT et(y0, top, sa, a_long, a_short);
        // Lanes (long, long, short, short): u and v, or the gouraud channels
        // of each edge in their own vectors.
        const v4f uv0 = {a_long.u, a_long.v, a_short.u, a_short.v};
        const v4f duv = {a_long.du, a_long.dv, a_short.du, a_short.dv};
        const v4f cl0 = {a_long.c[0], a_long.c[1], a_long.c[2], 0}, dcl = {a_long.dc[0], a_long.dc[1], a_long.dc[2], 0};
        const v4f cs0 = {a_short.c[0], a_short.c[1], a_short.c[2], 0},
                  dcs = {a_short.dc[0], a_short.dc[1], a_short.dc[2], 0};
        const v4i kl0 = {a_long.k[0], a_long.k[1], a_long.k[2], 0}, ks0 = {a_short.k[0], a_short.k[1], a_short.k[2], 0};
        const v4f dkl = {a_long.dk[0], a_long.dk[1], a_long.dk[2], 0},
                  dks = {a_short.dk[0], a_short.dk[1], a_short.dk[2], 0};
        for (int y = y0; y <= y1; y++) {
            const int xl_long = long_x.next(), xs = short_x.next();
            const v4f t = K == FLAT ? v4f{} : et.next();
            const bool long_left = xl_long <= xs;
            const int xl = long_left ? xl_long : xs, xr = long_left ? xs : xl_long;
            const int sx0 = std::max(xl, x_lo), sx1 = std::min(xr, x_hi);
            if (sx0 >= sx1)
                continue;
            u16* row = pixels + static_cast<size_t>(y) * pitch;
            bool wrote = false;
            const float width = static_cast<float>(std::max(xr - xl, 1));
            const Span sp{row + sx0, sx1 - sx0, sx0 - xl, width, is_vram && buffer_end - (row + sx1) >= 8};
            if constexpr (K == FLAT) {
                if (ps.plain_store) {
                    std::fill(row + sx0, row + sx1, static_cast<u16>(p.colour | ps.mask_or));
                    wrote = true;
                } else {
                    for (int x = sx0; x < sx1; x++)
                        wrote |= sw_put_plain(row + x, p.colour);
                }
            } else if constexpr (K == GOURAUD) {
                v4i kl = kl0 + to_int(dkl * lane(t, 0)), ks = ks0 + to_int(dks * lane(t, 2));
                if (!long_left)
                    std::swap(kl, ks);
                GouraudSpan g;
                g.width = splat_lanes(width);
                for (int ch = 0; ch < 3; ch++) {
                    g.lk[ch] = splat_lanes(kl[ch]);
                    g.dk[ch] = splat_lanes(static_cast<float>(ks[ch] - kl[ch]));
                }
                wrote = gouraud_span<NEUTRAL>(sp, g, ps.mask_or);
            } else if constexpr (FAST_TEX) {
                v4f e = uv0 + duv * t;
                if (!long_left)
                    e = __builtin_shufflevector(e, e, 2, 3, 0, 1);
                TexelSpan<D, W, FACTORS> ts(tc, width, e);
                if constexpr (FACTORS) {
                    v4f cl = cl0 + dcl * lane(t, 0), cs = cs0 + dcs * lane(t, 2);
                    if (!long_left)
                        std::swap(cl, cs);
                    for (int ch = 0; ch < 3; ch++) {
                        ts.lc[ch] = splat_lanes(cl[ch]);
                        ts.dc[ch] = splat_lanes(cs[ch] - cl[ch]);
                    }
                }
                wrote = texel_span<K, D, W, NEUTRAL, BATCH>(sp, ts, ps, p.mod);
            } else {
                const EdgeVal el = edge_val<K>(a_long, t[0], persp), es = edge_val<K>(a_short, t[2], persp);
                const EdgeVal& L = long_left ? el : es;
                const EdgeVal& R = long_left ? es : el;
                // The factors' buffer holds a piece of the span at a time.
                for (int x0 = sx0; x0 < sx1; x0 += k_span_max)
                    wrote |= general_span<K>(Span{row + x0, std::min(sx1 - x0, k_span_max), x0 - xl, width, false}, L, R,
                                             p, ps, tex_off);
            }
            if (wrote && track)
                gpu_vram_dirty_mark_row_impl(static_cast<u32>(y));
        }
    }
}

// The batch rasteriser of a textured kind, as this file's build compiles it.
template <Kind K, int D>
RasterFn batch_textured(bool window, bool neutral)
{
    if (window)
        return neutral ? raster<K, D, true, true, true> : raster<K, D, true, false, true>;
    return neutral ? raster<K, D, false, true, true> : raster<K, D, false, false, true>;
}

template <Kind K>
RasterFn batch_textured(int depth, bool window, bool neutral)
{
    switch (depth) {
    case 0: return batch_textured<K, 0>(window, neutral);
    case 1: return batch_textured<K, 1>(window, neutral);
    default: return batch_textured<K, 2>(window, neutral);
    }
}

// The plain passes a wider build offers; the caller has checked the processor.
[[maybe_unused]] RasterFn plain_batch(Kind k, int depth, bool window, bool neutral)
{
    switch (k) {
    case GOURAUD: return raster<GOURAUD, 2, false, true, false>;
    case TEXTURED: return batch_textured<TEXTURED>(depth, window, neutral);
    case SHADED_TEXTURED: return batch_textured<SHADED_TEXTURED>(depth, window, neutral);
    default: return nullptr;
    }
}

} // namespace
} // namespace sw_tri
