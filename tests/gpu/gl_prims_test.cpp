// The OpenGL renderer's primitives: texture-coordinate limits, modulation,
// the drawing area, the order in which lines and batched primitives land and
// how lines blend, shade and round, precise vertices, packing before a
// texture is sampled, and whole fixtures drawn by both renderers, compared
// halfword by halfword (bit 15 included).

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "tests/gpu/gl_compare.h"
#include "tests/gpu/gl_fixture.h"

namespace {

u16 bgr(int r, int g, int b) { return static_cast<u16>(b << 10 | g << 5 | r); }

TEST(GlTexLimits, RectanglesAndTriangles)
{
    const struct {
        const char* what;
        int x[3], y[3], t[3]; // a triangle, or (x unused) a rectangle axis from t[0] to t[1]
        bool triangle;
        int lo, hi, want[3];
    } cases[] = {
        {"sprite from u 0, width 16", {}, {}, {0, 16}, false, 0, 15, {0, 16}},
        {"mirrored scaled rectangle from 15 to 0", {}, {}, {15, 0}, false, 1, 15, {16, 1}},
        {"a range crossing 256", {}, {}, {250, 260}, false, 0, 255, {250, 260}},
        {"one texel", {}, {}, {7, 8}, false, 7, 7, {7, 8}},
        {"on the second page", {}, {}, {260, 270}, false, 4, 13, {260, 270}},
        {"u grows along x only", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, true, 0, 15, {0, 16, 0}},
        {"the same, wound the other way", {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, true, 0, 15, {0, 0, 16}},
        {"u grows along y only", {0, 16, 0}, {0, 0, 16}, {0, 0, 16}, true, 0, 15, {0, 0, 16}},
        {"u falls along x only", {0, 16, 0}, {0, 0, 16}, {15, 0, 15}, true, 1, 15, {16, 1, 16}},
        {"u changes along both axes", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, true, 0, 16, {0, 16, 16}},
        {"falling from 255 to 250", {0, 16, 0}, {0, 0, 16}, {255, 250, 255}, true, 251, 255, {256, 251, 256}},
        {"collinear vertices keep min and max", {0, 8, 16}, {0, 8, 16}, {0, 8, 16}, true, 0, 16, {0, 8, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GlTexAxis a = c.triangle ? gl_tex_axis_triangle(c.x, c.y, c.t) : gl_tex_axis_rect(c.t[0], c.t[1]);
        EXPECT_EQ(a.lo, c.lo);
        EXPECT_EQ(a.hi, c.hi);
        for (int i = 0; i < (c.triangle ? 3 : 2); i++)
            EXPECT_EQ(a.t[i], c.want[i]) << "vertex " << i;
    }
}

using GlPrims = GlTest;

// Texel x colour / 128 on 5-bit steps, as the console and the software
// renderer modulate: 128 leaves a texel as it is.
TEST_F(GlPrims, ModulationIsTexelTimesColourOver128)
{
    start(1);
    const struct {
        int texel, colour, want;
    } cases[] = {
        {30, 128, 30}, {31, 128, 31}, {1, 128, 1}, {10, 200, 15}, {31, 255, 31}, {7, 64, 3}, {16, 135, 16}, {20, 0, 0},
    };
    u16 texels[8];
    for (int i = 0; i < 8; i++)
        texels[i] = bgr(cases[i].texel, cases[i].texel, 4);
    gr_vram_transfer_in(512, 0, 8, 1, texels);
    int x = 0;
    for (const auto& c : cases) {
        gr_set_color_modulation(c.colour, 128, c.colour, 0);
        gr_draw_textured_rect(x, 100, 1, 1, x, 0, 0, 0, 8 | 2 << 7);
        x++;
    }
    const std::vector<u16> v = synced_vram();
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(testing::Message() << "texel " << cases[i].texel << " colour " << cases[i].colour);
        EXPECT_EQ(v[100 * 1024 + i] & 31, cases[i].want);
        EXPECT_EQ((v[100 * 1024 + i] >> 5) & 31, cases[i].texel) << "green stays neutral";
    }
}

// The modulated texel saturates at 31 before it blends: half of a texel
// doubled past white over black is half white, not the doubled value's half.
TEST_F(GlPrims, ModulationSaturatesBeforeSemiTransparency)
{
    start(1);
    const struct {
        int mode, background, want;
    } cases[] = {
        {0, 0, 15}, {0, 20, 25}, {3, 4, 11}, // 24 x 255 / 128 is 47: 31
    };
    const u16 texel = 0x8000 | bgr(24, 24, 24);
    gr_vram_transfer_in(512, 0, 1, 1, &texel);
    int x = 0;
    for (const auto& c : cases) {
        gr_fill_rect(x, 120, 16, 1, bgr(c.background, c.background, c.background));
        gr_set_semi_transparency(1, c.mode);
        gr_set_color_modulation(255, 255, 255, 0);
        gr_draw_textured_rect(x, 120, 1, 1, 0, 0, 0, 0, 8 | 2 << 7);
        x += 16;
    }
    gr_set_semi_transparency(0, 0);
    const std::vector<u16> v = synced_vram();
    x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " over " << c.background);
        EXPECT_NEAR(v[120 * 1024 + x] & 31, c.want, 1); // blending on 8-bit channels: one step of slack
        x += 16;
    }
}

// The texture window: u = (u & ~(mask x 8)) | ((offset & mask) x 8), likewise
// v; offset bits outside the mask are dropped, and an axis without a mask
// keeps its coordinate while the other axis has one.
TEST_F(GlPrims, TextureWindowMasksItsOffset)
{
    start(1);
    static u16 texels[64 * 256];
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 256; u++)
            texels[v * 256 + u] = static_cast<u16>(v * 256 + u + 1); // never 0, bit 15 clear
    gr_vram_transfer_in(512, 0, 256, 64, texels);
    const struct {
        int mask_x, off_x, mask_y, off_y, u, v, want_u, want_v;
    } cases[] = {
        {3, 1, 0, 0, 5, 0, 13, 0},      // offset within the mask
        {1, 3, 0, 0, 5, 0, 13, 0},      // offset bit 1 outside the mask
        {2, 31, 0, 0, 40, 2, 56, 2},    // only offset bit 1 survives
        {0, 2, 1, 3, 5, 5, 5, 13},      // no mask on u: its offset does nothing
        {31, 21, 0, 0, 200, 1, 168, 1}, // the whole coordinate from the offset
    };
    int x = 0;
    for (const auto& c : cases) {
        gr_set_texture_window(static_cast<u32>(c.mask_x | c.mask_y << 5 | c.off_x << 10 | c.off_y << 15));
        gr_set_color_modulation(128, 128, 128, 1);
        gr_draw_textured_rect(x, 140, 1, 1, c.u, c.v, 0, 0, 8 | 2 << 7);
        x++;
    }
    gr_set_texture_window(0);
    const std::vector<u16> v = synced_vram();
    x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.mask_x << "," << c.off_x << "," << c.mask_y << ","
                                        << c.off_y << " at " << c.u << "," << c.v);
        EXPECT_EQ(v[140 * 1024 + x], c.want_v * 256 + c.want_u + 1);
        x++;
    }
}

