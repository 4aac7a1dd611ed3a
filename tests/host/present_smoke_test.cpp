// A real window under an Xvfb server this test starts: a VRAM picture built
// with GP0 uploads is presented at scales 1 and 2, and the present shot (the
// renderer's own read-back of the back buffer) must equal the expected image.
// The shots stay in the test's working folder as its screenshots. A state
// loaded during a movie shows the movie's picture at once. Also the forced
// 4:3 placement, the 24-bit right edge and movie-start blank, and the black
// presents of a display that is off: once, and again after a load.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>
#include <zlib.h>

#include "debug/latency_ring.h"
#include "devices/mdec_core.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "host/boot_settings.h"
#include "host/frontend_hooks.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "host/window.h"
#include "runtime/cycles.h"
#include "tools/gpu_replay/replay.h"
#include "tests/host/mesa_leaks.h"
#include "tests/host/xvfb.h"

namespace {

u16 pattern(int x, int y) { return (u16)((x & 31) | ((y & 31) << 5) | (((x / 32 + y / 32) & 31) << 10)); }

u32 argb(u16 p)
{
    const u32 r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// A 320 x rows display at (0, 0) whose VRAM holds the pattern, uploaded through GP0.
void build_vram_picture(u32 rows = 240)
{
    gpu_init();
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);                   // 320 wide, NTSC, 15-bit
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | (16u + rows) << 10 | 16u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u); // display on
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(240u << 16 | 320u);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; x += 2)
            gpu_write_gp0((u32)pattern(x, y) | (u32)pattern(x + 1, y) << 16);
}

// A software-rendered 4:3 window 640 x scale columns wide.
void sw_window_settings(int scale)
{
    g_headless = 0;
    g_video_renderer = 0;
    g_video_scale = scale;
    g_video_aa = 0;
    g_video_vsync = 0;
    g_fullscreen = 0;
    g_video_win_w = 640 * scale;
    g_video_win_w_explicit = true;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_smooth_60fps = 0;
}

// Pixels of an RGB shot of w x h that differ from want(x, y), and where the first one is.
int differing(const unsigned char* px, int w, int h, const std::function<u32(int, int)>& want, std::string* first)
{
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = px + ((std::size_t)y * w + x) * 3;
            const u32 got = 0xFF000000u | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
            if (got != want(x, y) && wrong++ == 0)
                *first = "first difference at " + std::to_string(x) + "," + std::to_string(y);
        }
    return wrong;
}

// Shoots the next present, closes the window and decodes the shot as RGB
// rows (free with stbi_image_free); null when any step failed.
unsigned char* shot_of_the_next_present(const char* name, int* w, int* h, bool close = true)
{
    const bool asked = present_shot_request(name) == 1;
    present_display_frame();
    if (close) {
        window_tear_down();
        SDL_Quit();
    }
    int comp = 0;
    return asked && present_shot_ok() == 1u ? stbi_load(name, w, h, &comp, 3) : nullptr;
}

class PresentSmoke : public ::testing::TestWithParam<int> {};

TEST_P(PresentSmoke, WindowShowsTheVramPicture)
{
    const int scale = GetParam();
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    pin_gl_driver();

    gr_set_backend(0);
    gr_set_scale(scale);
    build_vram_picture();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    ASSERT_EQ(info.disabled, 0);

    sw_window_settings(scale);
    latency_ring_reset_for_tests();
    ASSERT_TRUE(window_bring_up("present smoke", nullptr));
    EXPECT_EQ(g_logical_w, 640 * scale);
    char summary[256];
    latency_ring_summary_json(summary, sizeof summary, 0);
    EXPECT_EQ(std::string(summary).rfind("{\"backend\":\"software\",", 0), 0u) << summary;
    int ww = 0, wh = 0;
    SDL_GetRendererOutputSize(sdl_renderer, &ww, &wh);
    EXPECT_EQ(ww, 640 * scale);
    EXPECT_EQ(wh, 480 * scale);

    const std::string shot = "present_smoke_scale" + std::to_string(scale) + ".png";
    const u64 presents = present_ring_total();
    const u32 seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(shot.c_str()), 1);
    present_display_frame();
    window_tear_down();
    SDL_Quit();
    EXPECT_EQ(present_ring_total(), presents + 1);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_ok(), 1u);

    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 640 * scale);
    ASSERT_EQ(h, 480 * scale);
    // Each VRAM pixel covers 2 x scale window pixels in each direction.
    std::string first;
    EXPECT_EQ(differing(px, w, h, [&](int xx, int y) { return argb(pattern(xx / (2 * scale), y / (2 * scale))); },
                        &first),
              0)
        << first;
    stbi_image_free(px);
}

INSTANTIATE_TEST_SUITE_P(Scales, PresentSmoke, ::testing::Values(1, 2));

// The player widens the window to 1280 x 480: the 640 x 480 picture stands
// in the middle with black pillars, and the shot of the back buffer shows it
// there, as the window does.
TEST(PresentSmokeWideWindow, ShotShowsThePillarsWhereTheWindowDoes)
{
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    pin_gl_driver();
    gr_set_backend(0);
    gr_set_scale(1);
    build_vram_picture();
    sw_window_settings(1);
    ASSERT_TRUE(window_bring_up("present smoke", nullptr));
    SDL_SetWindowSize(sdl_window, 1280, 480);
    // The renderer places its viewport when SDL hears of the new size.
    int ww = 0, wh = 0;
    for (int i = 0; i < 400 && ww != 1280; i++) {
        SDL_PumpEvents();
        SDL_Delay(5);
        SDL_GetWindowSize(sdl_window, &ww, &wh);
    }
    ASSERT_EQ(ww * 1000 + wh, 1280480) << "the window did not take its new size";
    SDL_GetRendererOutputSize(sdl_renderer, &ww, &wh);
    ASSERT_EQ(ww * 1000 + wh, 1280480);
    for (int i = 0; i < 3; i++) { // the first frames after a resize settle the back buffer
        present_display_frame();
        SDL_PumpEvents();
    }
    int w = 0, h = 0;
    unsigned char* px = shot_of_the_next_present("present_smoke_wide_window.png", &w, &h);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w * 1000 + h, 1280480);
    std::string first;
    const auto want = [](int xx, int y) {
        return xx >= 320 && xx < 960 ? argb(pattern((xx - 320) / 2, y / 2)) : 0xFF000000u;
    };
    EXPECT_EQ(differing(px, w, h, want, &first), 0) << first;
    stbi_image_free(px);
}

// The forced 4:3 picture: a display of fewer than 240 lines is drawn at
// 480 / 240 window rows a line, centred in the 480 rows; in a 16:9 window
// (853 logical columns) the 640 columns stand in the middle.
TEST(PresentSmokeForced43, ShortDisplaysAndWideWindowsShowThePictureCentred)
{
    struct Case {
        int num, den, win_w;
        u32 rows;
        int x0, y0; // where the picture's top left lands
    } cases[] = {
        {4, 3, 640, 224, 0, 16},   // 224 lines: 448 rows, (480 - 448) / 2 down
        {16, 9, 854, 240, 106, 0}, // (853 - 640) / 2 across
    };
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    pin_gl_driver();
    const int engaged = g_ws_engaged;
    g_ws_engaged = 0; // widescreen would stretch the picture instead
    for (const Case& c : cases) {
        gr_set_backend(0);
        gr_set_scale(1);
        build_vram_picture(c.rows);
        sw_window_settings(1);
        g_video_win_w = c.win_w;
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        ASSERT_TRUE(window_bring_up("present smoke", nullptr));
        const std::string name =
            "present_smoke_forced43_" + std::to_string(c.num) + "x" + std::to_string(c.den) + ".png";
        int w = 0, h = 0;
        unsigned char* px = shot_of_the_next_present(name.c_str(), &w, &h);
        ASSERT_NE(px, nullptr) << name;
        ASSERT_EQ(w * 1000 + h, c.win_w * 1000 + 480) << name;
        const int bottom = c.y0 + 2 * (int)c.rows;
        const auto want = [&](int xx, int y) {
            return xx >= c.x0 && xx < c.x0 + 640 && y >= c.y0 && y < bottom
                       ? argb(pattern((xx - c.x0) / 2, (y - c.y0) / 2))
                       : 0xFF000000u;
        };
        std::string first;
        EXPECT_EQ(differing(px, w, h, want, &first), 0) << name << ": " << first;
        stbi_image_free(px);
    }
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_engaged = engaged;
}

// The native-wide golden picture, decompressed and decoded; empty when unreadable.
std::vector<u32> golden_native_wide(int* w, int* h)
{
    std::vector<unsigned char> png;
    if (gzFile f = gzopen(QV_GOLDEN_DIR "/native_wide.png.gz", "rb")) {
        unsigned char chunk[4096];
        int n;
        while ((n = gzread(f, chunk, sizeof chunk)) > 0)
            png.insert(png.end(), chunk, chunk + n);
        gzclose(f);
    }
    int comp = 0;
    unsigned char* px = stbi_load_from_memory(png.data(), (int)png.size(), w, h, &comp, 3);
    std::vector<u32> out;
    if (!px)
        return out;
    for (int i = 0; i < *w * *h; ++i)
        out.push_back(0xFF000000u | (u32)px[3 * i] << 16 | (u32)px[3 * i + 1] << 8 | px[3 * i + 2]);
    stbi_image_free(px);
    return out;
}

