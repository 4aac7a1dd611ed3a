// The GPU debug rings: the GP0 ring's wrap and frame queries, the upload and
// read histories and their caps, the shaded-quad capture. The histories are
// never reset, so each test works from the counts it finds.

#include <gtest/gtest.h>

#include <vector>

#include "debug/diagnostics.h"
#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"

namespace {

// Each test starts on the software table with no CPU record, and the frame counter is put back
// afterwards, since tests overwrite it to stamp their entries.
class GpuRings : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_b = &SW_BACKEND;
        gpu_init();
        debug_cpu_ptr = nullptr;
        saved_frame_ = s_frame_count;
    }
    void TearDown() override
    {
        // A test may have pointed this at a CPUState on its own stack, which is gone by the next
        // test.
        debug_cpu_ptr = nullptr;
        s_frame_count = saved_frame_;
    }
    u64 saved_frame_ = 0;
};

// The newest entry of the ring (the frame holds only what the test sent).
Gp0RingEntry newest_of_frame(u32 frame)
{
    static std::vector<Gp0RingEntry> buf(64);
    const int n = gpu_gp0_ring_dump_frame(frame, buf.data(), static_cast<int>(buf.size()));
    EXPECT_GT(n, 0);
    // Entries come oldest first, so the last one is the newest. EXPECT_GT does not stop the
    // function, hence the second check before indexing n - 1.
    return n > 0 ? buf[n - 1] : Gp0RingEntry{};
}

TEST_F(GpuRings, CommandsAreRecordedWithTheirWordsAndPolylinesWithOnlyTheCommandWord)
{
    s_frame_count = 0x12345F00D0001ull; // the ring keeps the low 32 bits
    gp0_ot_rank = 77;
    gpu_set_gp0_source(0x80012340u);
    // A flat quad is the command word and four vertices, so n is 5 and the unused sixth slot reads
    // 0.
    for (u32 w : {0x28000005u, 1u, 2u, 3u, 4u})
        gpu_write_gp0(w);
    Gp0RingEntry e = newest_of_frame(0xF00D0001u);
    EXPECT_EQ(e.op, 0x28);
    EXPECT_EQ(e.n, 5);
    EXPECT_EQ(e.src, 0x80012340u);
    EXPECT_EQ(e.ot, 77);
    EXPECT_EQ((std::vector<u32>(e.w, e.w + 6)), (std::vector<u32>{0x28000005u, 1, 2, 3, 4, 0}));

    s_frame_count = 0xF00D0002u;
    // Two vertices and the 0x55555555 terminator follow the command. A polyline can be any length;
    // its entry holds one word, and the slots after it read 0.
    for (u32 w : {0x48000000u, 0x00010001u, 0x00200020u, 0x55555555u})
        gpu_write_gp0(w);
    e = newest_of_frame(0xF00D0002u);
    EXPECT_EQ(e.op, 0x48);
    EXPECT_EQ(e.n, 1);
    EXPECT_EQ((std::vector<u32>(e.w, e.w + 3)), (std::vector<u32>{0x48000000u, 0, 0}));
    EXPECT_EQ(gpu_gp0_ring_capacity(), 1u << 20);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(0xF00D0002u, &e, 0), 0);
}

