// Native-wide geometry through the decoder and the renderer operations it
// drives: the margin and surface width, which framebuffer is the wide
// target, drawing bounds reaching into the margins, HUD shift by thirds,
// backdrop stretch, the backdrop phase and debug selection the renderers ask
// about, clear reveal, fills, the local viewport layout and the snapshot load.

#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu/ws_fixture.h"

namespace {

using WsNativeWide = WsTest;

// One row of the bound wide surface of framebuffer 0, as ARGB.
std::vector<u32> wide_row(int y)
{
    std::vector<u32> row(static_cast<size_t>(sw_wide_width()));
    // The pitch is in bytes, hence the width times 4, and one line is asked for, starting at y.
    // Guest column x lands at index x plus the left margin in the returned row, which is how the
    // tests below pick their pixels. A result of 0 or less fails the calling test.
    EXPECT_GT(sw_render_wide_display(row.data(), static_cast<int>(row.size() * 4), 0, y, 1), 0);
    return row;
}

// The numbers in the table follow from the extra width per side, W * (3 * num - 4 * den) / (8 *
// den). For 16:9 that is 12 / 72 of the width and for 21:9 it is 27 / 72; adding 36, half of 72,
// rounds to the nearest pixel. 5:4 gives a negative share, which has to come out as margin 0 and
// no target.
TEST_F(WsNativeWide, MarginAndSurfaceFollowAspectAndDisplayWidth)
{
    struct Case {
        s32 num, den;
        u32 display;
        int margin, width; // width 0: no surface, no target
    };
    const Case cases[] = {
        {16, 9, k_mode_320, 53, 426}, // (36 + 12 * 320) / 72
        {16, 9, k_mode_512, 85, 682}, // (36 + 12 * 512) / 72
        {16, 9, k_mode_640, 107, 854}, // 640 * 4 / 3 = 853.3: 106.7 a side, to the nearest
        {21, 9, k_mode_320, 120, 560}, // (36 + 27 * 320) / 72
        {4, 3, k_mode_320, 0, 0},
        {5, 4, k_mode_320, 0, 0},
    };
    g_b = &k_wide_recording_backend;
    gpu_ws_set_full_2d(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.num << ":" << c.den << " mode " << std::hex << c.display);
        gpu_write_gp1(c.display);
        // Cleared after the mode write and before the configure call, so wide_configured() can
        // only report what this case's configure call caused.
        g_gr_calls.clear();
        gpu_ws_configure(c.num, c.den, 0, 0, 2);
        EXPECT_EQ(ws_nw_offset(), c.margin);
        EXPECT_EQ(ws_nw_extra(), 2 * c.margin);
        if (c.width) {
            EXPECT_EQ(wide_configured(), (std::vector<int>{c.width, c.margin}));
            EXPECT_EQ(ws_nw_present_width(), c.width);
            EXPECT_EQ(wide_target(), 0) << "the drawing area covers the displayed picture";
        } else {
            EXPECT_EQ(wide_target(), -1);
            EXPECT_EQ(wide_configured(), std::vector<int>{}) << "the width stays as it was";
        }
    }
    // Projection squash and a native 4:3 frame unbind too.
    gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(wide_target(), 0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(wide_target(), -1);
    // Binds the target again, so that the next unbinding is due to the full-2D setting and not to
    // the squash mode tried just before.
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(0); // no gameplay evidence: native 4:3
    draw_area(0, 0, 319, 239);
    EXPECT_EQ(wide_target(), -1);
    EXPECT_EQ(ws_nw_offset(), 0);
}

// The steps build on each other: the displayed x and the list of known framebuffers carry over
// from one step to the next, so reordering them changes the expected targets.
TEST_F(WsNativeWide, TargetIsTheDisplayedOrAKnownFramebuffer)
{
    native_wide_16_9();
    struct Step {
        const char* what;
        std::vector<u32> display_x; // GP1(05h) writes first
        int left, top;              // then a 320 x 240 drawing area there
        int target;
    };
    // In "displayed once" x 640 is shown and then x 0 again, so the drawing area at 640 misses the
    // current picture and gets its target from the known list alone. Before that step the same
    // area gave -1.
    const Step steps[] = {
        {"starts right after the picture", {}, 320, 0, -1}, // inclusive bounds: 320 is past 0..319
        {"never displayed, misses the picture", {}, 640, 0, -1},
        {"displayed once", {640, 0}, 640, 0, 640},
        {"below the picture at a known x", {}, 0, 256, 0},
        {"overlapping the picture", {}, 0, 0, 0},
        // 320, 960, 128: five distinct x, so 640, the oldest, drops out.
        {"dropped from the list", {320, 960, 128}, 640, 0, -1},
        {"still known", {}, 960, 256, 960},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        for (u32 x : s.display_x)
            gpu_write_gp1(0x05000000u | x);
        draw_area(s.left, s.top, s.left + 319, s.top + 239);
        EXPECT_EQ(wide_target(), s.target);
    }
    // The list holds four entries, least recently displayed first. Showing x 0 again after 640 put
    // it behind 640, so the fifth distinct x pushes out 640 and 0 stays.
    EXPECT_EQ((std::vector<s32>(ws_fb_base, ws_fb_base + ws_fb_n)), (std::vector<s32>{0, 320, 960, 128}));
}

// With a margin of 53 the horizontal limits become -53..372, both inclusive, while the vertical
// limits stay those of the guest's drawing area.
TEST_F(WsNativeWide, DrawingBoundsReachIntoTheMargins)
{
    native_wide_16_9();
    draw_area(0, 0, 319, 239);
    int left = 0, right = 0;
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, -53);
    EXPECT_EQ(right, 372); // 0 + 53 + 320 - 1
    struct Case {
        s32 x0, x1, y0, y1;
        int out;
    };
    const Case cases[] = {
        {-40, -10, 0, 30, 0}, {-60, -54, 0, 30, 1}, {-60, -53, 0, 30, 0}, {372, 380, 0, 30, 0},
        {373, 380, 0, 30, 1}, {0, 30, 240, 250, 1}, {0, 30, -20, -1, 1},
    };
    for (const Case& c : cases) {
        // A right triangle whose bounding box is exactly x0..x1 by y0..y1.
        const s32 xs[3] = {c.x0, c.x1, c.x0}, ys[3] = {c.y0, c.y0, c.y1};
        EXPECT_EQ(draw_area_out_bbox(xs, ys), c.out) << c.x0 << ".." << c.x1 << " x " << c.y0 << ".." << c.y1;
    }