// Lines are drawn at once: what was batched before them lies under them,
// what comes after over them.
TEST_F(GlPrims, LinesLandBetweenPendingPrimitivesInSubmissionOrder)
{
    start(2);
    const u16 texel = bgr(31, 31, 0);
    gr_vram_transfer_in(512, 0, 1, 1, &texel);
    gr_set_color_modulation(128, 128, 128, 1);
    const u16 green = bgr(0, 31, 0), blue = bgr(0, 0, 31);
    // Row 10: a flat rectangle still batched when the line comes; row 20: a sprite.
    gr_draw_flat_rect(0, 10, 20, 1, bgr(31, 0, 0));
    EXPECT_EQ(s_fb_n, 6);
    gr_draw_line(0, 10, 49, 10, green);
    EXPECT_EQ(s_fb_n, 0);
    gr_draw_textured_rect(30, 20, 1, 1, 0, 0, 0, 0, 8 | 2 << 7);
    EXPECT_EQ(s_tb_n, 6);
    gr_draw_line(0, 20, 49, 20, green);
    EXPECT_EQ(s_tb_n, 0);
    gr_draw_flat_rect(5, 10, 5, 1, blue); // over the line
    const std::vector<u16> v = synced_vram();
    EXPECT_EQ(v[10 * 1024 + 2], green);
    EXPECT_EQ(v[20 * 1024 + 30], green);
    EXPECT_EQ(v[10 * 1024 + 7], blue);
    EXPECT_EQ(v[10 * 1024 + 49], green) << "the end point is drawn";
    EXPECT_NE(v[10 * 1024 + 50], green);
}

