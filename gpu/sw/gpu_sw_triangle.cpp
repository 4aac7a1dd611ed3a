// The triangle rasteriser: one scanline edge walk shared by the four kinds
// (flat, gouraud, textured, shaded-textured), run once per target. Edge x is
// the exact 32.32 product of the edge's step and the row's distance from the
// edge start, so the result does not depend on where clipping starts; the
// left edge is inclusive, the right edge and the bottom row exclusive, so
// triangles sharing an edge cover each pixel once. The draw operations here
// choose, per target, the span loops of sw_triangle_rows.h: the AVX-512 or
// AVX2 build's when the processor has it and the target is not also the
// texture's.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"
#include "gpu/sw/sw_triangle_rows.h"

namespace {

using namespace sw_tri;

// Whether the VRAM pass may read texels it writes: its rows meet the texture
// page's 256 lines (or the CLUT line) and its columns the page's (or the
// CLUT's), wrapping at the VRAM edge.
bool reads_own_pixels(const Vert v[3], const SwRasterTarget& T, const SwTexSource& t)
{
    auto lo = [](int a, int b) { return a < b ? a : b; };
    auto hi = [](int a, int b) { return a > b ? a : b; };
    const int y0 = hi(hi(lo(lo(v[0].y, v[1].y), v[2].y), T.clip_y1), 0);
    const int y1 = lo(lo(hi(hi(v[0].y, v[1].y), v[2].y), T.clip_y2), 511);
    const int x0 = hi(hi(lo(lo(v[0].x, v[1].x), v[2].x), T.clip_x1), 0);
    const int x1 = lo(lo(hi(hi(v[0].x, v[1].x), v[2].x), T.clip_x2), 1023);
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
RasterFn pick_textured(bool neutral)
{
    return neutral ? raster<K, D, W, true, false> : raster<K, D, W, false, false>;
}

template <Kind K, int D>
RasterFn pick_textured(bool window, bool neutral)
{
    return window ? pick_textured<K, D, true>(neutral) : pick_textured<K, D, false>(neutral);
}

// The widest loops the processor has; the detection may not have run yet
// when static data is set up, so it is run here first.
int simd_available(void)
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl"))
        return SW_SIMD_AVX512;
    return __builtin_cpu_supports("avx2") ? SW_SIMD_AVX2 : SW_SIMD_SSE2;
}

// The loops to start with: the widest, or no wider than QV_SW_SIMD ("sse2"
// or "avx2") names, so that a whole test run can take the narrower loops.
int simd_start(void)
{
    const int have = simd_available();
    const char* cap = std::getenv("QV_SW_SIMD");
    if (cap && std::strcmp(cap, "sse2") == 0)
        return SW_SIMD_SSE2;
    if (cap && std::strcmp(cap, "avx2") == 0)
        return std::min(have, static_cast<int>(SW_SIMD_AVX2));
    return have;
}

// The loops in use.
int s_simd = simd_start();

// The rasteriser of one pass of this draw call.
template <Kind K>
RasterFn pick(const Prim& p, const Pass& ps, bool batch)
{
    if constexpr (K == FLAT) {
        return raster<FLAT, 2, false, false, false>;
    } else if constexpr (K == GOURAUD) {
        if (!ps.plain_store)
            return raster<GOURAUD, 2, false, false, false>;
        if (s_simd == SW_SIMD_AVX512)
            return avx512_batch(GOURAUD, 0, false, true);
        return s_simd == SW_SIMD_AVX2 ? avx2_batch(GOURAUD, 0, false, true) : raster<GOURAUD, 2, false, true, false>;
    } else {
        if (!ps.fast_uv)
            return raster<K, GENERAL, false, false, false>;
        batch = batch && ps.plain_store;
        const bool neutral = K == TEXTURED ? p.neutral : p.raw != 0;
        const int page_width = ps.tex.depth == 0 ? 64 : ps.tex.depth == 1 ? 128 : 256;
        const bool window = ps.tex.or_u != 0 || ps.tex.or_v != 0 || ps.tex.and_u != ~0 || ps.tex.and_v != ~0 ||
                            ps.tex.page_x + page_width > 1024;
        if (batch) {
            if (s_simd == SW_SIMD_AVX512)
                return avx512_batch(K, ps.tex.depth, window, neutral);
            if (s_simd == SW_SIMD_AVX2)
                return avx2_batch(K, ps.tex.depth, window, neutral);
            return batch_textured<K>(ps.tex.depth, window, neutral);
        }
        switch (ps.tex.depth) {
        case 0: return pick_textured<K, 0>(window, neutral);
        case 1: return pick_textured<K, 1>(window, neutral);
        default: return pick_textured<K, 2>(window, neutral);
        }
    }
}

// A 4-bit CLUT's entries split into low and high bytes.
void load_clut(Pass& ps)
{
    if (ps.tex.depth == 0) {
        const u16* e = ps.tex.clut_row + (ps.tex.clut_x & 1023);
        if ((ps.tex.clut_x & 1023) <= 1024 - 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 8));
            const __m128i low_byte = _mm_set1_epi16(0xFF);
            _mm_store_si128(reinterpret_cast<__m128i*>(ps.clut_lo),
                            _mm_packus_epi16(_mm_and_si128(a, low_byte), _mm_and_si128(b, low_byte)));
            _mm_store_si128(reinterpret_cast<__m128i*>(ps.clut_hi),
                            _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
        } else {
            // The CLUT wraps at the right edge of VRAM.
            for (int j = 0; j < 16; j++) {
                const u16 c = ps.tex.clut_row[(ps.tex.clut_x + j) & 1023];
                ps.clut_lo[j] = static_cast<u8>(c);
                ps.clut_hi[j] = static_cast<u8>(c >> 8);
            }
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
    load_clut(ps);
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
        // The VRAM pass takes the vertices as they are, without a copy.
        Vert scaled[3];
        const Vert* m = v;
        if (i > 0) {
            const int s = t[i].scale;
            for (int j = 0; j < 3; j++)
                scaled[j] = v[j];
            m = scaled;
            for (int j = 0; j < 3; j++) {
                if (g_precise_valid) {
                    scaled[j].x = sw_round16(static_cast<s64>(s) * g_precise_x16[j]);
                    scaled[j].y = sw_round16(static_cast<s64>(s) * g_precise_y16[j]);
                } else {
                    scaled[j].x = s * v[j].x;
                    scaled[j].y = s * v[j].y;
                }
            }
        }
        // Only the VRAM pass can read what it writes; the passes after one
        // that may have written its own CLUT read the CLUT again.
        const bool batch = i > 0 || K < TEXTURED || !reads_own_pixels(m, t[0], ps.tex);
        if (coords_ok(m))
            pick<K>(p, ps, batch)(t[i], m, p, ps);
        if (!batch)
            load_clut(ps);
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

int sw_triangle_simd(int level)
{
    const int was = s_simd;
    s_simd = std::clamp(level, static_cast<int>(SW_SIMD_SSE2), simd_available());
    return was;
}