    // A triangle wholly left of the picture lands in the left margin only.
    gp0({0x200000FFu, xy(-40, 10), xy(-10, 10), xy(-40, 40)});
    EXPECT_NE(wide_row(12)[13], 0xFF000000u) << "column -40 + 53";
    EXPECT_EQ(px(0, 12), 0);
    // Without a wide target the guest's own area holds.
    draw_area(640, 0, 959, 239);
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, 640);
    EXPECT_EQ(right, 959);
    gpu_ws_configure(4, 3, 0, 0, 0);
    draw_area(0, 0, 319, 239);
    draw_area_host_x_bounds(&left, &right);
    EXPECT_EQ(left, 0);
}

// s is six times the centre x + w / 2, which lets thirds be compared in whole numbers: a third of
// 320 times six is 640. At x 98, w 16, s is 636 and the item goes left; at x 99 it is 642 and
// stays. The item at -40 with w 300 starts off the picture, but its s of 660 keeps it in the
// middle.
TEST_F(WsNativeWide, HudShiftByThirds)
{
    native_wide_16_9();
    gpu_ws_set_nw_hud_corners(1);
    struct Case {
        int x, w, shift;
    };
    // s = 6x + 3w against 640 and 1280 on a 320-wide picture.
    for (const Case& c : {Case{8, 16, -53}, Case{300, 16, 53}, Case{152, 16, 0}, Case{-40, 300, 0}, Case{98, 16, -53},
                          Case{99, 16, 0}})
        EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << "x " << c.x << ", w " << c.w;

    // Without corner HUD only packets in the HUD range shift: [lo, hi), masked.
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_left_hud_packet_range(0x80001000u, 0x80001100u);
    struct Source {
        u32 addr;
        int shift;
    };
    // 0xA00010FC is the last word inside the range, given through another address segment, so it
    // matches only once the top bits are masked off. 0x00000FFC is the word just before the range
    // and 0x80001100 the first one past it.
    for (const Source& s : {Source{0xFFFFFFFFu, 0}, Source{0x00000FFCu, 0}, Source{0x80001000u, -53},
                            Source{0xA00010FCu, -53}, Source{0x80001100u, 0}}) {
        gp0_cmd_source_addr = s.addr;
        EXPECT_EQ(ws_nw_hud_shift(8, 16), s.shift) << std::hex << s.addr;
    }
    // A tagged packet keeps its place while tags are configured, unless tagged rects shift too.
    gpu_ws_configure(16, 9, 0x80000100u, 0, 2);
    CPUState cpu{};
    cpu.gpr[4] = 0x80000FFCu; // the packet whose first GP0 word is at 0x80001000
    psx_ws_sprite_tag(&cpu);
    // This address lies inside the HUD range set above and shifted by -53 in the loop, so the 0
    // expected next can only come from the tag.
    gp0_cmd_source_addr = 0x80001000u;
    EXPECT_EQ(ws_nw_hud_shift(8, 16), 0);
    gpu_ws_set_nw_hud_tag_rects(1);
    EXPECT_EQ(ws_nw_hud_shift(8, 16), -53);
    gpu_ws_configure(16, 9, 0, 0, 1);
    EXPECT_EQ(ws_nw_hud_shift(8, 16), 0) << "projection squash";

    // Through the decoder: a 16 x 16 tile at x 8 moves into the left margin.
    native_wide_16_9();
    gpu_ws_set_nw_hud_corners(1);
    // Drops the source address left over from the tag checks, so the move below comes from the
    // corner rule and not from a packet address.
    gp0_cmd_source_addr = 0xFFFFFFFFu;
    gp0({0x780000FFu, xy(8, 20)});
    const std::vector<u32> row = wide_row(25);
    // The shift of -53 and the margin of 53 cancel out, so the tile covers surface columns 8 to 23
    // and column 24 is the first blank one. Unshifted it would start at 8 + 53 = 61.
    EXPECT_NE(row[8], 0xFF000000u) << "x -45 in the surface";
    EXPECT_NE(row[23], 0xFF000000u);
    EXPECT_EQ(row[24], 0xFF000000u);
    EXPECT_EQ(row[61], 0xFF000000u) << "not at its native place";
    EXPECT_EQ(px(8, 25), 0);
}

// A quad is stretched when its corners lie no more than 24 pixels inside the picture's edges and
// its top and bottom are at least 64 lines apart. Each x is then scaled about the centre 160 by
// 426 / 320: for -2 the distance is 162, (162 * 426 + 160) / 320 = 216, and 160 - 216 = -56. Quads
// that fail a condition keep their coordinates.
TEST_F(WsNativeWide, BackdropQuadsStretchOverTheSurface)
{
    native_wide_16_9();
    struct Case {
        const char* what;
        s32 xs[4], ys[4], out[4];
    };
    const Case cases[] = {
        {"full-width backdrop", {-2, 322, -2, 322}, {0, 0, 239, 239}, {-56, 376, -56, 376}},
        {"60 lines tall", {-2, 322, -2, 322}, {0, 0, 59, 59}, {-2, 322, -2, 322}},
        {"64 lines apart", {-2, 322, -2, 322}, {0, 0, 64, 64}, {-56, 376, -56, 376}},
        {"63 lines apart", {-2, 322, -2, 322}, {0, 0, 63, 63}, {-2, 322, -2, 322}},
        {"not spanning the picture", {30, 322, 30, 322}, {0, 0, 239, 239}, {30, 322, 30, 322}},
        {"a vertex away from the corners", {-2, 322, 100, 322}, {0, 0, 239, 239}, {-2, 322, 100, 322}},
        {"corners 24 pixels in", {22, 298, 22, 298}, {0, 0, 239, 239}, {-24, 344, -24, 344}},
        // 160 -+ (136 * 426 + 160) / 320 = 160 -+ 181
        {"edges exactly 24 in", {24, 296, 24, 296}, {0, 0, 239, 239}, {-21, 341, -21, 341}},
    };
    for (const Case& c : cases) {
        // The function rewrites xs in place, so it works on a copy of the table row.
        s32 xs[4] = {c.xs[0], c.xs[1], c.xs[2], c.xs[3]};
        ws_nw_backdrop_stretch_quad(xs, c.ys);
        EXPECT_EQ((std::vector<s32>(xs, xs + 4)), (std::vector<s32>(c.out, c.out + 4))) << c.what;
    }

    // Through the decoder, only with the backdrop setting: the flat quad then
    // covers the whole surface instead of starting at column -2 + 53.
    gpu_write_gp1(0x05000000u);
    for (int stretch : {0, 1}) {
        SCOPED_TRACE(stretch ? "backdrop stretch" : "no stretch");
        gpu_ws_set_nw_backdrop(stretch);
        // Without this clear the second pass would still see the quad drawn by the first.
        gp0({0x02000000u, 0, 0x01E001C0u}); // clear the framebuffer and its surface
        gp0({0x280000FFu, xy(-2, 0), xy(322, 0), xy(-2, 239), xy(322, 239)});
        const std::vector<u32> row = wide_row(100);
        // Unstretched, the quad runs from column 51 to about 375, so 50 and 425 stay blank.
        // Stretched to -56..376 it runs past both ends of the 426 columns, which makes 0 and 425
        // the telling ones.
        EXPECT_EQ(row[0] != 0xFF000000u, stretch == 1);
        EXPECT_EQ(row[50] != 0xFF000000u, stretch == 1);
        EXPECT_NE(row[51], 0xFF000000u);
        EXPECT_EQ(row[425] != 0xFF000000u, stretch == 1);
    }
}

