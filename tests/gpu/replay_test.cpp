// gpu_replay's reader: well-formed writes reach the ports, everything else is
// reported once a line and skipped, and a file cut off anywhere just ends.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/widescreen.h"
#include "tests/common/scratch_dir.h"
#include "tools/gpu_replay/replay.h"

namespace {

class GpuReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_b = &SW_BACKEND;
        gpu_init();
    }
    void TearDown() override
    {
        gpu_ws_reset_for_tests();
        sw_wide_configure(0, 0);
    }
    static int replay(const std::string& text)
    {
        std::FILE* f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::rewind(f);
        const int bad = gpu_replay_stream(f, "t.txt");
        std::fclose(f);
        return bad;
    }
    static u16 px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

TEST_F(GpuReplay, MalformedLinesAreSkippedAndTheRestIsReplayed)
{
    std::string text = "# a comment\n\n"
                       "gp0 0xA0000000\n gp0\t0x00000000 \r\ngp0 0x00010001\n"
                       "gp0 0x7FFF\n" // the upload's one data word
                       "gp2 0x0\ngp0 1234\ngp0 0x\ngp0 0x123456789\ngp0 0x12 x\nGP0 0x1\n"
                       "gp0 0xF5000000\n"; // refused by the port: logged there, the run goes on
    text += std::string("gp0 0x0\0\n", 9);   // an embedded NUL
    text += std::string(300, 'g') + "\n";     // over-long
    text += "gp1 0x03000000\n";
    EXPECT_EQ(replay(text), 8);
    EXPECT_EQ(px(0, 0), 0x7FFF);
    EXPECT_EQ(display_disabled, 0u) << "the last line still arrived";
}

TEST_F(GpuReplay, TruncatedFilesEndQuietly)
{
    const char* const cuts[] = {"gp0 0x02FF0000\ngp0 0x00000000\ngp0 0x00100010", // no final newline
                                "gp0 0x02FF0000\ngp0 0x0000",                    // cut inside a word
                                "gp0 0xA0000000\ngp0 0x0\ngp0 0x00100010\ngp0 0x1\n", // upload never completes
                                "g", ""};
    for (const char* cut : cuts) {
        SCOPED_TRACE(cut);
        gpu_init();
        EXPECT_LE(replay(cut), 1);
    }
    gpu_init();
    replay("gp0 0xA0000000\ngp0 0x0\ngp0 0x00010001\ngp0 0x7FFF"); // the last line has no newline
    EXPECT_EQ(px(0, 0), 0x7FFF);
}

// A stream that cannot be read (a folder opens, and its first read fails) is
// no empty stream: -1, and the program writes no picture and exits 1.
TEST_F(GpuReplay, AStreamThatCannotBeReadIsAFailure)
{
    const ScratchDir dir;
    std::FILE* f = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(gpu_replay_stream(f, dir.path().c_str()), -1);
    std::fclose(f);
}

TEST_F(GpuReplay, VramIsWrittenAsA1024By512Png)
{
    const ScratchDir dir;
    const std::string path = dir.file("vram.png");
    ASSERT_EQ(gpu_replay_write_png(path.c_str()), 1);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    u8 head[24] = {};
    ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 1573564L); // 512 rows of 3073 bytes in 25 stored blocks, plus the chunks
    std::fclose(f);
    EXPECT_EQ((std::vector<u8>(head + 16, head + 24)), (std::vector<u8>{0, 0, 4, 0, 0, 0, 2, 0}));
    EXPECT_EQ(gpu_replay_write_png("/nonexistent-dir/x.png"), 0);
}

