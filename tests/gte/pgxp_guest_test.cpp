// guest/gte/pgxp.c booted by the sample BIOS, its code translated by
// tools/recomp: a vertex projected to x 10.25 reaches the GPU at its sub-pixel
// position. Its SWC2 copy in the packet is precise from the shadow both native
// and interpreted; the LW/SW copy only interpreted (generated code carries no
// shadow, so natively it comes from the geometry-correction cache). At the
// software renderer's scale 2 the vertex's row starts at column 21, at 20 with
// geometry correction off.
#include <gtest/gtest.h>

#include <vector>

#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gte/gte.h"
#include "runtime/dirty_dispatch.h"
#include "tests/recomp/sbios_run.h"
#include "tests/runtime/guest_loader.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

constexpr u32 kWord = 10u | 20u << 16; // the projected vertex's screen word

class PgxpGuestRun : public ::testing::Test {
protected:
    void TearDown() override
    {
        gte_geometry_correction_set(0);
        gr_set_scale(1);
    }
    // Boots the sample BIOS, which loads the program and runs it to its exit
    // loop, on a blank GPU at scale 2. Native with the program's text
    // registered as loaded; interpreted with a text image the loaded code
    // matches nowhere, so that every page of it counts as changed code.
    void run(bool native, bool correction)
    {
        dma_init();
        gpu_init();
        gr_set_scale(2);
        gte_geometry_correction_set(0); // a fresh cache and shadow
        gte_geometry_correction_set(correction);
        const std::vector<u8> exe = read_binary_file(QV_GUEST_EXE);
        ASSERT_GT(exe.size(), 2048u);
        const std::vector<u8> foreign(exe.size() - 2048, u8{0xFF});
        const u64 interpreted = g_dirty_ram_insns_run;
        EXPECT_EQ(sbios_run_program(cpu, QV_PROGRAM_ROM, exe, native ? nullptr : &foreign), 4u)
            << "the program did not reach its exit loop";
        if (native)
            EXPECT_EQ(g_dirty_ram_insns_run, interpreted) << "some guest code ran interpreted";
        else
            EXPECT_GT(g_dirty_ram_insns_run, interpreted + 50) << "the program ran native";
    }
    CPUState cpu{};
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
    run(true, true);
    ASSERT_EQ(pgxp_enabled(), 1);
    {
        SCOPED_TRACE("native");
        answers(guest_results(), 2, 1);
        EXPECT_EQ(first_column(), 21);
    }
    run(false, true);
    SCOPED_TRACE("interpreted");
    answers(guest_results(), 2, 2);
    EXPECT_EQ(first_column(), 21);
}

TEST_F(PgxpGuestRun, WithoutCorrectionTheVertexIsAnInteger)
{
    run(true, false);
    ASSERT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(first_column(), 20);
}

} // namespace
