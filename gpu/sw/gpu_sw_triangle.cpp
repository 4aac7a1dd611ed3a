// The triangle rasteriser: one scanline edge walk shared by the four kinds
// (flat, gouraud, textured, shaded-textured), run once per target. Edge x is
// evaluated per scanline from the edge start with one 64-bit multiply, so the
// result does not depend on where clipping starts; the left edge is inclusive,
// the right edge and the bottom row exclusive, so triangles sharing an edge
// cover each pixel once.

#include <algorithm>
#include <cstdlib>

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


// Span buffers, filled a piece of a span at a time.
constexpr int k_span_max = 4096;
u16 s_span[k_span_max];
int s_u[k_span_max], s_v[k_span_max];
int s_mod[3][k_span_max];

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

inline int edge_x(const Edge& e, int y)
{
    return e.xa + static_cast<int>((e.step * (y - e.ya) + s64{0xFFFFF800}) >> 32);
}

// Attributes of one edge at one scanline.
struct EdgeVal {
    float u, v, q, uq, vq;
    int k[3];
    float c[3];
};

template <Kind K>
inline EdgeVal edge_val(const Vert& a, const Vert& e, float t, bool persp)
{
    EdgeVal r{};
    if constexpr (K == GOURAUD) {
        for (int i = 0; i < 3; i++)
            r.k[i] = a.k[i] + static_cast<int>(static_cast<float>(e.k[i] - a.k[i]) * t);
    }
    if constexpr (K == TEXTURED || K == SHADED_TEXTURED) {
        r.u = a.u + (e.u - a.u) * t;
        r.v = a.v + (e.v - a.v) * t;
        if (persp) {
            r.q = a.q + (e.q - a.q) * t;
            r.uq = a.u * a.q + (e.u * e.q - a.u * a.q) * t;
            r.vq = a.v * a.q + (e.v * e.q - a.v * a.q) * t;
        }
    }
    if constexpr (K == SHADED_TEXTURED) {
        for (int i = 0; i < 3; i++)
            r.c[i] = a.c[i] + (e.c[i] - a.c[i]) * t;
    }
    return r;
}

inline int clamp31(int c) { return c < 0 ? 0 : (c > 31 ? 31 : c); }

