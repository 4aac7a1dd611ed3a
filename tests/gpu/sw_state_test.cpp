// Software renderer state: scale and hi-res buffer, setters, one-shot
// precise positions and perspective weights.

#include <cmath>

#include "tests/gpu/sw_fixture.h"

namespace {

using SwState = SwTest;

TEST_F(SwState, ScaleIsClampedAndOwnsTheHiResBuffer)
{
    struct Case {
        int asked, scale, w, h;
        bool buffer;
    };
    // Requests clamp to 1..4, and the size is 1024 x 512 times the result. At scale 1 the size is
    // still reported although g_hr is null; the last case steps down from 2 to see the buffer go.
    const Case cases[] = {{0, 1, 1024, 512, false}, {-3, 1, 1024, 512, false}, {7, 4, 4096, 2048, true},
                          {2, 2, 2048, 1024, true},  {1, 1, 1024, 512, false}};
    for (const Case& c : cases) {
        gr_set_scale(c.asked);
        EXPECT_EQ(gr_scale(), c.scale) << c.asked;
        EXPECT_EQ(g_hr_w, c.w) << c.asked;
        EXPECT_EQ(g_hr_h, c.h) << c.asked;
        EXPECT_EQ(g_hr != nullptr, c.buffer) << c.asked;
    }
    gr_set_scale(3);
    gr_init(vram.data());
    EXPECT_EQ(gr_scale(), 3) << "init leaves the scale alone";
    EXPECT_EQ(hr(3071, 1535), 0) << "a new buffer starts black";
}

TEST_F(SwState, SettersStoreTheirRules)
{
    // Mode 6 keeps its low two bits, giving 2.
    gr_set_semi_transparency(1, 6);
    EXPECT_EQ(g_semi_trans_mode, 2);
    // Modulation drops the low three bits: 255 becomes 31 and 64 becomes 8, which makes 16 the
    // neutral value for 128.
    gr_set_color_modulation(255, 0, 64, 0);
    EXPECT_EQ(g_mod_r, 31);
    EXPECT_EQ(g_mod_g, 0);
    EXPECT_EQ(g_mod_b, 8);
    // Four fields, five bits apart: mask x, mask y, offset x, offset y.
    gr_set_texture_window(3u | 5u << 5 | 1u << 10 | 2u << 15);
    EXPECT_EQ(g_tw_mask_x, 3);
    EXPECT_EQ(g_tw_mask_y, 5);
    EXPECT_EQ(g_tw_off_x, 1);
    EXPECT_EQ(g_tw_off_y, 2);

    // Each edge is clamped to VRAM on its own and the pairs are not reordered, so top 511 stays
    // below bottom 0.
    gr_set_draw_area(-5, 600, 2000, -1);
    int a[4];
    gr_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{0, 511, 1023, 0}));

    // Non-default values go in first, so that the reset by gr_init below can be seen.
    gr_set_mask_bits(1, 1);
    gr_set_texture_filter(5);
    EXPECT_EQ(gr_texture_filter(), 1);
    gr_set_color_modulation(128, 128, 128, 1);
    EXPECT_EQ(g_raw_texture, 1);
    gr_init(vram.data());
    EXPECT_EQ(g_raw_texture, 0);
    EXPECT_EQ(g_semi_trans_mode, 0);
    EXPECT_EQ(g_mod_r, 16);
    EXPECT_EQ(g_tw_mask_x, 0);
    EXPECT_EQ(g_mask_set_bit | g_mask_check_bit | gr_texture_filter(), 0);
    gr_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{0, 0, 1023, 511}));
}

TEST_F(SwState, PerspectiveNeedsThreePositiveWeights)
{
    // The counter is not reset by the fixture, so it is compared with its starting value.
    const int before = sw_perspective_triangle_count();
    gr_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(g_perspective_q[2], 2.0f) << "weights are stored anyway";
    // NaN fails every ordered comparison, so a test for q <= 0 alone would let it through.
    const float bad[] = {0.0f, -0.5f, std::nanf("")};
    for (int k = 0; k < 3; k++)
        for (float q : bad) {
            // The other two weights are good, so a rejection can come from slot k alone.
            float w[3] = {1.0f, 0.5f, 0.25f};
            w[k] = q;
            gr_set_perspective_triangle(1, w[0], w[1], w[2]);
            EXPECT_EQ(g_perspective_valid, 0) << "weight " << k << " = " << q;
        }
    gr_set_perspective_triangle(0, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    gr_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    EXPECT_EQ(g_perspective_valid, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    gr_draw_flat_triangle(0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(g_perspective_valid, 0) << "one-shot, also for a triangle that draws nothing";
}

// Precise 10.5 and 20.25 at scale 2 round to hi-res 21 and 41; VRAM keeps the
// integer vertices, and the next triangle is back to them everywhere.
TEST_F(SwState, PrecisePositionsReachTheHiResTargetOnce)
{
    gr_set_scale(2);
    // 1.0 in 16.16 fixed point; 21 * f / 2 is 10.5 and 81 * f / 4 is 20.25.
    const int f = 65536;
    gr_set_precise_triangle(1, 21 * f / 2, 0, 81 * f / 4, 0, 21 * f / 2, 10 * f);
    gr_draw_flat_triangle(10, 0, 20, 0, 10, 10, 0x7C00);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(hr(20, 0), 0);
    EXPECT_EQ(hr(21, 0), 0x7C00);
    // The right edge is exclusive: 20.25 * 2 = 40.5 rounds to 41, so column 40 is the last one
    // filled.
    EXPECT_EQ(hr(40, 0), 0x7C00);
    EXPECT_EQ(hr(41, 0), 0);
    EXPECT_EQ(at(10, 0), 0x7C00);
    EXPECT_EQ(at(19, 0), 0x7C00);
    EXPECT_EQ(at(20, 0), 0);

    // No precise positions are set this time, so the integer vertices times 2 give columns 20..39
    // and rows 200..219.
    gr_draw_flat_triangle(10, 100, 20, 100, 10, 110, 0x001F);
    EXPECT_EQ(hr(20, 200), 0x001F);
    EXPECT_EQ(hr(39, 200), 0x001F);
    EXPECT_EQ(hr(40, 200), 0);
    EXPECT_EQ(hr(20, 219), 0x001F);
    EXPECT_EQ(hr(20, 220), 0) << "bottom row of the scaled triangle";
}

} // namespace
