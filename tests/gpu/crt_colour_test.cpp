// The display colour model: kind names, the pass-through table, the encoded
// black lift of each screen, a mid grey through each gamma, white below full
// scale, and the colour matrices against the published sRGB luminance row.

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/crt_colour.h"

namespace {

// Unpacked result of one table lookup. The tests create a ColorLut from a config, look up packed
// 15-bit words through map, compare the three bytes held here and destroy the table again, so no
// table is shared between cases.
struct Rgb {
    u8 r, g, b;
};

// Red sits in the low five bits of the word, green in the next five and blue above them. The table
// stays owned by the caller.
Rgb map(const ColorLut* lut, u32 colour)
{
    Rgb c;
    color_lut_map555(lut, colour, &c.r, &c.g, &c.b);
    return c;
}

TEST(CrtColour, KindNamesAreExact)
{
    // The kind expected for a refused name is the preset 77, so these rows also demand that a
    // failed lookup leaves the output alone. Matching is by exact bytes: upper case, a trailing
    // space, the empty string and null are all refused.
    const struct {
        const char* name;
        bool ok;
        s32 kind;
    } cases[] = {{"raw", true, 0}, {"crt", true, 1}, {"composite", true, 2}, {"trinitron", true, 3},
                 {"CRT", false, 77}, {"crt ", false, 77}, {"", false, 77}, {nullptr, false, 77}};
    for (const auto& c : cases) {
        // Preset again for each name; otherwise a kind left by an earlier success could pass for
        // the current result.
        s32 kind = 77;
        EXPECT_EQ(screen_kind_from_name(c.name, &kind), c.ok) << (c.name ? c.name : "null");
        EXPECT_EQ(kind, c.kind) << (c.name ? c.name : "null");
    }
}

TEST(CrtColour, PassThroughExpandsFiveBitChannels)
{
    const ColorLutConfig raw{0, -1.0, 0};
    // A null config has to give the same pass-through table as kind 0.
    for (const ColorLutConfig* cfg : {&raw, static_cast<const ColorLutConfig*>(nullptr)}) {
        ColorLut* lut = color_lut_create(cfg);
        ASSERT_NE(lut, nullptr);
        EXPECT_TRUE(color_lut_is_passthrough(lut));
        // Widening repeats the top bits below the value, k << 3 | k >> 2: 31 gives 255, 1 gives 8,
        // and 16 gives 128 + 4 = 132.
        const struct {
            u32 colour;
            u8 r, g, b;
        } cases[] = {{0x7FFF, 255, 255, 255}, {0x0001, 8, 0, 0}, {0x7C00, 0, 0, 255}, {0x4210, 132, 132, 132}};
        for (const auto& c : cases) {
            const Rgb got = map(lut, c.colour);
            EXPECT_TRUE(got.r == c.r && got.g == c.g && got.b == c.b) << std::hex << c.colour;
        }
        color_lut_destroy(lut);
    }
    EXPECT_FALSE(color_lut_is_passthrough(nullptr));
}

TEST(CrtColour, BlackIsTheEncodedLiftOfEachScreen)
{
    // A lift of 0.002 lies on the linear part of the sRGB curve, so kind 3 gives 0.002 x 12.92 x
    // 255 = 6.6, byte 7.
    const struct {
        s32 kind;
        u8 black;
    } cases[] = {{1, 13}, {2, 29}, {3, 7}};
    for (const auto& c : cases) {
        // Black must not depend on the target gamut, because a neutral colour has equal channels
        // in both.
        for (s32 target : {0, 1}) {
            ColorLutConfig cfg{c.kind, -1.0, target};
            ColorLut* lut = color_lut_create(&cfg);
            ASSERT_NE(lut, nullptr);
            EXPECT_FALSE(color_lut_is_passthrough(lut));
            Rgb k = map(lut, 0);
            EXPECT_TRUE(k.r == c.black && k.g == c.black && k.b == c.black)
                << "kind " << c.kind << " target " << target << ": " << int(k.r) << "/" << int(k.g) << "/" << int(k.b);
            color_lut_destroy(lut);
        }
    }
}

TEST(CrtColour, GreyStaysGreyThroughEachScreensGamma)
{
    // Level 16 of 31: (16/31)^gamma x gain, lifted, sRGB-encoded; the primaries
    // share the D65 white, so a grey keeps equal channels.
    const struct {
        s32 kind;
        double gamma;
        u8 grey;
    } cases[] = {{1, 2.4, 121}, {2, 2.5, 118}, {3, 2.35, 124}};
    for (const auto& c : cases) {
        ColorLutConfig cfg{c.kind, -1.0, 0};
        ColorLut* lut = color_lut_create(&cfg);
        ASSERT_NE(lut, nullptr);
        // 0x421 is a one in each channel, so the product 0x4210 is level 16 in all three.
        const Rgb g = map(lut, 16u * 0x421u);
        EXPECT_TRUE(g.r == c.grey && g.g == c.grey && g.b == c.grey)
            << "kind " << c.kind << " gamma " << c.gamma << ": " << int(g.r) << "/" << int(g.g) << "/" << int(g.b);
        color_lut_destroy(lut);
    }
}

TEST(CrtColour, GainKeepsWhiteBelowFullScaleAndBit15IsIgnored)
{
    ColorLutConfig cfg{3, -1.0, 0};
    ColorLut* lut = color_lut_create(&cfg);
    ASSERT_NE(lut, nullptr);
    // Trinitron white decodes to 0.95; lifted by 0.002 and sRGB-encoded that is byte 249 (0.9777 x 255).
    Rgb w = map(lut, 0x7FFF);
    EXPECT_TRUE(w.r == 249 && w.g == 249 && w.b == 249) << int(w.r) << "/" << int(w.g) << "/" << int(w.b);
    // Black, full red, a mixed colour and white; for example 0x1234 and 0x9234 must map to the
    // same bytes.
    for (u32 c : {0x0000u, 0x001Fu, 0x1234u, 0x7FFFu}) {
        Rgb a = map(lut, c), b = map(lut, c | 0x8000u);
        EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << c;
    }
    color_lut_destroy(lut);
}

TEST(CrtColour, WiderTargetGivesLessSaturatedRed)
{
    // The configs differ in the target alone, so a table that ignored it would give equal reds and
    // fail the strict comparison.
    ColorLutConfig srgb{1, -1.0, 0}, p3{1, -1.0, 1};
    ColorLut* a = color_lut_create(&srgb);
    ColorLut* b = color_lut_create(&p3);
    const Rgb ra = map(a, 0x001F), rb = map(b, 0x001F);
    EXPECT_LT(rb.r, ra.r); // the same phosphor sits further inside the P3 gamut
    color_lut_destroy(a);
    color_lut_destroy(b);
}

TEST(CrtColour, MatricesMatchTheSrgbLuminanceRow)
{
    // The x, y chromaticities of red, green, blue and the D65 white, in that order.
    const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
    double m[3][3], inv[3][3];
    rgb_to_xyz(srgb, m);
    // Row 1 of the matrix is Y, the luminance each primary adds. The published figures are rounded
    // to four decimals, hence the looser tolerance than for the sum.
    EXPECT_NEAR(m[1][0], 0.2126, 1e-3);
    EXPECT_NEAR(m[1][1], 0.7152, 1e-3);
    EXPECT_NEAR(m[1][2], 0.0722, 1e-3);
    EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0, 1e-12); // white maps to Y = 1
    mat_inverse(m, inv);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // One element of m times inv, which must be the identity up to rounding error.
            const double v = m[r][0] * inv[0][c] + m[r][1] * inv[1][c] + m[r][2] * inv[2][c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
        }
}

} // namespace
