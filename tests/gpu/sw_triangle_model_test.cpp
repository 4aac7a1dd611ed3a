// The triangle rasteriser against a plain model written from its rules: one
// pixel at a time, nothing hoisted, every attribute worked out where it is
// used. Random triangles of the four kinds under random drawing state (blend
// modes, mask bits, texture windows, depths, CLUT wraps, modulation, raw,
// perspective weights, the bilinear filter) are drawn into random VRAM, into
// the hi-res buffer at scales 2 and 4 (integer and precise vertices) and into
// a native-wide surface, and every target, and the dirty rows, must come out
// exactly as the model draws them. Textures may overlap what is drawn (some
// triangles read the texel their last pixel wrote), so the order pixels are
// read and written in is part of what is compared.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/gpu/sw_fixture.h"

namespace {

// ---- the model ----

struct MVert {
    // In run() these start as native VRAM positions; for the hi-res and wide targets the copy in m
    // gets scaled positions while u, v, c and q stay the same.
    int x, y;     // in the target's pixels
    int u, v;     // 0..255
    int c[3];     // gouraud (5-bit) or shaded-textured (5-bit, from the rgb24 word)
    float q;      // perspective weight
};

// Everything about one triangle except its vertices. random_state() fills most of it; run() adds
// persp and uv_lim, and may replace texpage.
struct MState {
    int kind; // 0 flat, 1 gouraud, 2 textured, 3 shaded-textured
    u16 colour;
    int clut_x, clut_y, texpage;
    // The factors in mod are 5-bit with 16 as neutral: a setting of 128 becomes 128 >> 3 = 16, and
    // modulate() computes (texel * 16) >> 4 = texel.
    int raw, mod[3];
    int semi, mode, mask_set, mask_check;
    int tw_mx, tw_my, tw_ox, tw_oy;
    // The limits are ordered lowest u, lowest v, highest u, highest v, all inclusive. They are
    // filled only for filtered triangles that are not collinear, and stay zero otherwise.
    int filter, uv_lim[4];
    int persp;
};

// One surface to draw into. w is both the row stride and the right-hand bound, and the clip
// rectangle cx1..cx2, cy1..cy2 includes both its ends.
struct MTarget {
    u16* px;
    int w, h, scale;
    int cx1, cy1, cx2, cy2;
    bool is_vram;
};

// Textures and CLUTs are read from vram whichever target is drawn, so a VRAM pass changes what the
// hi-res and wide passes after it sample.
struct Model {
    std::vector<u16> vram = std::vector<u16>(1024 * 512);
    std::vector<u16> hr, wide;
    std::vector<int> dirty = std::vector<int>(512);

    // Coordinates wrap at 1024 and 512, so a page or CLUT running past the right edge carries on
    // at column 0 of the same row.
    u16 vpx(int x, int y) const { return vram[static_cast<size_t>(y & 511) * 1024 + (x & 1023)]; }

    // Looks up one texel, with u and v already reduced to 0..255. For the CLUT depths this takes
    // two reads of vram, both made when the pixel is drawn, so an index or CLUT entry written by
    // an earlier pixel counts.
    u16 fetch(const MState& st, int u, int v) const
    {
        // Masks and offsets count in units of 8 texels: with tw_mx = 1 and tw_ox = 1, u = 5
        // becomes (5 & ~8) | 8 = 13. A zero mask on one axis leaves that axis alone.
        if (st.tw_mx || st.tw_my) {
            u = (u & ~(st.tw_mx * 8)) | ((st.tw_ox & st.tw_mx) * 8);
            v = (v & ~(st.tw_my * 8)) | ((st.tw_oy & st.tw_my) * 8);
        }
        const int row = (v + 256 * ((st.texpage >> 4) & 1)) & 511, page_x = (st.texpage & 15) * 64;
        // Depths 2 and 3 both take the default branch and are read as 15-bit.
        switch ((st.texpage >> 7) & 3) {
        case 0:
            // Four texels share a word, lowest bits first: u = 6 reads word 1 and shifts it right
            // by 8.
            return vpx(st.clut_x + ((vpx(page_x + u / 4, row) >> (4 * (u & 3))) & 15), st.clut_y);
        case 1:
            return vpx(st.clut_x + ((vpx(page_x + u / 2, row) >> (8 * (u & 1))) & 255), st.clut_y);
        default:
            return vpx(page_x + u, row);
        }
    }

