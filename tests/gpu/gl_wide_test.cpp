// The OpenGL renderer's native-wide surfaces: their lifetime, the four slots,
// fast mode's centre copy, the backdrop stretch, the flat-rectangle widening,
// clears, reads, and a scene drawn into the margins against the software
// renderer's surface.

#include "tests/gpu/gl_compare.h"
#include "tests/gpu/gl_fixture.h"
#include "gpu/widescreen.h"

namespace {

u16 bgr(int r, int g, int b) { return static_cast<u16>(b << 10 | g << 5 | r); }
u32 argb(u16 c)
{
    return 0xFF000000u | gl_expand5(c) << 16 | gl_expand5(c >> 5u) << 8 | gl_expand5(c >> 10u);
}

constexpr u16 k_page = 8 | 2 << 7; // 15-bit texels at (512, 0)

class GlWide : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        start(1);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        gl_renderer_set_wide_fast(1);
        gl_renderer_set_ws_ablate(0);
        gr_set_color_modulation(128, 128, 128, 1);
    }
    void TearDown() override
    {
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        gl_renderer_set_wide_fast(1);
        gl_renderer_set_ws_ablate(0);
        GlTest::TearDown();
    }
    // A row of texels at (512, 0), all one colour.
    static void texels(u16 colour)
    {
        u16 row[64];
        for (u16& t : row)
            t = colour;
        gr_vram_transfer_in(512, 0, 64, 1, row);
    }
    // The surface of base as it is, without the centre copy a read makes.
    static std::vector<u32> raw_surface(int base)
    {
        flush_flat_batch();
        flush_tex_batch();
        const int slot = gl_wide_find(base), w = gl_wide_width() * s_scale, h = 512 * s_scale;
        std::vector<u32> out(static_cast<size_t>(w) * h);
        GLuint fbo = 0;
        if (slot < 0 || !make_fbo(&fbo, gl_wide_texture(slot), 0))
            return {};
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glDeleteFramebuffers(1, &fbo);
        for (u32& p : out)
            p |= 0xFF000000u;
        return out;
    }
    // A scene drawn by the software renderer and then by this one, both into
    // surfaces of width columns at base 0, and how their pixels compare.
    GlComparison against_software(GlScene scene, int width, SwReference& sw)
    {
        gpu_replay_close_gl();
        sw = sw_wide_reference(scene, 0);
        sw_wide_configure(0, 0);
        start(1);
        scene([](u32) {});
        int w = 0;
        const std::vector<u16> gl = wide_dump(0, &w);
        [&] {
            ASSERT_EQ(sw.width, width);
            ASSERT_EQ(w, width);
        }();
        return HasFatalFailure() ? GlComparison{} : compare_within_tolerance(sw, sw.vram, gl);
    }
    // One row of a surface through the read slot (centre copied in fast mode).
    static std::vector<u32> read_row(int base, int y)
    {
        std::vector<u32> out(gl_wide_width() * s_scale);
        const int n = gr_render_wide_display(out.data(), static_cast<int>(out.size()) * 4, base, y, 1);
        EXPECT_EQ(n, static_cast<int>(out.size()));
        return out;
    }
};

TEST_F(GlWide, SurfacesLiveUntilTheWidthChanges)
{
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    const int slot = gl_wide_find(0);
    ASSERT_GE(slot, 0);
    const GLuint tex = gl_wide_texture(slot);
    const u64 created = s_wide_count.fbo_creates;
    gr_wide_configure(424, 60);
    EXPECT_EQ(gl_wide_find(0), slot);
    EXPECT_EQ(gl_wide_texture(slot), tex);
    EXPECT_EQ(gl_wide_active(), 1) << "the same width keeps the target too";
    gr_wide_set_target(0);
    EXPECT_EQ(s_wide_count.fbo_creates, created);
    gr_wide_configure(400, 52);
    EXPECT_EQ(gl_wide_find(0), -1);
    EXPECT_EQ(gl_wide_active(), 0);
    gr_wide_set_target(0);
    EXPECT_EQ(s_wide_count.fbo_creates, created + 1);
    gr_wide_configure(0, 52);
    EXPECT_EQ(gl_wide_find(0), -1);
    EXPECT_EQ(gl_wide_width(), 0);
}