TEST_F(GlPrims, PreciseVerticesServeTheNextTriangleOnly)
{
    start(1);
    // The precise positions lie 8 pixels right of the integer ones.
    gr_set_precise_triangle(1, 108 << 16, 0, 118 << 16, 0, 108 << 16, 10 << 16);
    gr_draw_flat_triangle(100, 0, 110, 0, 100, 10, bgr(31, 0, 0));
    EXPECT_EQ(s_pc_valid, 0);
    gr_draw_flat_triangle(100, 20, 110, 20, 100, 30, bgr(0, 31, 0));
    const std::vector<u16> v = synced_vram();
    EXPECT_EQ(v[2 * 1024 + 109], bgr(31, 0, 0));
    EXPECT_NE(v[2 * 1024 + 101], bgr(31, 0, 0));
    EXPECT_EQ(v[22 * 1024 + 101], bgr(0, 31, 0)) << "the next triangle is back on its integer vertices";
    // The software renderer forgot them too: drawn by it later, at 2x, a
    // triangle lies on its integer vertices.
    gr_set_precise_triangle(1, 108 << 16, 0, 118 << 16, 0, 108 << 16, 10 << 16);
    gr_draw_flat_triangle(100, 0, 110, 0, 100, 10, bgr(31, 0, 0));
    g_b = &SW_BACKEND;
    sw_renderer_set_scale(2);
    gr_draw_flat_triangle(100, 40, 110, 40, 100, 50, bgr(0, 0, 31));
    std::vector<u32> hi(2048 * 1024);
    sw_render_display_hires(hi.data(), 2048 * 4, 0, 0, 1024, 512);
    sw_renderer_set_scale(1);
    EXPECT_EQ(hi[82 * 2048 + 202], 0xFF0000FFu);
}

// A textured primitive packs GL drawing back into the native mirror only
// when it meets the page (or the CLUT) the primitive samples.
TEST_F(GlPrims, TexturesDrawnIntoAreReadAfterAPack)
{
    start(1);
    const struct {
        const char* what;
        int rect_x, rect_y;
        u16 texpage, clut_x, clut_y;
        u64 packs;
    } cases[] = {
        {"a 15-bit page drawn into", 768, 0, 12 | 2 << 7, 0, 0, 1},
        {"a page elsewhere", 768, 300, 12 | 2 << 7, 0, 0, 0},
        {"the CLUT of a 4-bit page", 900, 400, 12, 896, 400, 1},
        {"an 8-bit page is 128 wide", 890, 10, 12 | 1 << 7, 0, 500, 1},
        {"a 4-bit page only 64", 840, 10, 12, 0, 500, 0},
        {"an 8-bit CLUT is 256 wide", 100, 450, 12 | 1 << 7, 0, 450, 1},
        {"a 4-bit page's last column", 831, 0, 12, 0, 500, 1},
        {"a page reaching past column 1023 wraps", 8, 8, 15 | 2 << 7, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gl_pack();
        gr_draw_flat_rect(c.rect_x, c.rect_y, 4, 4, bgr(9, 9, 9));
        const u64 seq = gl_renderer_coh_total();
        gr_set_color_modulation(128, 128, 128, 1);
        gr_draw_textured_rect(0, 500, 4, 4, 0, 0, c.clut_x, c.clut_y, c.texpage);
        EXPECT_EQ(count_coh(GL_COH_PACK, seq), c.packs);
        gl_renderer_flush_cpu_uploads();
    }
    EXPECT_EQ(raw_mirror()[0 * 1024 + 768], bgr(9, 9, 9));
}

// The drawing area clips inclusive of both corners, at every scale, and a
// primitive still batched when the area changes is clipped by the area it
// was submitted under.
TEST_F(GlPrims, DrawingAreaClipsInclusiveOfBothCornersAsSubmitted)
{
    const u16 grey = bgr(4, 4, 4), red = bgr(31, 0, 0), green = bgr(0, 31, 0);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        start(scale);
        gr_fill_rect(0, 0, 128, 128, grey); // a fill ignores the area
        gr_fill_rect(600, 300, 8, 8, grey);
        gr_set_draw_area(10, 20, 29, 49);
        gr_draw_flat_rect(0, 0, 64, 64, red);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_draw_flat_rect(600, 300, 4, 4, green);
        gr_set_draw_area(0, 0, 99, 99);
        const std::vector<u16> v = synced_vram();
        gr_set_draw_area(0, 0, 1023, 511);
        const struct {
            int x, y;
            u16 want;
        } cases[] = {
            {10, 20, red},  {29, 20, red},  {10, 49, red},  {29, 49, red},  {9, 20, grey},  {10, 19, grey},
            {30, 49, grey}, {29, 50, grey}, {20, 15, grey}, {5, 35, grey}, {600, 300, green}, {603, 303, green},
        };
        for (const auto& c : cases)
            EXPECT_EQ(v[c.y * 1024 + c.x], c.want) << c.x << "," << c.y;
        gpu_replay_close_gl();
    }
}

// Texture depth 3 is the reserved value the console reads as 15-bit texels.
TEST_F(GlPrims, DepthThreeSamplesFifteenBitTexels)
{
    start(1);
    const u16 texels[2] = {bgr(5, 10, 15), static_cast<u16>(0x8000 | bgr(20, 3, 9))};
    gr_vram_transfer_in(512, 0, 2, 1, texels);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_rect(100, 200, 2, 1, 0, 0, 0, 0, 8 | 3 << 7);
    const std::vector<u16> v = synced_vram();
    EXPECT_EQ(v[200 * 1024 + 100], texels[0]);
    EXPECT_EQ(v[200 * 1024 + 101], texels[1]);
}

// A subtracting sprite's texels with bit 15 set the mask bit like any other
// draw's: once the mask test is on, a later primitive leaves them alone.
TEST_F(GlPrims, SubtractedTexelsAreProtectedByTheMaskTestLater)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        start(scale);
        const u16 texels[2] = {static_cast<u16>(0x8000 | bgr(4, 6, 8)), bgr(4, 6, 8)};
        gr_vram_transfer_in(512, 0, 2, 1, texels);
        gr_fill_rect(300, 200, 8, 1, bgr(20, 20, 20));
        gl_renderer_flush_cpu_uploads();
        gr_set_mask_bits(0, 1); // the stencil made current before the sprite
        gr_set_mask_bits(0, 0);
        gr_set_color_modulation(128, 128, 128, 1);
        gr_set_semi_transparency(1, 2);
        gr_draw_textured_rect(300, 200, 2, 1, 0, 0, 0, 0, 8 | 2 << 7);
        gr_set_semi_transparency(0, 0);
        gr_set_mask_bits(0, 1);
        gr_draw_flat_rect(300, 200, 3, 1, bgr(0, 31, 0));
        gr_set_mask_bits(0, 0);
        const std::vector<u16> v = synced_vram();
        EXPECT_EQ(v[200 * 1024 + 300], 0x8000 | bgr(16, 14, 12)) << "20 - texel, kept";
        EXPECT_EQ(v[200 * 1024 + 301], bgr(0, 31, 0)) << "an opaque texel sets no mask bit";
        EXPECT_EQ(v[200 * 1024 + 302], bgr(0, 31, 0));
        gpu_replay_close_gl();
    }
}

