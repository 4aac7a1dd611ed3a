// What the console shows: the display rectangle from the GP1 registers, and
// displayed pixels as RGB in 15-bit and 24-bit modes, optionally through the
// screen colour table. The 24-bit bookkeeping lets the host blank the part of
// a movie frame that is not uploaded yet.

#include <cstdlib>

#include "gpu/crt_colour.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

// Turns the display registers into a picture rectangle, and VRAM contents into RGB pixels. The
// pixel functions work from the record that gpu_get_display_info fills, so a caller fetches it
// first and passes it along. The 15-bit path maps pixels through an optional colour table, built
// at the first such pixel after the screen kind changes; the 24-bit paths read packed bytes and
// bypass it. The uploaded span and the hold counter are shared state that limits what a 24-bit
// present shows.
static s32 s_screen_kind_cfg;
static ColorLut* s_screen_lut;
static int s_screen_lut_init;

static s32 imin(s32 a, s32 b) { return a < b ? a : b; }
static s32 imax(s32 a, s32 b) { return a > b ? a : b; }

// The horizontal range is divided by the clocks per pixel and rounded to a multiple of four. With
// divisor 8, a range of 608 to 3168 gives 2560 / 8 = 320, then (320 + 2) & ~3 = 320. An empty or
// reversed range takes the nominal width, which also keeps the unsigned subtraction from wrapping.
static s32 display_width(void)
{
    static const s32 k_nominal[4] = {256, 320, 512, 640};
    static const u32 k_divisor[4] = {10, 8, 5, 4};
    const s32 nominal = hres2 ? 368 : k_nominal[hres1 & 3u];
    const u32 divisor = hres2 ? 7 : k_divisor[hres1 & 3u];
    if (h_display_x1 >= h_display_x2)
        return nominal;
    s32 w = static_cast<s32>(((h_display_x2 - h_display_x1) / divisor + 2) & ~3u);
    if (w == 0)
        w = 4;
    return w > 640 ? 640 : w;
}

s32 gpu_display_width(void) { return display_width(); }

void gpu_get_display_info(GpuDisplayInfo* out)
{
    if (!out)
        return;
    *out = GpuDisplayInfo{};
    out->display_x = static_cast<s32>(display_area_x);
    out->display_y = static_cast<s32>(display_area_y);
    out->depth24 = static_cast<s32>(display_depth & 1u);
    out->disabled = static_cast<s32>(display_disabled);
    out->width = display_width();

    const bool pal = (video_mode & 1u) != 0, d24 = out->depth24 != 0, interlaced = (vres & 1u) != 0;
    const s32 vs = pal ? 20 : 16, ve = pal ? 308 : 256, cs = pal ? 326 : 272, fh = pal ? 288 : 240;
    const s32 fh2 = pal ? 576 : 480;
    const s32 y1 = static_cast<s32>(v_display_y1), y2 = static_cast<s32>(v_display_y2);
    if (y1 >= y2) {
        out->height = out->frame_height = interlaced ? 480 : 240;
        return;
    }
    // Both ends are clamped to the visible lines. With y1 = 24 and y2 = 232 outside PAL, lines is
    // 208, first is 8 and offset is (232 + 24 - 272) / 2 = -8. A progressive 15-bit frame is then
    // 208 rows high, while a 24-bit picture starts at row 8 of a 240-row frame.
    const s32 top = imin(imax(y1, vs), ve), bottom = imin(imax(y2, vs), ve);
    if (bottom <= top) {
        out->frame_height = d24 ? (interlaced ? fh2 : fh) : 0;
        return;
    }
    const s32 lines = bottom - top, first = top - vs, skip = y1 < vs ? vs - y1 : 0;
    const s32 offset = (bottom + top - cs) / 2;
    if (!interlaced) {
        out->screen_offset_y = offset;
        if (!d24) {
            out->height = out->frame_height = lines;
        } else {
            out->frame_top = imin(first, fh);
            out->height = first < fh ? imin(fh - out->frame_top, lines) : 0;
            out->frame_height = fh;
            out->skip_rows = skip;
        }
    } else {
        out->screen_offset_y = 2 * offset;
        if (!d24) {
            out->height = out->frame_height = imin(2 * lines, 512);
        } else {
            out->frame_top = imin(2 * first, fh2);
            out->height = 2 * first < fh2 ? imin(fh2 - out->frame_top, 2 * lines) : 0;
            out->frame_height = fh2;
            out->skip_rows = 2 * skip;
        }
    }
}