TEST_F(GlWide, FourBasesGetSurfacesAFifthNone)
{
    gr_wide_configure(424, 52);
    for (int base : {0, 320, 640, 960}) {
        gr_wide_set_target(base);
        EXPECT_EQ(gl_wide_active(), 1) << base;
    }
    gr_wide_set_target(100);
    EXPECT_EQ(gl_wide_active(), 0);
    EXPECT_EQ(gl_wide_find(100), -1);
    gr_wide_clear(100, 0, 512, 0x7FFF);
    std::vector<u32> out(424 * 512);
    int w = -1, h = -1;
    EXPECT_EQ(gr_render_wide_display(out.data(), 424 * 4, 100, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(out.data(), 0, &w, &h, 100), 0);
    EXPECT_EQ(w, -1);
    // Drawing goes on into the hi-res target alone.
    gr_draw_flat_rect(10, 10, 4, 4, bgr(31, 0, 0));
    EXPECT_EQ(synced_vram()[10 * 1024 + 10], bgr(31, 0, 0));
    EXPECT_EQ(gr_render_wide_display(out.data(), 424 * 4, 960, 0, 1), 424);
}

TEST_F(GlWide, FastModeDrawsASpriteInsideThePictureOnceAndCopiesTheCentre)
{
    g_ws_bd_stretch_on = 0; // no backdrop: a plain sprite
    texels(bgr(31, 0, 0));
    gr_wide_configure(424, 52);
    for (int fast : {1, 0}) {
        SCOPED_TRACE(fast ? "fast" : "not fast");
        gl_renderer_set_wide_fast(fast);
        gr_wide_set_target(0);
        gr_wide_clear(0, 0, 512, 0);
        gr_draw_textured_rect(100, 100 + fast, 16, 16, 0, 0, 0, 0, k_page);
        const std::vector<u32> raw = raw_surface(0);
        EXPECT_EQ(raw[(100 + fast) * 424 + 152 + 8], fast ? 0xFF000000u : argb(bgr(31, 0, 0)))
            << "drawn into the surface only without fast mode";
        EXPECT_EQ(read_row(0, 100 + fast)[152 + 8], argb(bgr(31, 0, 0)));
    }
}

TEST_F(GlWide, BackdropBatchIsStretchedAboutThePicturesCentre)
{
    texels(bgr(0, 31, 0));
    gl_renderer_set_wide_fast(0);
    gr_wide_configure(424, 52);
    gr_wide_set_target(320);
    gr_wide_clear(320, 0, 512, 0);
    const u64 applied = s_wide_count.bdg_applied;
    // Width / inner = 1.325 about 320 + 160: x 320..336 becomes surface columns 0 to 21.2.
    gr_draw_textured_rect(320, 50, 16, 1, 0, 0, 0, 0, k_page);
    flush_tex_batch();
    // 200% about the same centre (read when the batch is drawn): x 470..486
    // becomes 460..492, columns 192 to 224.
    g_ws_bd_stretch_pct = 200;
    gr_draw_textured_rect(470, 60, 16, 1, 0, 0, 0, 0, k_page);
    flush_tex_batch();
    g_ws_bd_stretch_pct = 0;
    // Left of the picture the position test finds no backdrop: columns 32 to 48, as drawn.
    gr_draw_textured_rect(300, 70, 16, 1, 0, 0, 0, 0, k_page);
    const std::vector<u32> raw = raw_surface(320);
    const u32 green = argb(bgr(0, 31, 0));
    EXPECT_EQ(raw[50 * 424 + 0], green);
    EXPECT_EQ(raw[50 * 424 + 21], green);
    EXPECT_NE(raw[50 * 424 + 22], green);
    EXPECT_NE(raw[60 * 424 + 191], green);
    EXPECT_EQ(raw[60 * 424 + 192], green);
    EXPECT_EQ(raw[60 * 424 + 223], green);
    EXPECT_NE(raw[60 * 424 + 224], green);
    EXPECT_EQ(raw[70 * 424 + 32], green);
    EXPECT_EQ(raw[70 * 424 + 47], green);
    EXPECT_NE(raw[70 * 424 + 48], green);
    EXPECT_EQ(s_wide_count.bdg_applied, applied + 2);
    EXPECT_EQ(synced_vram()[50 * 1024 + 335], bgr(0, 31, 0)) << "VRAM keeps the sprite as it is";
}

// The position test: an untagged primitive within the picture, give or take
// the threshold at either end, is a backdrop.
TEST_F(GlWide, BackdropPositionTestHoldsAtBothBounds)
{
    gr_wide_configure(424, 52);
    gr_wide_set_target(320); // inner 320: the picture is x 320 to 640
    const int mode = g_ws_bd_phase_mode, thresh = g_ws_bd_phase_thresh;
    g_ws_bd_phase_mode = 0;
    g_ws_bd_phase_thresh = 4;
    const struct {
        int xmin, xmax, want;
    } cases[] = {{316, 644, 1}, {315, 644, 0}, {316, 645, 0}, {400, 500, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(gl_wide_backdrop_class(c.xmin, c.xmax), c.want) << c.xmin << ".." << c.xmax;
    g_ws_bd_phase_mode = mode;
    g_ws_bd_phase_thresh = thresh;
}

TEST_F(GlWide, ClearsOfMarginsAndReadsOfPartRows)
{
    gr_wide_configure(424, 0);
    gr_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    EXPECT_EQ(gl_wide_find(0), -1) << "no margin: nothing, not even a surface";
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, bgr(1, 2, 3));
    gr_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    EXPECT_EQ(raw_surface(0)[0], argb(bgr(1, 2, 3)));

    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, bgr(1, 2, 3));
    gr_wide_clear_margins(0, 10, 2, bgr(31, 31, 0), 1);
    gr_wide_clear_margins(0, 20, 1, bgr(0, 31, 31), 2);
    const std::vector<u32> raw = raw_surface(0);
    const struct {
        int x, y;
        u16 want;
    } cases[] = {{0, 10, bgr(31, 31, 0)},  {51, 11, bgr(31, 31, 0)}, {52, 11, bgr(1, 2, 3)},  {51, 12, bgr(1, 2, 3)},
                 {423, 10, bgr(1, 2, 3)}, {372, 20, bgr(0, 31, 31)}, {371, 20, bgr(1, 2, 3)}, {0, 20, bgr(1, 2, 3)}};
    for (const auto& c : cases)
        EXPECT_EQ(raw[c.y * 424 + c.x], argb(c.want)) << c.x << "," << c.y;

    std::vector<u32> out(424 * 4, 0);
    int w = -1, h = -1;
    EXPECT_EQ(gr_wide_dump_full(out.data(), 423, &w, &h, 0), 0) << "less than one row";
    EXPECT_EQ(w, -1);
    EXPECT_EQ(gr_wide_dump_full(out.data(), 424 * 3 + 5, &w, &h, 0), 424 * 3);
    EXPECT_EQ(w, 424);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(out[0], argb(bgr(1, 2, 3)));
    EXPECT_EQ(out[424 * 3], 0u) << "nothing past the rows that fit";
    EXPECT_EQ(gr_render_wide_display(out.data(), 424 * 4, 0, 510, 4), 424 * 2) << "rows clipped at the bottom";
}

// Both batches are drawn at every target change and clear, so what was
// submitted for one surface lands in it.
TEST_F(GlWide, PendingPrimitivesReachTheSurfaceTheyWereSubmittedFor)
{
    gr_wide_configure(424, 52);
    gr_wide_set_target(320);
    gr_wide_clear(320, 0, 512, 0);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0);
    gr_draw_flat_rect(300, 5, 10, 1, bgr(0, 31, 0)); // surface 0 column 352, surface 320 column 32
    EXPECT_EQ(s_fb_n, 6);
    gr_wide_set_target(320);
    EXPECT_EQ(raw_surface(0)[5 * 424 + 352], argb(bgr(0, 31, 0)));
    EXPECT_EQ(raw_surface(320)[5 * 424 + 32], 0xFF000000u);

    gr_wide_set_target(0);
    gr_draw_flat_rect(-20, 7, 10, 1, bgr(0, 31, 0)); // surface 0, column 32
    gr_wide_clear(0, 7, 1, bgr(0, 0, 31));
    EXPECT_EQ(raw_surface(0)[7 * 424 + 32], argb(bgr(0, 0, 31))) << "the clear comes after the rectangle";
    gr_draw_flat_rect(-20, 8, 10, 1, bgr(0, 31, 0));
    gr_wide_configure(424, 60); // the same width with a new margin keeps the surface
    const std::vector<u32> raw = raw_surface(0);
    EXPECT_EQ(raw[8 * 424 + 32], argb(bgr(0, 31, 0))) << "drawn with the margin it was submitted under";
    EXPECT_EQ(raw[8 * 424 + 45], 0xFF000000u);
}

// A rectangle over the whole 4:3 picture is drawn across the margins at
// once, and blends once: its own triangles get no second pass.
TEST_F(GlWide, CoveringFlatRectangleFillsTheMarginsAndBlendsOnce)
{
    gl_renderer_set_wide_fast(0);
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, bgr(2, 2, 2));
    gr_fill_rect(0, 0, 320, 256, bgr(2, 2, 2));
    gr_draw_flat_rect(0, 10, 320, 2, bgr(0, 0, 31));
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(-4, 20, 330, 2, bgr(4, 4, 4));
    gr_set_semi_transparency(0, 0);
    const std::vector<u32> raw = raw_surface(0);
    for (int x : {0, 51, 200, 423}) {
        EXPECT_EQ(raw[10 * 424 + x], argb(bgr(0, 0, 31))) << x;
        EXPECT_EQ(raw[21 * 424 + x], argb(bgr(6, 6, 6))) << x;
    }
    EXPECT_EQ(raw[12 * 424 + 0], argb(bgr(2, 2, 2)));
}

TEST_F(GlWide, AblationModes)
{
    const struct {
        int set, want;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 0}, {-1, 0}};
    for (const auto& c : cases) {
        gl_renderer_set_ws_ablate(c.set);
        EXPECT_EQ(gl_renderer_get_ws_ablate(), c.want) << c.set;
    }
    gl_renderer_set_wide_fast(0);
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0);
    // Ablation is read when a batch is drawn.
    gl_renderer_set_ws_ablate(1);
    gr_wide_clear(0, 0, 512, 0x7FFF);
    gr_draw_flat_rect(-20, 5, 10, 1, bgr(0, 31, 0));
    flush_flat_batch();
    gl_renderer_set_ws_ablate(2);
    gr_draw_flat_rect(-20, 6, 10, 1, bgr(0, 31, 0));
    flush_flat_batch();
    gl_renderer_set_ws_ablate(0);
    const std::vector<u32> raw = raw_surface(0);
    EXPECT_EQ(raw[0], 0xFF000000u) << "no clear";
    EXPECT_EQ(raw[5 * 424 + 32], 0xFF000000u) << "no second pass";
    EXPECT_EQ(raw[6 * 424 + 32], 0xFF000000u) << "a pass that draws nothing";
}

// A 32 x 32 texture whose texel (u, v) is the colour (u, v, 16) at x, y, with
// the stretch off and raw modulation, for the scenes below.
void uv_texture(int x, int y)
{
    static u16 tex[32 * 32];
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 32; u++)
            tex[v * 32 + u] = bgr(u, v, 16);
    g_ws_bd_stretch_on = 0;
    gr_set_color_modulation(128, 128, 128, 1);
    gr_vram_transfer_in(x, y, 32, 32, tex);
}

// Geometry reaching into both margins, flat, shaded, textured, lines and a
// covering rectangle, with the stretch off (the software renderer asks the
// widescreen layer's backdrop test, GL its own position test).
void margins_scene(void (*after)(u32))
{
    uv_texture(512, 0);
    gr_fill_rect(0, 0, 512, 256, bgr(2, 4, 6));
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 256, bgr(2, 4, 6));
    after(0x02);
    gr_draw_flat_triangle(-40, 10, 60, 20, -20, 90, bgr(31, 16, 0));
    after(0x20);
    gr_draw_gouraud_triangle(280, 30, bgr(31, 0, 0), 368, 40, bgr(0, 31, 0), 300, 120, bgr(0, 0, 31));
    after(0x30);
    gr_draw_textured_triangle(-50, 120, 0, 0, -5, 125, 31, 0, -45, 200, 0, 31, 0, 0, k_page);
    after(0x25);
    gr_draw_textured_rect(100, 100, 32, 32, 0, 0, 0, 0, k_page);
    after(0x65);
    gr_draw_textured_rect(300, 150, 40, 20, 0, 4, 0, 0, k_page);
    after(0x65);
    gr_draw_line(-30, 220, 350, 230, bgr(31, 31, 31));
    after(0x40);
    gr_draw_flat_rect(0, 235, 320, 5, bgr(8, 0, 16));
    after(0x60);
    g_ws_bd_stretch_on = 1;
}

