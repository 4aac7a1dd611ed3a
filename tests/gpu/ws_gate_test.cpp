// The widescreen activation gate and margins: when a frame is native 4:3 (no
// gameplay evidence, an unlisted gate word, a 24-bit display, a movie), the
// margin in both modes and under the debug override, the evidence the GP0
// decoder and the GTE leave behind, the sprite squash, and precise NCLIP.

#include <gtest/gtest.h>

#include "gte/gte.h"
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

using WsGate = WsTest;

u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FFu) << 16 | (static_cast<u32>(x) & 0x7FFu); }

// n flat triangles reaching 100 pixels left of the picture.
void overhanging_triangles(int n)
{
    for (int i = 0; i < n; i++)
        for (u32 w : {0x20000010u, xy(-100, 0), xy(10, 0), xy(10, 10)})
            gpu_write_gp0(w);
}

TEST_F(WsGate, WithoutGateANativeFrameUnlessRecentTagAndSustainedOverhang)
{
    gpu_ws_configure(16, 9, 0x80001000u, 0, 1);
    const u32 f = 1000;
    struct Case {
        u32 tag_age, sustained_age;
        int native;
    };
    const Case cases[] = {
        {0, 0, 0}, {2, 6, 0}, {3, 0, 1}, {0, 7, 1}, {1000, 1000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag age " << c.tag_age << ", sustained overhang age " << c.sustained_age);
        frame(f);
        ws_last_tag_stamp = f - c.tag_age;
        ws_sust_ovh_stamp = f - c.sustained_age;
        EXPECT_EQ(gpu_ws_present_native_43(), c.native);
        EXPECT_EQ(psx_ws_x_margin(), c.native ? 0 : 53);
    }
    // A wholly 2D title needs neither; mode 0 is never native 4:3.
    ws_last_tag_stamp = ws_sust_ovh_stamp = f - 1000;
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, 0, 0, 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsGate, OverhangingPolygonsOnConsecutiveFramesAreSustainedOverhang)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    frame(500);
    overhanging_triangles(4);
    frame(501);
    overhanging_triangles(3);
    for (u32 w : {0x20000010u, xy(0, 0), xy(300, 0), xy(300, 10)}) // inside the picture: not counted
        gpu_write_gp0(w);
    EXPECT_EQ(ws_sust_ovh_stamp, (u32)-1000) << "three overhangs of the second frame are not enough";
    overhanging_triangles(1);
    EXPECT_EQ(ws_sust_ovh_stamp, 501u);
    frame(502);
    overhanging_triangles(1);
    EXPECT_EQ(debug().ovh_prev, 4);

    ws_last_tag_stamp = 508;
    frame(508);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the sustained overhang is 7 frames old";
    frame(507);
    ws_last_tag_stamp = 507;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsGate, GameplayGateWord)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    const u32 addr = 0x80010000u;
    const s32 values[2] = {3, -2};
    gpu_ws_set_gameplay_state_gate(addr, values, 2);
    // Every other piece of evidence is fresh.
    ws_last_tag_stamp = ws_sust_ovh_stamp = ws_last_gte_stamp = 1000;
    struct Case {
        u32 word;
        int native, game_mode;
    };
    for (const Case& c : {Case{3, 0, 1}, Case{0xFFFFFFFEu, 0, 1}, Case{4, 1, 0}, Case{0, 1, 0}}) {
        psx_write_word(addr, c.word);
        EXPECT_EQ(gpu_ws_present_native_43(), c.native) << c.word;
        EXPECT_EQ(debug().game_mode, c.game_mode) << c.word;
    }
    // A listed word still wants sustained overhang, unless the title is 2D or GTE-driven.
    psx_write_word(addr, 3);
    ws_sust_ovh_stamp = 1000 - 7;
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_gte_game_mode(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // More than 16 values keep 16; a gate without values is no gate.
    s32 many[20];
    for (int i = 0; i < 20; i++)
        many[i] = 100 + i;
    gpu_ws_set_gameplay_state_gate(addr, many, 20);
    psx_write_word(addr, 115);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    psx_write_word(addr, 116);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_ws_set_gameplay_state_gate(addr, many, 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsGate, VideoFramesAreNativeAndTestedOncePerFrameNumber)
{
    squash_16_9_gameplay();
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(g_mdec_asked, 1);
    g_mdec_active = true;
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the answer holds for the whole frame";
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(g_mdec_asked, 1);
    frame(1001);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(g_mdec_asked, 2);

    g_mdec_active = false;
    frame(1002);
    gpu_write_gp1(k_mode_320_24bit);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_write_gp1(k_mode_320);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "cached for frame 1002";
    gpu_write_gp1(0x00000000u); // a GPU reset forgets the cache
    gpu_write_gp1(k_mode_320);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(g_mdec_asked, 3) << "a 24-bit display needs no MDEC answer";
}

TEST_F(WsGate, MarginInBothModesAndUnderTheOverride)
{
    gpu_ws_set_cull_guard_pixels(8);
    struct Case {
        s32 mode;
        u32 display;
        bool native_frame;
        s32 margin, nw_offset;
    };
    const Case cases[] = {
        {1, k_mode_320, false, 61, 0}, // ((4 - 3) * 160 + 1) / 3 + 8
        {1, k_mode_320, true, 0, 0},
        {2, k_mode_320, false, 61, 53}, // (36 + 12 * 320) / 72 + 8
        {2, k_mode_320, true, 61, 0},   // native-wide culls stay wide on a native frame
        {2, k_mode_512, false, 93, 85}, // (36 + 12 * 512) / 72 + 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.native_frame ? ", native frame" : ""));
        gpu_write_gp1(c.display);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_full_2d(c.native_frame ? 0 : 1);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(ws_nw_offset(), c.nw_offset);
        EXPECT_EQ(debug().nw_extra, 2 * c.nw_offset);
        EXPECT_EQ(ws_native_wide_active(), c.mode == 2 && !c.native_frame);
    }
    gpu_write_gp1(k_mode_320);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_x_margin(), 0);
    EXPECT_EQ(psx_ws_activation_margin(), 0);
    gpu_ws_set_margin_override(40);
    EXPECT_EQ(psx_ws_x_margin(), 40) << "no guard on an override";
    gpu_ws_set_margin_override(-1);
    EXPECT_EQ(psx_ws_x_margin(), 61);
    // Squash mode rounds 160 * (xden - xnum) / xnum to the nearest pixel.
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_full_2d(1);
    struct Squash {
        s32 num, den, margin;
    };
    for (const Squash& c : {Squash{16, 9, 53}, Squash{21, 9, 120}, Squash{32, 9, 267}}) { // 53.3, 120, 266.7
        gpu_ws_configure(c.num, c.den, 0, 0, 1);
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.num << ":" << c.den;
    }
    // Narrower than 4:3 in native-wide mode widens nothing.
    gpu_ws_configure(1, 1, 0, 0, 2);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_nw_active(), 0);
}