int gpu_display_is_depth24(void) { return static_cast<int>(display_depth & 1u); }

void gpu_set_screen_kind(int kind)
{
    if (kind < 0 || kind > 3)
        kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

static void screen_lut_rebuild(void)
{
    // Set before anything is built, so that a null table is remembered as the result and not
    // rebuilt for each pixel.
    s_screen_lut_init = 1;
    if (s_screen_lut) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
    s32 kind = s_screen_kind_cfg;
    screen_kind_from_name(std::getenv("PSX_SCREEN"), &kind);
    if (kind == 0)
        return;
    const ColorLutConfig cfg = {kind, -1.0, 0};
    s_screen_lut = color_lut_create(&cfg);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

// Byte b of a VRAM row seen as 2048 little-endian bytes.
static u8 row_byte(u32 row, u32 b)
{
    const u16 p = vram[(row & 511u) * 1024 + (b >> 1)];
    return static_cast<u8>((b & 1u) ? p >> 8 : p);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, u8* r, u8* g, u8* b)
{
    const u32 row = static_cast<u32>(info->display_y + y) & 0x1FFu;
    if (info->depth24) {
        // A column holds two bytes and a pixel takes three: display_x 64 and x 10 give byte 128 +
        // 30 = 158. Pixels running past byte 2047 are black, whereas the 15-bit path wraps at
        // column 1024.
        const s64 at = 3 * s64{x} + 2 * (info->display_x & 0x3FF);
        if (at < 0 || at + 2 > 2047) {
            *r = *g = *b = 0;
            return;
        }
        *r = row_byte(row, static_cast<u32>(at));
        *g = row_byte(row, static_cast<u32>(at + 1));
        *b = row_byte(row, static_cast<u32>(at + 2));
        return;
    }
    const u16 p = vram[row * 1024 + (static_cast<u32>(info->display_x + x) & 0x3FFu)];
    if (!s_screen_lut_init)
        screen_lut_rebuild();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p & 0x7FFFu, r, g, b);
        return;
    }
    *r = color_expand5(p);
    *g = color_expand5(p >> 5);
    *b = color_expand5(p >> 10);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y)
{
    u8 r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, u32* out, int n)
{
    if (!info || !out || n <= 0)
        return;
    const u32 x0 = static_cast<u32>(info->display_x) & 0x3FFu;
    const u32 y = static_cast<u32>(info->display_y + row) & 0x1FFu;
    // Counts the pixels whose three bytes fit in the row: 2045 / 3 + 1 = 682 from column 0. Column
    // 1023 has two bytes left and would make the unsigned subtraction wrap, so it is handled
    // apart.
    const int fit = x0 == 1023 ? 0 : imin(n, static_cast<s32>((2045 - 2 * x0) / 3 + 1));
    for (int i = 0; i < fit; i++) {
        const u32 b = 2 * x0 + 3 * static_cast<u32>(i);
        out[i] = 0xFF000000u | static_cast<u32>(row_byte(y, b)) << 16 | static_cast<u32>(row_byte(y, b + 1)) << 8 |
                 row_byte(y, b + 2);
    }
    for (int i = fit; i < n; i++)
        out[i] = 0xFF000000u;
}

int gpu_depth24_rgb_limit(int display_x, int n)
{
    if (!(display_depth & 1u) || n == 0)
        return n;
    const u32 x = static_cast<u32>(display_x) & 0x3FFu;
    if (x >= s_d24_upload_x1)
        return 0;
    // The span's right edge is exclusive: from column 0 to an edge of 480 there are 960 bytes, or
    // 320 whole pixels.
    const s32 d = static_cast<s32>(2 * (s_d24_upload_x1 - x));
    return d <= 2 ? 0 : imin(n, d / 3);
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

int gpu_depth24_present_hold_tick(void)
{
    if (s_d24_present_hold <= 0)
        return 0;
    s_d24_present_hold--;
    return 1;
}

void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }
