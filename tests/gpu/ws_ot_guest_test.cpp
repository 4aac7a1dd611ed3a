// guest/ws/otdigits.c booted by the sample BIOS: a row of digit sprites on
// the front rank of an ordering table, sent over DMA channel 2. At 16:9 with
// automatic UI squash the row is squashed by 3/4 around its group's centre
// (x 160); without it the digits stay where the game put them. VRAM as PNG
// is compared byte for byte with a golden of each (kept gzipped; set
// QV_WRITE_GOLDENS=1 to rewrite them after a change that is meant).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_frames.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/ws_state.h"
#include "tests/recomp/sbios_run.h"
#include "tests/runtime/guest_loader.h"
#include "tests/runtime/runtime_fixture.h"
#include "tools/gpu_replay/replay.h"

namespace {

std::vector<u8> read_gz(const std::string& path)
{
    std::vector<u8> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f)
        return out;
    u8 buf[65536];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;)
        out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return out;
}

class WsOtGuest : public ::testing::Test {
protected:
    void TearDown() override
    {
        gpu_ws_reset_for_tests();
        s_frame_count = 0;
    }
    void run(bool squash)
    {
        dma_init();
        gpu_init();
        gpu_ws_reset_for_tests();
        s_frame_count = 1000;
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(squash);
        const std::vector<u8> exe = read_binary_file(QV_GUEST_EXE);
        ASSERT_GT(exe.size(), 2048u);
        CPUState cpu{};
        EXPECT_EQ(sbios_run_program(cpu, QV_PROGRAM_ROM, exe), 4u) << "the program did not reach its exit loop";
        ASSERT_EQ(guest_results(), std::vector<u32>{0x00FFFFFFu}) << "the walk reached the end marker";
    }
    static void matches_golden(const char* name)
    {
        const std::string golden = std::string(QV_GOLDEN_DIR) + "/" + name + ".png.gz";
        const std::string out = testing::TempDir() + name + ".png";
        ASSERT_EQ(gpu_replay_write_png(out.c_str()), 1);
        const std::vector<u8> got = read_binary_file(out.c_str());
        if (const char* w = std::getenv("QV_WRITE_GOLDENS"); w && *w == '1') {
            gzFile f = gzopen(golden.c_str(), "wb9");
            ASSERT_NE(f, nullptr);
            gzwrite(f, got.data(), static_cast<unsigned>(got.size()));
            gzclose(f);
        }
        const std::vector<u8> want = read_gz(golden);
        ASSERT_FALSE(want.empty()) << "no golden " << golden;
        EXPECT_TRUE(got == want) << "VRAM differs from " << golden << "; the picture is " << out;
        if (got == want) // a picture that differs stays for a look
            std::remove(out.c_str());
    }
};

TEST_F(WsOtGuest, FrontRankDigitsAreSquashedAroundTheirGroupOnlyWithAutoUiSquash)
{
    const u64 transforms = ws_auto_ui_transform_count;
    run(true);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_STALE], 0u);
    EXPECT_EQ(ws_auto_ui_transform_count, transforms + 5) << "every digit squashed";
    matches_golden("ws_ot_digits_squashed");

    run(false);
    matches_golden("ws_ot_digits_placed");
}

} // namespace