TEST_F(GlWide, MarginsHoldWhatTheSoftwareRenderersSurfaceHolds)
{
    SwReference sw;
    const GlComparison c = against_software(margins_scene, 424, sw);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(c.wrong, 0) << c.first_wrong;
    EXPECT_LE(c.neighbour * 50, c.textured);
    EXPECT_GT(c.exact, 424 * 400);
    // Something was drawn into each margin.
    EXPECT_NE(sw.vram[40 * 424 + 30], sw.vram[0]);
    EXPECT_NE(sw.vram[40 * 424 + 400], sw.vram[0]);
}


// A 640-column picture at 21:9: 640 + 2 x 240 = 1120 columns, wider than
// VRAM. Geometry in the picture's right part, across the right margin's far
// end, and a textured sprite there.
void wide_640_scene(void (*after)(u32))
{
    uv_texture(768, 256);
    gr_fill_rect(0, 0, 640, 256, bgr(2, 4, 6));
    gr_wide_configure(1120, 240);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 256, bgr(2, 4, 6));
    after(0x02);
    gr_draw_flat_rect(560, 10, 80, 30, bgr(0, 31, 0));
    after(0x60);
    gr_draw_flat_triangle(600, 50, 875, 60, 620, 140, bgr(31, 16, 0));
    after(0x20);
    gr_draw_textured_rect(820, 150, 32, 32, 0, 0, 0, 0, 12 | 2 << 7 | 1 << 4);
    after(0x65);
    g_ws_bd_stretch_on = 1;
}

TEST_F(GlWide, ASurfaceWiderThanVramHoldsThePictureAndBothMargins)
{
    SwReference sw;
    const GlComparison c = against_software(wide_640_scene, 1120, sw);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(c.wrong, 0) << c.first_wrong;
    // The picture's last columns and the margin past column 1024 were drawn.
    EXPECT_NE(sw.vram[20 * 1120 + 240 + 630], sw.vram[0]);
    EXPECT_NE(sw.vram[60 * 1120 + 1100], sw.vram[0]);
    EXPECT_NE(sw.vram[160 * 1120 + 1080], sw.vram[0]);
}

