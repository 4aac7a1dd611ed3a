// Rectangles and lines of the software renderer on VRAM, the hi-res buffer
// and a bound native-wide surface.

#include "gpu/widescreen.h"
#include "tests/gpu/sw_fixture.h"

namespace {

using SwRectLine = SwTest;

TEST_F(SwRectLine, FlatRectClipsToDrawAreaAndEmptySizesDrawNothing)
{
    sw_set_draw_area(10, 10, 19, 19);
    sw_draw_flat_rect(5, 5, 10, 10, 0x1234); // covers 5..14: 10..14 inside
    EXPECT_EQ(count(0x1234), 25);
    EXPECT_EQ(at(10, 10), 0x1234);
    EXPECT_EQ(at(14, 14), 0x1234);
    EXPECT_EQ(at(15, 14), 0);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_flat_rect(100, 100, 0, 5, 0x0001);
    sw_draw_flat_rect(100, 100, 5, 0, 0x0001);
    EXPECT_EQ(count(0x0001), 0);
}

TEST_F(SwRectLine, FlatRectBlendsAndHonoursMask)
{
    put(0, 0, 0x8000 | rgb(10, 0, 0));
    put(1, 0, rgb(10, 0, 0));
    sw_set_semi_transparency(1, 1);
    sw_set_mask_bits(0, 1);
    sw_draw_flat_rect(0, 0, 2, 1, rgb(5, 0, 0));
    EXPECT_EQ(at(0, 0), 0x8000 | rgb(10, 0, 0)); // masked pixel kept
    EXPECT_EQ(at(1, 0), rgb(15, 0, 0));
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(1, 0);
    sw_draw_flat_rect(4, 0, 2, 1, rgb(5, 0, 0));
    EXPECT_EQ(at(5, 0), 0x8000 | rgb(5, 0, 0)) << "mask set without blending or check";
}

// A 4-bit texture at x 0 (page 0) with CLUT at (0, 500): texel i has colour i + 1.
class SwSprite : public SwTest {
protected:
    void SetUp() override
    {
        SwTest::SetUp();
        for (int i = 0; i < 16; i++)
            put(i, 500, static_cast<u16>(i + 1));
        for (int v = 0; v < 32; v++)
            for (int w = 0; w < 64; w++) // 4 texels per word: u = 4w + n has index (4w + n) & 15
                put(w, v, static_cast<u16>(((4 * w) & 15) | ((4 * w + 1) & 15) << 4 | ((4 * w + 2) & 15) << 8 |
                                           ((4 * w + 3) & 15) << 12));
        sw_set_color_modulation(128, 128, 128, 0);
    }
    static constexpr u16 clut_y = 500;
};

TEST_F(SwSprite, TexturedRectMapsTexelsAndSkipsZero)
{
    put(15, 500, 0); // index 15 transparent
    sw_draw_textured_rect(300, 0, 16, 2, 0, 0, 0, clut_y, 0);
    for (int k = 0; k < 15; k++)
        EXPECT_EQ(at(300 + k, 0), k + 1) << k;
    EXPECT_EQ(at(315, 0), 0);
    EXPECT_EQ(at(301, 1), 2);
}

TEST_F(SwSprite, TexelBit15SelectsBlendingAndIsKept)
{
    put(1, 500, 0x8000 | rgb(10, 0, 0));
    put(2, 500, rgb(10, 0, 0));
    for (int x = 400; x < 404; x++)
        put(x, 0, rgb(20, 0, 0));
    sw_set_semi_transparency(1, 0);
    sw_draw_textured_rect(400, 0, 2, 1, 1, 0, 0, clut_y, 0);
    EXPECT_EQ(at(400, 0), 0x8000 | rgb(15, 0, 0));
    EXPECT_EQ(at(401, 0), rgb(10, 0, 0));
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(1, 0);
    sw_set_color_modulation(64, 128, 128, 0); // red halved
    sw_draw_textured_rect(402, 0, 2, 1, 1, 0, 0, clut_y, 0);
    EXPECT_EQ(at(402, 0), 0x8000 | rgb(5, 0, 0));
    EXPECT_EQ(at(403, 0), 0x8000 | rgb(5, 0, 0));
    sw_set_mask_bits(0, 0);
    sw_draw_textured_rect(404, 0, 2, 1, 1, 0, 0, clut_y, 0);
    EXPECT_EQ(at(404, 0), 0x8000 | rgb(5, 0, 0)) << "bit 15 kept without blending or mask";
    EXPECT_EQ(at(405, 0), rgb(5, 0, 0));
}

TEST_F(SwSprite, TextureRowsWrapInsideTheirPage)
{
    // Rows 254 and 255 are empty (index 0, colour 1); v 256 and 257 are rows 0 and 1.
    sw_draw_textured_rect(300, 100, 4, 4, 0, 254, 0, clut_y, 0);
    EXPECT_EQ(at(303, 100), 1);
    EXPECT_EQ(at(303, 102), 4);
    EXPECT_EQ(at(303, 103), 4);
}

TEST_F(SwSprite, SpriteAtScaleTwoCoversTexelsAsBlocks)
{
    gr_set_scale(2);
    sw_draw_textured_rect(300, 10, 16, 16, 0, 0, 0, clut_y, 0);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            ASSERT_EQ(hr(600 + x, 20 + y), x / 2 + 1) << x << "," << y;
    EXPECT_EQ(hr(632, 20), 0);
    EXPECT_EQ(hr(600, 52), 0);
}

TEST_F(SwSprite, ScaledRectSamplesAcrossTheTextureArea)
{
    // Distinct texels per u: 15-bit page at x 512 (page 8), texel u = u + 1.
    for (int u = 0; u < 32; u++)
        put(512 + u, 0, static_cast<u16>(u + 1));
    const u16 page15 = 8 | 2 << 7;
    struct Case {
        int u0, u1, clip_x1;
        int want[10]; // sampled u per column, -1 where clipped
    } cases[] = {
        {0, 20, 0, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {20, 0, 0, {20, 18, 16, 14, 12, 10, 8, 6, 4, 2}},
        {0, 7, 0, {0, 0, 1, 2, 2, 3, 4, 4, 5, 6}},     // j * 7 / 10, truncated
        {7, 0, 0, {7, 6, 5, 4, 4, 3, 2, 2, 1, 0}},     // rounded down going down too: 7 + floor(-7 j / 10)
        {0, 7, 603, {-1, -1, -1, 2, 2, 3, 4, 4, 5, 6}}, // entered mid-rectangle by the clip
    };
    int row = 100;
    for (const Case& c : cases) {
        sw_set_draw_area(c.clip_x1, 0, 1023, 511);
        sw_draw_textured_rect_scaled(600, row, 10, 1, c.u0, 0, c.u1, 1, 0, 0, page15);
        for (int j = 0; j < 10; j++)
            EXPECT_EQ(at(600 + j, row), c.want[j] + 1) << c.u0 << ".." << c.u1 << " j " << j;
        row++;
    }
    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_textured_rect_scaled(600, 110, 0, 1, 0, 0, 20, 1, 0, 0, page15);
    EXPECT_EQ(at(600, 110), 0);
}

TEST_F(SwRectLine, LinesFollowBresenhamAndClipPointByPoint)
{
    sw_draw_line(0, 0, 3, 1, 0x0011);
    EXPECT_EQ(count(0x0011), 4);
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 1}})
        EXPECT_EQ(at(x, y), 0x0011) << x << "," << y;
    sw_draw_line(0, 10, 1, 12, 0x0055); // steep: x steps on the tie e2 = -dy
    for (auto [x, y] : {std::pair{0, 10}, {1, 11}, {1, 12}})
        EXPECT_EQ(at(x, y), 0x0055) << x << "," << y;
    sw_draw_line(50, 50, 50, 50, 0x0022); // zero length: one point
    EXPECT_EQ(count(0x0022), 1);
    sw_set_draw_area(0, 0, 1023, 200);
    sw_draw_line(100, 195, 100, 205, 0x0033);
    EXPECT_EQ(count(0x0033), 6);
    sw_draw_line(5, 5, -5, 5, 0x0044); // leaves the left edge
    EXPECT_EQ(count(0x0044), 6);
}

