// The triangle rasteriser: one scanline edge walk shared by the four kinds
// (flat, gouraud, textured, shaded-textured), run once per target. Edge x is
// evaluated per scanline from the edge start with one 64-bit multiply, so the
// result does not depend on where clipping starts; the left edge is inclusive,
// the right edge and the bottom row exclusive, so triangles sharing an edge
// cover each pixel once.

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"

namespace {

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
    u16 mask_or;
    bool plain_store; // no blend and no mask test: each pixel a plain store
    bool fast_uv;     // affine and unfiltered: texel indices worked out four at a time
};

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
        // The first lanes only: the end of a span.
        const unsigned n = static_cast<unsigned>(__builtin_ctz(~lanes));
        for (unsigned j = 0; j < n; j++)
            at[j] = px[j];
        return;
    }
    for (; lanes; lanes &= lanes - 1) {
        const int j = __builtin_ctz(lanes);
        at[j] = px[j];
    }
}

// ---- gouraud ----

inline __m128i pack16(v4i lo, v4i hi) { return _mm_packs_epi32(m128(lo), m128(hi)); }
inline __m128i clamp31_16(__m128i c) { return _mm_min_epi16(_mm_max_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(31)); }

// Colours from s = (first + i) / width: four as 32-bit lanes, or eight
// clamped as 16-bit lanes.
struct GouraudSpan {
    v4i lk[3];
    v4f dk[3];
    v4f width;
    v4i colours(v4i k) const
    {
        const v4f s = span_s(k, width);
        return clamp31(lk[0] + to_int(dk[0] * s)) | clamp31(lk[1] + to_int(dk[1] * s)) << 5 |
               clamp31(lk[2] + to_int(dk[2] * s)) << 10;
    }
    __m128i colours8(v4i k) const
    {
        const v4f s0 = span_s(k, width), s1 = span_s(k + 4, width);
        __m128i c[3];
        for (int ch = 0; ch < 3; ch++)
            c[ch] = clamp31_16(pack16(lk[ch] + to_int(dk[ch] * s0), lk[ch] + to_int(dk[ch] * s1)));
        return _mm_or_si128(_mm_or_si128(c[0], _mm_slli_epi16(c[1], 5)), _mm_slli_epi16(c[2], 10));
    }
};

template <bool PLAIN>
[[gnu::always_inline]] inline bool gouraud_span(const Span& sp, const GouraudSpan& g, u16 mask_or)
{
    v4i k = splat(sp.first) + v4i{0, 1, 2, 3};
    int i = 0;
    if constexpr (PLAIN) {
        const __m128i m = _mm_set1_epi16(static_cast<short>(mask_or));
        for (; i + 8 <= sp.n; i += 8, k += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.out + i), _mm_or_si128(g.colours8(k), m));
        if (i < sp.n) {
            const __m128i put = _mm_or_si128(g.colours8(k), m), live = live_lanes(sp.n - i);
            __m128i* const out = reinterpret_cast<__m128i*>(sp.out + i);
            if (sp.merge)
                _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(live, put), _mm_andnot_si128(live, _mm_loadu_si128(out))));
            else
                store8(sp.out + i, put, live);
            return true;
        }
    }
    bool wrote = PLAIN && i > 0;
    for (; i < sp.n; i += 4, k += 4) {
        const v4i c = g.colours(k);
        const int lanes = std::min(4, sp.n - i);
        for (int j = 0; j < lanes; j++) {
            if constexpr (PLAIN) {
                sp.out[i + j] = static_cast<u16>(c[j] | mask_or);
                wrote = true;
            } else {
                wrote |= sw_put_plain(sp.out + i + j, static_cast<u16>(c[j]));
            }
        }
    }
    return wrote;
}

// ---- textured, affine and unfiltered ----

