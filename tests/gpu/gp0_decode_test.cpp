// The GP0 primitive decoder seen through a renderer table that records every
// call: rejections, the quad split and its rectangle paths, rectangles,
// fills, copies, the drawing-mode commands and texture-correction counting.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"

namespace {

// One recorded backend call: the tag its table entry passes to rec, and the arguments in the order
// the entry lists them. Equality covers the tag, the argument count and every value, so a whole
// log can be compared with a literal list.
struct Call {
    std::string op;
    std::vector<int> a;
    bool operator==(const Call&) const = default;
};
// gtest finds this through the argument's namespace and prints a mismatch as rect(5,3,320,240,0)
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.op << "(";
    for (size_t i = 0; i < c.a.size(); i++)
        os << (i ? "," : "") << c.a[i];
    return os << ")";
}

// The log shared by the entries of the recording table. It keeps call order across different entry
// points, which lets a test check that state calls come before the draw they belong to. Nothing
// trims it but an explicit clear.
std::vector<Call> s_calls;
void rec(const char* op, std::vector<int> a) { s_calls.push_back({op, std::move(a)}); }

// Starts from a copy of the software backend and replaces the entries under test. A replaced entry
// only records and draws nothing, while an entry not replaced here still runs the software
// renderer's function.
GrBackend make_table()
{
    GrBackend b = SW_BACKEND;
    b.name = "decode-recording";
    b.set_semi_transparency = [](int e, int m) { rec("semi", {e, m}); };
    b.set_color_modulation = [](int r, int g, int bl, int raw) { rec("mod", {r, g, bl, raw}); };
    b.set_texture_window = [](u32 v) { rec("window", {static_cast<int>(v)}); };
    b.set_mask_bits = [](int s, int c) { rec("mask", {s, c}); };
    b.set_draw_area = [](int l, int t, int r, int bo) { rec("area", {l, t, r, bo}); };
    b.set_draw_offset = [](int x, int y) { rec("offset", {x, y}); };
    // With no precise or perspective entry in the table, the decoder's triangles arrive through
    // the ordinary entries below, where they are recorded.
    b.set_precise_triangle = nullptr;
    b.set_perspective_triangle = nullptr;
    b.fill_rect = [](int x, int y, int w, int h, u16 c) { rec("fill", {x, y, w, h, c}); };
    b.copy_rect = [](int sx, int sy, int dx, int dy, int w, int h) { rec("copy", {sx, sy, dx, dy, w, h}); };
    b.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
        rec("tri", {x0, y0, x1, y1, x2, y2, c});
    };
    b.draw_gouraud_triangle = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
        rec("gtri", {x0, y0, c0, x1, y1, c1, x2, y2, c2});
    };
    b.draw_textured_triangle = [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                  int u2, int v2, u16 cx, u16 cy, u16 tp) {
        rec("ttri", {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
    };
    b.draw_shaded_textured_triangle = [](int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                         u32 c1, int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 tp,
                                         int raw) {
        // The 24-bit colours are u32 and need the cast, because a braced list of int rejects a
        // narrowing conversion. The u16 arguments widen to int without one.
        rec("sttri", {x0, y0, u0, v0, static_cast<int>(c0), x1, y1, u1, v1, static_cast<int>(c1), x2, y2, u2, v2,
                      static_cast<int>(c2), cx, cy, tp, raw});
    };
    b.draw_flat_rect = [](int x, int y, int w, int h, u16 c) { rec("rect", {x, y, w, h, c}); };
    b.draw_textured_rect = [](int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
        rec("trect", {x, y, w, h, u, v, cx, cy, tp});
    };
    b.draw_textured_rect_scaled = [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                     u16 tp) { rec("trect_s", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp}); };
    b.draw_line = [](int x0, int y0, int x1, int y1, u16 c) { rec("line", {x0, y0, x1, y1, c}); };
    b.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        rec("sline", {x0, y0, c0, x1, y1, c1});
    };
    return b;
}
const GrBackend k_table = make_table();

// Packs a vertex word: x in bits 0-10 and y in bits 16-26, each as 11-bit two's complement. xy(-1,
// 2) is 0x000207FF. The range is -1024 to 1023, so a coordinate of 1024 comes out as -1024.
u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FFu) << 16 | (static_cast<u32>(x) & 0x7FFu); }

