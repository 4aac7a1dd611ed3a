// The sample booted in-process with the OpenGL renderer in dual authority
// (software draws and stays authoritative, GL draws the same for the
// window): after a picture of fills, a flat and a shaded triangle is drawn
// over the demo's screen, GL's copy of the display must match CPU VRAM
// within GL's tolerance, one 5-bit step a channel and a few edge pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "runtime/scheduler.h"
#include "tests/savestate/whole_machine.h"

namespace {

constexpr int kDrawAt = 60, kMeasureAt = 90;

void draw_picture(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const u32 x = (u32)info.display_x, y = (u32)info.display_y;
    gpu_write_gp0(0xE1000000u);                      // draw mode: no dithering
    gpu_write_gp0(0xE3000000u | y << 10 | x);        // drawing area
    gpu_write_gp0(0xE4000000u | (y + 239) << 10 | (x + 319));
    gpu_write_gp0(0xE5000000u | y << 11 | x);        // offset
    gpu_write_gp0(0x02402010u);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(240u << 16 | 320u);
    gpu_write_gp0(0x2000C0FFu); // flat triangle
    gpu_write_gp0(20u << 16 | 20u);
    gpu_write_gp0(200u << 16 | 60u);
    gpu_write_gp0(40u << 16 | 150u);
    gpu_write_gp0(0x300000FFu); // shaded triangle
    gpu_write_gp0(30u << 16 | 200u);
    gpu_write_gp0(0x0000FF00u);
    gpu_write_gp0(220u << 16 | 180u);
    gpu_write_gp0(0x00FF0000u);
    gpu_write_gp0(120u << 16 | 310u);
    gpu_write_gp1(0x03000000u); // display on
}

struct Measured {
    int w = 0, h = 0, exact = 0, one_step = 0, wrong = 0, distinct = 0, peeked = 0, at = 0;
} s_m;

bool within_one_step(u16 a, u16 b)
{
    for (int shift = 0; shift < 15; shift += 5) {
        const int d = static_cast<int>(a >> shift & 31) - static_cast<int>(b >> shift & 31);
        if (d < -1 || d > 1)
            return false;
    }
    return true;
}

void measure(void);

void dual_frame(void)
{
    Scenario& r = g_run;
    r.vblank++;
    if (r.vblank == 1) {
        pin_window_libraries();
        gl_renderer_sync_cpu();
        gl_renderer_set_cpu_auth_dual(1);
    }
    if (r.vblank == kDrawAt)
        draw_picture();
    g_host_frame();
    if (r.vblank == kMeasureAt) {
        measure();
        r.done = true;
        // Leaves by a long jump: nothing with a destructor may be alive here.
        psx_request_return_to_lobby();
    }
}

void measure(void)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_m.w = info.width;
    s_m.h = info.height;
    std::vector<u16> gl(static_cast<size_t>(info.width) * info.height);
    s_m.peeked = gl_renderer_fbo_peek(info.display_x, info.display_y, info.width, info.height, gl.data());
    const u16* cpu = gpu_get_vram();
    u16 first = cpu[info.display_y * 1024 + info.display_x];
    for (int y = 0; y < info.height && s_m.peeked; y++)
        for (int x = 0; x < info.width; x++) {
            const u16 c = cpu[(info.display_y + y) * 1024 + info.display_x + x] & 0x7FFF;
            const u16 g = gl[static_cast<size_t>(y) * info.width + x] & 0x7FFF;
            s_m.distinct += c != (first & 0x7FFF);
            if (c == g)
                s_m.exact++;
            else if (within_one_step(c, g))
                s_m.one_step++;
            else
                s_m.wrong++;
        }
}

TEST_F(WholeMachine, DualAuthorityGlVramFollowsCpuVramThroughADrawnPicture)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const std::string out = run(Plan::NeverSaved, {"--renderer", "opengl"}, dual_frame);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(g_run.done) << out;
    ASSERT_EQ(s_m.peeked, 1) << out;
    const int n = s_m.w * s_m.h;
    ASSERT_GT(n, 0);
    EXPECT_GT(s_m.distinct, n / 20); // the picture, not a blank screen
    EXPECT_LE(s_m.wrong, n / 100) << s_m.exact << " exact, " << s_m.one_step << " one step";
}

} // namespace
