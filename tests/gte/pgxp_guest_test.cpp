// guest/gte/pgxp.c translated by tools/recomp: a vertex projected to x 10.25
// reaches the GPU at its sub-pixel position. Its SWC2 copy in the packet is
// precise from the shadow both native and interpreted; the LW/SW copy only
// interpreted (generated code carries no shadow, so natively it comes from
// the geometry-correction cache). At the software renderer's scale 2 the
// vertex's row starts at column 21, at 20 with geometry correction off.
#include <gtest/gtest.h>

#include <vector>

#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gte/gte.h"
#include "runtime/cycles.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/root_counters.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

namespace {

constexpr u32 kWord = 10u | 20u << 16; // the projected vertex's screen word

class PgxpGuestRun : public NativeTest {
protected:
    void TearDown() override
    {
        gte_geometry_correction_set(0);
        gr_set_scale(1);
        psx_sched_set_devices(nullptr);
        NativeTest::TearDown();
    }
    // Boots the program's ROM with the real devices and a blank GPU at scale 2.
    u32 start(bool correction)
    {
        boot(QV_GUEST_ROM);
        psx_sched_set_devices(nullptr);
        timers_init();
        interrupts_init();
        dma_init();
        gpu_init();
        gr_set_scale(2);
        gte_geometry_correction_set(0); // a fresh cache and shadow
        gte_geometry_correction_set(correction);
        const u32 entry = load_game(QV_GUEST_EXE);
        cpu.gpr[29] = kGuestExitSp;
        return entry;
    }
    void run_native(u32 entry) { psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset); }
    void run_interpreted(u32 entry)
    {
        guest_interpret(cpu, entry, entry + kGuestExitOffset, 1000000, true);
        ASSERT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc;
        ASSERT_EQ(cpu.pc, entry + kGuestExitOffset) << "the interpreted run did not finish";
    }
    // The first drawn column of the hi-res row at VRAM y 21.
    static int first_column()
    {
        std::vector<u32> px(128 * 128);
        EXPECT_EQ(gr_render_display_hires(px.data(), 128 * 4, 0, 0, 64, 64), 128 * 128);
        const u32* row = &px[42 * 128];
        for (int c = 0; c < 128; c++)
            if (row[c] != row[0])
                return c;
        return -1;
    }
    // What the GPU is answered for the two vertex words.
    static void answers(const std::vector<u32>& results, int swc2_copy, int lw_sw_copy)
    {
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[2], kWord);
        int x = 0, y = 0;
        u16 depth = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(results[0], kWord, 10, 20, &x, &y, &depth), swc2_copy);
        EXPECT_EQ(x, (10 << 16) + 0x4000);
        EXPECT_EQ(y, 20 << 16);
        EXPECT_EQ(depth, swc2_copy == 2 ? 0x400 : 0);
        EXPECT_EQ(pgxp_get_precise_vertex(results[1], kWord, 10, 20, &x, &y, nullptr), lw_sw_copy);
        EXPECT_EQ(x, (10 << 16) + 0x4000);
    }
};

TEST_F(PgxpGuestRun, SubPixelVertexNativeAndInterpreted)
{
    u32 entry = start(true);
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(pgxp_enabled(), 1);
    run_native(entry);
    {
        SCOPED_TRACE("native");
        answers(guest_results(), 2, 1);
        EXPECT_EQ(first_column(), 21);
    }

    entry = start(true);
    run_interpreted(entry);
    SCOPED_TRACE("interpreted");
    answers(guest_results(), 2, 2);
    EXPECT_EQ(first_column(), 21);
}

TEST_F(PgxpGuestRun, WithoutCorrectionTheVertexIsAnInteger)
{
    const u32 entry = start(false);
    ASSERT_EQ(pgxp_enabled(), 0);
    run_native(entry);
    EXPECT_EQ(first_column(), 20);
}

} // namespace