    // Mixes the texel under (u, v) with its nearest neighbour on each axis and the diagonal one.
    // The caller has already added the sampling offset.
    u16 bilinear(const MState& st, float u, float v) const
    {
        // Floor, not a cast, keeps the fraction in 0..255 for a slightly negative coordinate:
        // -0.25 gives -1 and 192, where truncation would give 0 and -64.
        const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
        const int fu = static_cast<int>((u - static_cast<float>(iu)) * 256.0f);
        const int fv = static_cast<int>((v - static_cast<float>(iv)) * 256.0f);
        // A texel's centre is at fraction 128, so the neighbour lies on the side the sample leans
        // to. For fu = 192 it is iu + 1 with wu = 64, a quarter of the weight.
        const int nu = fu < 128 ? iu - 1 : iu + 1, nv = fv < 128 ? iv - 1 : iv + 1;
        const int wu = std::min(fu < 128 ? 128 - fu : fu - 128, 128), wv = std::min(fv < 128 ? 128 - fv : fv - 128, 128);
        int us[2] = {iu & 255, nu & 255}, vs[2] = {iv & 255, nv & 255};
        // The clamp keeps neighbours inside the texels the triangle itself uses. With a texture
        // window active it is left out, and fetch() applies the window to each coordinate instead.
        if (!st.tw_mx && !st.tw_my)
            for (int i = 0; i < 2; i++) {
                us[i] = us[i] < st.uv_lim[0] ? st.uv_lim[0] : std::min(us[i], st.uv_lim[2]);
                vs[i] = vs[i] < st.uv_lim[1] ? st.uv_lim[1] : std::min(vs[i], st.uv_lim[3]);
            }
        const u16 t00 = fetch(st, us[0], vs[0]);
        // The nearest texel alone decides transparency: a zero here leaves the pixel undrawn even
        // if its neighbours are opaque.
        if (t00 == 0)
            return 0;
        const u16 t[4] = {t00, fetch(st, us[1], vs[0]), fetch(st, us[0], vs[1]), fetch(st, us[1], vs[1])};
        // The four weights add up to 65536. As wu and wv are at most 128, the first is at least
        // 128 * 128 = 16384, so total cannot be zero in the divisions below.
        int w[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
        int total = 0, masked = 0, sum[3] = {};
        for (int i = 0; i < 4; i++) {
            // Transparent neighbours lose their weight, and total shrinks with them, so the edge
            // of a cut-out texture is not darkened by black.
            if (i > 0 && t[i] == 0)
                w[i] = 0;
            total += w[i];
            masked += (t[i] & 0x8000) ? w[i] : 0;
            for (int ch = 0; ch < 3; ch++)
                sum[ch] += w[i] * ((t[i] >> (5 * ch)) & 31);
        }
        u16 out = static_cast<u16>(sum[0] / total | (sum[1] / total) << 5 | (sum[2] / total) << 10);
        // Bit 15 is put to a weighted vote, a tie setting it. It matters to put(), which uses it
        // to choose whether the pixel blends.
        return 2 * masked >= total ? out | 0x8000 : out;
    }

    static int ch(u16 p, int i) { return (p >> (5 * i)) & 31; }

    // Combines background b and foreground f channel by channel and drops bit 15 of both. With b =
    // 20 and f = 16 the four modes give 18, 31 (36 capped), 4 and 24.
    static u16 blend(int mode, u16 b, u16 f)
    {
        u16 out = 0;
        for (int i = 0; i < 3; i++) {
            const int bc = ch(b, i), fc = ch(f, i);
            int r = mode == 0 ? (bc + fc) >> 1 : mode == 1 ? bc + fc : mode == 2 ? bc - fc : bc + (fc >> 2);
            r = r < 0 ? 0 : r > 31 ? 31 : r;
            out |= static_cast<u16>(r << (5 * i));
        }
        return out;
    }

    // The pixel write; texel is 0 for an untextured pixel.
    void put(const MTarget& T, int x, int y, bool textured, u16 texel, u16 f, const MState& st)
    {
        // A reference into the target, so the mask test and the blend see what earlier pixels,
        // including this triangle's own, have left there.
        u16& dst = T.px[static_cast<size_t>(y) * T.w + x];
        // The test is on the whole word: 0x8000, black with bit 15 set, is still drawn.
        if (textured && texel == 0)
            return;
        if (st.mask_check && (dst & 0x8000))
            return;
        // An untextured pixel blends whenever semi is on; a textured one needs bit 15 in its texel
        // as well.
        const bool blended = st.semi && (!textured || (texel & 0x8000));
        u16 out = blended ? blend(st.mode, dst, f) : f;
        // Neither modulate() nor blend() keeps bit 15, so it is brought back from the texel here,
        // after blending.
        if (textured)
            out |= texel & 0x8000;
        if (st.mask_set)
            out |= 0x8000;
        dst = out;
        // Only rows with a pixel really written are marked; those where each pixel was
        // transparent, masked or clipped stay clean, and run() compares this row by row.
        if (T.is_vram)
            dirty[y] = 1;
    }

    // The product is truncated and capped at 31: a channel of 20 with factor 31 gives 620 >> 4 =
    // 38, stored as 31.
    static u16 modulate(u16 texel, const int f[3])
    {
        u16 out = 0;
        for (int i = 0; i < 3; i++)
            out |= static_cast<u16>(std::min(31, (ch(texel, i) * f[i]) >> 4) << (5 * i));
        return out;
    }

    // First pixel column at or right of the edge on row y, in 32.32 fixed point. It needs ye > ya.
    // For an edge from (0, 0) to (1, 3), row 1 crosses at 1/3 and gives 1.
    static int edge_x(int xa, int ya, int xe, int ye, int y)
    {
        const s64 dx = xe - xa, dy = ye - ya;
        // Makes the division round the step away from zero, whichever way the edge leans. The
        // constant added below is 2048 short of a whole pixel, so the small excess gathered over
        // the rows does not push an exact crossing on to the next column.
        const s64 bias = dx > 0 ? dy - 1 : dx < 0 ? -(dy - 1) : 0;
        const s64 step = (dx * (s64{1} << 32) + bias) / dy;
        return xa + static_cast<int>((step * (y - ya) + s64{0xFFFFF800}) >> 32);
    }

    // Targets are compared bit for bit, so the form of this expression counts: a * (1 - t) + e * t
    // can round differently and pick another texel.
    static float lerp(float a, float e, float t) { return a + (e - a) * t; }

    void triangle(const MTarget& T, const MVert in[3], const MState& st)
    {
        MVert v[3] = {in[0], in[1], in[2]};
        // Vertices on the same row keep the order they were passed in. That order decides which
        // one becomes top or bot, and so which edge is interpolated as the long one.
        std::stable_sort(v, v + 3, [](const MVert& a, const MVert& b) { return a.y < b.y; });
        const MVert &top = v[0], &mid = v[1], &bot = v[2];
        if (top.y == bot.y)
            return;
        // Sampling offset for the filter only: half a target pixel in native units, less 1/64. It
        // is 0.484375 at scale 1 and 0.109375 at scale 4.
        const float o = 0.5f / static_cast<float>(std::max(T.scale, 1)) - 0.015625f;
        // The bottom row is left out, so two triangles meeting on a horizontal edge do not both
        // draw it.
        for (int y = top.y; y < bot.y; y++) {
            if (y < T.cy1 || y > T.cy2 || y < 0 || y >= T.h)
                continue;
            // The chosen short edge has height on each row that uses it: a flat top never takes
            // the upper one and a flat bottom never reaches the lower one. edge_x() and ts
            // therefore do not divide by zero.
            const bool upper = y < mid.y;
            const MVert& sa = upper ? top : mid;
            const MVert& se = upper ? mid : bot;
            const int xl_long = edge_x(top.x, top.y, bot.x, bot.y, y), xs = edge_x(sa.x, sa.y, se.x, se.y, y);
            const float tl = static_cast<float>(y - top.y) / static_cast<float>(bot.y - top.y);
            const float ts = static_cast<float>(y - sa.y) / static_cast<float>(se.y - sa.y);
            // Attributes must follow their edge when the long one is on the right, hence L and R
            // below. Equal ends give an empty span, so the tie does not matter.
            const bool long_left = xl_long <= xs;
            const int xl = std::min(xl_long, xs), xr = std::max(xl_long, xs);
            // Attributes at the left and right ends: [0] of the long edge, [1] of the short one.
            const MVert* ea[2] = {&top, &sa};
            const MVert* ee[2] = {&bot, &se};
            const float et[2] = {tl, ts};
            const int L = long_left ? 0 : 1, R = 1 - L;
            // xr is exclusive while the clip edge cx2 is inclusive, hence the + 1. Columns run
            // left to right, which settles what a triangle sampling its own pixels reads.
            for (int x = std::max({xl, T.cx1, 0}); x < std::min(xr, T.cx2 + 1) && x < T.w; x++) {
                // Measured from the unclipped left end, so clipping does not shift attributes: for
                // a span 50..250 cut at 100, the first pixel drawn has s = 50 / 200 = 0.25.
                const float s = static_cast<float>(x - xl) / static_cast<float>(std::max(xr - xl, 1));
                if (st.kind == 0) {
                    put(T, x, y, false, 0, st.colour, st);
                    continue;
                }
                if (st.kind == 1) {
                    u16 colour = 0;
                    // Truncated twice, first down each edge and then across the span, each time
                    // towards the starting value. From 31 to 0 halfway down, the edge gives 31 +
                    // int(-15.5) = 16, not 15.
                    for (int i = 0; i < 3; i++) {
                        int k[2];
                        for (int e = 0; e < 2; e++)
                            k[e] = ea[e]->c[i] +
                                   static_cast<int>(static_cast<float>(ee[e]->c[i] - ea[e]->c[i]) * et[e]);
                        const int c = k[L] + static_cast<int>(static_cast<float>(k[R] - k[L]) * s);
                        colour |= static_cast<u16>(std::clamp(c, 0, 31) << (5 * i));
                    }
                    put(T, x, y, false, 0, colour, st);
                    continue;
                }
                float eu[2], ev[2], eq[2], euq[2], evq[2];
                for (int e = 0; e < 2; e++) {
                    const MVert &a = *ea[e], &b = *ee[e];
                    const float fa = static_cast<float>(a.u), fb = static_cast<float>(b.u);
                    const float ga = static_cast<float>(a.v), gb = static_cast<float>(b.v);
                    eu[e] = lerp(fa, fb, et[e]);
                    ev[e] = lerp(ga, gb, et[e]);
                    eq[e] = lerp(a.q, b.q, et[e]);
                    // Perspective interpolates u * q and v * q linearly; dividing by the
                    // interpolated q at each pixel recovers the coordinates.
                    euq[e] = lerp(fa * a.q, fb * b.q, et[e]);
                    evq[e] = lerp(ga * a.q, gb * b.q, et[e]);
                }
                float u = lerp(eu[L], eu[R], s), tv = lerp(ev[L], ev[R], s);
                if (st.persp) {
                    const float q = lerp(eq[L], eq[R], s);
                    // A weight too near zero to divide by leaves the affine u and tv in place.
                    // Halfway between u = 0, q = 1 and u = 100, q = 0.25, the division gives 12.5
                    // / 0.625 = 20 where affine mapping gives 50.
                    if (q > 1e-12f) {
                        u = lerp(euq[L], euq[R], s) / q;
                        tv = lerp(evq[L], evq[R], s) / q;
                    }
                }
                // Read before this pixel is written and after those to its left, so in the VRAM
                // pass a texel may be one this row has just produced. Without the filter,
                // coordinates are truncated and no offset is added.
                const u16 texel = st.filter ? bilinear(st, u + o, tv + o)
                                            : fetch(st, static_cast<int>(u) & 0xFF, static_cast<int>(tv) & 0xFF);
                int f[3] = {st.mod[0], st.mod[1], st.mod[2]};
                // Vertex channels replace the global factors altogether. Unlike the gouraud case
                // they stay in floating point down the edges and are truncated once, at the pixel.
                if (st.kind == 3)
                    for (int i = 0; i < 3; i++) {
                        float k[2];
                        for (int e = 0; e < 2; e++)
                            k[e] = lerp(static_cast<float>(ea[e]->c[i]), static_cast<float>(ee[e]->c[i]), et[e]);
                        f[i] = std::clamp(static_cast<int>(lerp(k[L], k[R], s)), 0, 31);
                    }
                // The texel goes along with the final colour because put() still needs it for
                // transparency, blending and bit 15.
                put(T, x, y, true, texel, st.raw ? texel & 0x7FFF : modulate(texel, f), st);
            }
        }
    }

    // The filter's clamp window of a triangle.
    static void uv_lim_axis(int* lim, int axis, const int c[3], const MVert v[3])
    {
        // Twice the signed area of the triangle; its sign gives the winding. It must not be zero,
        // which run() ensures by skipping collinear triangles.
        const s64 area = static_cast<s64>(v[1].x - v[0].x) * (v[2].y - v[0].y) -
                         static_cast<s64>(v[2].x - v[0].x) * (v[1].y - v[0].y);
        // gx and gy are the coordinate's slopes along x and y, each multiplied by area, so a slope
        // is positive when its sign matches that of area.
        const s64 gx = s64{c[2]} * (v[0].y - v[1].y) - s64{c[0]} * (v[2].y - v[1].y) - s64{c[1]} * (v[0].y - v[2].y);
        const s64 gy = s64{c[0]} * (v[2].x - v[1].x) + s64{c[1]} * (v[0].x - v[2].x) + s64{c[2]} * (v[1].x - v[0].x);
        // Non-zero only if the coordinate changes along a single screen axis, as on an upright
        // sprite; a slanted mapping keeps its full range.
        const s64 g = gx == 0 ? gy : gy == 0 ? gx : 0;
        int lo = std::min({c[0], c[1], c[2]}), hi = std::max({c[0], c[1], c[2]});
        // The far end is exclusive on screen, so its texel is never the nearest one. A sprite with
        // u from 0 to 16 over 16 pixels gets limits 0..15, and mirrored, from 16 to 0, gets 1..16.
        if (lo < hi && g != 0)
            ((g > 0) == (area > 0) ? hi : lo) += (g > 0) == (area > 0) ? -1 : 1;
        const bool one_page = (lo >> 8) == (hi >> 8);
        lim[axis] = one_page ? lo & 255 : 0;
        lim[axis + 2] = one_page ? hi & 255 : 255;
    }
};

// ---- random cases ----

class SwTriangleModel : public SwTest {
protected:
    // The fixed seed makes a failing triangle come back on the next run. Adding or removing one
    // rnd() call changes each case after it.
    std::mt19937 rng{12345};
    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return rnd(0, 99) < percent; }
    Model model;