// What psx_ws_prim_in_backdrop answered for each triangle the renderer drew.
std::vector<int> g_backdrop;

// Copies the recording backend and replaces only the three triangle operations. The question has
// to be asked from inside the draw call, because the answer belongs to the polygon being drawn at
// that moment. The lambdas capture nothing, so the answers go to g_backdrop at file scope.
GrBackend backdrop_probe(void)
{
    GrBackend b = k_wide_recording_backend;
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) { g_backdrop.push_back(psx_ws_prim_in_backdrop()); };
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) {
        g_backdrop.push_back(psx_ws_prim_in_backdrop());
    };
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {
        g_backdrop.push_back(psx_ws_prim_in_backdrop());
    };
    return b;
}

// Leaves the source address alone, so one set just before the call holds for the packet.
void words(std::initializer_list<u32> ws)
{
    for (u32 w : ws)
        gpu_write_gp0(w);
}
// The three helpers draw the same triangle, (16, 16), (32, 16), (16, 32), and differ only in the
// kind of polygon, so a different answer cannot come from position or size.
void flat_triangle(void) { words({0x20000010u, 0x00100010u, 0x00100020u, 0x00200010u}); }
void shaded_triangle(void) { words({0x30000010u, 0x00100010u, 0x10u, 0x00100020u, 0x10u, 0x00200010u}); }
void textured_triangle(void) { words({0x24808080u, 0x00100010u, 0u, 0x00100020u, 0u, 0x00200010u, 0u}); }

