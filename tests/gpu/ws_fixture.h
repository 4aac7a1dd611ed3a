// Shared set-up of the widescreen tests: a powered-on GPU over the software
// renderer showing a 320-wide 15-bit picture, every widescreen setting at its
// start value, a frame number of the test's choosing, and MDEC activity that
// a test switches on (mdec_recently_active is wrapped).
#pragma once

#include "debug/diagnostics.h"
#include "gpu/widescreen.h"
#include "gpu/ws_state.h"
#include "tests/gpu/gpu_fixture.h"

extern bool g_mdec_active; // what the wrapped mdec_recently_active answers
extern int g_mdec_asked;   // how often it was asked

// The software table with its native-wide slots also recording into
// g_gr_calls ("wide_configure", "wide_target", "wide_off", "wide_clear",
// "wide_margins"); what the widescreen layer asks of a renderer.
extern const GrBackend k_wide_recording_backend;
// Of the recorded calls: the last configured width and margin ({} when
// none), and the framebuffer bound by the last target call (-1 unbound).
std::vector<int> wide_configured(void);
int wide_target(void);

// GP1(08h) display modes.
constexpr u32 k_mode_320 = 0x08000001u, k_mode_512 = 0x08000002u, k_mode_640 = 0x08000003u,
              k_mode_320_24bit = 0x08000011u;

class WsTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;
    static void frame(u32 f) { s_frame_count = f; }
    // 16:9 native-wide with every frame gameplay, the wide slots recorded.
    static void native_wide_16_9(void);
    // GP0(E3h)/(E4h): the inclusive drawing area.
    static void draw_area(int left, int top, int right, int bottom)
    {
        gp0({0xE3000000u | static_cast<u32>(top) << 10 | static_cast<u32>(left),
             0xE4000000u | static_cast<u32>(bottom) << 10 | static_cast<u32>(right)});
    }
    // A vertex word.
    static u32 xy(int x, int y) { return (static_cast<u32>(y) & 0x7FFu) << 16 | (static_cast<u32>(x) & 0x7FFu); }
    // 16:9 projection squash with every frame gameplay (a wholly 2D title).
    static void squash_16_9_gameplay(void);
    static GpuWsDebug debug(void)
    {
        GpuWsDebug d;
        gpu_ws_get_debug(&d);
        return d;
    }
};
