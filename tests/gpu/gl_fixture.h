// Shared set-up of the OpenGL renderer tests: a hidden window on SDL's
// offscreen driver (Mesa's software GL, no X server), the "opengl" table
// selected and the GPU reset onto it, the pipeline up at a scale; and readers
// of the GL copies that bypass the renderer.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gpu_gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "tools/gpu_replay/replay.h"

// Keeps the GL driver mapped after SDL unloads it, so the leak check can
// tell Mesa's allocations from ours (gl_fixture.cpp).
void gl_test_pin_driver();

class GlTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
    void TearDown() override
    {
        gpu_replay_close_gl();
        gl_set_proc_lookup(nullptr);
        gl_renderer_set_cpu_auth_dual(0);
        g_b = &SW_BACKEND;
        g_effective = 0;
    }
    // Brings the pipeline up; the init lines are returned.
    static std::string start(int scale)
    {
        testing::internal::CaptureStdout();
        const int ok = gpu_replay_open_gl(scale);
        const std::string out = testing::internal::GetCapturedStdout();
        gl_test_pin_driver();
        EXPECT_EQ(ok, 1) << out;
        return out;
    }
    static u16 cpu(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
    // CPU VRAM made current, whole.
    static std::vector<u16> synced_vram()
    {
        gl_renderer_sync_cpu();
        const u16* v = gpu_get_vram();
        return std::vector<u16>(v, v + 1024 * 512);
    }
    // The native mirror as the GPU holds it (pending drawing packed first).
    static std::vector<u16> raw_mirror()
    {
        gl_pack();
        std::vector<u16> out(1024 * 512);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // Stencil bit 0 of the hi-res target, 1024S x 512S bytes.
    static std::vector<u8> stencil()
    {
        const int w = 1024 * s_scale, h = 512 * s_scale;
        std::vector<u8> out(static_cast<size_t>(w) * h);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        for (u8& b : out)
            b &= 1;
        return out;
    }
    static int stencil_at(const std::vector<u8>& st, int x, int y)
    {
        return st[static_cast<size_t>(y * s_scale) * 1024 * s_scale + x * s_scale];
    }
    static u64 count_coh(int kind, u64 from = 0)
    {
        u64 n = 0;
        GlCohEntry e;
        for (u64 i = from; i < gl_renderer_coh_total(); i++)
            n += gl_renderer_coh_get(i, &e) && e.kind == kind;
        return n;
    }
    // Replays a fixture of tests/gpu/goldens into the GPU; false when it cannot be read.
    static bool replay(const char* name)
    {
        const std::string path = std::string(QV_GOLDEN_DIR) + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        gpu_replay_stream(f, path.c_str());
        std::fclose(f);
        return true;
    }
};