// With the phase setting the answer is 1 up to the first shaded polygon, 0 for that polygon itself
// and for the rest of the frame, and 1 again once the next frame starts.
TEST_F(WsNativeWide, BackdropPhaseEndsAtTheFramesFirstShadedPolygon)
{
    native_wide_16_9();
    // Static because g_b keeps only the address, and a local object would be gone when the test
    // body returns.
    static const GrBackend probe = backdrop_probe();
    g_b = &probe;
    g_backdrop.clear();
    frame(2000);
    flat_triangle();
    shaded_triangle();
    flat_triangle();
    frame(2001);
    flat_triangle();
    EXPECT_EQ(g_backdrop, (std::vector<int>{0, 0, 0, 0})) << "no phase setting, nothing tagged";

    gpu_ws_set_nw_phase_backdrop(1);
    g_backdrop.clear();
    frame(2002);
    flat_triangle();
    flat_triangle();
    shaded_triangle();
    flat_triangle();
    frame(2003);
    flat_triangle();
    EXPECT_EQ(g_backdrop, (std::vector<int>{1, 1, 0, 0, 1}));

    // Textured edges: textured polygons are edge parts (2), the rest as before.
    gpu_ws_set_nw_textured_edges(1, 150);
    g_backdrop.clear();
    // The flat triangle still answers 1 after the textured one, so a textured polygon does not end
    // the phase.
    frame(2004);
    textured_triangle();
    flat_triangle();
    EXPECT_EQ(g_backdrop, (std::vector<int>{2, 1}));
}

TEST_F(WsNativeWide, DebugSelectionDecidesAloneAndCountsPerFrame)
{
    native_wide_16_9();
    static const GrBackend probe = backdrop_probe();
    g_b = &probe;
    gpu_ws_set_nw_phase_backdrop(1); // overridden while a selection is on
    struct Case {
        int mode;
        u32 lo, hi;
        std::vector<int> flat_shaded_textured;
    };
    // Expected answers are in drawing order: flat, shaded, textured. Mode 1 selects by source
    // address with the top bits masked off, so 0x1000..0x1010 takes in only the flat triangle sent
    // from 0x80001000.
    const Case cases[] = {
        {7, 0, 0, {1, 1, 1}},
        {8, 0, 0, {1, 1, 0}},
        {6, 0, 0, {0, 0, 1}},
        {4, 0, 0, {0, 0, 0}}, // nothing is tagged
        {1, 0x1000u, 0x1010u, {1, 0, 0}},
        {1, 0x1010u, 0x1000u, {0, 0, 0}}, // an empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        g_dbg_mode = c.mode;
        g_dbg_lo = c.lo;
        g_dbg_hi = c.hi;
        g_backdrop.clear();
        const u32 sources[3] = {0x80001000u, 0x80002000u, 0x80003000u};
        void (*const draw[3])() = {flat_triangle, shaded_triangle, textured_triangle};
        for (int i = 0; i < 3; i++) {
            gpu_set_gp0_source(sources[i]);
            draw[i]();
        }
        EXPECT_EQ(g_backdrop, c.flat_shaded_textured);
        // The match count and the source range are read only after this call, which closes the
        // frame's counting. The range spans the sources of all three triangles even when none of
        // them matched, as in mode 4.
        psx_ws_dbg_gate_frame_snapshot();
        int matches = 0;
        for (int m : c.flat_shaded_textured)
            matches += m;
        EXPECT_EQ(g_dbg_match_n, static_cast<u32>(matches));
        EXPECT_EQ(g_bdg_src_lo, 0x80001000u);
        EXPECT_EQ(g_bdg_src_hi, 0x80003000u);
    }
    // Nothing was drawn since the last snapshot, so a count that was not reset would show up here.
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u) << "the counters start again each frame";
    // The selection is a global that overrides the normal backdrop decision, so it must not stay
    // on after this test.
    g_dbg_mode = 0;
    gpu_set_gp0_source(0xFFFFFFFFu);
}