TEST_F(GpuRings, AfterOneMoreCommandThanTheCapacityTheOldestIsTheSecond)
{
    const u64 start = gpu_gp0_ring_total();
    s_frame_count = 100;
    gpu_write_gp0(0x00000001u); // the first command: overwritten at the end
    s_frame_count = 101;
    gpu_write_gp0(0x00000002u); // the second: the oldest afterwards
    s_frame_count = 102;
    // Starting at 2 counts the two commands above: 2 + 1,048,575 no-ops make capacity + 1, so
    // exactly one entry, that of frame 100, is overwritten.
    for (u32 i = 2; i < (1u << 20) + 1; i++)
        gpu_write_gp0(0x00000000u);
    EXPECT_EQ(gpu_gp0_ring_total() - start, (1u << 20) + 1);
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 101u);
    EXPECT_EQ(newest, 102u);
    Gp0RingEntry e[2];
    EXPECT_EQ(gpu_gp0_ring_dump_frame(100, e, 2), 0);
    ASSERT_EQ(gpu_gp0_ring_dump_frame(101, e, 2), 1);
    EXPECT_EQ(e[0].w[0], 0x00000002u);
    // seq follows the ring's running total, not this test's own count: the first command had
    // start, the second start + 1, cut to 32 bits.
    EXPECT_EQ(e[0].seq, static_cast<u32>(start + 1));
    gpu_gp0_ring_frame_span(nullptr, nullptr);
}

TEST_F(GpuRings, UploadHistoryKeepsTheFirst128)
{
    CPUState cpu{};
    cpu.gpr[29] = 0x1F800100u; // scratchpad: no stack words are read
    cpu.gpr[31] = 0x80011111u;
    cpu.gpr[4] = 0x44u;
    debug_cpu_ptr = &cpu;
    s_frame_count = 9;
    const int before = gpu_get_a0_count();
    u16 x, y, w, h;
    u32 w0, w1, count, func, sp, ra, s1, stack[10], s2, a0, a1, frame;
    // Earlier tests in the same process may have filled the history, and then there would be no
    // new entry to look at.
    if (before < 128) {
        // Position 0x00050003 is x 3, y 5 and size 0x00020003 is 3 x 2. Six pixels at two a word
        // make the count 3; the query gives back just the first two data words.
        for (u32 word : {0xA0000000u, 0x00050003u, 0x00020003u, 0x11112222u, 0x33334444u, 0x55556666u})
            gpu_write_gp0(word);
        ASSERT_EQ(gpu_get_a0_count(), before + 1);
        ASSERT_EQ(gpu_get_a0_history(before, &x, &y, &w, &h, &w0, &w1, &count), 1);
        EXPECT_EQ((std::vector<u32>{x, y, w, h, w0, w1, count}),
                  (std::vector<u32>{3, 5, 3, 2, 0x11112222u, 0x33334444u, 3}));
        ASSERT_EQ(gpu_get_a0_extra(before, &func, &sp, &ra, &s1, stack), 1);
        EXPECT_EQ(sp, 0x1F800100u);
        EXPECT_EQ(ra, 0x80011111u);
        EXPECT_EQ(stack[0], 0u);
        ASSERT_EQ(gpu_get_a0_src(before, &s2, &a0, &a1, &frame), 1);
        EXPECT_EQ(a0, 0x44u);
        EXPECT_EQ(frame, 9u);
    }
    debug_cpu_ptr = nullptr;
    // Each pass is a whole 1 x 1 upload; the fourth word is its data, without which the next
    // 0xA0000000 would be taken as pixels.
    while (gpu_get_a0_count() < 128)
        for (u32 word : {0xA0000000u, 0u, 0x00010001u, 0u})
            gpu_write_gp0(word);
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &count), 1);
    const std::vector<u32> last{x, y, w, h, w0, w1, count};
    for (u32 word : {0xA0000000u, 0x00070007u, 0x00010002u, 0xABCDABCDu}) // the 129th changes nothing
        gpu_write_gp0(word);
    EXPECT_EQ(gpu_get_a0_count(), 128);
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &count), 1);
    EXPECT_EQ((std::vector<u32>{x, y, w, h, w0, w1, count}), last);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &count), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &count), 0);
    EXPECT_EQ(gpu_get_a0_extra(128, &func, &sp, &ra, &s1, stack), 0);
    EXPECT_EQ(gpu_get_a0_src(128, &s2, &a0, &a1, &frame), 0);
}