TEST_F(SwRectLine, ShadedLineEndsOnItsSecondColour)
{
    sw_draw_shaded_line(0, 0, rgb(0, 31, 0), 3, 0, rgb(31, 0, 10));
    const u16 want[4] = {rgb(0, 31, 0), rgb(10, 21, 3), rgb(20, 11, 6), rgb(31, 0, 10)};
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(at(k, 0), want[k]) << k;
}

TEST_F(SwRectLine, LineAtScaleTwoPlotsBlocks)
{
    gr_set_scale(2);
    sw_draw_line(10, 10, 11, 10, 0x0055);
    int n = 0;
    for (int y = 18; y < 24; y++)
        for (int x = 18; x < 26; x++)
            n += hr(x, y) == 0x0055;
    EXPECT_EQ(n, 8);
    EXPECT_EQ(hr(23, 21), 0x0055);
    EXPECT_EQ(hr(24, 21), 0);
}

class SwWideDraw : public SwTest {
protected:
    void SetUp() override
    {
        SwTest::SetUp();
        sw_wide_configure(424, 52);
        surf = static_cast<u16*>(sw_wide_set_target(320));
        ASSERT_NE(surf, nullptr);
    }
    void TearDown() override
    {
        sw_wide_configure(0, 0);
        SwTest::TearDown();
    }
    u16 ws(int x, int y) const { return surf[static_cast<size_t>(y) * 424 * g_scale + x]; }
    u16* surf = nullptr;
};

