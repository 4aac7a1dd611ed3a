// The triangle rasteriser: fill rule, clipping, attribute interpolation.

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/gpu/sw_fixture.h"

namespace {

class SwTriangle : public SwTest {
protected:
    // A 15-bit texture on page 0 whose texel at (u, v) is u + 1 + 256 v (never 0).
    void gradient_texture()
    {
        for (int v = 0; v < 4; v++)
            for (int u = 0; u < 256; u++)
                put(u, v, static_cast<u16>((u + 1 + 256 * v) & 0x7FFF));
    }
    static constexpr u16 k_page15 = 2 << 7; // page 0, 15-bit
};

TEST_F(SwTriangle, SharedEdgeIsCoveredExactlyOnce)
{
    gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 1);
    EXPECT_EQ(count(1), 55);
    for (int y = 0; y < 10; y++) {
        EXPECT_EQ(at(9 - y, y), 1) << y;
        EXPECT_EQ(at(10 - y, y), 0) << y;
    }
    EXPECT_EQ(at(0, 10), 0) << "bottom row";
    gr_draw_flat_triangle(10, 0, 0, 10, 10, 10, 2);
    EXPECT_EQ(count(1), 55) << "the complement overwrote nothing";
    EXPECT_EQ(count(2), 45);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_NE(at(x, y), 0) << x << "," << y;
}

TEST_F(SwTriangle, DegenerateAndClippedTrianglesStayInside)
{
    gr_draw_flat_triangle(0, 5, 10, 5, 20, 5, 1);
    gr_draw_gouraud_triangle(0, 0, 1, 5, 5, 1, 10, 10, 1);
    EXPECT_EQ(count(1), 0);

    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1, 1, 1);
    gr_draw_textured_triangle(0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10, 0, 0, k_page15);
    EXPECT_EQ(g_precise_valid | g_perspective_valid, 0) << "a collinear textured triangle still clears the one-shots";

    gr_set_draw_area(2, 3, 5, 6);
    gr_draw_flat_triangle(-100, -100, 400, -100, -100, 400, 1);
    EXPECT_EQ(count(1), 4 * 4);
    EXPECT_EQ(at(2, 3), 1);
    EXPECT_EQ(at(5, 6), 1);
    gr_set_draw_area(5, 0, 4, 511);
    gr_draw_flat_triangle(0, 0, 100, 0, 0, 100, 2);
    EXPECT_EQ(count(2), 0) << "an inverted area draws nothing";
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_triangle(1000, 500, 1100, 500, 1000, 600, 3);
    EXPECT_EQ(count(3), 24 * 12) << "cut at the VRAM edge, no wrap";
}

TEST_F(SwTriangle, GouraudTruncatesAtTheEdgesAndAcrossTheSpan)
{
    // Red 31 at the top and 0 at the bottom of the long edge x = 0.
    gr_draw_gouraud_triangle(0, 0, rgb(31, 0, 0), 20, 10, rgb(31, 0, 31), 0, 20, rgb(0, 31, 0));
    EXPECT_EQ(at(0, 10) & 31, 16);
    // Row 10: left end (16, 15, 0), right end at the middle vertex (31, 0, 31) over 20 pixels.
    const u16 p = at(10, 10);
    EXPECT_EQ(p & 31, 16 + 7);
    EXPECT_EQ((p >> 5) & 31, 15 - 7);
    EXPECT_EQ((p >> 10) & 31, 15);
    EXPECT_EQ(p & 0x8000, 0);
}

TEST_F(SwTriangle, ClippedSpanSamplesAsIfUnclipped)
{
    gradient_texture();
    gr_set_color_modulation(128, 128, 128, 0);
    gr_set_draw_area(100, 100, 1023, 511);
    gr_draw_textured_triangle(50, 100, 0, 0, 250, 100, 200, 0, 50, 110, 0, 0, 0, 0, k_page15);
    // Row 100 spans x 50..249 with u = x - 50.
    EXPECT_EQ(at(99, 100), 0);
    EXPECT_EQ(at(100, 100), 50 + 1);
    EXPECT_EQ(at(249, 100), 199 + 1);
}