// Both framebuffers are displayed once so that both are known. The margins are cleared only when
// the display goes from on to off, and only in native-wide mode with the setting on.
TEST_F(WsNativeWide, ClearRevealBlanksEveryKnownFramebuffersMargins)
{
    gpu_write_gp1(0x05000140u); // 320
    gpu_write_gp1(0x05000000u); // 0
    struct Case {
        const char* what;
        int mode, reveal;
        bool display_on;
        size_t clears;
    };
    const Case cases[] = {
        {"native-wide, display switched off", 2, 1, true, 2},
        {"already off", 2, 1, false, 0},
        {"setting off", 2, 0, true, 0},
        {"projection squash", 1, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        native_wide_16_9();
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        gpu_ws_set_clear_reveal(c.reveal);
        // Puts the display in the case's starting state before the call log is cleared, so only
        // the switch-off that follows is recorded.
        gpu_write_gp1(c.display_on ? 0x03000000u : 0x03000001u);
        g_gr_calls.clear();
        gpu_write_gp1(0x03000001u);
        std::vector<GrCall> want;
        if (c.clears)
            want = {{"wide_margins", {320, 0, 512, 0, 3}}, {"wide_margins", {0, 0, 512, 0, 3}}};
        EXPECT_EQ(g_gr_calls, want);
        EXPECT_EQ(display_disabled, 1u);
    }
}

TEST_F(WsNativeWide, FillOfAFramebufferClearsItsSurface)
{
    gpu_write_gp1(0x05000000u);
    native_wide_16_9();
    g_gr_calls.clear();
    gp0({0x020000FFu, 0x00100000u, 0x00200140u}); // red 320 x 32 at (0, 16)
    gp0({0x020000FFu, 0x00100280u, 0x00200140u}); // the same at x 640: no framebuffer
    EXPECT_EQ(g_gr_calls, (std::vector<GrCall>{{"wide_clear", {0, 16, 32, 0x1F}}}));
    EXPECT_NE(wide_row(20)[0], 0xFF000000u) << "the margin too";
}

TEST_F(WsNativeWide, LocalViewportLaysOutEachHalfAsAPicture)
{
    native_wide_16_9();
    gpu_ws_set_netplay_local_viewport(1, 1);
    s32 x = 0, half = 0, total = 0, margin = 0;
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &total, &margin), 0) << "no split screen seen";
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    EXPECT_EQ(wide_target(), -1) << "the local viewport is configured: no whole-picture target";

    // Both halves must have been seen recently for the layout to hold; setting the ages by hand
    // stands in for drawing a split screen.
    split_recent_left_age = split_recent_right_age = 0;
    // Half 160 of a 240-line picture at 16:9: target (16 * 240 + 4) / 9 = 427, extra 267.
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &total, &margin), 1);
    // The extra 267 is split evenly and the odd pixel dropped: margin 133 a side, total 160 + 2 *
    // 133 = 426. The x of 160 is the start of the right half.
    EXPECT_EQ((std::vector<s32>{x, half, total, margin}), (std::vector<s32>{160, 160, 426, 133}));
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    EXPECT_EQ(ws_disp_x(), 160);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(ws_nw_offset(), 133);
    EXPECT_EQ(psx_ws_x_margin(), 133);
    draw_area(160, 0, 319, 239);
    EXPECT_EQ(wide_configured(), (std::vector<int>{426, 133}));
    EXPECT_EQ(wide_target(), 160);
    draw_area(0, 0, 159, 239);
    EXPECT_EQ(wide_target(), -1) << "the other player's half";

    // One stale half is enough to end the layout, although the right one is still at 0, and the
    // displayed width goes back to the full 320.
    split_recent_left_age = 9;
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    EXPECT_EQ(ws_disp_w(), 320);
    split_recent_left_age = split_recent_right_age = 255;
}

TEST_F(WsNativeWide, SnapshotLoadRebindsTheTarget)
{
    native_wide_16_9();
    draw_area(0, 0, 319, 239);
    std::vector<u8> snap(gpu_snapshot_bytes());
    gpu_snapshot_write(snap.data());
    // Moves the target away first; otherwise the last check would also pass if loading the
    // snapshot did not rebind anything.
    draw_area(640, 0, 959, 239);
    ASSERT_EQ(wide_target(), -1);
    ASSERT_EQ(gpu_snapshot_read(snap.data(), static_cast<u32>(snap.size())), 1);
    EXPECT_EQ(wide_target(), 0);
}

} // namespace