// Lines blend as any primitive does, shade from the first point's colour to
// the last point's (short lines too), and put a minor coordinate that falls
// on a half pixel in the pixel below it.
TEST_F(GlPrims, LinesBlendShadeToTheirLastPointAndRoundHalfUp)
{
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        start(scale);
        const u16 grey = bgr(10, 10, 10), green = bgr(0, 31, 0);
        gr_fill_rect(0, 300, 64, 16, grey);
        gr_set_semi_transparency(1, 1);
        gr_draw_line(0, 300, 7, 300, bgr(8, 4, 0));
        gr_set_semi_transparency(0, 0);
        gr_draw_shaded_line(0, 304, bgr(31, 0, 0), 4, 304, bgr(0, 0, 31));
        gr_draw_line(0, 308, 4, 310, green); // y is 308.5 at x 1 and 309.5 at x 3
        const std::vector<u16> v = synced_vram();
        const auto at = [&](int x, int y) { return v[y * 1024 + x]; };
        EXPECT_NEAR(at(3, 300) & 31, 18, 1) << "10 + 8";
        EXPECT_NEAR((at(3, 300) >> 5) & 31, 14, 1) << "10 + 4";
        EXPECT_EQ(at(8, 300), grey);
        const struct {
            int x, red, blue;
        } shade[] = {{0, 31, 0}, {2, 15, 15}, {4, 0, 31}}; // 31 x (4 - x) / 4, 31 x x / 4
        for (const auto& s : shade) {
            EXPECT_NEAR(at(s.x, 304) & 31, s.red, 1) << "x " << s.x;
            EXPECT_NEAR((at(s.x, 304) >> 10) & 31, s.blue, 1) << "x " << s.x;
        }
        const struct {
            int x, y;
        } band[] = {{0, 308}, {1, 309}, {2, 309}, {3, 310}, {4, 310}};
        for (const auto& b : band) {
            EXPECT_EQ(at(b.x, b.y), green) << b.x;
            EXPECT_EQ(at(b.x, b.y - 1), grey) << b.x;
            EXPECT_EQ(at(b.x, b.y + 1), grey) << b.x;
        }
        gpu_replay_close_gl();
    }
}

// Under the mask test with the set bit off, a sprite whose texels carry bit
// 15 protects its pixels at once from a later sprite over it, as on the
// console and in the software renderer, even when both wait in one batch.
TEST_F(GlPrims, AMaskTestedSpriteOverAnEarlierOneOfItsBatchKeepsItsMaskedPixels)
{
    static u16 masked[16 * 16], plain[16 * 16];
    std::fill(std::begin(masked), std::end(masked), static_cast<u16>(0x801F));
    std::fill(std::begin(plain), std::end(plain), static_cast<u16>(0x03E0));
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        start(scale);
        gr_vram_transfer_in(512, 256, 16, 16, masked);
        gr_vram_transfer_in(512, 272, 16, 16, plain);
        gr_set_mask_bits(0, 1);
        gr_set_color_modulation(128, 128, 128, 1);
        const u16 page = 8 | 1 << 4 | 2 << 7; // 15-bit texels at (512, 256)
        u64 before[8], after[8];
        gl_renderer_batch_diag(before);
        gr_draw_textured_rect(100, 400, 16, 16, 0, 0, 0, 0, page);
        gr_draw_textured_rect(108, 400, 16, 16, 0, 16, 0, 0, page); // over its right half
        gr_draw_textured_rect(300, 400, 16, 16, 0, 16, 0, 0, page); // apart: it shares the batch
        gr_draw_textured_rect(400, 440, 16, 16, 0, 0, 0, 0, page);
        gr_draw_textured_rect(415, 440, 16, 16, 0, 16, 0, 0, page); // over its last column only
        gl_renderer_batch_diag(after);
        EXPECT_EQ(after[1 + GL_FLUSH_MASK_SET] - before[1 + GL_FLUSH_MASK_SET], 2u);
        gr_set_mask_bits(0, 0);
        EXPECT_EQ(gr_vram_read(110, 402), 0x801F) << "masked by the first sprite";
        EXPECT_EQ(gr_vram_read(120, 402), 0x03E0) << "the second beside it";
        EXPECT_EQ(gr_vram_read(305, 402), 0x03E0);
        EXPECT_EQ(gr_vram_read(415, 442), 0x801F);
        EXPECT_EQ(gr_vram_read(416, 442), 0x03E0);
        gpu_replay_close_gl();
    }
}