// A mod sets a 16:9 display aspect, game.toml keeps native_wide (its default)
// and asks for corner HUD: the window shows the native-wide golden picture,
// stretched from 426 x 240 over the whole 16:9 window.
TEST(PresentSmokeNativeWide, WindowShowsTheWideSurface)
{
    int gw = 0, gh = 0;
    const std::vector<u32> golden = golden_native_wide(&gw, &gh);
    ASSERT_EQ(gw, 426);
    ASSERT_EQ(gh, 240);
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";

    launcher_settings_reset();
    QuorvalinV4::GameConfig game;
    game.full_2d = true;
    game.nw_hud_corners = true;
    apply_widescreen_config(game);
    ASSERT_EQ(g_ws_native_wide, 1);
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
    g_ws_engaged = 1; // the game has started
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    ASSERT_EQ(g_ws_projection_mode, 2);
    std::FILE* fixture = std::fopen(QV_GOLDEN_DIR "/native_wide.gp0", "rb");
    ASSERT_NE(fixture, nullptr);
    EXPECT_EQ(gpu_replay_stream(fixture, "native_wide.gp0"), 0);
    std::fclose(fixture);

    g_headless = 0;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_vsync = 0;
    g_fullscreen = 0;
    g_video_win_w = 854; // 854 x 480: 480 x 16 / 9 rounds down to 853 logical columns, centred
    g_video_win_w_explicit = true;
    g_smooth_60fps = 0;
    ASSERT_TRUE(window_bring_up("present smoke", nullptr));
    EXPECT_EQ(g_logical_w, 853); // 480 x 16 / 9
    const char* shot = "present_smoke_native_wide.png";
    ASSERT_EQ(present_shot_request(shot), 1);
    present_display_frame();
    PresentRingEntry e{}, fallback{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    // Showing a framebuffer that has no wide surface falls back to the canonical picture.
    gpu_write_gp1(0x05000280u); // display start x 640
    present_display_frame();
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &fallback), 1);
    pin_gl_driver();
    window_tear_down();
    SDL_Quit();
    gpu_ws_reset_for_tests();
    gr_wide_configure(0, 0);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    EXPECT_EQ(e.kind, 2) << "wide";
    EXPECT_EQ(e.fallback, 0);
    EXPECT_EQ(e.staged_width, 426);
    EXPECT_EQ(fallback.kind, 3);
    EXPECT_EQ(fallback.fallback, 1);
    EXPECT_EQ(fallback.staged_width, 320);
    ASSERT_EQ(present_shot_ok(), 1u);

    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(shot, &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 854);
    ASSERT_EQ(h, 480);
    // Nearest scaling by 853 / 426: each window pixel shows the picture pixel
    // under its centre, or at a column boundary the one beside it.
    int wrong = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < 853; ++xx) {
            const unsigned char* p = px + ((std::size_t)y * w + xx) * 3;
            const u32 got = 0xFF000000u | (u32)p[0] << 16 | (u32)p[1] << 8 | p[2];
            const int sx = (int)((2 * xx + 1) * 426L / (2 * 853)), sy = y / 2;
            bool match = false;
            for (int d = -1; d <= 1 && !match; ++d)
                match = sx + d >= 0 && sx + d < gw && golden[(std::size_t)sy * gw + sx + d] == got;
            if (!match && wrong++ == 0) {
                first_x = xx;
                first_y = y;
            }
        }
    stbi_image_free(px);
    EXPECT_EQ(wrong, 0) << "first difference at " << first_x << "," << first_y;
}

// A white 320 x 240 24-bit display at (0, 0), for the software renderer at scale 1.
void build_d24_white()
{
    gr_set_backend(0);
    gr_set_scale(1);
    gpu_init();
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000011u); // 320 wide, NTSC, 24-bit
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(240u << 16 | 480u); // 320 24-bit pixels a row
    for (int i = 0; i < 480 * 240 / 2; ++i)
        gpu_write_gp0(0xFFFFFFFFu);
}

// A slot load or a rollback reload in the middle of a movie: the 24-bit
// picture that was showing before the load keeps showing after it, without
// the cut-over blank a new movie gets.
void shows_the_picture_after_a_load_during_a_movie(void (*load)(void), const char* shot)
{
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    build_d24_white();
    sw_window_settings(1);
    ASSERT_TRUE(window_bring_up("savestate present", nullptr));

    // A movie decodes every frame.
    psx_cycle_count = 100u * 564480u;
    mdec_last_color_decode_cycle = psx_cycle_count;
    for (int i = 0; i < 4; i++)
        present_display_frame();
    load();
    int w = 0, h = 0;
    unsigned char* px = shot_of_the_next_present(shot, &w, &h);
    ASSERT_NE(px, nullptr);
    const unsigned char* mid = px + ((std::size_t)(h / 2) * w + w / 2) * 3;
    EXPECT_EQ((int)mid[0] << 16 | (int)mid[1] << 8 | mid[2], 0xFFFFFF) << "the frame after the load is blank";
    stbi_image_free(px);
}

