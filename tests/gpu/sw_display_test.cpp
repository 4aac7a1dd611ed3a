// Display output of the software renderer and its native-wide surfaces.

#include "tests/gpu/sw_fixture.h"

namespace {

using SwDisplay = SwTest;

TEST_F(SwDisplay, ConvertsChannelsAndIgnoresTheMaskBit)
{
    // Each 5-bit channel c widens to c << 3 | c >> 2, so 31 becomes 255, and red moves from the
    // low bits to bits 16-23. rgb(16, 1, 2) gives 0x84, 0x08, 0x10. Alpha is 0xFF even for 0x8000.
    const struct {
        u16 in;
        u32 out;
    } cases[] = {{0x7FFF, 0xFFFFFFFF}, {0x001F, 0xFFFF0000}, {0x8000, 0xFF000000}, {rgb(16, 1, 2), 0xFF840810}};
    for (const auto& c : cases) {
        put(0, 0, c.in);
        u32 out = 0;
        EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 1, 1), 1);
        EXPECT_EQ(out, c.out) << std::hex << c.in;
    }
    // The 7 is a sentinel: a zero width or negative height must return 0 and leave the output
    // alone.
    u32 out = 7;
    EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 0, 1), 0);
    EXPECT_EQ(sw_render_display(&out, 4, 0, 0, 1, -1), 0);
    EXPECT_EQ(out, 7u);
}

TEST_F(SwDisplay, WrapsAtTheVramEdgesAndKeepsThePitch)
{
    for (int x = 0; x < 1024; x++) {
        put(x, 511, static_cast<u16>(x & 31));
        put(x, 0, static_cast<u16>((x & 31) << 5));
    }
    const int pitch = 64 * 4; // wider than the 48 pixels written
    std::vector<u32> out(2 * 64, 0x12345678);
    // The pitch is in bytes; the result counts the pixels written, 48 * 2, without the padding.
    EXPECT_EQ(sw_render_display(out.data(), pitch, 1000, 511, 48, 2), 96);
    for (int j = 0; j < 48; j++) {
        // 1024 is a multiple of 32, so the ramp runs on unbroken through the column wrap and needs
        // no special case here.
        const u32 c = (1000 + j) & 31, c8 = c << 3 | c >> 2; // columns 1000..1023, then 0..23
        EXPECT_EQ(out[j], 0xFF000000u | c8 << 16) << j;
        EXPECT_EQ(out[64 + j], 0xFF000000u | c8 << 8) << j; // line 511 continues at line 0
    }
    EXPECT_EQ(out[48], 0x12345678u); // the pitch padding is untouched
}