// Whole fixtures, and scenes of renderer calls, through both renderers.

// Perspective-correct and filtered textures, which no GP0 fixture reaches.
void perspective_and_filter(void (*after)(u32))
{
    static u16 texels[64 * 64];
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            texels[v * 64 + u] = bgr(u & 31, v & 31, 16);
    gr_fill_rect(0, 0, 1024, 512, bgr(3, 6, 9));
    gr_vram_transfer_in(512, 0, 64, 64, texels);
    after(0x02);
    const u16 page = 8 | 2 << 7;
    gr_set_color_modulation(128, 128, 128, 1);
    gr_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    gr_draw_textured_triangle(20, 20, 0, 0, 120, 30, 63, 0, 40, 140, 0, 63, 0, 0, page);
    after(0x25);
    gr_set_perspective_triangle(1, 0.3f, 1.0f, 0.6f);
    gr_draw_shaded_textured_triangle(150, 20, 0, 0, 0xF8F8F8, 260, 40, 60, 10, 0x4080C0, 170, 130, 10, 60, 0x808080,
                                     0, 0, page, 0);
    after(0x34);
    gr_set_texture_filter(1);
    gr_draw_textured_triangle(20, 160, 0, 0, 130, 170, 40, 4, 30, 260, 2, 40, 0, 0, page);
    after(0x25);
    gr_draw_textured_rect(150, 160, 40, 40, 8, 8, 0, 0, page);
    after(0x65);
    gr_draw_textured_rect_scaled(200, 160, 60, 30, 0, 0, 30, 30, 0, 0, page);
    after(0x65);
    gr_set_texture_filter(0);
}

// Precise vertices, which at scale 1 move GL's geometry off the software
// renderer's integer one: compared at scale 2, where both round them alike.
void precise(void (*after)(u32))
{
    perspective_and_filter(after);
    gr_set_precise_triangle(1, (300 << 16) + 0x4000, (20 << 16) + 0xC000, (380 << 16) + 0x8000, 30 << 16,
                            (310 << 16) + 0x2000, (120 << 16) + 0x7000);
    gr_draw_gouraud_triangle(300, 21, bgr(31, 0, 0), 381, 30, bgr(0, 31, 0), 310, 120, bgr(0, 0, 31));
    after(0x30);
    gr_set_precise_triangle(1, (400 << 16) + 0x6000, (20 << 16) + 0x1000, (480 << 16) + 0x9000, (28 << 16) + 0xF000,
                            (410 << 16) + 0x3000, (110 << 16) + 0x5000);
    gr_draw_textured_triangle(400, 20, 0, 0, 481, 29, 63, 0, 410, 110, 0, 63, 0, 0, 8 | 2 << 7);
    after(0x25);
}

