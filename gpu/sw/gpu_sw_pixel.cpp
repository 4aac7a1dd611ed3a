// Bilinear texture sampling and its clamp window. The plain fetch, the blend
// and the pixel write are inline in sw_internal.h because every rasteriser's
// inner loop runs them.

#include <cmath>

#include "gpu/sw/sw_internal.h"

// The neighbour on the side of the sample and its weight, at most 128 of 256.
static void neighbour(int i, int f, int* n, int* w)
{
    *n = f < 128 ? i - 1 : i + 1;
    *w = f < 128 ? 128 - f : f - 128;
    *w = *w > 128 ? 128 : *w;
}

// Texel centres sit at integer + 0.5; the nearest texel decides transparency,
// and transparent neighbours drop out of the weights.
u16 texel_fetch_bilinear(float u, float v, u16 texpage, u16 clut_x, u16 clut_y)
{
    const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
    const int fu = static_cast<int>((u - static_cast<float>(iu)) * 256.0f);
    const int fv = static_cast<int>((v - static_cast<float>(iv)) * 256.0f);
    int nu, nv, wu, wv;
    neighbour(iu, fu, &nu, &wu);
    neighbour(iv, fv, &nv, &wv);
    int u0 = iu & 255, u1 = nu & 255, v0 = iv & 255, v1 = nv & 255;
    if (!(g_tw_mask_x | g_tw_mask_y)) {
        auto clamp = [](int c, int lo, int hi) { return c < lo ? lo : (c > hi ? hi : c); };
        u0 = clamp(u0, g_uv_lim[0], g_uv_lim[2]);
        u1 = clamp(u1, g_uv_lim[0], g_uv_lim[2]);
        v0 = clamp(v0, g_uv_lim[1], g_uv_lim[3]);
        v1 = clamp(v1, g_uv_lim[1], g_uv_lim[3]);
    }
    const SwTexSource tex = sw_tex_source(texpage, clut_x, clut_y);
    const u16 t00 = tex.fetch(u0, v0);
    if (t00 == 0)
        return 0;
    const u16 tx[4] = {t00, tex.fetch(u1, v0), tex.fetch(u0, v1), tex.fetch(u1, v1)};
    int wt[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int total = 0, masked = 0, r = 0, g = 0, b = 0;
    for (int i = 0; i < 4; i++) {
        if (i && tx[i] == 0)
            wt[i] = 0;
        total += wt[i];
        if (tx[i] & 0x8000)
            masked += wt[i];
        r += wt[i] * (tx[i] & 31);
        g += wt[i] * ((tx[i] >> 5) & 31);
        b += wt[i] * ((tx[i] >> 10) & 31);
    }
    u16 out = static_cast<u16>((b / total) << 10 | (g / total) << 5 | (r / total));
    if (2 * masked >= total)
        out |= 0x8000;
    return out;
}

void sw_uv_lim_store(int axis, int lo, int hi)
{
    if ((lo >> 8) == (hi >> 8)) {
        g_uv_lim[axis] = lo & 255;
        g_uv_lim[axis + 2] = hi & 255;
    } else {
        g_uv_lim[axis] = 0;
        g_uv_lim[axis + 2] = 255;
    }
}

// Narrow a range by the texel the rasteriser never reaches: the far end of
// the axis along which the coordinate grows, when it grows along one only.
static void narrow_axis(int axis, const int c[3], long long gx, long long gy, long long area)
{
    int lo = c[0], hi = c[0];
    for (int i = 1; i < 3; i++) {
        lo = c[i] < lo ? c[i] : lo;
        hi = c[i] > hi ? c[i] : hi;
    }
    const long long g = gx == 0 ? gy : (gy == 0 ? gx : 0);
    if (lo < hi && g != 0) {
        if ((g > 0) == (area > 0))
            hi--;
        else
            lo++;
    }
    sw_uv_lim_store(axis, lo, hi);
}

void sw_uv_lim_triangle(const int x[3], const int y[3], const int u[3], const int v[3])
{
    const long long area = static_cast<long long>(x[1] - x[0]) * (y[2] - y[0]) -
                           static_cast<long long>(x[2] - x[0]) * (y[1] - y[0]);
    const int* c[2] = {u, v};
    for (int axis = 0; axis < 2; axis++) {
        const int* a = c[axis];
        const long long a0 = a[0], a1 = a[1], a2 = a[2];
        const long long gx = a2 * (y[0] - y[1]) - a0 * (y[2] - y[1]) - a1 * (y[0] - y[2]);
        const long long gy = a0 * (x[2] - x[1]) + a1 * (x[0] - x[2]) + a2 * (x[1] - x[0]);
        narrow_axis(axis, a, gx, gy, area);
    }
}
