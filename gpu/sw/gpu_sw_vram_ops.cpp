// VRAM fill, copy, single-pixel access and transfers. None of these use the
// drawing area, blending or wide surfaces; every coordinate wraps at the VRAM
// edges, and each write is mirrored into the hi-res buffer when there is one.

#include <cstdlib>
#include <cstring>

#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"

// Changes and reads VRAM as 512 rows of 1024 pixels, masking coordinates with 1023 and 511 so that
// negative ones wrap too. A writer stores into VRAM, reports the touched rows as dirty and repeats
// the write in g_hr, where one VRAM pixel covers a g_scale x g_scale block. Only sw_copy_rect
// honours the mask bits; fills, single writes and uploads store their values unchanged. It is also
// the only one that reads g_hr, so a copy keeps hi-res detail.
static u16& vpx(int x, int y) { return sw_vram()[(y & 511) * 1024 + (x & 1023)]; }

static void mark_row(int y)
{
    if (g_psx_vram_dirty_tracking)
        gpu_vram_dirty_mark_row_impl(static_cast<u32>(y & 511));
}

// The s x s hi-res block of VRAM pixel (x, y), both already wrapped.
static void hr_block_set(int x, int y, u16 value)
{
    // Callers check g_hr first. At scale 2, pixel (1023, 511) becomes columns 2046-2047 of rows
    // 1022-1023.
    const int s = g_scale;
    for (int a = 0; a < s; a++) {
        u16* row = g_hr + static_cast<size_t>((s * y + a) % g_hr_h) * g_hr_w;
        for (int b = 0; b < s; b++)
            row[(s * x + b) % g_hr_w] = value;
    }
}

void sw_fill_rect(int x, int y, int w, int h, u16 colour)
{
    const int x0 = x & 1023, y0 = y & 511;
    if (w > 0 && h > 0) {
        // Beyond a full turn the fill would only rewrite the same pixels, so the size is capped at
        // the VRAM size.
        const int cols = w > 1024 ? 1024 : w, rows = h > 512 ? 512 : h;
        for (int j = 0; j < rows; j++) {
            u16* row = sw_vram() + ((y0 + j) & 511) * 1024;
            // With x0 = 1020 and 8 columns the run leaves the row, so the masked loop fills
            // 1020-1023 and then 0-3 of the same row.
            if (x0 + cols <= 1024) {
                for (int i = 0; i < cols; i++)
                    row[x0 + i] = colour;
            } else {
                for (int i = 0; i < cols; i++)
                    row[(x0 + i) & 1023] = colour;
            }
        }
    }
    gpu_vram_dirty_mark_rect(x0, static_cast<u32>(y0), w, h);
    if (!g_hr || w <= 0 || h <= 0)
        return;
    const int s = g_scale;
    // Widened to 64 bits so that a huge w or h cannot overflow before the cap below.
    const s64 hw = static_cast<s64>(s) * w, hh = static_cast<s64>(s) * h;
    const int cols = hw > g_hr_w ? g_hr_w : static_cast<int>(hw);
    const int rows = hh > g_hr_h ? g_hr_h : static_cast<int>(hh);
    for (int j = 0; j < rows; j++) {
        u16* row = g_hr + static_cast<size_t>((s * y0 + j) % g_hr_h) * g_hr_w;
        for (int i = 0; i < cols; i++)
            row[(s * x0 + i) % g_hr_w] = colour;
    }
}