// A 24-bit display shows its rightmost 8 columns black (16 window columns
// at 2 x), and the first two frames of a movie starting on it all black.
TEST(PresentSmokeDepth24, RightEdgeBlankAndTwoBlackFramesAtAMovieStart)
{
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    pin_gl_driver(); // else SDL_Quit unloads Mesa's driver with blocks only its globals held
    build_d24_white();
    sw_window_settings(1);
    present_reset_caches();
    const u64 cycles = psx_cycle_count;
    psx_cycle_count = 100u * 564480u;
    mdec_last_color_decode_cycle = MDEC_NEVER;
    ASSERT_TRUE(window_bring_up("present smoke", nullptr));
    const struct {
        const char* what;
        bool movie, black;
    } steps[] = {{"still", false, false},
                 {"movie frame 1", true, true},
                 {"movie frame 2", true, true},
                 {"movie frame 3", true, false}};
    for (const auto& s : steps) {
        if (s.movie)
            mdec_last_color_decode_cycle = psx_cycle_count;
        const bool last = &s == &steps[3];
        int w = 0, h = 0;
        unsigned char* px = shot_of_the_next_present("present_smoke_d24.png", &w, &h, last);
        ASSERT_NE(px, nullptr) << s.what;
        ASSERT_EQ(w * 1000 + h, 640480) << s.what;
        const auto want = [&](int xx, int) { return !s.black && xx < 2 * (320 - 8) ? 0xFFFFFFFFu : 0xFF000000u; };
        std::string first;
        EXPECT_EQ(differing(px, w, h, want, &first), 0) << s.what << ": " << first;
        stbi_image_free(px);
    }
    // Later cases would see a movie playing.
    mdec_last_color_decode_cycle = MDEC_NEVER;
    psx_cycle_count = cycles;
}

// A display switched off is presented black once and then left as it is; a
// slot load while it stays off presents black again at once.
void presents_black_again_after_a_load_while_off()
{
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    gr_set_backend(0);
    gr_set_scale(1);
    build_vram_picture();
    sw_window_settings(1);
    g_ws_engaged = 0;
    present_reset_caches();
    ASSERT_TRUE(window_bring_up("savestate present", nullptr));
    present_display_frame(); // the picture
    gpu_write_gp1(0x03000001u); // display off
    const struct {
        bool load, presented;
    } steps[] = {{false, true}, {false, false}, {true, true}, {false, false}};
    for (const auto& s : steps) {
        if (s.load)
            psx_frontend_on_savestate_loaded();
        const u32 seq = present_shot_seq();
        ASSERT_EQ(present_shot_request("savestate_present_off.png"), 1);
        present_display_frame();
        char pending[64];
        EXPECT_EQ(present_shot_take(pending, sizeof pending), s.presented ? 0 : 1) << "load " << s.load;
        ASSERT_EQ(present_shot_seq(), seq + (s.presented ? 1 : 0)) << "load " << s.load;
        if (!s.presented)
            continue;
        int w = 0, h = 0, comp = 0;
        unsigned char* px = stbi_load("savestate_present_off.png", &w, &h, &comp, 3);
        ASSERT_NE(px, nullptr);
        std::string first;
        EXPECT_EQ(differing(px, w, h, [](int, int) { return 0xFF000000u; }, &first), 0) << first;
        stbi_image_free(px);
    }
    window_tear_down();
    SDL_Quit();
}

TEST(SavestatePresent, LoadWhileTheDisplayIsOffPresentsBlackAgain)
{
    // In a process of its own, as the load below leaves state behind.
    EXPECT_EXIT(
        {
            presents_black_again_after_a_load_while_off();
            std::fflush(stdout);
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SavestatePresent, LoadDuringAMovieShowsThePictureAtOnce)
{
    // In a process of its own: a load's hooks leave state the other cases here
    // do not expect. It ends without exit handlers: the window's libraries
    // keep what a leak check would count.
    const struct {
        void (*load)(void);
        const char* shot;
    } k_loads[] = {{psx_frontend_on_savestate_loaded, "savestate_present_d24.png"},
                   {psx_frontend_on_rb_snap_loaded, "rollback_present_d24.png"}};
    for (const auto& l : k_loads)
        EXPECT_EXIT(
            {
                shows_the_picture_after_a_load_during_a_movie(l.load, l.shot);
                std::fflush(stdout);
                std::_Exit(testing::Test::HasFailure() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "")
            << l.shot;
}

} // namespace