TEST_F(WsGate, SquashRoundsHalfAwayFromZero)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    struct Case {
        s32 x, anchor, out;
    };
    for (const Case& c : {Case{100, 160, 115}, Case{220, 160, 205}, Case{159, 160, 159}, Case{161, 160, 161},
                          Case{158, 160, 158}, Case{-2, 0, -2}, Case{2, 0, 2}}) // -1.5 -> -2; 1.5 -> 2
        EXPECT_EQ(ws_squash_around(c.x, c.anchor), c.out) << c.x << " around " << c.anchor;
    EXPECT_EQ(ws_squash_width(16), 12);
    EXPECT_EQ(ws_squash_width(1), 1);
    EXPECT_EQ(ws_squash_width(0), 1);
    EXPECT_EQ(ws_squash_width(2), 2); // 1.5 rounds up
}

// HUD sprites in projection-squash mode, drawn through the decoder into VRAM:
// each keeps to the left edge, the centre or the right edge by thirds.
TEST_F(WsGate, HudSpritesAreSquashedAroundTheirThird)
{
    gpu_ws_configure(16, 9, 0, 1, 1);
    gpu_ws_set_full_2d(1);
    struct Case {
        int x, first, last; // the 16-pixel sprite becomes 12 pixels wide
    };
    const Case cases[] = {
        {8, 6, 17},    // left third: around 0, 8 -> 6
        {152, 154, 165}, // centre: around 160, 152 -> 154
        {300, 305, 316}, // right third: around 320, 300 -> 305
        // Either side of each boundary: six times the centre against 640 and 1280.
        {98, 74, 85},    // 636: left, 73.5 -> 74
        {99, 114, 125},  // 642: centre, 160 - 45.75
        {205, 194, 205}, // 1278: centre, 160 + 33.75
        {206, 234, 245}, // 1284: right, 320 - 85.5 -> 234
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        row += 20;
        gp0({0x780000FFu, xy(c.x, row)}); // a red 16 x 16 rectangle
        for (int x = 0; x < 320; x++)
            EXPECT_EQ(px(x, row) != 0, x >= c.first && x <= c.last) << "x " << x;
    }
    // Without the HUD squash setting the sprite stays as it is.
    gpu_ws_configure(16, 9, 0, 0, 1);
    gp0({0x780000FFu, xy(8, 200)});
    EXPECT_NE(px(8, 200), 0);
    EXPECT_NE(px(23, 200), 0);
}

TEST_F(WsGate, GteProjectionsAreGameplayEvidence)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_gte_game_mode(1);
    CPUState cpu{};
    frame(2000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gte_execute(&cpu, 0x4A000001u); // RTPS: one vertex
    gte_execute(&cpu, 0x4A000001u);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "two vertices";
    gte_execute(&cpu, 0x4A000001u);
    frame(2001);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    for (int i = 0; i < 16; i++)
        gte_execute(&cpu, 0x4A280030u); // RTPT: three vertices
    frame(2002);
    gte_execute(&cpu, 0x4A000001u); // a new frame's first projection rolls the tally
    EXPECT_EQ(debug().gte_prev_verts, 48);
    EXPECT_EQ(ws_last_world3d_stamp, 2001u);
    frame(2001 + 45);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    frame(2001 + 46);
    gte_execute(&cpu, 0x4A000001u);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(debug().gte_prev_verts, 0) << "the last projections were not the frame right before";
}

TEST_F(WsGate, PreciseNclipOnlyWhileSquashing)
{
    CPUState cpu{};
    u64 before = 0, after = 0;
    const auto fallbacks_of_one_nclip = [&] {
        gte_nclip_precise_stats(nullptr, &before, nullptr);
        gte_execute(&cpu, 0x4A000006u); // NCLIP
        gte_nclip_precise_stats(nullptr, &after, nullptr);
        return after - before;
    };
    squash_16_9_gameplay();
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0);
    EXPECT_EQ(fallbacks_of_one_nclip(), 0u);
    gpu_ws_set_precise_nclip(1);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 1);
    EXPECT_EQ(fallbacks_of_one_nclip(), 1u) << "wanted precise, and no precise vertex exists";
    gpu_ws_set_full_2d(0);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "a native 4:3 frame";
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_precise_nclip_enabled(), 0) << "no squash in native-wide mode";
    EXPECT_EQ(gpu_ws_precise_nclip_configured(), 1);
}

} // namespace
