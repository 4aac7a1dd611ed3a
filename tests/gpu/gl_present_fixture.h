// The OpenGL presentation tests' set-up: the present hooks a test gives and a
// blend clock installed, the interpolation, hooks and clock put back after.
#pragma once

#include <string>

#include "gpu/gl/gl_interp.h"
#include "gpu/gl/gl_present.h"
#include "host/frame_pacer.h"
#include "tests/gpu/gl_fixture.h"

// The frame blender's clock: it moves only when the blend loop sleeps (a sleep
// of 0 ms still moves it 100 ticks), in microseconds.
inline u64 g_blend_clock_now = 1000000;
inline const FramePacerClock k_blend_clock = {
    [] { return g_blend_clock_now; },
    [] { return (u64)1000000; },
    [](u32 ms) { g_blend_clock_now += ms ? ms * 1000ull : 100; },
};

class GlPresentTest : public GlTest {
protected:
    explicit GlPresentTest(const GlPresentHooks* hooks) : hooks_(hooks) {}
    void SetUp() override
    {
        GlTest::SetUp();
        gl_renderer_set_present_hooks(hooks_);
        gl_interp_set_clock(&k_blend_clock);
    }
    void TearDown() override
    {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(0, 60.0, 0.0, 60.0, 1);
        testing::internal::GetCapturedStdout();
        gl_renderer_set_present_hooks(nullptr);
        gl_interp_set_clock(nullptr);
        GlTest::TearDown();
    }
    // The pipeline at scale on a W x H window.
    static void open_gl(int scale, int W, int H)
    {
        testing::internal::CaptureStdout();
        const int ok = gpu_replay_open_gl(scale, W, H);
        const std::string out = testing::internal::GetCapturedStdout();
        gl_test_pin_driver();
        ASSERT_EQ(ok, 1) << out;
    }

private:
    const GlPresentHooks* hooks_;
};