TEST_F(SwTriangle, HiResTargetSamplesNativeTexels)
{
    gradient_texture();
    gr_set_scale(2);
    gr_draw_textured_triangle(0, 100, 0, 0, 100, 100, 100, 0, 0, 200, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(at(50, 100), 50 + 1);
    EXPECT_EQ(hr(100, 200), 50 + 1);
    EXPECT_EQ(hr(101, 200), 50 + 1) << "u = 50.5 at the doubled span";
    EXPECT_EQ(hr(199, 200), 99 + 1);
    EXPECT_EQ(hr(200, 200), 0);
}

// The second runs of these tests with QV_SW_SIMD set do take the narrower
// loops it names.
TEST(SwTriangleLoops, StartNoWiderThanTheEnvironmentSays)
{
    const char* cap = std::getenv("QV_SW_SIMD");
    const int level = sw_triangle_simd(SW_SIMD_AVX512);
    const int widest = sw_triangle_simd(level);
    if (cap && std::string(cap) == "sse2")
        EXPECT_EQ(level, SW_SIMD_SSE2);
    else if (cap && std::string(cap) == "avx2")
        EXPECT_EQ(level, std::min(widest, static_cast<int>(SW_SIMD_AVX2)));
    else
        EXPECT_EQ(level, widest);
}

// Texels read a run at a time stop at the last word of VRAM: page 15 of the
// lower half, v 255, its columns 1016..1023 magnified two to a pixel.
TEST_F(SwTriangle, TexelsAtTheEndOfVramAreReadThere)
{
    for (int x = 1016; x < 1024; x++)
        put(x, 511, static_cast<u16>(x - 1000));
    const u16 page = 2 << 7 | 1 << 4 | 15;
    for (int simd : {SW_SIMD_AVX512, SW_SIMD_AVX2, SW_SIMD_SSE2}) {
        const int was = sw_triangle_simd(simd);
        gr_draw_textured_triangle(300, 10, 56, 255, 316, 10, 64, 255, 300, 14, 56, 255, 0, 0, page);
        sw_triangle_simd(was);
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(at(300 + k, 10), 16 + k / 2) << k << " simd " << simd;
    }
}

// A 4-bit triangle drawn over its own CLUT row: the VRAM pass shifts the
// entries down one (pixel k takes entry k + 1, entry 15 takes the new entry
// 0), and the hi-res pass after it looks up the shifted CLUT.
TEST_F(SwTriangle, HiResPassReadsTheClutTheVramPassLeft)
{
    for (int simd : {SW_SIMD_AVX512, SW_SIMD_AVX2, SW_SIMD_SSE2}) {
        const int was = sw_triangle_simd(simd);
        gr_set_scale(2);
        for (int w = 0; w < 4; w++) // texel u has index u + 1 (mod 16)
            put(w, 0, static_cast<u16>((4 * w + 1) | ((4 * w + 2) & 15) << 4 | ((4 * w + 3) & 15) << 8 |
                                       ((4 * w + 4) & 15) << 12));
        for (int j = 0; j < 16; j++)
            put(j, 300, static_cast<u16>(100 + j));
        gr_draw_textured_triangle(0, 300, 0, 0, 16, 300, 16, 0, 0, 302, 0, 0, 0, 300, 0);
        sw_triangle_simd(was);
        for (int u = 0; u < 16; u++) {
            EXPECT_EQ(at(u, 300), u < 15 ? 101 + u : 101) << u << " simd " << simd;
            EXPECT_EQ(hr(2 * u, 600), u < 14 ? 102 + u : 101) << u << " simd " << simd;
        }
    }
}

TEST_F(SwTriangle, PerspectiveDividesByTheInterpolatedWeight)
{
    gradient_texture();
    gr_set_draw_area(0, 100, 1023, 511);
    gr_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    gr_draw_textured_triangle(0, 100, 0, 0, 100, 100, 100, 0, 0, 200, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(at(50, 100), 20 + 1) << "u = 12.5 / 0.625";
    gr_draw_textured_triangle(0, 200, 0, 0, 100, 200, 100, 0, 0, 300, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(at(50, 200), 50 + 1) << "the weights were one-shot";
    gr_set_perspective_triangle(1, 1.0f, -0.25f, 1.0f);
    gr_draw_textured_triangle(0, 300, 0, 0, 100, 300, 100, 0, 0, 400, 0, 0, 0, 0, k_page15);
    EXPECT_EQ(at(50, 300), 50 + 1) << "a bad weight maps affinely";
}

TEST_F(SwTriangle, ShadedTexturedModulatesByInterpolatedChannels)
{
    put(0, 0, rgb(10, 10, 10));
    const u32 red_double = 0xF8 | 0x80 << 8 | 0x00 << 16; // factors 31, 16, 0
    gr_draw_shaded_textured_triangle(0, 100, 0, 0, red_double, 10, 100, 0, 0, red_double, 0, 110, 0, 0, red_double,
                                     0, 0, k_page15, 0);
    EXPECT_EQ(at(3, 103), rgb(19, 10, 0));
    gr_draw_shaded_textured_triangle(0, 200, 0, 0, red_double, 10, 200, 0, 0, red_double, 0, 210, 0, 0, red_double,
                                     0, 0, k_page15, 1);
    EXPECT_EQ(at(3, 203), rgb(10, 10, 10)) << "raw";
}

// A native-wide surface is scale x its width across, up to 4 x 4096 pixels:
// a span wider than a hi-res row is drawn whole, sampled from its true left end.
TEST_F(SwTriangle, SpansWiderThanAHiResRowOnAWideSurface)
{
    gradient_texture();
    gr_set_scale(4);
    sw_wide_configure(2000, 100);
    u16* surf = static_cast<u16*>(sw_wide_set_target(0));
    ASSERT_NE(surf, nullptr);
    const int W = 4 * 2000;
    // Precise x 0 .. 1900 on VRAM line 10: the wide target's top row runs from 400 to 8000.
    gr_set_precise_triangle(1, 0, 10 << 16, 1900 << 16, 10 << 16, 0, 20 << 16);
    gr_draw_textured_triangle(0, 10, 0, 0, 1000, 10, 255, 0, 0, 20, 0, 9, 0, 0, k_page15);
    const u16* row = surf + static_cast<size_t>(40) * W;
    EXPECT_EQ(row[399], 0);
    EXPECT_EQ(row[400], 0 + 1);
    EXPECT_EQ(row[400 + 4096], 137 + 1) << "u = 255 x 4096 / 7600";
    EXPECT_EQ(row[7999], 254 + 1) << "u = 255 x 7599 / 7600";
    EXPECT_EQ(row[8000], 0);
    sw_wide_configure(0, 0);
}

// A triangle drawn over its own texture page reads each texel after the
// pixels before it in the row have been written: pixel k reads the word just
// left of it, which pixel k - 1 wrote. The page's far columns count, also
// those an 8-bit page at the right edge of VRAM wraps onto.
TEST_F(SwTriangle, TriangleOverItsOwnPageReadsTheTexelsItWrote)
{
    struct Case {
        const char* what;
        u16 texpage;
        int per_word; // texels a word
        int x0, n;    // first pixel (reading word x0 - 1) and the span's pixels
        int u0;       // the texel of word x0 - 1
    };
    const Case cases[] = {
        {"4-bit, page columns 32..47", 0, 4, 33, 16, 128},
        {"8-bit, page columns 64..95", 1 << 7, 2, 65, 32, 128},
        {"8-bit page 15, columns 64..95 wrapped to 0..31", 1 << 7 | 15, 2, 1, 32, 128},
        {"15-bit, page columns 128..159", 2 << 7, 1, 129, 32, 128},
    };
    for (int simd : {SW_SIMD_AVX512, SW_SIMD_AVX2, SW_SIMD_SSE2})
        for (const Case& t : cases) {
            // CLUT depths: the first texel is index 0 and pixel k writes k + 1;
            // 15-bit: the first texel is copied along the row.
            const bool direct = t.per_word == 1;
            SCOPED_TRACE(testing::Message() << t.what << ", simd " << simd);
            std::fill(vram.begin(), vram.end(), 0);
            for (int i = 0; i < 256; i++) // CLUT at (0, 300): index i gives i + 1
                put(i, 300, static_cast<u16>(i + 1));
            for (int x = 0; x < 1024; x++) // a read of an unwritten word gives index 7 or 0xC7
                put(x, 10, 0x00C7);
            put(t.x0 - 1, 10, direct ? 0x1234 : 0);
            gr_set_color_modulation(128, 128, 128, 1);
            const int was = sw_triangle_simd(simd);
            const int u1 = t.u0 + t.per_word * t.n;
            gr_draw_textured_triangle(t.x0, 10, t.u0, 10, t.x0 + t.n, 10, u1, 10, t.x0, 11, t.u0, 10, 0, 300,
                                      t.texpage);
            sw_triangle_simd(was);
            for (int k = 0; k < t.n; k++)
                ASSERT_EQ(at(t.x0 + k, 10), direct ? 0x1234 : k + 1) << "pixel " << k;
            EXPECT_EQ(at(t.x0 + t.n, 10), 0x00C7);
        }
}

// An 8-bit triangle drawn over its own CLUT: pixel 0 takes entry 255, pixel k
// entry k - 1, which pixel k - 1 has just written.
TEST_F(SwTriangle, EightBitTriangleOverItsClutReadsTheEntriesItWrote)
{
    for (int simd : {SW_SIMD_AVX512, SW_SIMD_AVX2, SW_SIMD_SSE2}) {
        SCOPED_TRACE(testing::Message() << "simd " << simd);
        std::fill(vram.begin(), vram.end(), 0);
        auto index = [](int u) { return u == 0 ? 255 : u - 1; };
        for (int w = 0; w < 8; w++)
            put(w, 0, static_cast<u16>(index(2 * w) | index(2 * w + 1) << 8));
        for (int i = 0; i < 256; i++)
            put(i, 300, static_cast<u16>(100 + i));
        gr_set_color_modulation(128, 128, 128, 1);
        const int was = sw_triangle_simd(simd);
        gr_draw_textured_triangle(0, 300, 0, 0, 16, 300, 16, 0, 0, 301, 0, 0, 0, 300, 1 << 7);
        sw_triangle_simd(was);
        for (int k = 0; k < 16; k++)
            ASSERT_EQ(at(k, 300), 355) << "pixel " << k;
        EXPECT_EQ(at(16, 300), 116);
    }
}

// Each channel has its own factor, 128 leaving it as it is: (texel x factor) >> 7.
TEST_F(SwTriangle, TexturedTriangleModulatesEachChannelByItsOwnFactor)
{
    put(0, 0, rgb(20, 20, 20));
    struct Case {
        int r, g, b;
        u16 want;
    };
    const Case cases[] = {{128, 128, 64, rgb(20, 20, 10)},
                          {128, 64, 128, rgb(20, 10, 20)},
                          {64, 128, 128, rgb(10, 20, 20)},
                          {255, 128, 128, rgb(31, 20, 20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
        gr_set_color_modulation(c.r, c.g, c.b, 0);
        gr_draw_textured_triangle(100, 100, 0, 0, 110, 100, 0, 0, 100, 110, 0, 0, 0, 0, k_page15);
        EXPECT_EQ(at(102, 102), c.want);
    }
}

} // namespace
