// The overlay font's character mapping and bits, and the primitives'
// clipping on a 10 x 6 canvas with guard words on both sides: shapes that
// reach past an edge keep exactly their pixels inside it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "savestate/overlay_canvas.h"

namespace {

TEST(OverlayFont, CharactersMapToTheirGlyphsAndBits)
{
    // Rows worked from the glyph art: bit k is column k from the left.
    const u8 k_one[8] = {0x08, 0x0C, 0x08, 0x08, 0x08, 0x08, 0x1C, 0x00};
    const u8 k_question[8] = {0x1C, 0x22, 0x20, 0x10, 0x08, 0x00, 0x08, 0x00};
    const u8 k_a[8] = {0x1C, 0x22, 0x22, 0x3E, 0x22, 0x22, 0x22, 0x00};
    const u8 k_space[8] = {};
    const struct {
        char c;
        const u8* rows;
    } cases[] = {{'1', k_one}, {'?', k_question}, {'A', k_a},        {'a', k_a},        {' ', k_space},
                 {'z', FONT8.glyph['Z' - 32]}, {'Z', FONT8.glyph['Z' - 32]}, {'[', k_question}, {'`', k_question},
                 {'{', k_question}, {'\x1f', k_question}, {'\x7f', k_question}, {'\xe9', k_question}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("char ") + std::to_string((unsigned char)c.c));
        const u8* g = font8_glyph(c.c);
        for (int row = 0; row < 8; row++)
            EXPECT_EQ(g[row], c.rows[row]) << "row " << row;
    }
}

constexpr u32 kGuard = 0x11111111u, kBack = 0xFF000000u, kInk = 0xFFFFFFFFu;
constexpr int kW = 10, kH = 6, kPad = 16;

TEST(OverlayCanvas, ShapesPastTheEdgesKeepOnlyTheirInsidePixels)
{
    const struct {
        const char* what;
        void (*draw)(const OverlayCanvas&);
        const char* picture; // kH rows of kW, '#' ink
    } cases[] = {
        {"fill past the top-left corner", [](const OverlayCanvas& c) { canvas_fill(c, -3, -2, 5, 4, kInk); },
         "##........"
         "##........"
         ".........."
         ".........."
         ".........."
         ".........."},
        {"fill past the bottom-right corner", [](const OverlayCanvas& c) { canvas_fill(c, 8, 4, 5, 5, kInk); },
         ".........."
         ".........."
         ".........."
         ".........."
         "........##"
         "........##"},
        {"outline larger than the canvas", [](const OverlayCanvas& c) { canvas_outline(c, -1, 1, 12, 6, kInk); },
         ".........."
         "##########"
         ".........."
         ".........."
         ".........."
         ".........."},
        // dx^2 + dy^2 <= 4 around the top-right pixel.
        {"disc on the top-right corner", [](const OverlayCanvas& c) { canvas_disc(c, 9, 0, 2, kInk); },
         ".......###"
         "........##"
         ".........#"
         ".........."
         ".........."
         ".........."},
        // 'A' from (-4, -3): its rows 3 to 6, columns 4 and 5 stay.
        {"glyph past the top-left corner", [](const OverlayCanvas& c) { canvas_text(c, -4, -3, "A", kInk); },
         "##........"
         ".#........"
         ".#........"
         ".#........"
         ".........."
         ".........."},
        // '1' at 2:1 from (2, 0): its rows 0 to 2 fit, column 4 would be at x 10.
        {"scaled glyph past the right and bottom edges",
         [](const OverlayCanvas& c) { canvas_text(c, 2, 0, "1", kInk, 2); },
         "........##"
         "........##"
         "......####"
         "......####"
         "........##"
         "........##"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u32> buf(kPad + kW * kH + kPad, kGuard);
        std::fill(buf.begin() + kPad, buf.begin() + kPad + kW * kH, kBack);
        const OverlayCanvas canvas{buf.data() + kPad, kW, kH};
        c.draw(canvas);
        std::string got;
        for (int i = 0; i < kW * kH; i++)
            got += canvas.px[i] == kInk ? '#' : canvas.px[i] == kBack ? '.' : '?';
        EXPECT_EQ(got, c.picture);
        for (int i = 0; i < kPad; i++) {
            EXPECT_EQ(buf[i], kGuard) << "before the canvas, word " << i;
            EXPECT_EQ(buf[kPad + kW * kH + i], kGuard) << "after the canvas, word " << i;
        }
    }
}

} // namespace