template <Kind K>
void raster(const SwRasterTarget& T, const Vert in[3], const Prim& p)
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
    const Edge long_e = make_edge(top.x, top.y, bot.x, bot.y);
    const Edge upper = make_edge(top.x, top.y, mid.x, mid.y);
    const Edge lower = make_edge(mid.x, mid.y, bot.x, bot.y);
    const int y_first = std::max({top.y, T.clip_y1, 0});
    const int y_last = std::min({bot.y - 1, T.clip_y2, T.height - 1});
    const int x_lo = std::max(T.clip_x1, 0), x_hi = std::min(T.clip_x2 + 1, T.width);
    const bool persp = p.perspective != 0;
    const bool plain_store = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 mask_or = g_mask_set_bit ? 0x8000 : 0;
    const float tex_off = 0.5f / static_cast<float>(std::max(T.scale, 1)) - 0.015625f;
    for (int y = y_first; y <= y_last; y++) {
        const int xl_long = edge_x(long_e, y);
        const float tl = static_cast<float>(y - top.y) / static_cast<float>(bot.y - top.y);
        int xs;
        float ts;
        const Vert *sa, *se;
        if (y < mid.y) {
            xs = edge_x(upper, y);
            ts = static_cast<float>(y - top.y) / static_cast<float>(mid.y - top.y);
            sa = &top;
            se = &mid;
        } else {
            xs = edge_x(lower, y);
            ts = static_cast<float>(y - mid.y) / static_cast<float>(bot.y - mid.y);
            sa = &mid;
            se = &bot;
        }
        const bool long_left = xl_long <= xs;
        const int xl = long_left ? xl_long : xs, xr = long_left ? xs : xl_long;
        const int sx0 = std::max(xl, x_lo), sx1 = std::min(xr, x_hi);
        if (sx0 >= sx1)
            continue;
        u16* row = T.pixels + static_cast<size_t>(y) * T.width;
        bool wrote = false;
        if constexpr (K == FLAT) {
            if (plain_store) {
                std::fill(row + sx0, row + sx1, static_cast<u16>(p.colour | mask_or));
                wrote = true;
            } else {
                for (int x = sx0; x < sx1; x++)
                    wrote |= sw_put_plain(row + x, p.colour);
            }
        } else {
            const EdgeVal el = edge_val<K>(top, bot, tl, persp);
            const EdgeVal es = edge_val<K>(*sa, *se, ts, persp);
            const EdgeVal& L = long_left ? el : es;
            const EdgeVal& R = long_left ? es : el;
            const float span = static_cast<float>(std::max(xr - xl, 1));
            // A wide surface's span can be longer than the buffers: in pieces.
            for (int x0 = sx0; x0 < sx1; x0 += k_span_max) {
                const int n = std::min(sx1 - x0, k_span_max), first = x0 - xl;
                // Each span is worked out into a buffer first, in a loop without
                // branches the compiler can vectorise, then written.
                if constexpr (K == GOURAUD) {
                    const int dr = R.k[0] - L.k[0], dg = R.k[1] - L.k[1], db = R.k[2] - L.k[2];
                    for (int i = 0; i < n; i++) {
                        const float s = static_cast<float>(first + i) / span;
                        const int r = clamp31(L.k[0] + static_cast<int>(static_cast<float>(dr) * s));
                        const int g = clamp31(L.k[1] + static_cast<int>(static_cast<float>(dg) * s));
                        const int b = clamp31(L.k[2] + static_cast<int>(static_cast<float>(db) * s));
                        s_span[i] = static_cast<u16>(b << 10 | g << 5 | r);
                    }
                    u16* out = row + x0;
                    if (plain_store) {
                        for (int i = 0; i < n; i++)
                            out[i] = s_span[i] | mask_or;
                        wrote = true;
                    } else {
                        for (int i = 0; i < n; i++)
                            wrote |= sw_put_plain(out + i, s_span[i]);
                    }
                } else {
                    const bool plain_uv = !persp && !g_texture_filter;
                    if (plain_uv) {
                        const float du = R.u - L.u, dv = R.v - L.v;
                        for (int i = 0; i < n; i++) {
                            const float s = static_cast<float>(first + i) / span;
                            s_u[i] = static_cast<int>(L.u + du * s) & 0xFF;
                            s_v[i] = static_cast<int>(L.v + dv * s) & 0xFF;
                        }
                    }
                    if constexpr (K == SHADED_TEXTURED) {
                        if (!p.raw)
                            for (int ch = 0; ch < 3; ch++) {
                                const float c0 = L.c[ch], dc = R.c[ch] - L.c[ch];
                                for (int i = 0; i < n; i++) {
                                    const float s = static_cast<float>(first + i) / span;
                                    s_mod[ch][i] = clamp31(static_cast<int>(c0 + dc * s));
                                }
                            }
                    }
                    const SwTexSource tex = sw_tex_source(p.texpage, p.clut_x, p.clut_y);
                    for (int i = 0; i < n; i++) {
                        u16 texel;
                        if (plain_uv) {
                            texel = tex.fetch(s_u[i], s_v[i]);
                        } else {
                            const float s = static_cast<float>(first + i) / span;
                            float u = L.u + (R.u - L.u) * s, tv = L.v + (R.v - L.v) * s;
                            if (persp) {
                                const float q = L.q + (R.q - L.q) * s;
                                if (q > 1e-12f) {
                                    u = (L.uq + (R.uq - L.uq) * s) / q;
                                    tv = (L.vq + (R.vq - L.vq) * s) / q;
                                }
                            }
                            texel = g_texture_filter
                                        ? texel_fetch_bilinear(u + tex_off, tv + tex_off, p.texpage, p.clut_x, p.clut_y)
                                        : tex.fetch(static_cast<int>(u) & 0xFF, static_cast<int>(tv) & 0xFF);
                        }
                        if (texel == 0)
                            continue;
                        u16 colour;
                        if constexpr (K == SHADED_TEXTURED)
                            colour = p.raw ? texel & 0x7FFF
                                           : sw_modulate(texel, 0, s_mod[0][i], s_mod[1][i], s_mod[2][i]);
                        else
                            colour = p.neutral ? texel & 0x7FFF
                                               : sw_modulate(texel, p.raw, p.mod[0], p.mod[1], p.mod[2]);
                        if (plain_store) {
                            row[x0 + i] = colour | (texel & 0x8000) | mask_or;
                            wrote = true;
                        } else {
                            wrote |= sw_put_textured(row + x0 + i, texel, colour);
                        }
                    }
                }
            }
        }
        if (wrote)
            sw_mark_row(T, y);
    }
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
        if (coords_ok(m))
            raster<K>(t[i], m, p);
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
        raster<K>(wt, m, p);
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
