// The OSD's overlay images drawn on the SDL renderer of a window on SDL's
// offscreen driver and read back. The images are the test's own, in place of
// the savestate subsystem's, and every texture SDL is asked for is counted.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <SDL.h>

#include "host/host_osd.h"
#include "runtime/psx_runtime.h"

namespace {

struct FakeImage {
    bool shown = false;
    int w = 0, h = 0;
    std::vector<u32> px;
    void fill(int width, int height, u32 (*colour)(int x, int y))
    {
        shown = true;
        w = width;
        h = height;
        px.resize((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                px[(size_t)y * w + x] = colour(x, y);
    }
    int give(void** pixels, int* width, int* height)
    {
        *pixels = shown ? px.data() : nullptr;
        *width = shown ? w : 0;
        *height = shown ? h : 0;
        return shown ? 1 : 0;
    }
};
FakeImage s_menu_image, s_panel_image;
float s_slide = 1.0f;
int s_textures_created;

constexpr u32 kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;

} // namespace

extern "C" {
int __wrap_psx_savestate_menu_overlay_image(void** pixels, int* w, int* h) { return s_menu_image.give(pixels, w, h); }
int __wrap_psx_rewind_overlay_image(void** pixels, int* w, int* h) { return s_panel_image.give(pixels, w, h); }
float __wrap_psx_rewind_slide(void) { return s_slide; }
SDL_Texture* __real_SDL_CreateTexture(SDL_Renderer* r, Uint32 format, int access, int w, int h);
SDL_Texture* __wrap_SDL_CreateTexture(SDL_Renderer* r, Uint32 format, int access, int w, int h)
{
    s_textures_created++;
    return __real_SDL_CreateTexture(r, format, access, w, h);
}
}

namespace {

class Osd : public ::testing::Test {
protected:
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // The software renderer draws into a plain window surface: no GL driver is loaded.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        s_menu_image = FakeImage{};
        s_panel_image = FakeImage{};
        s_slide = 1.0f;
    }
    void TearDown() override
    {
        close();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
        unsetenv("SDL_VIDEODRIVER");
    }
    void open(int w, int h)
    {
        close();
        window = SDL_CreateWindow("osd", 0, 0, w, h, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void close()
    {
        host_osd_release_textures();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        renderer = nullptr;
        window = nullptr;
    }
    // Black, the overlays, and the output read back as ARGB.
    std::vector<u32> draw()
    {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        host_osd_draw_sdl(renderer);
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        std::vector<u32> out((size_t)w * h);
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, out.data(), w * 4), 0)
            << SDL_GetError();
        return out;
    }
};

u32 pattern(int x, int y) { return 0xFF000000u | (u32)(x * 3 & 0xFF) << 16 | (u32)(y & 0xFF) << 8 | (u32)((x ^ y) & 0xFF); }
u32 green(int, int) { return kGreen; }

TEST_F(Osd, RewindPanelKeepsItsShareOfA480LinePicture)
{
    struct Case {
        int out_h, image_h;
        float slide;
        int rows; // bottom rows covered
    } cases[] = {
        {480, 176, 1.0f, 176},
        {1080, 176, 1.0f, 396},
        {1080, 176, 0.5f, 198}, // half slid up: trunc(396 * 0.5 + 0.5)
        {300, 10, 1.0f, 10},    // 10 x 300 is below 3840: the image's own height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out_h);
        open(640, c.out_h);
        if (HasFatalFailure())
            return;
        s_panel_image.fill(640, c.image_h, green);
        s_slide = c.slide;
        const std::vector<u32> out = draw();
        int covered = 0;
        for (int y = 0; y < c.out_h; y++) {
            const u32 p = out[(size_t)y * 640 + 320];
            ASSERT_TRUE(p == kGreen || p == kBlack) << y << " " << std::hex << p;
            covered += p == kGreen;
            if (p == kGreen) {
                EXPECT_GE(y, c.out_h - c.rows) << "the panel sits on the bottom edge";
            }
        }
        EXPECT_EQ(covered, c.rows);
    }
}

TEST_F(Osd, MenuImageCoversTheOutputPixelForPixel)
{
    s_menu_image.fill(640, 480, pattern);
    open(640, 480);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(draw(), s_menu_image.px);

    // On a renderer with a logical size the image covers the logical picture.
    open(1280, 960);
    ASSERT_FALSE(HasFatalFailure());
    SDL_RenderSetLogicalSize(renderer, 640, 480);
    const std::vector<u32> out = draw();
    int wrong = 0;
    for (int y = 0; y < 960; y++)
        for (int x = 0; x < 1280; x++)
            wrong += out[(size_t)y * 1280 + x] != pattern(x / 2, y / 2);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Osd, TexturesAreMadeOnlyWhenAnImageChangesSize)
{
    open(640, 480);
    ASSERT_FALSE(HasFatalFailure());
    s_menu_image.fill(640, 480, green);
    const int before = s_textures_created;
    draw();
    draw();
    EXPECT_EQ(s_textures_created - before, 1);
    // New contents of the same size go into the same texture.
    s_menu_image.fill(640, 480, pattern);
    EXPECT_EQ(draw(), s_menu_image.px);
    EXPECT_EQ(s_textures_created - before, 1);
    s_menu_image.fill(320, 240, green);
    draw();
    EXPECT_EQ(s_textures_created - before, 2);
    // The panel has a texture of its own.
    s_panel_image.fill(640, 176, green);
    draw();
    draw();
    EXPECT_EQ(s_textures_created - before, 3);
}

// The OpenGL path's blend into a picture of its own: the translucent panel
// over grey, its clear pixels leaving the picture, the opaque menu on top.
TEST_F(Osd, ComposedOverlaysBlendIntoThePicture)
{
    s_panel_image.fill(640, 176, [](int x, int) { return x < 320 ? 0xE0101218u : 0x00FFFFFFu; });
    std::vector<u32> picture(640 * 480, 0xFF808080u);
    host_osd_compose(picture.data(), 640, 480);
    EXPECT_EQ(picture[(size_t)303 * 640 + 10], 0xFF808080u); // above the panel
    // 0x10 * 224 / 255 + 0x80 * 31 / 255, rounded, and so on.
    EXPECT_EQ(picture[(size_t)304 * 640 + 10], 0xFF1E1F25u);
    EXPECT_EQ(picture[(size_t)479 * 640 + 319], 0xFF1E1F25u);
    EXPECT_EQ(picture[(size_t)400 * 640 + 320], 0xFF808080u);

    s_menu_image.fill(320, 240, pattern);
    host_osd_compose(picture.data(), 640, 480);
    EXPECT_EQ(picture[(size_t)401 * 640 + 301], pattern(150, 200));
    host_osd_compose(nullptr, 640, 480);
}

} // namespace
