// Rectangles (flat tiles, sprites, horizontally scaled sprites) and lines,
// drawn on VRAM, the hi-res buffer and the bound native-wide surface.

#include <algorithm>

#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"
#include "gpu/widescreen.h"

namespace {

// Draws rectangles and lines on the one or two targets from sw_targets and then on the native-wide
// surface when sw_wide_target yields one. The sw_draw rectangle functions take VRAM units,
// multiply them by each target's scale and pass target pixels to the raster functions, which clip,
// store through the mask and blend state and mark the rows they wrote. On the wide surface x is
// shifted by the surface offset less the bound base, and a backdrop rectangle is also stretched
// about the picture's centre. Drawing state comes from globals, so it must be set before the call.
inline int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int mini(int a, int b) { return a < b ? a : b; }

// The columns and rows of [x, x+w) x [y, y+h) a target may write.
struct Span {
    int x0, x1, y0, y1; // inclusive; empty when x0 > x1 or y0 > y1
};

Span clip_span(const SwRasterTarget& T, int x, int y, int w, int h)
{
    // The last column and row are found in 64 bits, so a large x + w cannot wrap; they are
    // narrowed only after the clip edge has bounded them. With x -5, w 10 and a clip from 0,
    // columns 0 to 4 remain.
    const s64 xe = static_cast<s64>(x) + w - 1, ye = static_cast<s64>(y) + h - 1;
    Span s;
    s.x0 = max3(x, T.clip_x1, 0);
    s.x1 = static_cast<int>(xe < T.clip_x2 ? xe : T.clip_x2);
    s.x1 = mini(s.x1, T.width - 1);
    s.y0 = max3(y, T.clip_y1, 0);
    s.y1 = static_cast<int>(ye < T.clip_y2 ? ye : T.clip_y2);
    s.y1 = mini(s.y1, T.height - 1);
    return s;
}

// The textured pixel pipeline, with the drawing state read once per primitive:
// transparent texel 0, modulation, then mask test and blend, or a plain store.
struct TexPut {
    // neutral skips modulation, for a raw texture or a factor of 16 in all three channels. plain
    // means that neither blending nor the mask test needs the pixel already there.
    bool neutral, plain;
    int raw, r, g, b;
    u16 mask_or;
    TexPut()
        : neutral(g_raw_texture || (g_mod_r == 16 && g_mod_g == 16 && g_mod_b == 16)),
          plain(!g_mask_check_bit && !g_semi_trans_enabled), raw(g_raw_texture), r(g_mod_r), g(g_mod_g),
          b(g_mod_b), mask_or(g_mask_set_bit ? 0x8000 : 0)
    {
    }
    // Returns whether the pixel was written, so that the caller marks only rows that changed.
    bool operator()(u16* p, u16 texel) const
    {
        if (texel == 0)
            return false;
        // The neutral path strips bit 15 from the colour; the plain store below takes that bit
        // from the texel again.
        const u16 colour = neutral ? static_cast<u16>(texel & 0x7FFF) : sw_modulate(texel, raw, r, g, b);
        if (plain) {
            *p = static_cast<u16>(colour | (texel & 0x8000) | mask_or);
            return true;
        }
        return sw_put_textured(p, texel, colour);
    }
};

// Rounded down, also for a mirrored texture: a sprite drawn as its two
// triangles samples uL + floor(j * du / w), and the rectangle must match it.
inline s64 floor_div(s64 a, s64 b) { return a >= 0 ? a / b : -((b - 1 - a) / b); }

// Half a target pixel, measured in texels, less 1/64. At scale 1 this is 0.484375, so the bilinear
// fetch lands almost on the texel centre; at scale 4 it is 0.109375.
float filter_offset(int s) { return 0.5f / static_cast<float>(s > 1 ? s : 1) - 0.015625f; }

} // namespace

int sw_wide_stretch_x(int x)
{
    // The width of the picture without its two margins. It must not be 0, as it divides below;
    // callers ask sw_wide_stretch_applies first.
    const int m = g_wide_w - 2 * g_wide_off;
    // A percentage above 0 overrides the factor that makes the picture fill the surface. With a
    // surface of 428, an offset of 54 and base 0, m is 320 and the factor 1.3375: x 0 maps to -54
    // and x 320 to 374, which the caller's offset turns into 0 and 428.
    const float f = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                            : static_cast<float>(g_wide_w) / static_cast<float>(m);
    const float xc = static_cast<float>(g_wide_cur_base) + static_cast<float>(m) * 0.5f;
    // A debug request may ask any percentage: far outside every surface, the
    // position is held where the int arithmetic after it stays exact.
    const float v = std::clamp((static_cast<float>(x) - xc) * f + xc, -65536.0f, 65536.0f);
    // The cast truncates towards zero, so the half is added away from zero to round negative
    // positions like positive ones.
    return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f);
}