// A 4-bit CLUT at x 1016, which GP0 cannot name (its CLUT x is a multiple of
// 16): indices 8 to 15 wrap to columns 0 to 7 of the same row.
void clut_at_1016(void (*after)(u32))
{
    u16 clut[16], indices[4 * 16];
    for (int i = 0; i < 16; i++)
        clut[i] = bgr(i * 2, 31 - i, i);
    for (int i = 0; i < 4 * 16; i++)
        indices[i] = static_cast<u16>(0x3210 + 0x4444 * (i % 4) + (i / 4 % 2) * 0x1111);
    gr_vram_transfer_in(1016, 302, 8, 1, clut);
    gr_vram_transfer_in(0, 302, 8, 1, clut + 8);
    gr_vram_transfer_in(640, 0, 4, 16, indices);
    after(0xA0);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(300, 300, 16, 16, 0, 0, 1016, 302, 10);
    after(0x64);
}

class GlAgainstSoftware : public GlTest {
protected:
    struct Drawn {
        std::vector<u16> vram, hires;
    };
    template <typename Source>
    static Drawn gl_draw(Source source, int scale)
    {
        start(scale);
        if constexpr (std::is_same_v<Source, GlScene>)
            source([](u32) {});
        else
            EXPECT_TRUE(replay(source));
        Drawn d;
        d.vram = synced_vram();
        d.hires = gl_hires();
        gpu_replay_close_gl();
        return d;
    }
    static void expect_within(const GlComparison& c, const char* what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(c.wrong, 0) << c.first_wrong;
        EXPECT_LE(c.neighbour * 50, c.textured) << "at most 2% of textured pixels take a neighbour's texel";
        EXPECT_GT(c.exact, 0);
    }
};

TEST_F(GlAgainstSoftware, RectanglesSpritesAndVramOperationsAreExact)
{
    for (const char* fixture : {"gl_exact.gp0", "vram_ops.gp0"}) {
        const SwReference sw = sw_reference(fixture);
        for (int scale : {1, 2}) {
            SCOPED_TRACE(testing::Message() << fixture << " at scale " << scale);
            EXPECT_EQ(first_difference(sw.vram, gl_draw(fixture, scale).vram), "");
        }
    }
    const SwReference sw = sw_reference(clut_at_1016);
    EXPECT_EQ(sw.vram[300 * 1024 + 308], bgr(16, 23, 8)) << "index 8 from column 0";
    for (int scale : {1, 2})
        EXPECT_EQ(first_difference(sw.vram, gl_draw(GlScene(clut_at_1016), scale).vram), "") << scale;
}

TEST_F(GlAgainstSoftware, TrianglesAndLinesDifferOnlyWithinTheTolerance)
{
    for (const char* fixture : {"gl_tolerance.gp0", "triangles.gp0", "rects_lines.gp0"}) {
        const SwReference sw = sw_reference(fixture);
        expect_within(compare_within_tolerance(sw, sw.vram, gl_draw(fixture, 1).vram), fixture);
    }
    const SwReference sw = sw_reference(perspective_and_filter);
    expect_within(compare_within_tolerance(sw, sw.vram, gl_draw(GlScene(perspective_and_filter), 1).vram),
                  "perspective and filter");
}

// At scale 2 GL draws what the software renderer's hi-res buffer holds. (Not
// mirrored sprites: the software renderer's scaled rectangle starts them half
// a pixel early at 2x, GL as at 1x.)
TEST_F(GlAgainstSoftware, HiResPicturesAreTheSoftwareRenderersWithinTheTolerance)
{
    for (const char* fixture : {"gl_tolerance.gp0", "triangles.gp0", "rects_lines.gp0"}) {
        const SwReference sw = sw_reference(fixture);
        const std::vector<u16> want = sw_hires(fixture, 2);
        expect_within(compare_within_tolerance(sw, want, gl_draw(fixture, 2).hires, 2), fixture);
    }
    for (GlScene scene : {GlScene(perspective_and_filter), GlScene(precise)}) {
        const SwReference sw = sw_reference(scene);
        const std::vector<u16> want = sw_hires(scene, 2);
        expect_within(compare_within_tolerance(sw, want, gl_draw(scene, 2).hires, 2), "a scene");
    }
}

} // namespace
