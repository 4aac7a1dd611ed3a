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

// GP1(08h) display modes.
constexpr u32 k_mode_320 = 0x08000001u, k_mode_512 = 0x08000002u, k_mode_320_24bit = 0x08000011u;

class WsTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;
    static void frame(u32 f) { s_frame_count = f; }
    // 16:9 projection squash with every frame gameplay (a wholly 2D title).
    static void squash_16_9_gameplay(void);
    static GpuWsDebug debug(void)
    {
        GpuWsDebug d;
        gpu_ws_get_debug(&d);
        return d;
    }
};