// The stretch is considered once per primitive; the backdrop test runs only
// when the switch is on and a width is configured.
bool sw_wide_stretch_applies(void)
{
    if (!g_ws_bd_stretch_on || g_wide_w <= 0)
        return false;
    const int hit = psx_ws_prim_in_backdrop();
    return hit != 0 && g_wide_w - 2 * g_wide_off > 0;
}

void raster_flat_rect(const SwRasterTarget& T, int x, int y, int w, int h, u16 colour)
{
    if (w <= 0 || h <= 0)
        return;
    const Span s = clip_span(T, x, y, w, h);
    // Only the columns need this test: an empty row range ends the loop below before its first
    // pass.
    if (s.x0 > s.x1)
        return;
    // Without blending or mask test every pixel is a plain store.
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 stored = static_cast<u16>(colour | (g_mask_set_bit ? 0x8000 : 0));
    for (int row = s.y0; row <= s.y1; row++) {
        u16* line = T.pixels + static_cast<size_t>(row) * T.width;
        // A plain fill is sure to write, since the column range is not empty here; otherwise the
        // row counts only if some pixel was stored.
        bool wrote = plain;
        if (plain)
            std::fill(line + s.x0, line + s.x1 + 1, stored);
        else
            for (int col = s.x0; col <= s.x1; col++)
                wrote |= sw_put_plain(line + col, colour);
        if (wrote)
            sw_mark_row(T, row);
    }
}

void raster_textured_rect(const SwRasterTarget& T, int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y,
                          u16 texpage)
{
    if (w <= 0 || h <= 0)
        return;
    const Span s = clip_span(T, x, y, w, h);
    if (s.x0 > s.x1)
        return;
    const int sc = T.scale > 0 ? T.scale : 1;
    const float o = filter_offset(sc);
    const SwTexSource tex = sw_tex_source(texpage, clut_x, clut_y);
    const TexPut put_texel;
    for (int row = s.y0; row <= s.y1; row++) {
        // Measured from the unclipped top, so clipping a sprite does not shift its texture.
        const int i = row - y;
        u16* line = T.pixels + static_cast<size_t>(row) * T.width;
        bool wrote = false;
        if (g_texture_filter) {
            const float fv = static_cast<float>(v) + static_cast<float>(i) / sc + o;
            for (int col = s.x0; col <= s.x1; col++) {
                const float fu = static_cast<float>(u) + static_cast<float>(col - x) / sc + o;
                wrote |= put_texel(line + col, texel_fetch_bilinear(fu, fv, texpage, clut_x, clut_y));
            }
        } else {
            // k / sc stepped instead of divided: one texel every sc columns.
            const int tv = (i / sc + v) & 255, k0 = s.x0 - x;
            // k0 cannot be negative, because the span never starts left of x. With scale 2, u 10
            // and k0 3, tu starts at 11 and sub at 1, so this column reads texel 11 and the next
            // two read 12.
            int tu = k0 / sc + u, sub = k0 % sc;
            for (int col = s.x0; col <= s.x1; col++) {
                wrote |= put_texel(line + col, tex.fetch(tu & 255, tv));
                if (++sub == sc) {
                    sub = 0;
                    tu++;
                }
            }
        }
        if (wrote)
            sw_mark_row(T, row);
    }
}

// Here w and h are target pixels, while u1 and v1 are the texture coordinates just past the far
// edge. Either may lie below its start, which mirrors that axis.
void raster_textured_rect_scaled(const SwRasterTarget& T, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 u16 clut_x, u16 clut_y, u16 texpage)
{
    if (w <= 0 || h <= 0)
        return;
    const Span s = clip_span(T, x, y, w, h);
    if (s.x0 > s.x1)
        return;
    const float o = filter_offset(T.scale);
    const SwTexSource tex = sw_tex_source(texpage, clut_x, clut_y);
    const TexPut put_texel;
    for (int row = s.y0; row <= s.y1; row++) {
        const s64 i = row - y;
        const int tv = static_cast<int>((v0 + floor_div(i * (v1 - v0), h)) & 255);
        const float fv = static_cast<float>(v1 - v0) * static_cast<float>(i) / static_cast<float>(h) +
                         static_cast<float>(v0) + o;
        u16* line = T.pixels + static_cast<size_t>(row) * T.width;
        bool wrote = false;
        if (g_texture_filter) {
            for (int col = s.x0; col <= s.x1; col++) {
                const float fu = static_cast<float>(u1 - u0) * static_cast<float>(col - x) / static_cast<float>(w) +
                                 static_cast<float>(u0) + o;
                wrote |= put_texel(line + col, texel_fetch_bilinear(fu, fv, texpage, clut_x, clut_y));
            }
        } else {
            // floor((j * du) / w), stepped as quotient and remainder of |du|.
            const s64 du = u1 - u0, adu = du < 0 ? -du : du, j0 = s.x0 - x;
            // The first visible column is computed directly, in 64 bits to hold the product; later
            // columns need only additions.
            s64 q = (j0 * adu) / w, r = (j0 * adu) % w;
            const s64 dq = adu / w, dr = adu % w;
            for (int col = s.x0; col <= s.x1; col++) {
                // For a mirrored texture a nonzero remainder takes off one more, which turns
                // truncation into rounding down. With u0 10, du -3 and w 2, column 1 has q 1 and r
                // 1 and reads texel 8, as floor(-1.5) is -2.
                const s64 tu = u0 + (du < 0 ? -q - (r != 0) : q);
                wrote |= put_texel(line + col, tex.fetch(static_cast<int>(tu & 255), tv));
                q += dq;
                r += dr;
                // Both r and dr are below w, so one subtraction is enough to bring r back into
                // range.
                if (r >= w) {
                    r -= w;
                    q++;
                }
            }
        }
        if (wrote)
            sw_mark_row(T, row);
    }
}

