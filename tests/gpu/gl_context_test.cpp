// The OpenGL renderer's context: the init lines, drivers that lack entry
// points, the scale and swap interval taken at init, and shutdown.

#include <SDL.h>

#include <cstring>

#include "tests/gpu/gl_fixture.h"

namespace {

// A driver without the functions named in s_hidden.
const char* s_hidden[8];
void* hiding_lookup(const char* name)
{
    for (const char* h : s_hidden)
        if (h && std::strcmp(h, name) == 0)
            return nullptr;
    return SDL_GL_GetProcAddress(name);
}
// A driver whose framebuffers are never complete: the pipeline fails late.
GLenum APIENTRY never_complete(GLenum) { return 0; }
void* incomplete_lookup(const char* name)
{
    if (std::strcmp(name, "glCheckFramebufferStatus") == 0)
        return reinterpret_cast<void*>(never_complete);
    return SDL_GL_GetProcAddress(name);
}

using GlContext = GlTest;

TEST_F(GlContext, InitPrintsItsLinesAndQueuesTheWholeVram)
{
    // CPU VRAM written before the context exists reaches the native mirror with the first upload.
    u16* vram = gpu_get_vram();
    const struct {
        int dual;
        const char* ready;
    } cases[] = {
        {0, "quorvalin: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture window, GPU "
            "copy/upload)\n"},
        {1, "quorvalin: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
            "readback)\n"},
    };
    for (const auto& c : cases) {
        gl_renderer_set_cpu_auth_dual(c.dual);
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        gpu_init();
        gr_set_scale(2);
        vram[3 * 1024 + 5] = 0x8123;
        vram[511 * 1024 + 1023] = 0x7C1F;
        SDL_Window* w = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(w, nullptr) << SDL_GetError();
        const int ok = gl_renderer_init_context(w);
        const std::string out = testing::internal::GetCapturedStdout();
        gl_test_pin_driver();
        ASSERT_EQ(ok, 1) << out;
        EXPECT_NE(out.find("quorvalin: OpenGL context created ("), std::string::npos) << out;
        EXPECT_NE(out.find(c.ready), std::string::npos) << out;
        GlUploadDiag up{};
        int dirty = -1;
        gl_renderer_diag(&dirty, &up, nullptr);
        EXPECT_EQ(up.count, 1);
        EXPECT_EQ(up.x1 - up.x0, 1023);
        EXPECT_EQ(up.y1 - up.y0, 511);
        EXPECT_EQ(dirty, 0);
        gl_renderer_flush_cpu_uploads();
        const std::vector<u16> raw = raw_mirror();
        EXPECT_EQ(raw[3 * 1024 + 5], 0x8123);
        EXPECT_EQ(raw[511 * 1024 + 1023], 0x7C1F);
        EXPECT_EQ(stencil()[(3 * 2) * 2048 + 5 * 2], 1) << "the stencil follows bit 15";
        // Every present tile starts changed; an empty rectangle touches none.
        EXPECT_EQ(gl_renderer_present_rect_dirty(1008, 496, 16, 16), 1);
        EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 16), 0);
        EXPECT_EQ(gl_renderer_present_rect_dirty(1024, 0, 16, 16), 0);
        gl_renderer_shutdown();
        SDL_DestroyWindow(w);
    }
}

TEST_F(GlContext, DriversMissingEntryPoints)
{
    const struct {
        const char* hidden[8];
        int ready;
    } cases[] = {
        {{"glBindFragDataLocationIndexed"}, 0},
        {{"glBlitFramebuffer"}, 0},
        {{"glGenQueries", "glDeleteQueries", "glBeginQuery", "glEndQuery", "glGetQueryObjectui64v",
          "glGetQueryObjectiv", "glQueryCounter"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden[0]);
        std::memcpy(s_hidden, c.hidden, sizeof s_hidden);
        gl_set_proc_lookup(hiding_lookup);
        testing::internal::CaptureStdout();
        const int ok = gpu_replay_open_gl(1);
        const std::string out = testing::internal::GetCapturedStdout();
        gl_test_pin_driver();
        EXPECT_EQ(ok, c.ready) << out;
        const bool fell_back =
            out.find("quorvalin: GL pipeline init failed \u2014 falling back to software renderer\n") !=
            std::string::npos;
        EXPECT_EQ(fell_back, !c.ready) << out;
        if (!c.ready) {
            EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr) << "no context is left";
            // Every slot is the software renderer's: a fill lands in CPU VRAM at once.
            gr_fill_rect(32, 8, 16, 2, 0x1234);
            EXPECT_EQ(cpu(40, 9), 0x1234);
        } else {
            EXPECT_EQ(gl_timer_queries_found(), 0);
        }
        gpu_replay_close_gl();
    }
}

// A pipeline that fails after the scale was taken leaves the renderer as
// uninitialised: at 1x, as the software renderer that takes over.
TEST_F(GlContext, APipelineFailingLateLeavesTheScaleAtOne)
{
    gl_set_proc_lookup(incomplete_lookup);
    testing::internal::CaptureStdout();
    const int ok = gpu_replay_open_gl(2);
    const std::string out = testing::internal::GetCapturedStdout();
    gl_test_pin_driver();
    EXPECT_EQ(ok, 0);
    EXPECT_NE(out.find("quorvalin: GL FBO incomplete"), std::string::npos) << out;
    EXPECT_EQ(glb_scale(), 1);
    gpu_replay_close_gl();
}

TEST_F(GlContext, ScaleIsAskedBeforeInitAndKeptWhileTheContextLives)
{
    gr_set_backend(1);
    const int asked[][2] = {{0, 1}, {9, 4}, {-3, 1}, {3, 3}};
    for (const auto& a : asked) {
        glb_set_scale(a[0]);
        EXPECT_EQ(gl_renderer_requested_scale(), a[1]) << a[0];
        EXPECT_EQ(glb_scale(), 1) << "nothing taken before init";
        EXPECT_EQ(sw_renderer_scale(), 1) << "software keeps 1x VRAM only";
    }
    start(2);
    EXPECT_EQ(glb_scale(), 2);
    glb_set_scale(1);
    EXPECT_EQ(glb_scale(), 2) << "fixed while the context lives";
}

TEST_F(GlContext, SwapIntervalStoredAsApplied)
{
    // The offscreen driver refuses the adaptive interval: plain vsync is stored instead.
    const int asked[][2] = {{-1, 1}, {0, 0}, {1, 1}};
    for (const auto& a : asked) {
        gl_renderer_set_swap_interval(a[0]);
        EXPECT_EQ(gl_renderer_swap_interval(), a[0]) << "no context: stored as asked";
        start(1);
        EXPECT_EQ(gl_renderer_swap_interval(), a[1]) << a[0];
        gpu_replay_close_gl();
    }
}

TEST_F(GlContext, ShutdownKeepsGpuDrawingInCpuVram)
{
    start(1);
    gr_fill_rect(0, 0, 16, 4, 0x03E0);
    EXPECT_EQ(cpu(3, 3), 0) << "GPU authority: the fill lives on the GPU side";
    gpu_replay_close_gl();
    EXPECT_EQ(cpu(3, 3), 0x03E0);
    gr_fill_rect(0, 0, 16, 4, 0x7C00);
    EXPECT_EQ(cpu(3, 3), 0x7C00) << "after shutdown every slot is software";
}

} // namespace
