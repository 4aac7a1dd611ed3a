// Texturing and the pixel pipeline: texel fetch through page, CLUT and
// window, bilinear sampling and its clamp window, modulation, blending and
// the mask bits.

#include "tests/gpu/sw_fixture.h"

namespace {

class SwPixel : public SwTest {
protected:
    // A 2 x 2-pixel square at (x, y) from two textured triangles, all at (u, v).
    static void textured_square(int x, int y, int u, int v, u16 texpage, u16 clut_x = 0, u16 clut_y = 0)
    {
        gr_draw_textured_triangle(x, y, u, v, x + 2, y, u, v, x, y + 2, u, v, clut_x, clut_y, texpage);
        gr_draw_textured_triangle(x + 2, y, u, v, x, y + 2, u, v, x + 2, y + 2, u, v, clut_x, clut_y, texpage);
    }
    static constexpr u16 k_page15 = 2 << 7;
};

TEST_F(SwPixel, FetchThroughPagesCluts)
{
    // 4-bit on page x 1 (VRAM x 64): u = 5 is bits 4-7 of the word at x 65.
    put(65, 0, 0x00A0);
    put(300 + 10, 20, 0x1234);
    EXPECT_EQ(texel_fetch(5, 0, 1, 300, 20), 0x1234);
    // 8-bit: u = 3 is the high byte of the word at page x + 1; page y 256.
    put(129, 256 + 7, 0x4000);
    put(300 + 0x40, 21, 0x0777);
    EXPECT_EQ(texel_fetch(3, 7, 2 | 1 << 4 | 1 << 7, 300, 21), 0x0777);
    // A CLUT at x 1016 with index 12 wraps to x 4 of its line.
    put(0, 30, 0x000C);
    put(4, 40, 0x0042);
    EXPECT_EQ(texel_fetch(0, 30, 0, 1016, 40), 0x0042);
    // 15-bit, page x 15 wraps at the VRAM edge.
    put(5, 9, 0x0ABC);
    EXPECT_EQ(texel_fetch(69, 9, 15 | 3 << 7, 0, 0), 0x0ABC);
}

TEST_F(SwPixel, TextureWindowMasksBothAxes)
{
    put(45, 3, 0x0045);
    gr_set_texture_window(3u | 1u << 10); // mask x 24 texels, offset x 8; v untouched
    EXPECT_EQ(texel_fetch(37, 3, k_page15, 0, 0), 0x0045);
    put(45, 8 + 2, 0x0046);
    gr_set_texture_window(3u | 1u << 5 | 1u << 10 | 1u << 15);
    EXPECT_EQ(texel_fetch(37, 2, k_page15, 0, 0), 0x0046) << "v = (2 & ~8) | 8";
    // The draw path goes through the same fetch.
    textured_square(500, 300, 37, 2, k_page15);
    EXPECT_EQ(at(501, 301), 0x0046);
}

TEST_F(SwPixel, BilinearWeightsAndTransparency)
{
    put(10, 7, rgb(20, 4, 8));
    put(9, 7, rgb(10, 0, 0));
    put(11, 7, rgb(31, 31, 31));
    put(10, 6, rgb(0, 0, 31));
    put(10, 8, rgb(0, 0, 31));
    EXPECT_EQ(texel_fetch_bilinear(10.5f, 7.5f, k_page15, 0, 0), rgb(20, 4, 8)) << "a texel centre is the texel";
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 7.5f, k_page15, 0, 0), rgb(15, 2, 4)) << "left neighbour at 128 of 256";

    put(11, 7, 0x8000 | rgb(31, 0, 0));
    EXPECT_EQ(texel_fetch_bilinear(11.0f, 7.5f, k_page15, 0, 0), 0x8000 | rgb(25, 2, 4))
        << "half the weight is masked: bit 15 set";

    put(20, 7, 0);
    put(21, 7, rgb(31, 0, 0));
    EXPECT_EQ(texel_fetch_bilinear(20.3f, 7.5f, k_page15, 0, 0), 0) << "a transparent nearest texel wins";
    put(30, 7, rgb(8, 8, 8));
    put(29, 7, 0);
    EXPECT_EQ(texel_fetch_bilinear(30.0f, 7.5f, k_page15, 0, 0), rgb(8, 8, 8)) << "a transparent neighbour drops out";

    // Texel 0's left neighbour wraps to 255 and is clamped into the window.
    put(0, 7, rgb(4, 0, 0));
    put(15, 7, rgb(31, 0, 0));
    put(255, 7, rgb(0, 31, 0));
    g_uv_lim[0] = 0;
    g_uv_lim[2] = 15;
    EXPECT_EQ(texel_fetch_bilinear(0.0f, 7.5f, k_page15, 0, 0), rgb(17, 0, 0));
}

TEST_F(SwPixel, TriangleClampWindowFollowsTheGradient)
{
    gr_set_texture_filter(1);
    // u grows only along screen x with a positive area, 0 to 64: the far texel is never reached.
    gr_draw_textured_triangle(0, 0, 0, 10, 64, 0, 64, 10, 0, 64, 0, 10, 0, 0, k_page15);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 63);
    EXPECT_EQ(g_uv_lim[1], 10);
    EXPECT_EQ(g_uv_lim[3], 10);
    // The same with the winding reversed (negative area): still the far end.
    gr_draw_textured_triangle(0, 0, 0, 0, 0, 64, 0, 0, 64, 0, 64, 0, 0, 0, k_page15);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 63);
    // u falling along x: the texel at u = 0 is never reached.
    gr_draw_textured_triangle(0, 0, 64, 0, 64, 0, 0, 0, 0, 64, 64, 0, 0, 0, k_page15);
    EXPECT_EQ(g_uv_lim[0], 1);
    EXPECT_EQ(g_uv_lim[2], 64);
    // A range that crosses a 256 page boundary opens to the whole page.
    gr_draw_textured_triangle(0, 0, 250, 0, 20, 0, 300, 0, 0, 20, 250, 9, 0, 0, k_page15);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 255);
}