// Finds the inclusive texel range the filter may sample on one axis. The end c + size is never
// reached and is dropped: c 16 with size 16 gives 16 to 31, and the mirrored c 32 with size -16
// gives 17 to 32.
static void rect_uv_lim(int axis, int c, int size)
{
    int lo = c < c + size ? c : c + size, hi = c < c + size ? c + size : c;
    if (size > 0 && lo < hi)
        hi--;
    else if (size < 0 && lo < hi)
        lo++;
    // A range crossing a multiple of 256 is stored as the whole axis: c 240 with size 32 gives 240
    // to 271, hence 0 to 255.
    sw_uv_lim_store(axis, lo, hi);
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour)
{
    SwRasterTarget t[2];
    const int n = sw_targets(t);
    for (int i = 0; i < n; i++) {
        const int s = t[i].scale;
        raster_flat_rect(t[i], s * x, s * y, s * w, s * h, colour);
    }
    SwRasterTarget wt;
    if (!sw_wide_target(&wt))
        return;
    const int s = wt.scale, m = g_wide_w - 2 * g_wide_off, base = g_wide_cur_base;
    // A rectangle covering the whole picture width is widened to the full surface, margins
    // included, so a screen fill leaves no stale columns at the sides. This case takes precedence
    // over the stretch.
    const bool full = x <= base && m > 0 && static_cast<s64>(x) + w - base >= m;
    const bool stretch = sw_wide_stretch_applies();
    if (full) {
        raster_flat_rect(wt, 0, s * y, s * g_wide_w, s * h, colour);
    } else if (stretch) {
        // Both edges are mapped and the width is their difference, so tiles that share an edge
        // still meet after rounding.
        const int x0 = sw_wide_stretch_x(x), x1 = sw_wide_stretch_x(x + w);
        raster_flat_rect(wt, s * (g_wide_off - base + x0), s * y, s * (x1 - x0), s * h, colour);
    } else {
        raster_flat_rect(wt, s * (x + g_wide_off - base), s * y, s * w, s * h, colour);
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage)
{
    if (g_texture_filter) {
        // The limits are in texels and do not depend on scale, so setting them once serves every
        // target.
        rect_uv_lim(0, u, w);
        rect_uv_lim(1, v, h);
    }
    SwRasterTarget t[2];
    const int n = sw_targets(t);
    for (int i = 0; i < n; i++) {
        const int s = t[i].scale;
        raster_textured_rect(t[i], s * x, s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    }
    SwRasterTarget wt;
    if (!sw_wide_target(&wt))
        return;
    const int s = wt.scale, base = g_wide_cur_base;
    if (sw_wide_stretch_applies()) {
        // After stretching, a texel no longer covers a whole number of columns, so the scaled
        // routine takes over, with u + w and v + h as the far texture edges.
        const int x0 = sw_wide_stretch_x(x), x1 = sw_wide_stretch_x(x + w);
        const int W = (x1 - x0) * s;
        if (W > 0 && s * h >= 1)
            raster_textured_rect_scaled(wt, s * (g_wide_off - base + x0), s * y, W, s * h, u, v, u + w, v + h, clut_x,
                                        clut_y, texpage);
    } else {
        raster_textured_rect(wt, s * (x + g_wide_off - base), s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y,
                                  u16 texpage)
{
    if (w < 1 || h < 1)
        return;
    if (g_texture_filter) {
        rect_uv_lim(0, u0, u1 - u0);
        rect_uv_lim(1, v0, v1 - v0);
    }
    SwRasterTarget t[2];
    const int n = sw_targets(t);
    for (int i = 0; i < n; i++) {
        const int s = t[i].scale;
        if (s * w >= 1 && s * h >= 1)
            raster_textured_rect_scaled(t[i], s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    }
    SwRasterTarget wt;
    if (!sw_wide_target(&wt))
        return;
    const int s = wt.scale;
    if (sw_wide_stretch_applies()) {
        // x and w are overwritten, so this must stay after the loop that draws the unstretched
        // rectangle on the other targets.
        const int x0 = sw_wide_stretch_x(x), x1 = sw_wide_stretch_x(x + w);
        x = x0;
        w = x1 - x0;
    }
    if (s * w >= 1 && s * h >= 1)
        raster_textured_rect_scaled(wt, s * (x + g_wide_off - g_wide_cur_base), s * y, s * w, s * h, u0, v0, u1, v1,
                                    clut_x, clut_y, texpage);
}

namespace {

// One line point on every target: a VRAM pixel, s x s blocks elsewhere.
struct LineTargets {
    // Index 2 is reserved for the wide surface, and plot relies on that position to apply wide_dx.
    SwRasterTarget t[3];
    int n;
    int wide_dx; // wide-surface column of VRAM x 0, in VRAM units
};

void plot(const LineTargets& L, int x, int y, u16 colour)
{
    for (int i = 0; i < L.n; i++) {
        const SwRasterTarget& T = L.t[i];
        const int s = T.scale;
        // With scale 2, x 5 and wide_dx 54, the point covers wide columns 118 and 119.
        const int bx = s * (i == 2 ? x + L.wide_dx : x), by = s * y;
        for (int b = 0; b < s; b++) {
            const int py = by + b;
            if (py < 0 || py >= T.height || py < T.clip_y1 || py > T.clip_y2)
                continue;
            u16* line = T.pixels + static_cast<size_t>(py) * T.width;
            bool wrote = false;
            for (int a = 0; a < s; a++) {
                const int px = bx + a;
                // Tested pixel by pixel, because a block may straddle the clip edge.
                if (px >= 0 && px < T.width && px >= T.clip_x1 && px <= T.clip_x2)
                    wrote |= sw_put_plain(line + px, colour);
            }
            if (wrote)
                sw_mark_row(T, py);
        }
    }
}

LineTargets line_targets(void)
{
    LineTargets L;
    L.n = sw_targets(L.t);
    L.wide_dx = g_wide_off - g_wide_cur_base;
    // The filler has height 0, so plot rejects each of its rows before touching the null pixel
    // pointer.
    if (L.n == 1) // keep the wide target at index 2
        L.t[1] = {nullptr, 0, 0, 1, 0, 0, -1, -1};
    L.n = sw_wide_target(&L.t[2]) ? 3 : 2;
    return L;
}

// Bresenham over VRAM coordinates; both ends drawn. Shading interpolates
// each 5-bit channel by the step count, so the last point is exactly c1.
void line(int x0, int y0, u16 c0, int x1, int y1, u16 c1, bool shaded)
{
    // The GPU core passes 11-bit coordinates; far larger ones would overflow the error term.
    constexpr int limit = 1 << 16;
    // A line with either end outside the limit is dropped whole, not shortened.
    if (x0 < -limit || x0 > limit || x1 < -limit || x1 > limit || y0 < -limit || y0 > limit || y1 < -limit ||
        y1 > limit)
        return;
    const LineTargets L = line_targets();
    const int dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    // The step count is the longer axis, but at least 1, so a line of a single point does not
    // divide by zero.
    const int n = dx > dy ? (dx > 1 ? dx : 1) : (dy > 1 ? dy : 1);
    const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
    int err = dx - dy, x = x0, y = y0;
    for (s64 k = 0;; k++) {
        u16 colour = c0;
        // Each channel is rebuilt from the start, so rounding does not build up: red 0 to 31 over
        // 4 steps is 15 at step 2. Bit 15 of the end colours is not carried over.
        if (shaded)
            colour = static_cast<u16>((b0 + k * db / n) << 10 | (g0 + k * dg / n) << 5 | (r0 + k * dr / n));
        plot(L, x, y, colour);
        if (x == x1 && y == y1)
            break;
        // Both tests use the error from before either update, so one step may move diagonally.
        // From (0,0) to (2,1) err starts at 1 and e2 is 2, which passes both tests, and the points
        // are (0,0), (1,1) and (2,1).
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace

// With interpolation off the colour reaches every pixel put unchanged, bit 15 included.
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) { line(x0, y0, colour, x1, y1, colour, false); }

void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) { line(x0, y0, c0, x1, y1, c1, true); }