// A pass's texture source as vectors, and its fixed modulation factors.
struct TexConst {
    v4i and_u, or_u, and_v, or_v, row_base, page_x, page_base;
    __m128i clut_x, mask_or, fixed[3];
    TexConst(const SwTexSource& tex, const Pass& ps, const int mod[3])
        : and_u(splat(tex.and_u & 0xFF)), or_u(splat(tex.or_u)), and_v(splat(tex.and_v & 0xFF)),
          or_v(splat(tex.or_v)), row_base(splat(tex.row_add << 10)), page_x(splat(tex.page_x)),
          page_base(splat((tex.row_add << 10) + tex.page_x)),
          clut_x(_mm_set1_epi16(static_cast<short>(tex.clut_x))),
          mask_or(_mm_set1_epi16(static_cast<short>(ps.mask_or)))
    {
        for (int ch = 0; ch < 3; ch++)
            fixed[ch] = _mm_set1_epi16(static_cast<short>(mod[ch]));
    }
};

// One scanline's texel coordinates with the float rule unchanged, through the
// window and the page. W: a window is set, or the page runs past the right
// edge of VRAM and its columns wrap; without either a texel's index is a sum.
// u and v stay below 256, so a texture line never wraps. Shaded-textured also
// gets the pixels' modulation factors.
// The per-pixel modulation factors of a shaded-textured scanline.
struct FactorRow {
    v4f lc[3], dc[3];
};
struct NoFactors {};