TEST_F(SwPixel, FilteredTriangleSamplesJustLeftOfTheCentre)
{
    for (int u = 0; u < 8; u++)
        put(u, 0, rgb(u * 4, 0, 0));
    gr_set_texture_filter(1);
    // u = x across 8 pixels: pixel x samples u = x + 0.484375, so texel x - 1 weighs 4 of 256.
    gr_draw_textured_triangle(0, 100, 0, 0, 8, 100, 8, 0, 0, 101, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(at(0, 100), 0) << "texel 0 is transparent";
    EXPECT_EQ(at(1, 100), rgb(4, 0, 0)) << "its transparent neighbour drops out";
    for (int x = 2; x < 7; x++)
        EXPECT_EQ(at(x, 100), rgb(x * 4 - 1, 0, 0)) << x;
}

struct BlendCase {
    int mode, b, f, out;
};

TEST_F(SwPixel, BlendModesClampPerChannel)
{
    const BlendCase cases[] = {{0, 10, 21, 15}, {1, 20, 20, 31}, {2, 3, 10, 0},
                               {2, 10, 3, 7},   {3, 30, 8, 31},  {3, 4, 8, 6}};
    int y = 0;
    for (const BlendCase& c : cases) {
        gr_set_semi_transparency(0, 0);
        gr_fill_rect(0, y, 16, 4, rgb(c.b, c.b, c.b));
        gr_set_semi_transparency(1, c.mode);
        gr_draw_flat_triangle(0, y, 4, y, 0, y + 4, 0x8000 | rgb(c.f, c.f, c.f));
        EXPECT_EQ(at(0, y), rgb(c.out, c.out, c.out)) << "mode " << c.mode << ", B " << c.b << ", F " << c.f
                                                    << ": an untextured blend leaves bit 15 clear";
        y += 4;
    }
}

TEST_F(SwPixel, ModulationAndRawTexels)
{
    put(0, 0, rgb(10, 20, 30));
    const struct {
        int r, g, b, raw;
        u16 out;
    } cases[] = {{128, 128, 128, 0, rgb(10, 20, 30)}, {255, 0, 64, 0, rgb(19, 0, 15)}, {255, 0, 64, 1, rgb(10, 20, 30)},
                 {255, 255, 255, 0, rgb(19, 31, 31)}};
    int y = 100;
    for (const auto& c : cases) {
        gr_set_color_modulation(c.r, c.g, c.b, c.raw);
        textured_square(0, y, 0, 0, k_page15);
        EXPECT_EQ(at(1, y + 1), c.out) << c.r << "," << c.g << "," << c.b << " raw " << c.raw;
        y += 4;
    }
}

// The texel's own bit 15 is written, also after blending, as on the console.
TEST_F(SwPixel, TexelMaskBitIsKeptAndThenProtected)
{
    put(0, 0, 0x8000 | rgb(8, 8, 8));
    put(1, 0, rgb(4, 4, 4));
    textured_square(100, 100, 0, 0, k_page15);
    EXPECT_EQ(at(100, 100), 0x8000 | rgb(8, 8, 8)) << "opaque texel with bit 15";
    gr_set_semi_transparency(1, 1);
    gr_fill_rect(200, 100, 16, 2, rgb(1, 1, 1));
    textured_square(200, 100, 0, 0, k_page15);
    EXPECT_EQ(at(200, 100), 0x8000 | rgb(9, 9, 9)) << "blended, bit 15 still the texel's";
    gr_fill_rect(300, 100, 16, 2, rgb(1, 1, 1));
    textured_square(300, 100, 1, 0, k_page15);
    EXPECT_EQ(at(300, 100), rgb(4, 4, 4)) << "no bit 15: not blended, not set";

    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(0, 1);
    textured_square(100, 100, 1, 0, k_page15);
    gr_draw_flat_triangle(98, 98, 110, 98, 98, 110, rgb(31, 0, 0));
    EXPECT_EQ(at(100, 100), 0x8000 | rgb(8, 8, 8)) << "a later primitive leaves the protected pixel";
    EXPECT_EQ(at(99, 99), rgb(31, 0, 0));

    gr_set_mask_bits(1, 0);
    textured_square(400, 100, 1, 0, k_page15);
    gr_draw_gouraud_triangle(400, 200, 1, 410, 200, 1, 400, 210, 1);
    gr_draw_flat_triangle(400, 300, 410, 300, 400, 310, 2);
    EXPECT_EQ(at(400, 100), 0x8000 | rgb(4, 4, 4));
    EXPECT_EQ(at(400, 200), 0x8001);
    EXPECT_EQ(at(400, 300), 0x8002);
    gr_set_mask_bits(0, 0);
    gr_draw_flat_triangle(500, 300, 510, 300, 500, 310, 0x8003);
    EXPECT_EQ(at(500, 300), 0x8003) << "an unblended flat colour keeps its own bit 15";
}

TEST_F(SwPixel, TransparentTexelsLeaveTheTarget)
{
    put(0, 0, 0);
    put(600, 100, 0x1234);
    textured_square(600, 100, 0, 0, k_page15);
    EXPECT_EQ(at(600, 100), 0x1234);
}

} // namespace