// What --display writes: a display that cannot be shown is named, and a
// 24-bit display gives its own bytes at its own size, whatever the scale.
TEST_F(GpuReplay, DisplayPictureOrWhatIsWrongWithTheDisplay)
{
    struct Case {
        const char* what;
        std::string stream;
        const char* why; // null: a picture
        int w, h;
        std::vector<u8> first; // the first two pixels
    };
    // 24-bit: bytes 11 22 33 | 44 00 00. 15-bit 0x2211: red 17, green 16, blue 8, twice across at scale 2.
    const std::vector<u8> d24 = {0x11, 0x22, 0x33, 0x44, 0, 0}, d15 = {140, 132, 66, 140, 132, 66};
    const Case cases[] = {
        {"range below the visible lines", "gp1 0x0706412C\n", "the display is empty (256 x 0)", 0, 0, {}},
        {"24-bit PAL interlaced, 576 lines", "gp1 0x0800003C\ngp1 0x07050014\n",
         "the display (256 x 576) is larger than VRAM (1024 x 512)", 0, 0, {}},
        // Lines 20 to 276, twice: all of VRAM's height still fits.
        {"24-bit PAL interlaced, 512 lines", "gp1 0x0800003C\ngp1 0x07045014\n", nullptr, 256, 512, d24},
        {"15-bit at scale 2", "gp1 0x07040010\n", nullptr, 512, 480, d15},
        {"24-bit at scale 2", "gp1 0x08000010\ngp1 0x07040010\n", nullptr, 256, 240, d24},
        // Lines 10 to 250: the six above line 16 are not seen, so the picture starts at VRAM row 6.
        {"24-bit range above the first visible line",
         "gp0 0xA0000000\ngp0 0x00060000\ngp0 0x00010002\ngp0 0x99887766\ngp1 0x08000010\ngp1 0x0703E80A\n",
         nullptr, 256, 234, {0x66, 0x77, 0x88, 0x99, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_init();
        gr_set_scale(2);
        replay("gp0 0xA0000000\ngp0 0x00000000\ngp0 0x00010002\ngp0 0x44332211\n" + c.stream);
        std::vector<u8> rgb;
        int w = 0, h = 0;
        const char* why = gpu_replay_display_rgb(&rgb, &w, &h);
        if (c.why) {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, c.why);
            continue;
        }
        ASSERT_EQ(why, nullptr) << why;
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
        EXPECT_EQ(std::vector<u8>(rgb.begin(), rgb.begin() + 6), c.first);
    }
    gr_set_scale(1);
}

// What --native-wide writes: the displayed framebuffer's wide surface, the
// picture with a 53-pixel margin each side at 16:9 on 320, or why there is none.
TEST_F(GpuReplay, NativeWidePictureIsTheDisplayedFramebuffersSurface)
{
    const std::string picture = "gp1 0x08000001\ngp1 0x06C60260\ngp1 0x07040010\ngp1 0x05000000\ngp1 0x03000000\n"
                                "gp0 0xE3000000\ngp0 0xE403BD3F\n"
                                // a green quad from x -60 to 380, then a red 16 x 16 tile at (8, 8)
                                "gp0 0x2800FF00\ngp0 0x000007C4\ngp0 0x0000017C\ngp0 0x00F007C4\ngp0 0x00F0017C\n"
                                "gp0 0x780000FF\ngp0 0x00080008\n";
    std::vector<u8> rgb;
    int w = 0, h = 0;
    replay(picture);
    const char* why = gpu_replay_wide_rgb(&rgb, &w, &h);
    ASSERT_NE(why, nullptr) << "not configured: no surface";
    EXPECT_STREQ(why, "no native-wide surface for the framebuffer at x 0");

    for (int hud : {0, 1}) {
        SCOPED_TRACE(hud ? "HUD corners" : "no HUD shift");
        gpu_init();
        gpu_replay_native_wide(16, 9, hud);
        replay(picture);
        ASSERT_EQ(gpu_replay_wide_rgb(&rgb, &w, &h), nullptr);
        ASSERT_EQ(w, 426);
        ASSERT_EQ(h, 240);
        const auto at = [&](int x, int y) {
            const u8* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            return std::vector<u8>{p[0], p[1], p[2]};
        };
        const std::vector<u8> green = {0, 255, 0}, red = {255, 0, 0};
        EXPECT_EQ(at(0, 100), green) << "x -53: the quad reaches into the left margin";
        EXPECT_EQ(at(425, 100), green) << "x 372";
        EXPECT_EQ(at(8, 8), hud ? red : green) << "the tile moved to x -45";
        EXPECT_EQ(at(61, 8), hud ? green : red) << "its own place, x 8";
    }
    gpu_write_gp1(0x08000011u); // 24-bit
    EXPECT_STREQ(gpu_replay_wide_rgb(&rgb, &w, &h), "no 15-bit picture to widen (320 x 240)");
}

} // namespace