template <int D, bool W, bool FACTORS>
struct TexelSpan : std::conditional_t<FACTORS, FactorRow, NoFactors> {
    const TexConst& c;
    v4f width, lu, du, lv, dv;
    TexelSpan(const TexConst& tc, float w, v4f e) : c(tc), width(splat(w)), lu(lane(e, 0)), du(splat(e[2] - e[0])),
        lv(lane(e, 1)), dv(splat(e[3] - e[1]))
    {
    }
    void uv(v4f s, v4i* u, v4i* v) const
    {
        *u = to_int(lu + du * s) & c.and_u;
        *v = to_int(lv + dv * s) & c.and_v;
        if constexpr (W) {
            *u |= c.or_u;
            *v |= c.or_v;
        }
    }
    // The VRAM index of the texel, or for CLUT depths of the word holding it.
    v4i word(v4i u, v4i v) const
    {
        constexpr int per_word_log2 = D == 0 ? 2 : D == 1 ? 1 : 0;
        if constexpr (W)
            return (v << 10) + c.row_base + ((c.page_x + (u >> per_word_log2)) & 1023);
        else
            return (v << 10) + c.page_base + (u >> per_word_log2);
    }
    // Four pixels: the word index with, for CLUT depths, the index's shift in
    // bits 24 and up.
    v4i indices(v4i k, v4i f[3]) const
    {
        const v4f s = span_s(k, width);
        v4i u, v;
        uv(s, &u, &v);
        if constexpr (FACTORS)
            for (int ch = 0; ch < 3; ch++)
                f[ch] = clamp31(to_int(this->lc[ch] + this->dc[ch] * s));
        if constexpr (D == 0)
            return word(u, v) | (u & 3) << 26;
        else if constexpr (D == 1)
            return word(u, v) | (u & 1) << 27;
        else
            return word(u, v);
    }
    // The factors of eight pixels as 16-bit lanes.
    void factors8(v4f s0, v4f s1, __m128i f[3]) const
    {
        for (int ch = 0; ch < 3; ch++)
            f[ch] = clamp31_16(pack16(to_int(this->lc[ch] + this->dc[ch] * s0), to_int(this->lc[ch] + this->dc[ch] * s1)));
    }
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

// Eight VRAM pixels by index, as 16-bit lanes.
inline __m128i gather8(const u16* base, v4i a, v4i b)
{
    alignas(16) u32 i[8];
    __builtin_memcpy(i, &a, 16);
    __builtin_memcpy(i + 4, &b, 16);
    __m128i t = _mm_cvtsi32_si128(base[i[0]]);
    t = _mm_insert_epi16(t, base[i[1]], 1);
    t = _mm_insert_epi16(t, base[i[2]], 2);
    t = _mm_insert_epi16(t, base[i[3]], 3);
    t = _mm_insert_epi16(t, base[i[4]], 4);
    t = _mm_insert_epi16(t, base[i[5]], 5);
    t = _mm_insert_epi16(t, base[i[6]], 6);
    return _mm_insert_epi16(t, base[i[7]], 7);
}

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

// 2^e for small e >= 0, through a float's exponent field.
inline v4i pow2(v4i e) { return to_int(reinterpret_cast<v4f>((e + 127) << 23)); }

// Eight texels of eight pixels at s0 and s1. For CLUT depths the index is
// taken from its word by a multiply that moves it to the top of the 16-bit
// lane (by 2^(12 - 4 (u & 3)), or 2^(8 - 8 (u & 1))) and a shift down.
template <int D, bool W, bool FACTORS>
inline __m128i texels8(const TexelSpan<D, W, FACTORS>& ts, const SwTexSource& tex, v4f s0, v4f s1)
{
    v4i u0, v0, u1, v1;
    ts.uv(s0, &u0, &v0);
    ts.uv(s1, &u1, &v1);
    const __m128i words = gather8(tex.vram, ts.word(u0, v0), ts.word(u1, v1));
    if constexpr (D == 2)
        return words;
    const __m128i mul = D == 0 ? pack16(pow2(12 - ((u0 & 3) << 2)), pow2(12 - ((u1 & 3) << 2)))
                               : pack16(pow2(8 - ((u0 & 1) << 3)), pow2(8 - ((u1 & 1) << 3)));
    const __m128i index = _mm_srli_epi16(_mm_mullo_epi16(words, mul), D == 0 ? 12 : 8);
    return gather8(tex.clut_row, _mm_and_si128(_mm_add_epi16(index, ts.c.clut_x), _mm_set1_epi16(1023)));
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

// A textured span. BATCH (plain stores into a target the texture is not read
// from): eight texels read, then the eight pixels written at once. Otherwise
// each texel read and its pixel written in turn, so a triangle drawn over its
// own texture or CLUT reads what it has just written. NEUTRAL: texels
// unmodulated (raw, or factors of 16).
template <Kind K, int D, bool W, bool NEUTRAL, bool BATCH>
[[gnu::always_inline]] inline bool texel_span(const Span& sp, const TexelSpan<D, W, K == SHADED_TEXTURED && !NEUTRAL>& ts, const Pass& ps,
                const int mod[3])
{
    v4i k = splat(sp.first) + v4i{0, 1, 2, 3};
    if constexpr (BATCH) {
        const __m128i zero = _mm_setzero_si128();
        // Eight texels and the pixels they make.
        auto block = [&](v4i kk, __m128i* put) {
            const v4f s0 = span_s(kk, ts.width), s1 = span_s(kk + 4, ts.width);
            const __m128i t = texels8(ts, ps.tex, s0, s1);
            if constexpr (NEUTRAL) {
                *put = _mm_or_si128(t, ts.c.mask_or);
            } else {
                __m128i shaded[3];
                if constexpr (K == SHADED_TEXTURED)
                    ts.factors8(s0, s1, shaded);
                const __m128i top = _mm_and_si128(t, _mm_set1_epi16(static_cast<short>(0x8000)));
                *put = _mm_or_si128(_mm_or_si128(modulate8(t, K == SHADED_TEXTURED ? shaded : ts.c.fixed), top),
                                    ts.c.mask_or);
            }
            return t;
        };
        __m128i any = zero;
        int i = 0;
        for (; i + 8 <= sp.n; i += 8, k += 8) {
            __m128i put;
            const __m128i t = block(k, &put);
            const __m128i clear = _mm_cmpeq_epi16(t, zero);
            if (_mm_movemask_epi8(clear) == 0)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.out + i), put);
            else
                store8(sp.out + i, put, _mm_andnot_si128(clear, _mm_cmpeq_epi16(zero, zero)));
            any = _mm_or_si128(any, t);
        }
        if (i < sp.n) {
            __m128i put;
            const __m128i t = _mm_and_si128(block(k, &put), live_lanes(sp.n - i));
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

// The span loops of one pass: D is the depth of the fast textured path (0
// 4-bit, 1 8-bit, 2 15-bit) or GENERAL, the per-pixel path; for gouraud
// NEUTRAL stands for a plain store.
constexpr int GENERAL = 3;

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
    Vert v[3] = {in[0], in[1], in[2]};
    // Stable insertion sort by y (std::stable_sort would allocate).
    if (v[1].y < v[0].y)
        std::swap(v[0], v[1]);
    if (v[2].y < v[1].y) {
        std::swap(v[1], v[2]);
        if (v[1].y < v[0].y)
            std::swap(v[0], v[1]);
    }
    const Vert &top = v[0], &mid = v[1], &bot = v[2];
    if (top.y == bot.y)
        return;
    const int y_first = std::max({top.y, T.clip_y1, 0});
    const int y_last = std::min({bot.y - 1, T.clip_y2, T.height - 1});
    if (y_first > y_last)
        return;
    const Edge long_e = make_edge(top.x, top.y, bot.x, bot.y);
    const int x_lo = std::max(T.clip_x1, 0), x_hi = std::min(T.clip_x2 + 1, T.width);
    const bool is_vram = T.pixels == sw_vram(), track = is_vram && g_psx_vram_dirty_tracking;
    const u16* const buffer_end = T.pixels + static_cast<size_t>(T.width) * T.height;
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
            u16* row = T.pixels + static_cast<size_t>(y) * T.width;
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
                g.width = splat(width);
                for (int ch = 0; ch < 3; ch++) {
                    g.lk[ch] = splat(kl[ch]);
                    g.dk[ch] = splat(static_cast<float>(ks[ch] - kl[ch]));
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
                        ts.lc[ch] = splat(cl[ch]);
                        ts.dc[ch] = splat(cs[ch] - cl[ch]);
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

using RasterFn = void (*)(const SwRasterTarget&, const Vert*, const Prim&, const Pass&);

// Whether the VRAM pass may read texels it writes: its rows meet the texture
// page's 256 lines (or the CLUT line) and its columns the page's (or the
// CLUT's), wrapping at the VRAM edge.
bool reads_own_pixels(const Vert v[3], const SwRasterTarget& T, const SwTexSource& t)
{
    const int y0 = std::max({std::min({v[0].y, v[1].y, v[2].y}), T.clip_y1, 0});
    const int y1 = std::min({std::max({v[0].y, v[1].y, v[2].y}), T.clip_y2, 511});
    const int x0 = std::max({std::min({v[0].x, v[1].x, v[2].x}), T.clip_x1, 0});
    const int x1 = std::min({std::max({v[0].x, v[1].x, v[2].x}), T.clip_x2, 1023});
    if (y0 > y1 || x0 > x1)
        return false;
    auto cols_meet = [&](int first, int count) {
        const int last = first + count - 1;
        return (first <= x1 && std::min(last, 1023) >= x0) || (last > 1023 && x0 <= last - 1024);
    };
    const int width = t.depth == 0 ? 64 : t.depth == 1 ? 128 : 256;
    if (y0 <= t.row_add + 255 && y1 >= t.row_add && cols_meet(t.page_x, width))
        return true;
    const int clut_y = static_cast<int>(t.clut_row - t.vram) / 1024;
    return t.depth < 2 && clut_y >= y0 && clut_y <= y1 && cols_meet(t.clut_x & 1023, t.depth == 0 ? 16 : 256);
}

template <Kind K, int D, bool W>
RasterFn pick_textured(bool batch, bool neutral)
{
    if (batch)
        return neutral ? raster<K, D, W, true, true> : raster<K, D, W, false, true>;
    return neutral ? raster<K, D, W, true, false> : raster<K, D, W, false, false>;
}

template <Kind K, int D>
RasterFn pick_textured(bool window, bool batch, bool neutral)
{
    return window ? pick_textured<K, D, true>(batch, neutral) : pick_textured<K, D, false>(batch, neutral);
}

// The rasteriser of one pass of this draw call.
template <Kind K>
RasterFn pick(const Prim& p, const Pass& ps, bool batch)
{
    if constexpr (K == FLAT) {
        return raster<FLAT, 2, false, false, false>;
    } else if constexpr (K == GOURAUD) {
        return ps.plain_store ? raster<GOURAUD, 2, false, true, false> : raster<GOURAUD, 2, false, false, false>;
    } else {
        if (!ps.fast_uv)
            return raster<K, GENERAL, false, false, false>;
        batch = batch && ps.plain_store;
        const bool neutral = K == TEXTURED ? p.neutral : p.raw != 0;
        const int page_width = ps.tex.depth == 0 ? 64 : ps.tex.depth == 1 ? 128 : 256;
        const bool window = ps.tex.or_u != 0 || ps.tex.or_v != 0 || ps.tex.and_u != ~0 || ps.tex.and_v != ~0 ||
                            ps.tex.page_x + page_width > 1024;
        switch (ps.tex.depth) {
        case 0: return pick_textured<K, 0>(window, batch, neutral);
        case 1: return pick_textured<K, 1>(window, batch, neutral);
        default: return pick_textured<K, 2>(window, batch, neutral);
        }
    }
}

// The drawing state of this draw call.
void prepare(const Prim& p, Pass& ps)
{
    ps.tex = sw_tex_source(p.texpage, p.clut_x, p.clut_y);
    ps.plain_store = !g_semi_trans_enabled && !g_mask_check_bit;
    ps.mask_or = g_mask_set_bit ? 0x8000 : 0;
    ps.fast_uv = !p.perspective && !g_texture_filter;
}

// Beyond this the 32.32 edge arithmetic could overflow; the GPU core never
// passes such vertices, so a triangle reaching it is dropped.
constexpr int k_coord_limit = 1 << 16;

bool coords_ok(const Vert v[3])
{
    for (int i = 0; i < 3; i++)
        if (std::abs(v[i].x) > k_coord_limit || std::abs(v[i].y) > k_coord_limit)
            return false;
    return true;
}

// VRAM with the integer vertices, then the hi-res buffer and the bound
// native-wide surface with precise positions rounded at their scale, or the
// vertices scaled (and shifted by the wide margin).
template <Kind K>
void draw(Vert v[3], const Prim& p)
{
    Pass ps;
    prepare(p, ps);
    SwRasterTarget t[2];
    const int n = sw_targets(t);
    for (int i = 0; i < n; i++) {
        Vert m[3] = {v[0], v[1], v[2]};
        if (i > 0) {
            const int s = t[i].scale;
            for (int j = 0; j < 3; j++) {
                if (g_precise_valid) {
                    m[j].x = sw_round16(static_cast<s64>(s) * g_precise_x16[j]);
                    m[j].y = sw_round16(static_cast<s64>(s) * g_precise_y16[j]);
                } else {
                    m[j].x = s * v[j].x;
                    m[j].y = s * v[j].y;
                }
            }
        }
        // Only the VRAM pass can read what it writes.
        const bool batch = i > 0 || K < TEXTURED || !reads_own_pixels(m, t[0], ps.tex);
        if (coords_ok(m))
            pick<K>(p, ps, batch)(t[i], m, p, ps);
    }
    SwRasterTarget wt;
    if (!sw_wide_target(&wt))
        return;
    // The backdrop test runs for the primitive even when precise positions win.
    const bool stretch = sw_wide_stretch_applies() && !g_precise_valid;
    const int s = wt.scale, dx = g_wide_off - g_wide_cur_base;
    Vert m[3] = {v[0], v[1], v[2]};
    for (int j = 0; j < 3; j++) {
        if (g_precise_valid) {
            m[j].x = s * dx + sw_round16(static_cast<s64>(s) * g_precise_x16[j]);
            m[j].y = sw_round16(static_cast<s64>(s) * g_precise_y16[j]);
        } else {
            m[j].x = s * (dx + (stretch ? sw_wide_stretch_x(v[j].x) : v[j].x));
            m[j].y = s * v[j].y;
        }
    }
    if (coords_ok(m))
        pick<K>(p, ps, true)(wt, m, p, ps);
}

void finish(void)
{
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

bool collinear(const Vert v[3])
{
    return static_cast<s64>(v[1].x - v[0].x) * (v[2].y - v[0].y) ==
           static_cast<s64>(v[2].x - v[0].x) * (v[1].y - v[0].y);
}

// Collinearity test, the filter's clamp window and the perspective weights
// shared by both textured kinds.
template <Kind K>
void draw_textured(Vert v[3], Prim& p)
{
    if (!collinear(v)) {
        if (g_texture_filter) {
            const int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
            const int us[3] = {static_cast<int>(v[0].u), static_cast<int>(v[1].u), static_cast<int>(v[2].u)};
            const int vs[3] = {static_cast<int>(v[0].v), static_cast<int>(v[1].v), static_cast<int>(v[2].v)};
            sw_uv_lim_triangle(xs, ys, us, vs);
        }
        p.perspective = g_perspective_valid;
        for (int i = 0; i < 3; i++)
            v[i].q = g_perspective_q[i];
        draw<K>(v, p);
    }
    finish();
}

Vert vert(int x, int y) { return Vert{x, y, 0, 0, 0, {0, 0, 0}, {0, 0, 0}}; }

Vert tex_vert(int x, int y, int u, int v)
{
    Vert r = vert(x, y);
    r.u = static_cast<float>(u);
    r.v = static_cast<float>(v);
    return r;
}

} // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour)
{
    Vert v[3] = {vert(x0, y0), vert(x1, y1), vert(x2, y2)};
    Prim p{};
    p.colour = colour;
    draw<FLAT>(v, p);
    finish();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2)
{
    Vert v[3] = {vert(x0, y0), vert(x1, y1), vert(x2, y2)};
    const u16 c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; i++)
        for (int ch = 0; ch < 3; ch++)
            v[i].k[ch] = (c[i] >> (5 * ch)) & 31;
    draw<GOURAUD>(v, Prim{});
    finish();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage)
{
    Vert v[3] = {tex_vert(x0, y0, u0, v0), tex_vert(x1, y1, u1, v1), tex_vert(x2, y2, u2, v2)};
    Prim p{0, clut_x, clut_y, texpage, g_raw_texture, 0, {g_mod_r, g_mod_g, g_mod_b}, false};
    p.neutral = p.raw || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16);
    draw_textured<TEXTURED>(v, p);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                      u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 clut_x, u16 clut_y,
                                      u16 texpage, int raw)
{
    Vert v[3] = {tex_vert(x0, y0, u0, v0), tex_vert(x1, y1, u1, v1), tex_vert(x2, y2, u2, v2)};
    const u32 c[3] = {c0, c1, c2};
    for (int i = 0; i < 3; i++)
        for (int ch = 0; ch < 3; ch++)
            v[i].c[ch] = static_cast<float>((c[i] >> (3 + 8 * ch)) & 0x1F);
    Prim p{0, clut_x, clut_y, texpage, raw, 0, {16, 16, 16}, raw != 0};
    draw_textured<SHADED_TEXTURED>(v, p);
}