// Feeds raw command words to the decoder and looks at what reaches the renderer table. Tests that
// first send offset or area commands clear the log afterwards, since those commands are recorded
// too.
class Gp0Decode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // gpu_init runs on the software table, so any backend call it makes goes to the real
        // renderer. The recording table is put in only afterwards.
        g_b = &SW_BACKEND;
        gpu_init();
        g_b = &k_table;
        // A drawing area over the whole of VRAM unless a test narrows it.
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
        // Drops the records left by the two area commands, so a test body starts with an empty
        // log.
        s_calls.clear();
    }
    void TearDown() override { g_b = &SW_BACKEND; }
    // Writes the words one at a time. The decoder keeps its place between words, so one list may
    // hold several commands, and a command may be spread over several calls.
    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words)
            gpu_write_gp0(w);
    }
    // The drawing calls only (state calls dropped).
    static std::vector<Call> draws()
    {
        // Removes only the semi and mod records. Offset, area, window and mask records stay in the
        // result, so a stray one makes a comparison fail.
        std::vector<Call> out;
        for (const Call& c : s_calls)
            if (c.op != "semi" && c.op != "mod")
                out.push_back(c);
        return out;
    }
};

TEST_F(Gp0Decode, TriangleExtentRejection)
{
    struct Case {
        int x0, y0, x1, y1;
        bool drawn;
    };
    // The limits are 1023 across and 511 down, measured between the extreme vertices. Each pair of
    // cases sits on either side of one limit.
    const Case cases[] = {
        {-512, 0, 512, 0, false}, // span 1024
        {-512, 0, 511, 0, true},  // span 1023
        {0, -256, 0, 256, false}, // span 512
        {0, -256, 0, 255, true},  // span 511
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
        s_calls.clear();
        // The third vertex lies within the span of the first two, so it never changes the extent
        // under test. The accepted triangles have no area, yet they are still sent: the decoder
        // looks at the extent, not at the surface covered.
        gp0({0x20000010u, xy(c.x0, c.y0), xy(c.x1, c.y1), xy(0, 0)});
        EXPECT_EQ(draws().size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(Gp0Decode, TriangleGetsOffsetColourAndOneSemiCall)
{
    // The offset word holds x in bits 0-10 and y in bits 11-21, both signed: here x is 10 and y is
    // -3.
    gp0({0xE5000000u | (static_cast<u32>(-3) & 0x7FFu) << 11 | 10u});
    s_calls.clear();
    gp0({0x22F80808u, xy(1, 2), xy(30, 4), xy(5, 60)});
    // The offset is added before the call: (1, 2) becomes (11, -1). The colour word is blue,
    // green, red from the top, and each byte loses its low three bits: F8, 08, 08 gives 31, 1, 1,
    // packed as 0x7C21. Bit 1 of opcode 22 is the semi-transparency flag, hence the 1 in the semi
    // call.
    EXPECT_EQ(s_calls, (std::vector<Call>{{"semi", {1, 0}}, {"tri", {11, -1, 40, 1, 15, 57, 0x7C21}}}));
}

TEST_F(Gp0Decode, DrawingAreaKeepsATouchingBoxAndDropsOneBeyond)
{
    // The area is x 100 to 300 and y 40 to 200, with both ends included. Unmoved, the triangle's
    // box ends at x 100 and y 40 and just touches the corner; one pixel further left it ends at 99
    // and is dropped. Likewise a box starting at x 300 or y 200 is kept, and one starting at 301
    // or 201 is not.
    gp0({0xE3000000u | 40u << 10 | 100u, 0xE4000000u | 200u << 10 | 300u});
    struct Case {
        int dx, dy;
        bool drawn;
    };
    // A triangle spanning x 0..100, y 0..40, moved by (dx, dy).
    const Case cases[] = {{0, 0, true}, {-1, 0, false}, {300, 0, true}, {301, 0, false},
                          {150, 200, true}, {150, 201, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        s_calls.clear();
        gp0({0x20000000u, xy(c.dx, c.dy), xy(c.dx + 100, c.dy + 40), xy(c.dx, c.dy + 40)});
        EXPECT_EQ(draws().size(), c.drawn ? 1u : 0u);
    }
}

TEST_F(Gp0Decode, QuadSplitsIntoTwoTrianglesAndDropsOnlyTheOversizedHalf)
{
    // Not axis-aligned, so no rectangle path applies.
    gp0({0x28000000u, xy(0, 0), xy(50, 5), xy(3, 40), xy(60, 70)});
    // The split is (p0, p1, p2) and (p2, p1, p3). The order of the vertices in the second call is
    // part of what is checked.
    EXPECT_EQ(draws(), (std::vector<Call>{{"tri", {0, 0, 50, 5, 3, 40, 0}}, {"tri", {3, 40, 50, 5, 60, 70, 0}}}));
    // p0 far left: (p0, p1, p2) spans 1100, (p1, p2, p3) does not.
    s_calls.clear();
    gp0({0x28000000u, xy(-1000, 0), xy(100, 5), xy(3, 40), xy(60, 70)});
    EXPECT_EQ(draws(), (std::vector<Call>{{"tri", {3, 40, 100, 5, 60, 70, 0}}}));
    // Shaded quad: the second triangle takes the colours of p2, p1, p3.
    s_calls.clear();
    // The red bytes 08, 10, 18 and 20 become 1, 2, 3 and 4 when cut to five bits, so each vertex
    // can be told apart by its colour in the result.
    gp0({0x38000008u, xy(0, 0), 0x10u, xy(50, 5), 0x18u, xy(3, 40), 0x20u, xy(60, 70)});
    EXPECT_EQ(draws(), (std::vector<Call>{{"gtri", {0, 0, 1, 50, 5, 2, 3, 40, 3}}, {"gtri", {3, 40, 3, 50, 5, 2, 60, 70, 4}}}));
}

TEST_F(Gp0Decode, TexturedSpriteQuadsBecomeRectangles)
{
    const u32 clut = (5u << 6 | 3u) << 16;  // clut_x 48, clut_y 5
    const u32 page = 0x1A5u << 16;           // its own texture page
    // The corners' texture coordinates in packet order: top left, top right, bottom left, bottom
    // right.
    struct Case {
        const char* what;
        int u[4], v[4];
        Call call;
    };
    // The quad covers 32 x 32 pixels. A texture span of 32 in the same direction gives the plain
    // rectangle; a reversed span, or one of 16 rows for 32 lines, needs the scaled call, which
    // takes the coordinates of both ends.
    const Case cases[] = {
        {"exact", {0, 32, 0, 32}, {0, 0, 32, 32}, {"trect", {10, 20, 32, 32, 0, 0, 48, 5, 0x1A5}}},
        {"mirrored", {31, 0, 31, 0}, {0, 0, 32, 32}, {"trect_s", {10, 20, 32, 32, 31, 0, 0, 32, 48, 5, 0x1A5}}},
        {"half height of texture", {0, 32, 0, 32}, {0, 0, 16, 16},
         {"trect_s", {10, 20, 32, 32, 0, 0, 32, 16, 48, 5, 0x1A5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_calls.clear();
        // u sits in the low byte and v in the next. The upper half of the first such word carries
        // the clut and that of the second the texture page, which is why those two are merged in
        // below.
        auto t = [&](int i) { return static_cast<u32>(c.v[i] << 8 | c.u[i]); };
        gp0({0x2C102030u, xy(10, 20), t(0) | clut, xy(42, 20), t(1) | page, xy(10, 52), t(2), xy(42, 52), t(3)});
        // The second value of the semi call comes from the quad's own page: bits 5-6 of 0x1A5 are
        // 1. The page word must therefore be taken over before the state is sent.
        EXPECT_EQ(s_calls, (std::vector<Call>{{"mod", {0x30, 0x20, 0x10, 0}}, {"semi", {0, 1}}, c.call}));
    }
    s_calls.clear();
    gp0({0x2D102030u, xy(10, 20), clut, xy(42, 20), 0x20u | page, xy(10, 52), 0x2000u, xy(42, 52), 0x2020u});
    ASSERT_GE(s_calls.size(), 2u);
    EXPECT_EQ(s_calls[0], (Call{"mod", {0x30, 0x20, 0x10, 1}})) << "bit 24 is the raw-texture flag";
    EXPECT_EQ(s_calls[1], (Call{"semi", {0, 1}}));
    // A textured quad that is not a sprite is two textured triangles with the clut and page of t0 and t1.
    s_calls.clear();
    // The last corner is at x 41 instead of 40, so the four points no longer form an upright
    // rectangle.
    gp0({0x2C000000u, xy(0, 0), 0x0000u | clut, xy(40, 0), 0x0028u | page, xy(0, 40), 0x2800u, xy(41, 40), 0x2828u});
    ASSERT_EQ(draws().size(), 2u);
    EXPECT_EQ(draws()[1], (Call{"ttri", {0, 40, 0, 40, 40, 0, 40, 0, 41, 40, 40, 40, 48, 5, 0x1A5}}));
}

// The rectangle a sprite quad becomes must give the pixels of the two
// triangles it stands for, mirrored or not, in VRAM and in the hi-res buffer.
// At these sizes the triangles' float interpolation lands on exact texels.
TEST_F(Gp0Decode, SpriteRectangleGivesThePixelsOfItsTwoTriangles)
{
    // This test compares pixels, so it needs the real renderer in place of the recording table.
    g_b = &SW_BACKEND;
    u16* vram = gpu_get_vram();
    const u16 page = 2 << 7; // 15-bit page 0; texel (u, v) = u + 32 v (5 + 5 bits, never 0)
    // Both runs write the texture afresh, so they start from the same texels. The low five bits of
    // a texel are its u, which the row check below reads back.
    auto draw_texture = [&] {
        for (int v = 0; v < 32; v++)
            for (int u = 0; u < 32; u++)
                vram[v * 1024 + u] = static_cast<u16>(u | v << 5 | 1 << 10);
    };
    struct Snapshot {
        std::vector<u16> vram;
        std::vector<u32> hr; // 64 x 64 VRAM pixels around the sprite through the hi-res output
    };
    // The output buffer has room for scale 4 (16 output pixels for each VRAM pixel). At scales 1
    // and 2 the unused tail stays zero in both snapshots and does not disturb the comparison. The
    // window, x 90 to 153 and y 40 to 103, holds the largest sprite with a border, so pixels drawn
    // outside the sprite show up too.
    auto snapshot = [&] {
        Snapshot s{std::vector<u16>(vram, vram + 1024 * 512), std::vector<u32>(64 * 64 * 16)};
        const int sc = gr_scale();
        EXPECT_EQ(gr_render_display_hires(s.hr.data(), 64 * sc * 4, 90, 40, 64, 64), 64 * 64 * sc * sc);
        return s;
    };
    const int sizes[][2] = {{8, 8}, {16, 16}, {16, 8}, {24, 8}, {20, 20}};
    for (int scale : {1, 2})
        for (const auto& size : sizes)
            for (int flip = 0; flip < 4; flip++) {
                const int w = size[0], h = size[1];
                SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << w << "x" << h << ", flip " << flip);
                const bool fu = flip & 1, fv = flip & 2;
                // The far edge carries w - 1, not w, so w pixels share w - 1 texel steps. For w =
                // 8, column j reads j * 7 / 8 rounded down: 0, 0, 1, 2, 3, 4, 5, 6. Mirrored, it
                // reads 7 - j * 7 / 8, also rounded down: 7, 6, 5, 4, 3, 2, 1, 0. The first texel
                // is doubled only in the unmirrored case.
                const int uL = fu ? w - 1 : 0, uR = fu ? 0 : w - 1, vT = fv ? h - 1 : 0, vB = fv ? 0 : h - 1;
                const int x = 100, y = 50;
                gr_set_scale(scale);
                gpu_init();
                draw_texture();
                gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
                auto t = [](int u, int v) { return static_cast<u32>(v << 8 | u); };
                gp0({0x2C808080u, xy(x, y), t(uL, vT), xy(x + w, y), t(uR, vT) | page << 16, xy(x, y + h),
                     t(uL, vB), xy(x + w, y + h), t(uR, vB)});
                const Snapshot as_rect = snapshot();
                gr_set_scale(scale); // a new black hi-res buffer
                gpu_init();
                draw_texture();
                // These triangles go straight to the renderer, so the modulation that the quad's
                // colour word 808080 gave in the first run has to be set by hand.
                gr_set_color_modulation(128, 128, 128, 0);
                // Same corners and same order as the decoder's split: (p0, p1, p2), then (p2, p1,
                // p3).
                gr_draw_textured_triangle(x, y, uL, vT, x + w, y, uR, vT, x, y + h, uL, vB, 0, 0, page);
                gr_draw_textured_triangle(x, y + h, uL, vB, x + w, y, uR, vT, x + w, y + h, uR, vB, 0, 0, page);
                const Snapshot as_triangles = snapshot();
                // Compared as a bool, so a failure reports the scale, size and flip of the trace
                // and not the contents of half a million pixels.
                EXPECT_TRUE(as_rect.vram == as_triangles.vram);
                EXPECT_TRUE(as_rect.hr == as_triangles.hr);
                // The first row runs the whole texture row in the drawn direction.
                for (int j = 0; j < w; j++)
                    ASSERT_EQ(vram[y * 1024 + x + j] & 31, fu ? w - 1 - (j * (w - 1) + w - 1) / w : j * (w - 1) / w)
                        << j;
            }
    // The scale outlives the fixture, so it is put back for the tests that follow.
    gr_set_scale(1);
}

TEST_F(Gp0Decode, FullDisplayMonochromeQuadIsOneRectangleWithoutTheAreaTest)
{
    gpu_write_gp1(0x08000001u); // 320 wide; the default vertical range gives 240 lines
    gp0({0xE3000000u | 10u << 10 | 10u, 0xE4000000u | 20u << 10 | 20u, 0xE5000000u | 3u << 11 | 5u});
    s_calls.clear();
    gp0({0x28000102u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)});
    // The offset (5, 3) moves the rectangle, but its size stays the full 320 x 240 although the
    // area is only 11 pixels square. The colour is 0 because the bytes 02 and 01 vanish when cut
    // to five bits.
    EXPECT_EQ(s_calls, (std::vector<Call>{{"semi", {0, 0}}, {"rect", {5, 3, 320, 240, 0}}}));
    // One pixel short of the display width: an ordinary quad of two triangles.
    s_calls.clear();
    gp0({0x28000102u, xy(0, 0), xy(319, 0), xy(0, 240), xy(319, 240)});
    EXPECT_EQ(draws().size(), 2u);
}

TEST_F(Gp0Decode, SemiTransparentAxisAlignedQuadIsOneRectangle)
{
    gp0({0x2A000000u, xy(10, 10), xy(30, 10), xy(10, 50), xy(30, 50)});
    // The right and bottom coordinates are exclusive: 30 - 10 gives width 20 and 50 - 10 gives
    // height 40.
    EXPECT_EQ(draws(), (std::vector<Call>{{"rect", {10, 10, 20, 40, 0}}}));
    // Corners in clockwise order: its triangles overlap and leave a gap, so they are drawn as such.
    s_calls.clear();
    gp0({0x2A000000u, xy(10, 10), xy(30, 10), xy(30, 50), xy(10, 50)});
    EXPECT_EQ(draws().size(), 2u);
}

// The quad's area test takes the box of all four vertices: with p0, p1, p2
// left of the area and p3 inside it, both triangles are still sent.
TEST_F(Gp0Decode, QuadWithOnlyItsLastVertexInsideTheAreaIsDrawn)
{
    gp0({0xE3000000u | 100u << 10 | 100u, 0xE4000000u | 200u << 10 | 300u});
    s_calls.clear();
    // The first three vertices reach only x 90, left of the area's 100, while the last is at (150,
    // 170). The common box, x 0 to 150, overlaps the area, so the first triangle is sent although
    // its own box would not.
    gp0({0x28000000u, xy(0, 120), xy(90, 120), xy(0, 160), xy(150, 170)});
    EXPECT_EQ(draws(), (std::vector<Call>{{"tri", {0, 120, 90, 120, 0, 160, 0}},
                                          {"tri", {0, 160, 90, 120, 150, 170, 0}}}));
}

// The CLUT word's row is nine bits (6-14) and its column six bits (0-5) of 16.
TEST_F(Gp0Decode, TexturedTriangleTakesTheWholeClutPosition)
{
    // Column 63 times 16 is 1008. The page sits in the upper half of its word, so 2 << 23 arrives
    // as 2 << 7, or 0x100.
    gp0({0x24808080u, xy(0, 0), (511u << 6 | 63u) << 16, xy(8, 0), 2u << 23, xy(0, 8), 0u});
    EXPECT_EQ(draws(), (std::vector<Call>{{"ttri", {0, 0, 0, 0, 8, 0, 0, 0, 0, 8, 0, 0, 1008, 511, 0x100}}}));
}

TEST_F(Gp0Decode, DroppedTexturedPolygonStillSetsTheTexturePage)
{
    gp0({0xE1000E00u}); // dither, draw-to-display, texture-disable set
    // The span from -600 to 600 is 1200, over the limit of 1023, so nothing is drawn. The page
    // 0x1FF still sets all its fields: x 15, y 1, blend mode 3 and colour mode 3. Its bits 9-11
    // are clear, so copying them as well would have wiped the three flags set above.
    gp0({0x24000000u, xy(-600, 0), 0u, xy(600, 0), (0x1FFu << 16), xy(0, 0), 0u});
    EXPECT_TRUE(draws().empty());
    EXPECT_EQ(texpage_x, 0xFu);
    EXPECT_EQ(texpage_y, 1u);
    EXPECT_EQ(semi_transparency, 3u);
    EXPECT_EQ(texpage_colors, 3u);
    EXPECT_EQ(dither_enabled + draw_to_display + texture_disable, 3u) << "the other E1 fields are untouched";
}

TEST_F(Gp0Decode, ShadedTexturedTrianglePassesFullColoursAndRawWithoutModulation)
{
    gp0({0x35123456u, xy(0, 0), 0x0201u, 0x00ABCDEFu, xy(8, 0), 0x0403u | 0x25u << 16, 0x00010203u, xy(0, 8), 0x0605u});
    // There is no mod call here: the three vertex colours travel whole in the draw call, and the
    // raw flag, bit 24 of the command, is its last argument. The blend mode 1 comes from bits 5-6
    // of page 0x25.
    EXPECT_EQ(s_calls, (std::vector<Call>{{"semi", {0, 1}},
                                          {"sttri", {0, 0, 1, 2, 0x123456, 8, 0, 3, 4, 0xABCDEF, 0, 8, 5, 6,
                                                     0x010203, 0, 0, 0x25, 1}}}));
}

TEST_F(Gp0Decode, Lines)
{
    gp0({0xE5000000u | 2u << 11 | 1u});
    s_calls.clear();
    gp0({0x40000008u, xy(0, 0), xy(1023, 511)});
    gp0({0x40000008u, xy(0, 0), xy(1024, 0)}); // too long: dropped (the x wraps to -1024 here)
    gp0({0x40000008u, xy(-512, 0), xy(512, 0)});
    gp0({0x50000008u, xy(1, 1), 0x10u, xy(5, 5)});
    // Two of the five lines survive. Spans of 1023 by 511 are the longest allowed, and both lines
    // that span 1024 are gone. The offset (1, 2) is added after the test, so an end point may lie
    // at x 1024.
    EXPECT_EQ(draws(), (std::vector<Call>{{"line", {1, 2, 1024, 513, 1}}, {"sline", {2, 3, 1, 6, 7, 2}}}));
}

TEST_F(Gp0Decode, RectanglesSizesAndRejections)
{
    // Rectangle commands carry no texture page, so the one set here must appear in every textured
    // call.
    gp0({0xE1000000u | 2u << 7 | 1u << 5 | 1u << 4 | 7u}); // texpage 0x137 from the drawing mode
    gp0({0xE3000000u | 10u << 10 | 10u, 0xE4000000u | 100u << 10 | 100u});
    const u32 tex = (2u << 6 | 1u) << 16 | 0x0807u; // u 7, v 8, clut (16, 2)
    struct Case {
        const char* what;
        std::vector<u32> words;
        std::vector<Call> draws;
    };
    // The area is 10 to 100 both ways. A rectangle covers x to x + width - 1, so width 10 at x 0
    // ends on column 9 and misses, while width 11 reaches column 10. The 8 x 8 sprites follow the
    // same sum: one at x 3 ends on 10, one at x 2 ends on 9. Flat sizes are clamped but textured
    // ones are masked, so 0x0500 gives 1023 for opcode 60 and 256 for opcode 64.
    const Case cases[] = {
        {"60 width 0x0500 clamps to 1023", {0x60000000u, xy(20, 20), 0x00050500u}, {{"rect", {20, 20, 1023, 5, 0}}}},
        {"64 width 0x0500 masks to 256", {0x64000000u, xy(20, 20), tex, 0x00050500u},
         {{"trect", {20, 20, 256, 5, 7, 8, 16, 2, 0x137}}}},
        {"64 height keeps bit 8", {0x64000000u, xy(20, 20), tex, 0x012C0005u},
         {{"trect", {20, 20, 5, 300, 7, 8, 16, 2, 0x137}}}},
        {"64 height 0 is dropped", {0x64000000u, xy(20, 20), tex, 0x00000005u}, {}},
        {"60 height above 511 is 511", {0x60000000u, xy(20, 20), 0x03000004u}, {{"rect", {20, 20, 4, 511, 0}}}},
        {"60 width 0 is dropped", {0x60000000u, xy(20, 20), 0x00050000u}, {}},
        {"60 ending on the left edge is dropped", {0x60000000u, xy(0, 20), 0x0005000Au}, {}},
        {"60 one past it is kept", {0x60000000u, xy(0, 20), 0x0005000Bu}, {{"rect", {0, 20, 11, 5, 0}}}},
        {"68 outside is dropped", {0x68000000u, xy(9, 20)}, {}},
        {"68 on the edge is kept", {0x68000000u, xy(10, 20)}, {{"rect", {10, 20, 1, 1, 0}}}},
        {"6C is never tested", {0x6C000000u, xy(0, 0), tex}, {{"trect", {0, 0, 1, 1, 7, 8, 16, 2, 0x137}}}},
        {"70 partly inside is kept", {0x70000000u, xy(3, 3)}, {{"rect", {3, 3, 8, 8, 0}}}},
        {"74 fully left is dropped", {0x74000000u, xy(2, 20), tex}, {}},
        {"78 is never tested", {0x78000000u, xy(500, 500)}, {{"rect", {500, 500, 16, 16, 0}}}},
        {"7C right of the area is dropped", {0x7C000000u, xy(101, 20), tex}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_calls.clear();
        for (u32 w : c.words)
            gpu_write_gp0(w);
        EXPECT_EQ(draws(), c.draws);
    }
}

TEST_F(Gp0Decode, FillsAndCopiesAddressVramDirectly)
{
    gp0({0xE5000000u | 7u << 11 | 7u}); // offsets do not apply
    struct Case {
        const char* what;
        std::vector<u32> words;
        Call call;
    };
    // Fill widths round up to a multiple of 16, so 1009 gives 1024, and a width of 0 is still
    // passed on as 0. Copies treat 0 the other way, as the full size: ((0 - 1) & 0x3FF) + 1 is
    // 1024.
    const Case cases[] = {
        {"width 1 rounds up to 16", {0x02000000u, 0x00000000u, 0x00F00001u}, {"fill", {0, 0, 16, 240, 0}}},
        {"x keeps bits 4-9 only", {0x020000F8u, 0x01FF03FFu, 0x00010010u}, {"fill", {0x3F0, 511, 16, 1, 31}}},
        {"1009 becomes 1024", {0x02000000u, 0u, 0x000103F1u}, {"fill", {0, 0, 1024, 1, 0}}},
        {"width 0 stays 0", {0x02000000u, 0u, 0x00010000u}, {"fill", {0, 0, 0, 1, 0}}},
        {"copy of size 0 is 1024 x 512", {0x80000000u, 0x00020001u, 0x00040003u, 0u}, {"copy", {1, 2, 3, 4, 1024, 512}}},
        {"copy masks its fields", {0x80000000u, 0xFFFFFFFFu, 0x00000000u, 0x00100010u},
         {"copy", {1023, 511, 0, 0, 16, 16}}},
        // ((0x401 - 1) & 0x3FF) + 1 = 1, ((0x202 - 1) & 0x1FF) + 1 = 2
        {"copy sizes wrap within their fields", {0x80000000u, 0u, 0x00000064u, 0x02020401u},
         {"copy", {0, 0, 100, 0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_calls.clear();
        for (u32 w : c.words)
            gpu_write_gp0(w);
        EXPECT_EQ(draws(), (std::vector<Call>{c.call}));
    }
}

TEST_F(Gp0Decode, DrawingModeCommands)
{
    // 0x7FF is -1 in eleven bits. The top edge keeps all ten bits, 1023, although VRAM has 512
    // rows. The window keeps its low 20 bits, and mask value 2 splits into set 0 and check 1.
    gp0({0xE5000000u | 0x7FFu, 0xE3000000u | 0x3FFu << 10 | 5u, 0xE2ABCDEFu, 0xE6000002u});
    EXPECT_EQ(draw_offset_x, -1);
    EXPECT_EQ(draw_offset_y, 0);
    EXPECT_EQ(draw_area_top, 1023u);
    // Changing one corner sends all four edges again: right 1023 and bottom 511 are still those
    // from SetUp.
    EXPECT_EQ(s_calls, (std::vector<Call>{{"offset", {-1, 0}},
                                          {"area", {5, 1023, 1023, 511}},
                                          {"window", {0xBCDEF}},
                                          {"mask", {0, 1}}}));
    // E0h and E7h-EFh change nothing and call nothing.
    s_calls.clear();
    const u64 env = gp0_env_count;
    gp0({0xE0FFFFFFu, 0xE7FFFFFFu, 0xEFFFFFFFu});
    EXPECT_TRUE(s_calls.empty());
    EXPECT_EQ(gp0_env_count, env);
    // State 0 means the decoder is not waiting for parameters, so each of these commands took a
    // single word.
    EXPECT_EQ(gp0_state, 0u);
}

TEST_F(Gp0Decode, UnimplementedOpcodeIsSkippedAndTheClassCountersCount)
{
    u64 nop0, fill0, draw0, env0, copy0;
    // The counters run on from earlier tests, so only differences are compared.
    gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
    const u32 op1f = gpu_get_opcode_count(0x1F);
    // In order: the unknown opcode 1F, a no-op, a fill with two parameters, a one-pixel rectangle
    // with one, a mode command, and a copy with three. If 1F consumed any following word, the
    // later commands would be out of step and the counts wrong.
    gp0({0x1F000000u, 0x00000000u, 0x02000000u, 0u, 0u, 0x68000000u, 0u, 0xE1000000u, 0x80000000u, 0u, 0u, 0u});
    u64 nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(gpu_get_opcode_count(0x1F), op1f + 1);
    EXPECT_EQ((std::vector<u64>{nop - nop0, fill - fill0, draw - draw0, env - env0, copy - copy0}),
              (std::vector<u64>{1, 1, 1, 1, 1}));
    EXPECT_EQ(gp0_state, 0u);
}

TEST_F(Gp0Decode, TextureCorrectionCountersFollowTheirFallbacks)
{
    auto textured_triangle = [] {
        gp0({0x24000000u, xy(0, 0), 0u, xy(8, 0), 0u, xy(0, 8), 0u});
    };
    u64 before[5], after[5];
    gpu_texture_correction_set(0);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    gpu_texture_correction_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
    textured_triangle(); // correction off
    // Any non-zero setting reads back as 1.
    gpu_texture_correction_set(5);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    textured_triangle(); // no source address
    // The source address is given just before the command word it belongs to, so this triangle is
    // written in two parts: the command alone, then its parameters.
    gpu_set_gp0_source(0x80010000u);
    gpu_write_gp0(0x24000000u);
    gp0({xy(0, 0), 0u, xy(8, 0), 0u, xy(0, 8), 0u}); // a source, but no depth record
    gpu_texture_correction_set(0);
    gpu_texture_correction_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
    // Three triangles were counted in the first total, the second counter did not move, and the
    // other three rose by one each, one for each reason to fall back. Those three add up to the
    // total.
    EXPECT_EQ((std::vector<u64>{after[0] - before[0], after[1] - before[1], after[2] - before[2],
                                after[3] - before[3], after[4] - before[4]}),
              (std::vector<u64>{3, 0, 1, 1, 1}));
    // Each output pointer may be null, so a caller can ask for just the counters it wants.
    gpu_texture_correction_stats(nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace
