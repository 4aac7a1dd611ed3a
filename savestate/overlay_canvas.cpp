// The overlay font and primitives. The glyphs are drawn below as 8 x 8 art
// ('#' set) and packed into FONT8 at compile time; most are five columns
// wide and seven rows high inside the cell, which leaves a gap of three
// columns and one row between neighbours at the 8-pixel advance.

#include "savestate/overlay_canvas.h"

#include <cstdlib>

namespace {

// The glyphs in bands of up to eight side by side, eight rows per band, one
// space between glyphs; each band's first row tells how many it holds.
constexpr const char k_art[] =
    // space    '!'      '"'      '#'      '$'      '%'      '&'      '''
    "........ ...##... ..##.##. ..#..#.. ...#.... .##...#. ..##.... ...##...\n"
    "........ ...##... ..##.##. ..#..#.. ..####.. .##..#.. .#..#... ...##...\n"
    "........ ...##... ..#..#.. .######. .#.#.... ....#... ..##.... ..#.....\n"
    "........ ...##... ........ ..#..#.. ..###... ...#.... .##..#.. ........\n"
    "........ ...##... ........ .######. ...#.#.. ..#..... #..##... ........\n"
    "........ ........ ........ ..#..#.. .####... .#..##.. #...#... ........\n"
    "........ ...##... ........ ..#..#.. ...#.... #...##.. .###.#.. ........\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // '('      ')'      '*'      '+'      ','      '-'      '.'      '/'
    "....#... ..#..... ........ ........ ........ ........ ........ ......#.\n"
    "...#.... ...#.... ..#.#.#. ...#.... ........ ........ ........ .....#..\n"
    "..#..... ....#... ...###.. ...#.... ........ ........ ........ ....#...\n"
    "..#..... ....#... ..#####. .#####.. ........ .#####.. ........ ...#....\n"
    "..#..... ....#... ...###.. ...#.... ........ ........ ........ ..#.....\n"
    "...#.... ...#.... ..#.#.#. ...#.... ...##... ........ ...##... .#......\n"
    "....#... ..#..... ........ ........ ...##... ........ ...##... #.......\n"
    "........ ........ ........ ........ ..#..... ........ ........ ........\n"
    // '0'      '1'      '2'      '3'      '4'      '5'      '6'      '7'
    "..###... ...#.... ..###... .#####.. ....#... .#####.. ...##... .#####..\n"
    ".#...#.. ..##.... .#...#.. ....#... ...##... .#...... ..#..... .....#..\n"
    ".#..##.. ...#.... .....#.. ...#.... ..#.#... .####... .#...... ....#...\n"
    ".#.#.#.. ...#.... ....#... ....#... .#..#... .....#.. .####... ...#....\n"
    ".##..#.. ...#.... ...#.... .....#.. .#####.. .....#.. .#...#.. ..#.....\n"
    ".#...#.. ...#.... ..#..... .#...#.. ....#... .#...#.. .#...#.. ..#.....\n"
    "..###... ..###... .#####.. ..###... ....#... ..###... ..###... ..#.....\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // '8'      '9'      ':'      ';'      '<'      '='      '>'      '?'
    "..###... ..###... ........ ........ ....#... ........ .#...... ..###...\n"
    ".#...#.. .#...#.. ...##... ...##... ...#.... ........ ..#..... .#...#..\n"
    ".#...#.. .#...#.. ...##... ...##... ..#..... .#####.. ...#.... .....#..\n"
    "..###... ..####.. ........ ........ .#...... ........ ....#... ....#...\n"
    ".#...#.. .....#.. ...##... ...##... ..#..... .#####.. ...#.... ...#....\n"
    ".#...#.. ....#... ...##... ...##... ...#.... ........ ..#..... ........\n"
    "..###... ..##.... ........ ..#..... ....#... ........ .#...... ...#....\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // '@'      'A'      'B'      'C'      'D'      'E'      'F'      'G'
    "..###... ..###... .####... ..###... .###.... .#####.. .#####.. ..###...\n"
    ".#...#.. .#...#.. .#...#.. .#...#.. .#..#... .#...... .#...... .#...#..\n"
    ".#.###.. .#...#.. .#...#.. .#...... .#...#.. .#...... .#...... .#......\n"
    ".#.#.#.. .#####.. .####... .#...... .#...#.. .####... .####... .#.###..\n"
    ".#.##... .#...#.. .#...#.. .#...... .#...#.. .#...... .#...... .#...#..\n"
    ".#...... .#...#.. .#...#.. .#...#.. .#..#... .#...... .#...... .#...#..\n"
    "..####.. .#...#.. .####... ..###... .###.... .#####.. .#...... ..####..\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // 'H'      'I'      'J'      'K'      'L'      'M'      'N'      'O'
    ".#...#.. ..###... ...###.. .#...#.. .#...... .#...#.. .#...#.. ..###...\n"
    ".#...#.. ...#.... ....#... .#..#... .#...... .##.##.. .#...#.. .#...#..\n"
    ".#...#.. ...#.... ....#... .#.#.... .#...... .#.#.#.. .##..#.. .#...#..\n"
    ".#####.. ...#.... ....#... .##..... .#...... .#.#.#.. .#.#.#.. .#...#..\n"
    ".#...#.. ...#.... ....#... .#.#.... .#...... .#...#.. .#..##.. .#...#..\n"
    ".#...#.. ...#.... .#..#... .#..#... .#...... .#...#.. .#...#.. .#...#..\n"
    ".#...#.. ..###... ..##.... .#...#.. .#####.. .#...#.. .#...#.. ..###...\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // 'P'      'Q'      'R'      'S'      'T'      'U'      'V'      'W'
    ".####... ..###... .####... ..####.. .#####.. .#...#.. .#...#.. .#...#..\n"
    ".#...#.. .#...#.. .#...#.. .#...... ...#.... .#...#.. .#...#.. .#...#..\n"
    ".#...#.. .#...#.. .#...#.. .#...... ...#.... .#...#.. .#...#.. .#...#..\n"
    ".####... .#...#.. .####... ..###... ...#.... .#...#.. .#...#.. .#.#.#..\n"
    ".#...... .#.#.#.. .#.#.... .....#.. ...#.... .#...#.. .#...#.. .#.#.#..\n"
    ".#...... .#..#... .#..#... .....#.. ...#.... .#...#.. ..#.#... .#.#.#..\n"
    ".#...... ..##.#.. .#...#.. .####... ...#.... ..###... ...#.... ..#.#...\n"
    "........ ........ ........ ........ ........ ........ ........ ........\n"
    // 'X'      'Y'      'Z'
    ".#...#.. .#...#.. .#####..\n"
    ".#...#.. .#...#.. .....#..\n"
    "..#.#... ..#.#... ....#...\n"
    "...#.... ...#.... ...#....\n"
    "..#.#... ...#.... ..#.....\n"
    ".#...#.. ...#.... .#......\n"
    ".#...#.. ...#.... .#####..\n"
    "........ ........ ........\n";

// Walks the art band by band: the first row tells how many glyphs stand side by side, then each of
// the eight rows gives one byte to each of them. It does not check the layout itself and relies on
// art_glyphs for that.
constexpr Font8 pack(void)
{
    Font8 f{};
    int glyph = 0, at = 0;
    while (k_art[at]) {
        int width = 0;
        while (k_art[at + width] != '\n')
            width++;
        // Each glyph takes 8 columns and a space, but the last one in a row has no space. A full
        // band is 71 wide, and 72 / 9 = 8; the last band is 26 wide, and 27 / 9 = 3.
        const int n = (width + 1) / 9;
        // The extra 1 steps over the newline, so after the eighth row at stands on the next band
        // or on the terminating zero. Column 0 goes to bit 0: the row "...##..." sets bits 3 and 4
        // and becomes 0x18.
        for (int row = 0; row < 8; row++, at += width + 1)
            for (int j = 0; j < n; j++)
                for (int col = 0; col < 8; col++)
                    if (k_art[at + 9 * j + col] == '#')
                        f.glyph[glyph + j][row] = (u8)(f.glyph[glyph + j][row] | 1u << col);
        glyph += n;
    }
    return f;
}

// Makes the same walk as pack but measures every row, and returns the number of glyphs or -1 for a
// ragged band, which no table size can equal. Seven bands of eight and one of three give 59.
constexpr int art_glyphs(void)
{
    int glyphs = 0, at = 0;
    while (k_art[at]) {
        int width = 0;
        while (k_art[at + width] != '\n')
            width++;
        for (int row = 0; row < 8; row++) {
            int w = 0;
            while (k_art[at + w] != '\n')
                w++;
            // pack steps by the width of the band's first row, so one row shorter or longer than
            // that would shift everything it reads afterwards.
            if (w != width || (width + 1) % 9 != 0)
                return -1;
            at += w + 1;
        }
        glyphs += (width + 1) / 9;
    }
    return glyphs;
}
static_assert(art_glyphs() == FONT8_GLYPHS, "every band holds whole glyphs of 8 rows of 8 columns");

void put(const OverlayCanvas& c, int x, int y, u32 argb)
{
    // The sign tests must come before the index, because a negative coordinate cast to size_t
    // becomes a huge offset.
    if (x >= 0 && y >= 0 && x < c.w && y < c.h)
        c.px[(size_t)y * (size_t)c.w + (size_t)x] = argb;
}

} // namespace