    // VRAM and a buffer of random pixels: some transparent, some with bit 15.
    void randomise(u16* px, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            // One pixel in 16 is zero and three in 16 take all sixteen random bits; the rest have
            // bit 15 cleared.
            const int r = rnd(0, 15);
            px[i] = r == 0 ? 0 : static_cast<u16>(rnd(0, 0xFFFF) & (r < 4 ? 0xFFFF : 0x7FFF));
        }
    }

    // Random drawing state, set on the renderer and returned for the model.
    MState random_state(int kind)
    {
        MState st{};
        st.kind = kind;
        st.colour = static_cast<u16>(rnd(0, 0xFFFF));
        st.semi = chance(40);
        st.mode = rnd(0, 3);
        st.mask_set = chance(20);
        st.mask_check = chance(20);
        sw_set_semi_transparency(st.semi, st.mode);
        sw_set_mask_bits(st.mask_set, st.mask_check);
        const u32 window = chance(70) ? 0u : static_cast<u32>(rnd(0, (1 << 20) - 1));
        sw_set_texture_window(window);
        st.tw_mx = window & 31;
        st.tw_my = (window >> 5) & 31;
        st.tw_ox = (window >> 10) & 31;
        st.tw_oy = (window >> 15) & 31;
        st.texpage = rnd(0, 15) | rnd(0, 1) << 4 | rnd(0, 3) << 7;
        // Columns go up to 1008, where a 256-entry CLUT passes the right edge and has to wrap.
        st.clut_x = rnd(0, 63) * 16;
        st.clut_y = rnd(0, 511);
        const int kmod = rnd(0, 2); // neutral, random, raw
        const int m[3] = {kmod == 1 ? rnd(0, 255) : 128, kmod == 1 ? rnd(0, 255) : 128, kmod == 1 ? rnd(0, 255) : 128};
        st.raw = kind == 2 ? kmod == 2 : chance(20);
        // Kind 3 gets its raw flag through the draw call in run(), so the global one is held at 0
        // for it.
        sw_set_color_modulation(m[0], m[1], m[2], kind == 2 ? st.raw : 0);
        for (int i = 0; i < 3; i++)
            st.mod[i] = m[i] >> 3;
        st.filter = kind >= 2 && chance(20);
        sw_set_texture_filter(st.filter);
        return st;
    }