TEST_F(GpuRings, ReadHistoryCountsGpureadWordsWithoutACpuRecord)
{
    u16 x, y, w, h;
    u32 func, sp, s1, w0, w1, count;
    const int before = gpu_get_c0_count();
    if (before < 32) {
        u16* v = gpu_get_vram();
        v[10 * 1024 + 20] = 0x1234;
        v[10 * 1024 + 21] = 0x5678;
        // Reads 2 x 1 pixels at x 20 (0x14), y 10 (0x0A). The left pixel is the low half of the
        // word, hence 0x56781234.
        for (u32 word : {0xC0000000u, 0x000A0014u, 0x00010002u})
            gpu_write_gp0(word);
        EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
        gpu_read_gpuread(); // after the read: the latch again, not counted
        ASSERT_EQ(gpu_get_c0_history(before, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &count), 1);
        EXPECT_EQ((std::vector<u32>{x, y, w, h, sp, s1, w0, w1, count}),
                  (std::vector<u32>{20, 10, 2, 1, 0, 0, 0x56781234u, 0, 1}));
    }
    // Nothing is read back here, so the count has to rise without a GPUREAD for the loop to end.
    while (gpu_get_c0_count() < 32)
        for (u32 word : {0xC0000000u, 0u, 0x00010001u})
            gpu_write_gp0(word);
    gpu_write_gp1(0x01000000u);
    for (u32 word : {0xC0000000u, 0u, 0x00010001u})
        gpu_write_gp0(word);
    EXPECT_EQ(gpu_get_c0_count(), 32);
    EXPECT_EQ(gpu_get_c0_history(32, &x, &y, &w, &h, &func, &sp, &s1, &w0, &w1, &count), 0);
}

TEST_F(GpuRings, ShadedQuadCaptureHoldsDrawnQuadsUntilTheNextArm)
{
    // Drawing area (0, 0) to (100, 100), drawing offset x 2, y 1. Captured vertices include the
    // offset: x 0 and 10 become 2 and 12, y 0 and 10 become 1 and 11.
    for (u32 word : {0xE3000000u, 0xE4000000u | 100u << 10 | 100u, 0xE5000000u | 1u << 11 | 2u})
        gpu_write_gp0(word);
    gpu_arm_shaded_quad_capture();
    auto quad = [](int x0) {
        for (u32 w : {0x38000001u, static_cast<u32>(x0), 0x2u, static_cast<u32>(x0 + 10), 0x3u,
                      static_cast<u32>(x0) | 10u << 16, 0x4u, static_cast<u32>(x0 + 10) | 10u << 16})
            gpu_write_gp0(w);
    };
    quad(0);
    quad(500); // outside the drawing area: not captured
    const GpuShadedQuadCapture* cap = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 1);
    EXPECT_EQ((std::vector<s32>(cap[0].x, cap[0].x + 4)), (std::vector<s32>{2, 12, 2, 12}));
    EXPECT_EQ((std::vector<s32>(cap[0].y, cap[0].y + 4)), (std::vector<s32>{1, 1, 11, 11}));
    EXPECT_EQ((std::vector<u32>(cap[0].col, cap[0].col + 4)), (std::vector<u32>{1, 2, 3, 4}));
    // Sent after the first read and not captured: the count stays 1 until the next arm, which
    // empties the capture.
    quad(0); // disarmed
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 1) << "a second read returns the same entries";
    gpu_arm_shaded_quad_capture();
    EXPECT_EQ(gpu_get_shaded_quad_capture(nullptr), 0);
}

TEST_F(GpuRings, TextureCorrectionHitsCountTheTrianglesSwitchedToPerspective)
{
    const u64 before = gpu_texture_correction_hits();
    // The total runs on across tests, so the difference is checked. Only the first and last of the
    // four calls count: both are switched on with three weights above 0.
    gr_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    gr_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f); // switched off
    gr_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f); // a weight of 0 stays affine
    gr_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(gpu_texture_correction_hits() - before, 2u);
}

} // namespace