// constinit makes the build fail if the table cannot be computed at compile time, so it is ready
// before any dynamic initialiser runs.
constinit const Font8 FONT8 = pack();

const u8* font8_glyph(char ch)
{
    // Plain char may be signed; the cast keeps bytes above 127 positive. They have no glyph, so a
    // UTF-8 character of three bytes is drawn as three '?'.
    int c = (unsigned char)ch;
    // 'g' (103) becomes 'G' (71), which is entry 71 - 32 = 39 of the table.
    if (c >= 'a' && c <= 'z')
        c -= 'a' - 'A';
    // The last code with a glyph is 32 + 59 - 1 = 90. '?' is 63 and has one itself, so the index
    // below stays inside the table.
    if (c < FONT8_FIRST || c >= FONT8_FIRST + FONT8_GLYPHS)
        c = '?';
    return FONT8.glyph[c - FONT8_FIRST];
}

void canvas_fill(const OverlayCanvas& c, int x, int y, int w, int h, u32 argb)
{
    // The rectangle is clipped once here, so the loops can write without a test. With x = -3 and w
    // = 5, x0 is 0 and x1 is 2, which leaves two columns; a zero or negative size leaves none.
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + w > c.w ? c.w : x + w, y1 = y + h > c.h ? c.h : y + h;
    for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++)
            c.px[(size_t)yy * (size_t)c.w + (size_t)xx] = argb;
}