// Each row is read whole before it is written, so overlap inside a row is
// safe; rows go top to bottom, so a downward overlapping copy repeats lines.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    if (w > 1024)
        w = 1024;
    // The cap on w above keeps a row within line[]. h is not capped, so rows past 512 wrap and are
    // copied again.
    const int s = g_scale;
    u16* block = nullptr;
    // Holds one source row at scale: s lines of w * s pixels. If the allocation fails, only VRAM
    // is copied.
    if (g_hr)
        block = static_cast<u16*>(std::malloc(static_cast<size_t>(s) * s * w * sizeof(u16)));
    u16 line[1024];
    for (int r = 0; r < h; r++) {
        const int srow = (sy + r) & 511, drow = (dy + r) & 511;
        for (int i = 0; i < w; i++)
            line[i] = vpx(sx + i, srow);
        if (block)
            for (int a = 0; a < s; a++) {
                const u16* hrow = g_hr + static_cast<size_t>((s * srow + a) % g_hr_h) * g_hr_w;
                for (int i = 0; i < w; i++)
                    for (int b = 0; b < s; b++)
                        block[(a * w + i) * s + b] = hrow[(s * ((sx + i) & 1023) + b) % g_hr_w];
            }
        const u16 force = g_mask_set_bit ? 0x8000 : 0;
        for (int i = 0; i < w; i++) {
            const int dcol = (dx + i) & 1023;
            u16& d = vpx(dcol, drow);
            // The VRAM pixel's bit 15 decides for its whole hi-res block, so both buffers keep or
            // replace the pixel together.
            if (g_mask_check_bit && (d & 0x8000))
                continue;
            d = line[i] | force;
            if (block)
                for (int a = 0; a < s; a++) {
                    u16* hrow = g_hr + static_cast<size_t>((s * drow + a) % g_hr_h) * g_hr_w;
                    for (int b = 0; b < s; b++)
                        hrow[(s * dcol + b) % g_hr_w] = block[(a * w + i) * s + b] | force;
                }
        }
        mark_row(drow);
    }
    std::free(block);
}

void sw_vram_write(int x, int y, u16 value)
{
    vpx(x, y) = value;
    mark_row(y);
    if (g_hr)
        hr_block_set(x & 1023, y & 511, value);
}

// The hi-res buffer is never read back.
u16 sw_vram_read(int x, int y) { return vpx(x, y); }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16* pixels)
{
    if (!pixels || w <= 0 || h <= 0)
        return;
    u16* vram = sw_vram();
    // A full upload replaces every pixel, so one copy and one dirty mark do.
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(vram, pixels, 1024 * 512 * sizeof(u16));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale > 1) {
            const int s = g_scale;
            for (int row = 0; row < 512; row++) {
                u16* first = g_hr + static_cast<size_t>(s * row) * g_hr_w;
                for (int col = 0; col < 1024; col++)
                    for (int b = 0; b < s; b++)
                        first[s * col + b] = vram[row * 1024 + col];
                // The s lines of a VRAM row are identical, so the first is built pixel by pixel
                // and then duplicated.
                for (int a = 1; a < s; a++)
                    std::memcpy(first + static_cast<size_t>(a) * g_hr_w, first, g_hr_w * sizeof(u16));
            }
        }
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    // Whole rows can be copied only when nothing wraps and there is no hi-res buffer to mirror
    // into.
    if (!g_hr && x0 + w <= 1024 && y0 + h <= 512) {
        for (int j = 0; j < h; j++)
            std::memcpy(vram + (y0 + j) * 1024 + x0, pixels + static_cast<size_t>(j) * w, w * sizeof(u16));
        gpu_vram_dirty_mark_rect(x0, static_cast<u32>(y0), w, h);
        return;
    }
    for (int j = 0; j < h; j++) {
        const int row = (y + j) & 511;
        for (int i = 0; i < w; i++) {
            // With x0 = 1000 and w = 100, pixel 24 of a row lands in column 0. Where w exceeds
            // 1024, later pixels overwrite earlier ones.
            const int col = (x0 + i) & 1023;
            const u16 p = pixels[static_cast<size_t>(j) * w + i];
            vram[row * 1024 + col] = p;
            if (g_hr)
                hr_block_set(col, row, p);
        }
        mark_row(row);
    }
}

// Only VRAM is read.
void sw_vram_transfer_out(int x, int y, int w, int h, u16* pixels)
{
    if (!pixels || w <= 0 || h <= 0)
        return;
    const u16* vram = sw_vram();
    const int x0 = x & 1023, y0 = y & 511;
    // Without wrapping each row is contiguous in VRAM; otherwise the loop below wraps every pixel
    // by itself.
    if (x0 + w <= 1024 && y0 + h <= 512) {
        for (int j = 0; j < h; j++)
            std::memcpy(pixels + static_cast<size_t>(j) * w, vram + (y0 + j) * 1024 + x0, w * sizeof(u16));
        return;
    }
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++)
            pixels[static_cast<size_t>(j) * w + i] = vram[((y + j) & 511) * 1024 + ((x + i) & 1023)];
}