    // A triangle of one of three sizes or a long thin one, sometimes past the
    // VRAM edges; or half of a sprite, u along x and v along y (either way up).
    // True for one on the last pixels of VRAM.
    bool random_vertices(MVert v[3])
    {
        if (chance(25)) {
            const int w = rnd(1, 64), h = rnd(1, 64), x = rnd(-20, 1000), y = rnd(-20, 500);
            // Up to four texels a pixel along x: a shrunk sprite's span reads
            // far apart texels of one line.
            const int reach = std::min(w * rnd(1, 4), 64);
            // Starting at 64..191 and moving by at most 64 keeps u and tv within 0..255, so
            // sprites do not wrap.
            const int du = rnd(0, 1) ? reach : -reach, dv = rnd(0, 1) ? h : -h, u = rnd(64, 191), tv = rnd(64, 191);
            const int corner[4][4] = {{x, y, u, tv}, {x + w, y, u + du, tv}, {x, y + h, u, tv + dv},
                                      {x + w, y + h, u + du, tv + dv}};
            const int pick[2][3] = {{0, 1, 2}, {2, 1, 3}};
            const int half = rnd(0, 1);
            for (int i = 0; i < 3; i++) {
                const int* c = corner[pick[half][i]];
                v[i] = MVert{c[0], c[1], c[2], c[3], {rnd(0, 31), rnd(0, 31), rnd(0, 31)}, 1.0f};
            }
            return false;
        }
        const int size = std::array<int, 3>{8, 40, 300}[rnd(0, 2)];
        const bool thin = chance(g_scale == 4 ? 30 : 10);
        // Thin ones lie across the middle of the wide surface, whose spans pass the span buffers at scale 4;
        // some sit on the last pixels of VRAM.
        const bool corner = chance(4);
        const int cx = thin ? rnd(600, 1400) : corner ? 1024 : rnd(-40, 1060);
        const int cy = thin ? rnd(220, 290) : corner ? 512 : rnd(-40, 550);
        for (int i = 0; i < 3; i++) {
            v[i].x = cx + (thin ? rnd(-800, 800) : rnd(-size, size));
            v[i].y = cy + (thin ? rnd(-2, 2) : rnd(-size / 2, size / 2));
            v[i].u = rnd(0, 255);
            v[i].v = rnd(0, 255);
            for (int ch = 0; ch < 3; ch++)
                v[i].c[ch] = rnd(0, 31);
            v[i].q = 1.0f;
        }
        return corner;
    }