void canvas_outline(const OverlayCanvas& c, int x, int y, int w, int h, u32 argb)
{
    // Without this test a width of 0 would still draw the two vertical edges, as their thickness
    // is fixed at 1.
    if (w <= 0 || h <= 0)
        return;
    // The edges share their corner pixels, which does no harm because canvas_fill replaces pixels
    // and does not blend.
    canvas_fill(c, x, y, w, 1, argb);
    canvas_fill(c, x, y + h - 1, w, 1, argb);
    canvas_fill(c, x, y, 1, h, argb);
    canvas_fill(c, x + w - 1, y, 1, h, argb);
}

void canvas_text(const OverlayCanvas& c, int x, int y, const char* text, u32 argb, int scale)
{
    if (!text || scale < 1)
        return;
    // Every character advances x, even one drawn as '?', and nothing wraps: a newline is just
    // another '?'. At scale 2 the third glyph starts at x + 32.
    for (; *text; text++, x += 8 * scale) {
        const u8* g = font8_glyph(*text);
        // Clear bits are skipped, so the image shows through between the strokes of a glyph.
        for (int row = 0; row < 8; row++)
            for (int col = 0; col < 8; col++)
                if (g[row] >> col & 1)
                    canvas_fill(c, x + col * scale, y + row * scale, scale, scale, argb);
    }
}

