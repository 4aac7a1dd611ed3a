// The renderer operations table: the backend switch and the gr_ wrappers.

#include "gpu/gl/gpu_gl_renderer.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

class Render : public GpuTest {
protected:
    // Returns what the switch printed, so a test can match the whole line; an empty string means
    // it printed nothing.
    static std::string select(int backend)
    {
        testing::internal::CaptureStdout();
        gr_set_backend(backend);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Render, SoftwareIsActiveBeforeAnySelection)
{
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(g_b, &SW_BACKEND);
    EXPECT_STREQ(g_b->name, "software");
    gr_vram_write(1030, 515, 0x1234u); // wraps to (6, 3)
    EXPECT_EQ(px(6, 3), 0x1234);
    EXPECT_EQ(gr_vram_read(6, 3), 0x1234);
    EXPECT_EQ(gpu_vram_peek(6, 3), 0x1234);
    EXPECT_EQ(gpu_vram_peek(1024, 3), 0) << "outside VRAM";
    EXPECT_EQ(gr_wide_supported(), 1);
}

TEST_F(Render, SelectionLinesAndFallback)
{
    EXPECT_EQ(select(2), "quorvalin: renderer = vulkan requested but unavailable \u2014 falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(g_b, &SW_BACKEND);

    // The second pass selects the table that is already active: the line is printed again and the
    // result is the same.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(select(1), "quorvalin: renderer = opengl (opengl)\n");
        EXPECT_EQ(gr_backend(), 1);
        EXPECT_EQ(g_b, gl_backend_get());
    }
    for (int other : {0, 7, -1}) {
        // Starting from OpenGL each time makes the silent return to software visible; 7 and -1 end
        // up on software just as 0 does.
        gr_set_backend(1);
        EXPECT_EQ(select(other), "") << other;
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_EQ(g_b, &SW_BACKEND);
    }
}

TEST_F(Render, VramStaysExactUnderTheOpenGLTable)
{
    gr_set_backend(1);
    gpu_init();
    // Uploads 2 x 1 pixels at (0, 0), then asks for the same rectangle back as one word.
    gp0({0xA0000000u, 0, 0x00010002u, 0x00BB00AAu, 0xC0000000u, 0, 0x00010002u});
    EXPECT_EQ(gpu_read_gpuread(), 0x00BB00AAu);
}

TEST_F(Render, WrappersNarrowSixteenBitArgumentsAndSkipEmptySlots)
{
    g_b = &k_recording_backend;
    // Colours are cut to 16 bits, 0x12345 to 0x2345, while coordinates keep their sign.
    gr_fill_rect(1, 2, 3, 4, 0x12345u);
    gr_draw_line(-5, 6, 7, 8, 0xFFFF8001u);
    EXPECT_EQ(g_gr_calls, (std::vector<GrCall>{{"fill", {1, 2, 3, 4, 0x2345}}, {"line", {-5, 6, 7, 8, 0x8001}}}));
    // The recording table has no native-wide slots.
    EXPECT_EQ(gr_wide_supported(), 0);
    u32 out[4] = {};
    int w = -1, h = -1;
    EXPECT_EQ(gr_render_wide_display(out, 16, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(out, 4, &w, &h, 0), 0);
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    // These calls return nothing to compare; the check is that an empty slot is not called.
    gr_wide_configure(400, 40);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    EXPECT_EQ(w, -1);
}

TEST_F(Render, SoftwareDisplayConversionExpandsChannels)
{
    u16* v = gpu_get_vram();
    v[0] = 0x7FFF;
    v[1] = 0x001F;
    // First pixel of row 1: blue 31 with bit 15 set gives 0xFF0000FF, so that bit does not show.
    v[1024] = 0x8000 | (0x1F << 10);
    u32 out[2 * 3] = {};
    // The stride is in bytes: 12 is three pixels for a row of two, so row 1 starts at out[3]. The
    // result 4 is 2 x 2 pixels.
    EXPECT_EQ(gr_render_display(out, 3 * 4, 0, 0, 2, 2), 4);
    EXPECT_EQ((std::vector<u32>{out[0], out[1], out[3]}), (std::vector<u32>{0xFFFFFFFFu, 0xFFFF0000u, 0xFF0000FFu}));
    EXPECT_EQ(out[2], 0u) << "the stride gap is left alone";
    EXPECT_EQ(gr_render_display(out, 12, 0, 0, 0, 2), 0);
}

} // namespace
