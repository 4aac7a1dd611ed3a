// Rewind in a window on SDL's offscreen driver, with the software and the
// OpenGL renderer, through the real start-up and host frame with captures
// every 4 frames: a pushed F7 shows the menu image and, after 300 vblanks, a
// pushed F8 the panel, each taken as a present shot (the back buffer about
// to be shown) and compared with a golden of the blended picture; Left
// three times and Return resume the guest at the chosen snapshot, and 60
// vblanks on RAM, registers and every digest equal a run without rewind at
// the same guest vblank. The pause loops are scripted through the pause clock.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "host/pad_input.h"
#include "host/present_rings.h"
#include "host/savestate_menu.h"
#include "runtime/scheduler.h"
#include "savestate/savestate_hooks.h"
#include "tests/savestate/golden.h"
#include "tests/savestate/whole_machine.h"

namespace {

constexpr int kMenuAt = 290, kBrowserAt = 300, kAfterLoad = 60;
// Captures at ticks 1, 5, .., 297; the vblank that opens the browser is not
// counted, so the newest is 297 and three steps back is 285.
constexpr u32 kChosenTick = 285;
// The sample leaves its display off by then: both runs put a picture of
// colour bars on it at this vblank, so the thumbnails and the panel's
// blend have something to show.
constexpr int kPictureAt = 250;

void show_test_picture(void)
{
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const u32 x = (u32)info.display_x, y = (u32)info.display_y;
    const u32 bgr[8] = {0xFFFFFF, 0x00FFFF, 0xFFFF00, 0x00FF00, 0xFF00FF, 0x0000FF, 0xFF0000, 0x402010};
    for (u32 k = 0; k < 8; k++) {
        gpu_write_gp0(0x02000000u | bgr[k]); // fill rectangle
        gpu_write_gp0(y << 16 | (x + 32 * k));
        gpu_write_gp0(240u << 16 | 32u);
    }
    gpu_write_gp0(0x02808080u);
    gpu_write_gp0((y + 96) << 16 | x);
    gpu_write_gp0(32u << 16 | 256u);
    gpu_write_gp1(0x03000000u); // display on
}

// The present shots the scripts ask for, written into the working folder.
constexpr const char* kMenuShot = "menu_shot.png";
constexpr const char* kPanelShot = "panel_shot.png";
u32 s_pause_ms;
int s_pause_iter;
char s_keys[SDL_NUM_SCANCODES];
u32 s_accepted_tick;
float s_slide_at_shot;

u32 pause_now()
{
    if (!s_pause_ms)
        s_pause_ms = SDL_GetTicks();
    return s_pause_ms;
}

// The end of one pause-loop iteration: what the player does next.
void pause_sleep(u32 ms)
{
    s_pause_ms = pause_now() + ms;
    const int k = s_pause_iter++;
    if (savestate_menu_open) {
        if (k == 2)
            present_shot_request(kMenuShot);
        else if (k == 3)
            push_key(SDLK_ESCAPE);
        return;
    }
    if (!psx_rewind_is_open()) {
        std::memset(s_keys, 0, sizeof s_keys);
        pad_input_set_keyboard_state(nullptr);
        return;
    }
    // Well after the 180 ms slide: the shot, then Left three times and Return.
    if (k == 40) {
        s_slide_at_shot = psx_rewind_slide();
        present_shot_request(kPanelShot);
    }
    if (k >= 42 && k <= 47)
        s_keys[SDL_SCANCODE_LEFT] = k % 2 == 0;
    if (k == 48) {
        s_keys[SDL_SCANCODE_RETURN] = 1;
        psx_rewind_thumb(psx_rewind_selected(), &s_accepted_tick);
    }
    pad_input_set_keyboard_state(s_keys);
}
const HostPauseClock k_pause_clock = {pause_now, pause_sleep};

void rewind_frame(void)
{
    Scenario& r = g_run;
    r.vblank++;
    if (r.vblank == 1)
        pin_window_libraries();
    // The first vblank after the load finds the counter back at the tick.
    if (s_accepted_tick && !r.loaded_at && psx_rewind_frame() == s_accepted_tick)
        r.loaded_at = r.vblank;
    if (r.loaded_at && r.vblank - r.loaded_at + 1 == kAfterLoad) {
        r.after_load = take_record();
        r.done = true;
    }
    if (r.vblank == kPictureAt)
        show_test_picture();
    if (r.vblank == kMenuAt || r.vblank == kBrowserAt) {
        s_pause_iter = 0;
        s_pause_ms = 0; // the slide starts on SDL's clock
        push_key(r.vblank == kMenuAt ? SDLK_F7 : SDLK_F8);
    }
    g_host_frame();
    if (r.done || r.vblank > kBrowserAt + 200)
        psx_request_return_to_lobby();
}

// The run without rewind: the same picture, recorded at the vblank the
// rewound run reaches kAfterLoad vblanks after its load.
void never_frame(void)
{
    Scenario& r = g_run;
    r.vblank++;
    if (r.vblank == 1)
        pin_window_libraries();
    if (r.vblank == kPictureAt)
        show_test_picture();
    if (r.vblank == (int)kChosenTick + kAfterLoad) {
        r.at_a_plus_n = take_record();
        r.done = true;
    }
    g_host_frame();
    if (r.done)
        psx_request_return_to_lobby();
}

class RewindWindow : public WholeMachine, public testing::WithParamInterface<const char*> {};

TEST_P(RewindWindow, BrowsesBackAndResumesTheMachineExactly)
{
    // The script's state of an earlier instance in this process (its accepted tick would
    // match a counter that merely passes it).
    s_accepted_tick = 0;
    s_slide_at_shot = 0;
    s_pause_ms = 0;
    s_pause_iter = 0;
    std::memset(s_keys, 0, sizeof s_keys);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("PSX_REWIND_INTERVAL", "4", 1);
    setenv("PSX_REWIND", "0", 1);
    std::string unused;
    const std::vector<std::string> renderer = {"--renderer", GetParam()};
    const Record never = never_saved_record(*this, (dir.path() / "never.bin").string(), &unused, renderer, never_frame);
    setenv("PSX_REWIND", "1", 1);
    host_pause_set_clock(&k_pause_clock);
    const std::string out = run(Plan::NeverSaved, renderer, rewind_frame);
    host_pause_set_clock(nullptr);
    pad_input_set_keyboard_state(nullptr);
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
    unsetenv("SDL_VIDEODRIVER");

    ASSERT_NE(out.find("quorvalin: rewind on (interval=4 fmv=4 depth=50 ~3.3s)"), std::string::npos) << out;
    const std::string name = GetParam();
    expect_png_matches_golden((dir.path() / kMenuShot).string(), "window_menu_" + name);
    EXPECT_EQ(s_slide_at_shot, 1.0f);
    expect_png_matches_golden((dir.path() / kPanelShot).string(), "window_rewind_" + name);

    EXPECT_EQ(s_accepted_tick, kChosenTick);
    ASSERT_GT(g_run.loaded_at, 0) << out;
    ASSERT_TRUE(g_run.done) << out;
    expect_same_machine(g_run.after_load, never, "after the rewind load against the run without rewind");
}

INSTANTIATE_TEST_SUITE_P(Renderers, RewindWindow, testing::Values("software", "opengl"));

} // namespace