void canvas_disc(const OverlayCanvas& c, int cx, int cy, int r, u32 argb)
{
    // Tests every pixel of the square with side 2r + 1. For r = 5, (3, 4) gives 25 and is drawn,
    // (4, 4) gives 32 and is not; r = 0 draws one pixel and a negative r none.
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++)
            if (dx * dx + dy * dy <= r * r)
                put(c, cx + dx, cy + dy, argb);
}

void canvas_stroke(const OverlayCanvas& c, int x0, int y0, int x1, int y1, u32 argb)
{
    const int dx = x1 - x0, dy = y1 - y0;
    // Counting steps along the longer axis moves the brush by at most one pixel per axis each
    // time, so the line has no gaps.
    const int n = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
    for (int i = 0; i <= n; i++) {
        // n is 0 when both ends coincide; the test avoids the division and one stamp is drawn.
        // Multiplying before dividing keeps the slope: for dx = 10 and dy = 4, step 5 adds 5 and
        // 2.
        const int x = n ? x0 + dx * i / n : x0, y = n ? y0 + dy * i / n : y0;
        // (x, y) is the brush's top-left pixel, so the line reaches one pixel further right and
        // down than its end points.
        canvas_fill(c, x, y, 2, 2, argb);
    }
}

void canvas_pad_plus(const OverlayCanvas& c, int cx, int cy)
{
    // Odd sizes leave a true centre: the bar runs from cx - 2 to cx + 2 and from cy - 7 to cy + 7.
    canvas_fill(c, cx - 2, cy - 7, 5, 15, 0xFFD7DCE6u);
    canvas_fill(c, cx - 7, cy - 2, 15, 5, 0xFFD7DCE6u);
}

void canvas_pad_cross(const OverlayCanvas& c, int x, int y)
{
    canvas_stroke(c, x, y, x + 10, y + 10, 0xFF5FA8FFu);
    canvas_stroke(c, x + 10, y, x, y + 10, 0xFF5FA8FFu);
}

void canvas_pad_circle(const OverlayCanvas& c, int cx, int cy, u32 background)
{
    // The large disc has to come first; the small one then paints over its middle. The hole is not
    // transparent, so background must match what lies around the symbol.
    canvas_disc(c, cx, cy, 8, 0xFFFF6B6Bu);
    canvas_disc(c, cx, cy, 5, background);
}

void canvas_blit_scaled(const OverlayCanvas& c, int x, int y, int w, int h, const u32* src, int src_w, int src_h,
                        bool opaque)
{
    if (!src || w <= 0 || h <= 0)
        return;
    // ORed into each pixel: 0 keeps the source's own alpha. The result replaces the destination
    // pixel and is not blended with it.
    const u32 alpha = opaque ? 0xFF000000u : 0;
    for (int yy = 0; yy < h; yy++) {
        const int ty = y + yy;
        // put would drop these pixels anyway; this saves the work for a whole row. Columns outside
        // the image are left to put.
        if (ty < 0 || ty >= c.h)
            continue;
        // As yy stays below h, the source row stays below src_h: with h = 192 and src_h = 96, yy =
        // 191 gives row 95. The product is computed as an int and has to fit one.
        const u32* row = src + (size_t)(yy * src_h / h) * (size_t)src_w;
        for (int xx = 0; xx < w; xx++)
            put(c, x + xx, ty, row[xx * src_w / w] | alpha);
    }
}