    static bool bands_match(const std::vector<u16>& want, const u16* got, int w, int y0, int y1, int h)
    {
        // Clamped to the surface; a band wholly outside it counts as a match.
        y0 = std::max(y0, 0);
        y1 = std::min(y1, h - 1);
        return y0 > y1 || std::memcmp(want.data() + static_cast<size_t>(y0) * w, got + static_cast<size_t>(y0) * w,
                                      static_cast<size_t>(y1 - y0 + 1) * w * sizeof(u16)) == 0;
    }

    void run_both(int n, bool wide)
    {
        // The random sequence runs on from one level to the next, so each gets different
        // triangles. A failed assertion only leaves run(), so the earlier level is still restored.
        for (int simd : {SW_SIMD_AVX512, SW_SIMD_AVX2, SW_SIMD_SSE2}) {
            const int was = sw_triangle_simd(simd);
            run(n, wide);
            sw_triangle_simd(was);
        }
    }

    // n random triangles at the current scale, optionally onto a wide surface.
    void run(int n, bool wide)
    {
        const int s = g_scale;
        randomise(vram.data(), vram.size());
        // Both sides must start from identical pixels, since blending, mask checks and texture
        // reads all depend on what is already there.
        model.vram = vram;
        if (g_hr) {
            randomise(g_hr, static_cast<size_t>(g_hr_w) * g_hr_h);
            model.hr.assign(g_hr, g_hr + static_cast<size_t>(g_hr_w) * g_hr_h);
        }
        u16* surf = nullptr;
        const int wide_w = s == 4 ? 1500 : 424, wide_off = 52, key = 320;
        if (wide) {
            sw_wide_configure(static_cast<u32>(wide_w), wide_off);
            surf = static_cast<u16*>(sw_wide_set_target(key));
            ASSERT_NE(surf, nullptr);
            randomise(surf, static_cast<size_t>(s) * wide_w * 512 * s);
            model.wide.assign(surf, surf + static_cast<size_t>(s) * wide_w * 512 * s);
        }
        gpu_vram_dirty_set_tracking(1);
        for (int t = 0; t < n; t++) {
            const int kind = rnd(0, 3);
            MState st = random_state(kind);
            MVert v[3];
            const bool corner = random_vertices(v);
            // The whole of VRAM for the triangles on its last pixels.
            const int area[4] = {corner ? 0 : rnd(0, 600), corner ? 0 : rnd(0, 300), corner ? 1023 : rnd(400, 1023),
                                 corner ? 511 : rnd(200, 511)};
            sw_set_draw_area(area[0], area[1], area[2], area[3]);
            if (kind >= 2 && chance(8)) {
                // Inside its own 15-bit page, each pixel reading the texel just left of it.
                const int page = rnd(0, 11), half = rnd(0, 1);
                // Replaces the random page after the state was set, which works because texpage
                // reaches the renderer as a draw argument.
                st.texpage = page | half << 4 | 2 << 7;
                for (int i = 0; i < 3; i++) {
                    v[i].x = page * 64 + rnd(1, 200);
                    v[i].y = half * 256 + rnd(0, 200);
                    // For page 2 and x = 130 this gives u = 1, which is VRAM column 129.
                    v[i].u = v[i].x - page * 64 - 1;
                    v[i].v = v[i].y - half * 256;
                }
            }
            // Perspective weights and precise positions for the next triangle.
            st.persp = kind >= 2 && chance(30);
            if (st.persp) {
                for (int i = 0; i < 3; i++)
                    v[i].q = static_cast<float>(rnd(50, 1000)) / 1000.0f;
                sw_set_perspective_triangle(1, v[0].q, v[1].q, v[2].q);
            }
            const bool precise = s > 1 && chance(40);
            int px16[3], py16[3];
            for (int i = 0; i < 3; i++) {
                // Strays less than one native pixel from the integer vertex, which the two-row
                // margin of the comparison below allows for.
                px16[i] = v[i].x * 65536 + rnd(-65535, 65535);
                py16[i] = v[i].y * 65536 + rnd(-65535, 65535);
            }
            if (precise)
                sw_set_precise_triangle(1, px16[0], py16[0], px16[1], py16[1], px16[2], py16[2]);
            // Judged on the integer vertices even when precise ones are set. Textured kinds are
            // then expected to draw nothing, while flat and gouraud ones still go through the
            // model.
            const bool collinear = static_cast<s64>(v[1].x - v[0].x) * (v[2].y - v[0].y) ==
                                   static_cast<s64>(v[2].x - v[0].x) * (v[1].y - v[0].y);
            if (kind >= 2 && !collinear && st.filter) {
                const int us[3] = {v[0].u, v[1].u, v[2].u}, vs[3] = {v[0].v, v[1].v, v[2].v};
                Model::uv_lim_axis(st.uv_lim, 0, us, v);
                Model::uv_lim_axis(st.uv_lim, 1, vs, v);
            }
            // The renderer.
            gpu_vram_dirty_clear();
            // The same random value in the low three bits of each channel checks that only the
            // upper five count, as the model sees just c.
            u32 rgb[3];
            for (int i = 0; i < 3; i++)
                rgb[i] = static_cast<u32>(v[i].c[0] << 3 | v[i].c[1] << 11 | v[i].c[2] << 19 | rnd(0, 7) * 0x010101);
            const u16 c15[3] = {static_cast<u16>(v[0].c[0] | v[0].c[1] << 5 | v[0].c[2] << 10),
                                static_cast<u16>(v[1].c[0] | v[1].c[1] << 5 | v[1].c[2] << 10),
                                static_cast<u16>(v[2].c[0] | v[2].c[1] << 5 | v[2].c[2] << 10)};
            switch (kind) {
            case 0:
                sw_draw_flat_triangle(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, st.colour);
                break;
            case 1:
                sw_draw_gouraud_triangle(v[0].x, v[0].y, c15[0], v[1].x, v[1].y, c15[1], v[2].x, v[2].y, c15[2]);
                break;
            case 2:
                sw_draw_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, v[1].x, v[1].y, v[1].u, v[1].v, v[2].x,
                                          v[2].y, v[2].u, v[2].v, static_cast<u16>(st.clut_x),
                                          static_cast<u16>(st.clut_y), static_cast<u16>(st.texpage));
                break;
            default:
                sw_draw_shaded_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, rgb[0], v[1].x, v[1].y, v[1].u,
                                                 v[1].v, rgb[1], v[2].x, v[2].y, v[2].u, v[2].v, rgb[2],
                                                 static_cast<u16>(st.clut_x), static_cast<u16>(st.clut_y),
                                                 static_cast<u16>(st.texpage), st.raw);
                break;
            }
            // The model, target by target in the renderer's order.
            std::fill(model.dirty.begin(), model.dirty.end(), 0);
            if (kind < 2 || !collinear) {
                const MTarget tv = {model.vram.data(), 1024, 512, 1, area[0], area[1], area[2], area[3], true};
                model.triangle(tv, v, st);
                MVert m[3] = {v[0], v[1], v[2]};
                if (s > 1) {
                    for (int i = 0; i < 3; i++) {
                        // The precise position is scaled before rounding, so its fraction can move
                        // the vertex: 10.5 at scale 2 lands on 21, where scaling the integer 10
                        // gives 20.
                        m[i].x = precise ? sw_round16(s64{s} * px16[i]) : s * v[i].x;
                        m[i].y = precise ? sw_round16(s64{s} * py16[i]) : s * v[i].y;
                    }
                    // The last native column covers s target columns: a right edge of 100 at scale
                    // 4 becomes 403, not 400.
                    const MTarget th = {model.hr.data(), 1024 * s, 512 * s, s, s * area[0], s * area[1],
                                        s * (area[2] + 1) - 1, s * (area[3] + 1) - 1, false};
                    model.triangle(th, m, st);
                }
                if (wide) {
                    const int dx = wide_off - key;
                    for (int i = 0; i < 3; i++) {
                        m[i].x = precise ? s * dx + sw_round16(s64{s} * px16[i]) : s * (dx + v[i].x);
                        m[i].y = precise ? sw_round16(s64{s} * py16[i]) : s * v[i].y;
                    }
                    // The draw area limits only the rows here; across, the whole width of the
                    // surface is open.
                    const MTarget tw = {model.wide.data(), s * wide_w, 512 * s, s, 0, s * area[1], s * wide_w - 1,
                                        s * (area[3] + 1) - 1, false};
                    model.triangle(tw, m, st);
                }
            }
            SCOPED_TRACE(testing::Message() << "scale " << s << ", triangle " << t << ", kind " << kind);
            // A quick check near the triangle, so that a mismatch is reported against the triangle
            // that caused it.
            const int y0 = std::min({v[0].y, v[1].y, v[2].y}) - 2, y1 = std::max({v[0].y, v[1].y, v[2].y}) + 2;
            ASSERT_TRUE(bands_match(model.vram, vram.data(), 1024, y0, y1, 512));
            if (g_hr) {
                ASSERT_TRUE(bands_match(model.hr, g_hr, g_hr_w, s * y0, s * y1, g_hr_h));
            }
            if (wide) {
                ASSERT_TRUE(bands_match(model.wide, surf, s * wide_w, s * y0, s * y1, 512 * s));
            }
            for (int y = 0; y < 512; y++)
                ASSERT_EQ((gpu_vram_dirty_mask()[y / 64] >> (y % 64)) & 1, static_cast<u64>(model.dirty[y])) << y;
        }
        // Stray writes outside the bands checked above show up only here.
        EXPECT_TRUE(model.vram == vram);
        if (g_hr) {
            EXPECT_TRUE(model.hr == std::vector<u16>(g_hr, g_hr + static_cast<size_t>(g_hr_w) * g_hr_h));
        }
        if (wide) {
            EXPECT_TRUE(model.wide == std::vector<u16>(surf, surf + static_cast<size_t>(s) * wide_w * 512 * s));
            sw_wide_configure(0, 0);
        }
    }
};

// Each case runs the loops of this processor, then those of any x86-64
// processor (without the AVX2 ones).
TEST_F(SwTriangleModel, VramAtScale1)
{
    run_both(2000, false);
}

TEST_F(SwTriangleModel, HiResAtScale2WithAWideSurface)
{
    // Must come before run_both(), as run() takes the scale and the hi-res buffer as it finds
    // them.
    gr_set_scale(2);
    run_both(500, true);
}

TEST_F(SwTriangleModel, HiResAtScale4WithAWideSurfaceWiderThanTheSpanBuffers)
{
    // At this scale the wide surface is 4 * 1500 = 6000 pixels across, against 4096 for a hi-res
    // row.
    gr_set_scale(4);
    run_both(200, true);
}

} // namespace
