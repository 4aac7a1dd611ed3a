// Display output (VRAM and hi-res buffer to 0xAARRGGBB rows) and the four
// native-wide surfaces, keyed by their framebuffer's VRAM x.

#include <cstdlib>

#include "gpu/crt_colour.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"
#include "gpu/widescreen.h"

namespace {

inline int mini(int a, int b) { return a < b ? a : b; }

inline u32* out_row(u32* out, int pitch, s64 row)
{
    return reinterpret_cast<u32*>(reinterpret_cast<u8*>(out) + row * pitch);
}

inline void convert_run(u32* dst, const u16* src, int n)
{
    for (int j = 0; j < n; j++)
        dst[j] = color_argb555(src[j]);
}

// Rows of w pixels from a buffer of bw x bh, wrapping both ways: each row is
// at most a few contiguous runs, so the inner loop stays branch-free.
void convert_wrapped(u32* out, int pitch, const u16* src, int bw, int bh, int x, int y, int w, int h)
{
    const int c0 = ((x % bw) + bw) % bw;
    for (int r = 0; r < h; r++) {
        const u16* line = src + static_cast<size_t>(((y + r) % bh + bh) % bh) * bw;
        u32* dst = out_row(out, pitch, r);
        int done = 0, c = c0;
        while (done < w) {
            const int n = mini(w - done, bw - c);
            convert_run(dst + done, line + c, n);
            done += n;
            c = 0;
        }
    }
}

size_t wide_pixels(void) { return static_cast<size_t>(g_scale) * g_wide_w * 512 * g_scale; }

int find_slot(int key)
{
    for (int i = 0; i < 4; i++)
        if (g_wide_surf[i] && g_wide_base[i] == key)
            return i;
    return -1;
}

// The surface for a key, allocating one into the first free slot; never evicts.
u16* wide_surf_for(int key)
{
    if (g_wide_w < 1)
        return nullptr;
    const int found = find_slot(key);
    if (found >= 0)
        return g_wide_surf[found];
    for (int i = 0; i < 4; i++) {
        if (g_wide_surf[i])
            continue;
        u16* p = static_cast<u16*>(std::calloc(wide_pixels(), sizeof(u16)));
        if (!p)
            return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = key;
        return p;
    }
    return nullptr;
}

// The surface rows of VRAM lines [y, y + h), clamped to the surface.
bool wide_rows(int y, int h, int* r0, int* r1)
{
    const s64 s = g_scale, lo = s * y, hi = s * (static_cast<s64>(y) + h);
    *r0 = static_cast<int>(lo < 0 ? 0 : lo);
    *r1 = static_cast<int>(hi < 512 * s ? hi : 512 * s);
    return *r0 < *r1;
}

} // namespace

int sw_render_display(u32* out, int pitch, int x, int y, int w, int h)
{
    if (!out || w <= 0 || h <= 0)
        return 0;
    convert_wrapped(out, pitch, sw_vram(), 1024, 512, x, y, w, h);
    return w * h;
}

int sw_render_display_hires(u32* out, int pitch, int x, int y, int w, int h)
{
    const int s = g_scale;
    if (!g_hr || s <= 1)
        return sw_render_display(out, pitch, x, y, w, h);
    if (!out || w <= 0 || h <= 0)
        return 0;
    convert_wrapped(out, pitch, g_hr, g_hr_w, g_hr_h, s * x, s * y, w * s, h * s);
    return (w * s) * (h * s);
}

void sw_wide_free_all(void)
{
    for (int i = 0; i < 4; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

void sw_wide_configure(u32 width, u32 offset)
{
    const int w = static_cast<int>(width > k_ws_surface_max_width ? k_ws_surface_max_width : width);
    if (w < 1) {
        sw_wide_free_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    if (w != g_wide_w)
        sw_wide_free_all();
    g_wide_w = w;
    g_wide_off = static_cast<int>(offset > static_cast<u32>(w) ? static_cast<u32>(w) : offset);
}

void* sw_wide_set_target(u32 key)
{
    g_wide_cur = wide_surf_for(static_cast<int>(key));
    g_wide_cur_base = static_cast<int>(key);
    return g_wide_cur;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

int sw_wide_width(void) { return g_wide_w; }

void sw_wide_clear(int key, int y, int h, u16 colour)
{
    u16* surf = wide_surf_for(key);
    int r0, r1;
    if (!surf || !wide_rows(y, h, &r0, &r1))
        return;
    const size_t g = static_cast<size_t>(g_scale) * g_wide_w;
    for (size_t i = r0 * g; i < r1 * g; i++)
        surf[i] = colour;
}

void sw_wide_clear_margins(int key, int y, int h, u16 colour, int sides)
{
    u16* surf = wide_surf_for(key);
    const int e = g_scale * g_wide_off, g = g_scale * g_wide_w;
    int r0, r1;
    if (!surf || e <= 0 || 2 * e >= g || !wide_rows(y, h, &r0, &r1))
        return;
    for (int r = r0; r < r1; r++) {
        u16* line = surf + static_cast<size_t>(r) * g;
        for (int c = 0; c < e; c++) {
            if (sides & 1)
                line[c] = colour;
            if (sides & 2)
                line[g - e + c] = colour;
        }
    }
}

int sw_render_wide_display(u32* out, int pitch, int key, int y, int h)
{
    const int slot = find_slot(key);
    const int s = g_scale;
    if (!out || slot < 0 || g_wide_w <= 0 || h * s <= 0)
        return 0;
    // A row never runs past the caller's pitch: the surface may be wider than
    // the picture the caller sized for (the display narrowed since it was set).
    const int g = s * g_wide_w, rows = 512 * s, n = mini(g, pitch / 4);
    if (n < 1)
        return 0;
    for (int i = 0; i < h * s; i++) {
        int src = s * y + i;
        src = src < 0 ? 0 : src >= rows ? rows - 1 : src;
        const u16* line = g_wide_surf[slot] + static_cast<size_t>(src) * g;
        convert_run(out_row(out, pitch, i), line, n);
    }
    return (h * s) * n;
}

int sw_wide_dump_full(u32* out, int capacity, int* out_w, int* out_h, int key)
{
    const int slot = find_slot(key);
    if (!out || slot < 0 || g_wide_w <= 0)
        return 0;
    const int W = g_scale * g_wide_w, H = 512 * g_scale;
    if (capacity < W * H)
        return 0;
    for (int r = 0; r < H; r++)
        convert_run(out + static_cast<size_t>(r) * W, g_wide_surf[slot] + static_cast<size_t>(r) * W, W);
    if (out_w)
        *out_w = W;
    if (out_h)
        *out_h = H;
    return W * H;
}

// One 16 x 16 tile into the bound surface only, clipped to the 240 lines from y0;
// the modulation and blend it sets stay set.
void sw_wide_emit_tile(int y0, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, u32 rgb24, int semi,
                       int mode, int raw)
{
    if (!g_wide_cur)
        return;
    g_mod_r = static_cast<u8>((rgb24 >> 3) & 31);
    g_mod_g = static_cast<u8>((rgb24 >> 11) & 31);
    g_mod_b = static_cast<u8>((rgb24 >> 19) & 31);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi != 0;
    g_semi_trans_mode = mode & 3;
    const int s = g_scale;
    const SwRasterTarget t = {g_wide_cur, s * g_wide_w, 512 * s, s, 0, s * y0, s * g_wide_w - 1, s * (y0 + 240) - 1};
    raster_textured_rect(t, s * (x + g_wide_off - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v, clut_x, clut_y,
                         texpage);
}