TEST_F(SwWideDraw, FullWidthRectFillsMarginsAndOthersShiftByTheMargin)
{
    sw_draw_flat_rect(320 - 8, 0, 320 + 16, 2, 0x0101);
    EXPECT_EQ(ws(0, 0), 0x0101);
    EXPECT_EQ(ws(423, 1), 0x0101);
    sw_draw_flat_rect(320, 10, 4, 1, 0x0202); // framebuffer column 0 -> surface column 52
    EXPECT_EQ(ws(51, 10), 0);
    EXPECT_EQ(ws(52, 10), 0x0202);
    EXPECT_EQ(ws(55, 10), 0x0202);
    EXPECT_EQ(ws(56, 10), 0);
    sw_draw_line(300, 20, 300, 20, 0x0303); // left of the framebuffer: lands in the margin
    EXPECT_EQ(ws(32, 20), 0x0303);
    EXPECT_EQ(at(300, 20), 0x0303);
}

TEST_F(SwWideDraw, TrianglesLandShiftedAtTheSurfaceScale)
{
    gr_set_scale(2); // frees the surface: bind again at the new size
    surf = static_cast<u16*>(sw_wide_set_target(320));
    ASSERT_NE(surf, nullptr);
    sw_draw_flat_triangle(300, 10, 310, 10, 300, 20, 0x0404); // 20 columns left of the framebuffer
    EXPECT_EQ(ws(2 * 32, 20), 0x0404);
    EXPECT_EQ(ws(2 * 32 - 1, 20), 0);
    EXPECT_EQ(hr(600, 20), 0x0404);
    sw_set_precise_triangle(1, 300 << 16, 30 << 16, (310 << 16) + 0x8000, 30 << 16, 300 << 16, 40 << 16);
    sw_draw_flat_triangle(300, 30, 310, 30, 300, 40, 0x0505);
    EXPECT_EQ(ws(2 * 32 + 20, 60), 0x0505); // the half-pixel edge reaches one more column
    EXPECT_EQ(ws(2 * 32 + 21, 60), 0);
}

TEST_F(SwWideDraw, BackdropStretchMapsTheNativeEdgesOntoTheSurfaceEdges)
{
    // Factor 424 / 320 about the framebuffer centre 320 + 160.
    EXPECT_EQ(sw_wide_stretch_x(320), 320 - 52);
    EXPECT_EQ(sw_wide_stretch_x(640), 320 + 372);
    EXPECT_EQ(sw_wide_stretch_x(480), 480);
    g_ws_bd_stretch_pct = 150;
    EXPECT_EQ(sw_wide_stretch_x(320), 240);
    EXPECT_EQ(sw_wide_stretch_x(481), 482); // 481.5 rounds away from zero
    // Any percentage a debug request sets: positions far off every surface are held at 65536.
    g_ws_bd_stretch_pct = 2147483647;
    EXPECT_EQ(sw_wide_stretch_x(1000), 65536);
    EXPECT_EQ(sw_wide_stretch_x(0), -65536);
    g_ws_bd_stretch_pct = 0;
}

TEST_F(SwWideDraw, EmittedTileGoesToTheSurfaceOnlyWithinItsRows)
{
    for (int u = 0; u < 16; u++)
        for (int v = 0; v < 16; v++)
            put(512 + u, v, rgb(20, 20, 20));
    const u16 page15 = 8 | 2 << 7;
    // Modulation 0x404040 halves each channel; rows from y0 = 8 only.
    sw_wide_emit_tile(8, 320, 0, 0, 0, 0, 0, page15, 0x404040, 0, 0, 0);
    EXPECT_EQ(ws(52, 7), 0);
    EXPECT_EQ(ws(52, 8), rgb(10, 10, 10));
    EXPECT_EQ(ws(67, 15), rgb(10, 10, 10));
    EXPECT_EQ(ws(68, 15), 0);
    EXPECT_EQ(at(320, 8), 0);
    EXPECT_EQ(g_mod_r, 8); // the tile's modulation stays set
}

TEST_F(SwWideDraw, UnboundSurfaceIsNotDrawn)
{
    sw_wide_disable_target();
    sw_draw_flat_rect(320, 10, 4, 1, 0x0202);
    EXPECT_EQ(ws(52, 10), 0);
    EXPECT_EQ(at(320, 10), 0x0202);
}

} // namespace