TEST_F(GlWide, AStencilRebuildOfASurfaceWiderThanVramCoversItsWholeWidth)
{
    gl_renderer_set_wide_fast(0);
    texels(bgr(31, 0, 0) | 0x8000);
    gr_wide_configure(1120, 240);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0);
    // A row of texels with bit 15 (rows below are transparent), drawn without
    // the mask test: alpha only, the stencil to be rebuilt from it.
    gr_draw_textured_rect(800, 40, 16, 16, 0, 0, 0, 0, k_page);
    gr_draw_textured_rect(-150, 40, 16, 16, 0, 0, 0, 0, k_page);
    flush_tex_batch();
    gl_wide_rebuild_stencils();
    const auto stencil = [](int x, int y) {
        u8 v = 0xEE;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_wide_framebuffer(gl_wide_find(0)));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return v & 1;
    };
    EXPECT_EQ(stencil(240 + 808, 40), 1) << "past column 1024";
    EXPECT_EQ(stencil(240 - 142, 40), 1) << "in the first strip";
    EXPECT_EQ(stencil(240 + 790, 40), 0);
    EXPECT_EQ(stencil(240 + 808, 41), 0) << "a transparent texel";
}

// A covering flat rectangle, and a smaller one reaching into the margin,
// under a drawing area that ends above their bottoms: both renderers'
// surfaces stop at (and include) the area's last row, in fast mode and not
// (the backdrop stretch off for the scenes: it never skips flat primitives).
void covering_rect_under_area(void (*after)(u32))
{
    g_ws_bd_stretch_on = 0;
    gr_fill_rect(0, 0, 512, 512, bgr(2, 4, 6));
    gr_set_draw_area(0, 0, 319, 99);
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, bgr(2, 4, 6));
    after(0x02);
    gr_draw_flat_rect(-8, -16, 340, 200, bgr(31, 0, 0));
    after(0x60);
    gr_draw_flat_rect(-8, 90, 20, 20, bgr(0, 31, 0)); // into the margin, over the area's last row
    after(0x60);
    gr_set_draw_area(0, 0, 1023, 511);
}

// A picture at base 512 whose 4:3 part runs past VRAM's last column: the
// hi-res target cannot hold a primitive's part beyond column 1023, so fast
// mode must draw it into the surface too.
void picture_past_vram_edge(void (*after)(u32))
{
    g_ws_bd_stretch_on = 0;
    gr_fill_rect(512, 0, 512, 256, bgr(2, 4, 6));
    gr_wide_configure(800, 80);
    gr_wide_set_target(512);
    gr_wide_clear(512, 0, 256, bgr(2, 4, 6));
    after(0x02);
    gr_draw_flat_rect(1000, 20, 60, 20, bgr(31, 0, 0));
    after(0x60);
}

TEST_F(GlWide, SurfacesFollowTheDrawingAreaAndVramsLastColumn)
{
    const struct {
        const char* what;
        GlScene scene;
        int base, width;
    } cases[] = {{"covering rectangle under a short area", covering_rect_under_area, 0, 424},
                 {"picture past column 1023", picture_past_vram_edge, 512, 800}};
    for (const auto& c : cases)
        for (int fast : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (fast ? ", fast" : ""));
            gpu_replay_close_gl();
            gl_renderer_set_wide_fast(fast);
            const SwReference sw = sw_wide_reference(c.scene, c.base);
            sw_wide_configure(0, 0);
            start(1);
            gl_renderer_set_wide_fast(fast);
            c.scene([](u32) {});
            int w = 0;
            const std::vector<u16> gl = wide_dump(c.base, &w);
            ASSERT_EQ(w, c.width);
            ASSERT_EQ(sw.vram.size(), gl.size());
            EXPECT_EQ(first_difference(sw.vram, gl), "");
            g_ws_bd_stretch_on = 1;
        }
}

} // namespace
