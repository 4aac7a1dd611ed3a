// Shared set-up for the software renderer tests: the software table active
// over a VRAM array of the test's own, at scale 1 with the initial state.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"
#include "gpu/vram_dirty.h"

class SwTest : public ::testing::Test {
protected:
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);

    void SetUp() override
    {
        g_b = &SW_BACKEND;
        gr_set_scale(1);
        gr_init(vram.data());
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_uv_lim[0] = g_uv_lim[1] = 0;
        g_uv_lim[2] = g_uv_lim[3] = 255;
    }
    void TearDown() override
    {
        gr_set_scale(1);
        gr_init(nullptr);
        gpu_vram_dirty_set_tracking(0);
    }
    u16 at(int x, int y) const { return vram[static_cast<size_t>(y) * 1024 + x]; }
    void put(int x, int y, u16 v) { vram[static_cast<size_t>(y) * 1024 + x] = v; }
    int count(u16 value) const
    {
        int n = 0;
        for (u16 p : vram)
            n += p == value;
        return n;
    }
    static u16 hr(int x, int y) { return g_hr[static_cast<size_t>(y) * g_hr_w + x]; }
    static constexpr u16 rgb(int r, int g, int b) { return static_cast<u16>(b << 10 | g << 5 | r); }
};
