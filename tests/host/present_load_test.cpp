// A slot load in the middle of a movie: the 24-bit picture that was showing
// before the load keeps showing after it, without the cut-over blank a new
// movie gets.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <stb_image.h>

#include <SDL.h>

#include "devices/mdec_core.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "host/frontend_hooks.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "host/window.h"
#include "runtime/cycles.h"
#include "tests/host/xvfb.h"

namespace {

void shows_the_picture_after_a_load_during_a_movie()
{
    Xvfb x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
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

    g_headless = 0;
    g_video_renderer = 0;
    g_video_scale = 1;
    g_video_aa = 0;
    g_video_vsync = 0;
    g_fullscreen = 0;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_smooth_60fps = 0;
    ASSERT_TRUE(window_bring_up("savestate present", nullptr));

    // A movie decodes every frame.
    psx_cycle_count = 100u * 564480u;
    mdec_last_color_decode_cycle = psx_cycle_count;
    for (int i = 0; i < 4; i++)
        present_display_frame();
    psx_frontend_on_savestate_loaded();
    const char* shot = "savestate_present_d24.png";
    ASSERT_EQ(present_shot_request(shot), 1);
    present_display_frame();
    window_tear_down();
    SDL_Quit();
    ASSERT_EQ(present_shot_ok(), 1u);
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load(shot, &w, &h, &comp, 3);
    ASSERT_NE(px, nullptr);
    const unsigned char* mid = px + ((std::size_t)(h / 2) * w + w / 2) * 3;
    EXPECT_EQ((int)mid[0] << 16 | (int)mid[1] << 8 | mid[2], 0xFFFFFF) << "the frame after the load is blank";
    stbi_image_free(px);
}

} // namespace

TEST(SavestatePresent, LoadDuringAMovieShowsThePictureAtOnce)
{
    // In a process of its own: a load's hooks leave state the other cases here
    // do not expect. It ends without exit handlers: the window's libraries
    // keep what a leak check would count.
    EXPECT_EXIT(
        {
            shows_the_picture_after_a_load_during_a_movie();
            std::fflush(stdout);
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}
