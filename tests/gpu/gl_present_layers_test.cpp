// Scanlines and artwork in the OpenGL presents: only pictures of the console
// get scanlines, at one band per source line whichever way they are shown.

#include <algorithm>

#include "gpu/gl/gl_interp.h"
#include "gpu/gl/gl_present.h"
#include "gpu/gpu_render.h"
#include "tests/gpu/gl_present_fixture.h"

namespace {

std::vector<u8> g_back;
int g_bw, g_bh;
void before_swap(void)
{
    SDL_GL_GetDrawableSize(s_win, &g_bw, &g_bh);
    g_back.assign(static_cast<size_t>(g_bw) * g_bh * 3, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, g_bw, g_bh, GL_RGB, GL_UNSIGNED_BYTE, g_back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}
u32 s_green[16];
int s_overlay_on;
int overlay_image(int which, void** px, int* w, int* h)
{
    if (!s_overlay_on || which != 0)
        return 0;
    std::fill(std::begin(s_green), std::end(s_green), 0xFF00FF00u);
    *px = s_green;
    *w = *h = 4;
    return 1;
}
int no(void) { return 0; }
const GlPresentHooks k_hooks = {no, no, overlay_image, nullptr, before_swap};

// Red channel of window column x, rows top to bottom.
std::vector<int> column(int x)
{
    std::vector<int> out;
    for (int y = 0; y < g_bh; y++)
        out.push_back(g_back[(static_cast<size_t>(g_bh - 1 - y) * g_bw + x) * 3]);
    return out;
}
u32 at(int x, int y)
{
    const u8* p = &g_back[(static_cast<size_t>(g_bh - 1 - y) * g_bw + x) * 3];
    return static_cast<u32>(p[0]) << 16 | p[1] << 8 | p[2];
}

class GlPresentLayers : public GlPresentTest {
protected:
    GlPresentLayers() : GlPresentTest(&k_hooks) {}
    void TearDown() override
    {
        gl_renderer_set_scanlines(0, 0.5f);
        s_overlay_on = 0;
        GlPresentTest::TearDown();
    }
    static void open(int scale, int W, int H) { open_gl(scale, W, H); }
};

// The host's notice image is no picture of the console: scanlines leave it
// as it is (a 4 x 4 image drawn 8 x 8 at (16, 16) in a 960-row window).
TEST_F(GlPresentLayers, OverlayImagesGetNoScanlines)
{
    open(1, 1280, 960);
    gl_renderer_set_scanlines(1, 1.0f);
    s_overlay_on = 1;
    gl_renderer_present_blank();
    for (int y = 16; y < 24; y++)
        EXPECT_EQ(at(20, y), 0x00FF00u) << "row " << y;
}

// Dark bands (runs of rows below 200) down column x.
int bands(int x)
{
    int n = 0;
    bool dark = false;
    for (int v : column(x)) {
        n += v < 200 && !dark;
        dark = v < 200;
    }
    return n;
}

// At scale 2 a 320 x 240 picture in a 1280 x 960 window: the plain present
// darkens one band per source line (four window rows each); a blended
// present of the same unchanging picture, and the held frame it leaves,
// shows the same lines.
TEST_F(GlPresentLayers, BlendedAndHeldFramesKeepThePlainPresentsScanlines)
{
    open(2, 1280, 960);
    gl_renderer_set_scanlines(1, 1.0f);
    gr_fill_rect(0, 0, 320, 240, 0x7FFF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const int plain = bands(640); // the texel-centre inset leaves a line part-shown at each edge
    EXPECT_NEAR(plain, 240, 3);

    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120.0, 120.0, 60.0, 0);
    testing::internal::GetCapturedStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_NEAR(bands(640), 240, 3) << "blended frame";

    // The blend path held native pixels: the held frame is drawn from them.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 60.0, 0.0, 60.0, 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_NEAR(bands(640), 240, 3) << "held native frame";

    // In a window of two rows per source line the plain present still shows them.
    gpu_replay_close_gl();
    open(2, 640, 480);
    gl_renderer_set_scanlines(1, 1.0f);
    gr_fill_rect(0, 0, 320, 240, 0x7FFF);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 120.0, 120.0, 60.0, 0);
    testing::internal::GetCapturedStdout();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_GT(bands(320), 0) << "blended frame at two rows per line";
}

// Bezel artwork arrives top row first (as an image decoder gives it): its
// first row is the top of the window. 1 x 4 pixels, two red rows over two blue, behind a
// 4:3 picture in a 160 x 90 window (bars 20 columns wide).
TEST_F(GlPresentLayers, BezelIsUpright)
{
    open(1, 160, 90);
    const u8 red_over_blue[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ASSERT_EQ(gl_renderer_set_bezel(red_over_blue, 1, 4), 1);
    gr_fill_rect(0, 0, 320, 240, 0x03E0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(at(5, 0), 0xFF0000u) << "top of the window";
    EXPECT_EQ(at(5, 89), 0x0000FFu) << "bottom of the window";
    gl_renderer_set_bezel(nullptr, 0, 0);
}

} // namespace