TEST_F(SwDisplay, HiresOutputFollowsTheScale)
{
    put(5, 5, 0x7FFF);
    std::vector<u32> a(320 * 240), b(320 * 240);
    // At scale 1 there is no hi-res buffer, so this call has to give the same picture as the plain
    // VRAM display.
    EXPECT_EQ(sw_render_display_hires(a.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    sw_render_display(b.data(), 320 * 4, 0, 0, 320, 240);
    EXPECT_EQ(a, b);

    gr_set_scale(3);
    sw_draw_flat_rect(2, 1, 1, 1, 0x001F); // hi-res pixels 6..8 x 3..5
    std::vector<u32> big(960 * 720);
    EXPECT_EQ(sw_render_display_hires(big.data(), 960 * 4, 0, 0, 320, 240), 691200);
    EXPECT_EQ(big[3 * 960 + 6], 0xFFFF0000u);
    EXPECT_EQ(big[5 * 960 + 8], 0xFFFF0000u);
    EXPECT_EQ(big[5 * 960 + 9], 0xFF000000u);
    // At scale 3 that pixel would cover 15..17 on both axes; white here would mean VRAM had been
    // copied on the scale change.
    EXPECT_EQ(big[15 * 960 + 15], 0xFF000000u); // the VRAM pixel (5,5) never reached the hi-res buffer
}

class SwWide : public SwTest {
protected:
    void TearDown() override
    {
        // The width and margin are globals that SwTest does not reset; left set, they would break
        // the next test that expects no width configured.
        sw_wide_configure(0, 0);
        SwTest::TearDown();
    }
};

TEST_F(SwWide, FourKeysFillFourSlotsAndAFifthGetsNone)
{
    EXPECT_EQ(sw_wide_set_target(0), nullptr); // no width configured
    sw_wide_configure(424, 52);
    const u32 keys[4] = {0, 320, 640, 960};
    void* surf[4];
    for (int i = 0; i < 4; i++) {
        surf[i] = sw_wide_set_target(keys[i]);
        ASSERT_NE(surf[i], nullptr);
        EXPECT_EQ(g_wide_surf[i], surf[i]);
        EXPECT_EQ(g_wide_base[i], static_cast<int>(keys[i]));
    }
    EXPECT_EQ(sw_wide_set_target(320), surf[1]); // a known key finds its slot
    EXPECT_EQ(sw_wide_set_target(100), nullptr);
    // The failed bind also drops slot 1, bound just before, so the draw below has no surface to
    // land on.
    EXPECT_EQ(g_wide_cur, nullptr);
    sw_draw_flat_rect(100, 0, 1, 1, 0x0001); // drawn to VRAM only
    EXPECT_EQ(at(100, 0), 0x0001);
}

TEST_F(SwWide, ConfigureKeepsSurfacesOnlyForTheSameWidth)
{
    sw_wide_configure(424, 52);
    u16* s = static_cast<u16*>(sw_wide_set_target(320));
    ASSERT_NE(s, nullptr);
    sw_wide_clear(320, 0, 1, 0x1111);
    // Same width, new margin: the surface stays bound with its pixels, and just the offset
    // changes.
    sw_wide_configure(424, 40);
    EXPECT_EQ(g_wide_cur, s);
    EXPECT_EQ(s[423], 0x1111);
    EXPECT_EQ(g_wide_off, 40);
    // Another width changes the row length, so the binding goes and each slot's key returns to -1.
    sw_wide_configure(400, 40);
    EXPECT_EQ(g_wide_cur, nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(g_wide_base[i], -1);
    sw_wide_set_target(0);
    gr_set_scale(2); // a scale change frees them too, width stays
    EXPECT_EQ(g_wide_surf[0], nullptr);
    EXPECT_EQ(g_wide_w, 400);
}

TEST_F(SwWide, ClearsRowsAndMargins)
{
    sw_wide_configure(424, 52);
    // No target was bound before this, so the clear itself has to claim slot 0 for key 0.
    sw_wide_clear(0, 510, 10, 0x2222); // clamped to the last two lines
    u16* s = g_wide_surf[0];
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[509 * 424], 0);
    EXPECT_EQ(s[510 * 424], 0x2222);
    EXPECT_EQ(s[511 * 424 + 423], 0x2222);
    // With margin 52 the right strip is columns 372..423. A last argument of 2 clears that side
    // alone, and 3 clears both.
    sw_wide_clear_margins(0, 0, 2, 0x3333, 2);
    EXPECT_EQ(s[51], 0);
    EXPECT_EQ(s[371], 0);
    EXPECT_EQ(s[372], 0x3333);
    EXPECT_EQ(s[424 + 423], 0x3333);
    EXPECT_EQ(s[2 * 424 + 423], 0);
    sw_wide_clear_margins(0, 0, 1, 0x4444, 3);
    EXPECT_EQ(s[0], 0x4444);
    EXPECT_EQ(s[52], 0);
    // No margin, or margins meeting in the middle: nothing.
    for (u32 off : {0u, 212u}) {
        // The width stays 424, so s remains valid across both calls. At 212 the two margins would
        // cover all 424 columns.
        sw_wide_configure(424, off);
        sw_wide_clear_margins(0, 0, 1, 0x5555, 3);
        EXPECT_EQ(s[0], 0x4444) << off;
        EXPECT_EQ(s[423], 0x4444) << off;
    }
}

TEST_F(SwWide, DisplayRepeatsTheLastRowAndDumpChecksCapacity)
{
    sw_wide_configure(424, 52);
    sw_wide_clear(0, 0, 512, 0x0000);
    sw_wide_clear(0, 511, 1, 0x7FFF);
    std::vector<u32> out(40 * 424, 0);
    EXPECT_EQ(sw_render_wide_display(out.data(), 424 * 4, 0, 500, 40), 40 * 424);
    EXPECT_EQ(out[10 * 424], 0xFF000000u);
    for (int r = 11; r < 40; r++)
        ASSERT_EQ(out[static_cast<size_t>(r) * 424 + 200], 0xFFFFFFFFu) << r; // row 511, then 28 repeats
    EXPECT_EQ(sw_render_wide_display(out.data(), 424 * 4, 320, 0, 1), 0); // no surface for this key

    gr_set_scale(2);
    // The scale change freed the surface, so it must be bound again before drawing.
    sw_wide_set_target(0);
    sw_draw_flat_rect(0, 0, 1, 1, 0x001F); // surface columns 104..105, rows 0..1
    // 848 * 1024 pixels: the surface at scale 2. Capacity is counted in pixels, and one too few
    // returns 0 with w still unset.
    std::vector<u32> dump(868352);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 868351, &w, &h, 0), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 868352, &w, &h, 0), 868352);
    EXPECT_EQ(w, 848);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(dump[848 + 105], 0xFFFF0000u);
    EXPECT_EQ(dump[848 + 106], 0xFF000000u);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), 868352, nullptr, nullptr, 640), 0);
}

} // namespace
