// The GPU snapshot: layout, round trip, and blocks that are refused whole.

#include <cstring>

#include "tests/gpu/gpu_fixture.h"

namespace {

class Snapshot : public GpuTest {
protected:
    static std::vector<u8> take()
    {
        std::vector<u8> b(gpu_snapshot_bytes());
        gpu_snapshot_write(b.data());
        return b;
    }
    static void put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(&b[at], &v, 4); }
    static void put16(std::vector<u8>& b, size_t at, u16 v) { std::memcpy(&b[at], &v, 2); }
    // A GPU with most registers away from their reset values.
    static void busy_state()
    {
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x04000002u);
        gpu_write_gp1(0x05000000u | (100u << 10) | 320u);
        gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
        gpu_write_gp1(0x08000000u | 0xFFu);
        gp0({0xE1000FFFu, 0xE2054321u, 0xE3000000u | (5u << 10) | 6u, 0xE4000000u | (300u << 10) | 400u,
             0xE5000000u | (0x7FEu << 11) | 17u, 0xE6000003u});
        gpu_vblank_tick();
        gpu_write_gp1(0x10000007u);
    }
};

TEST_F(Snapshot, IsTwoHundredEightyEightBytesAtFixedOffsets)
{
    ASSERT_EQ(gpu_snapshot_bytes(), 288u);
    busy_state();
    gp0({0xA0000000u, (7u << 16) | 9u, 0x00030005u, 0x00010001u});
    const std::vector<u8> b = take();
    auto at32 = [&](size_t o) { u32 v; std::memcpy(&v, &b[o], 4); return v; };
    auto at16 = [&](size_t o) { u16 v; std::memcpy(&v, &b[o], 2); return v; };
    EXPECT_EQ(at32(0), 0xFu);       // texpage_x
    EXPECT_EQ(at32(28), 0x54321u);  // texture window
    EXPECT_EQ(at32(68), static_cast<u32>(-2)); // draw_offset_y
    EXPECT_EQ(at32(112), 320u);     // display_area_x
    EXPECT_EQ(at32(136), 2u);       // gpuread_latch
    EXPECT_EQ(at32(140), 2u);       // uploading
    EXPECT_EQ(at32(144), 0xA0000000u);
    EXPECT_EQ(at32(212), 3u);       // words needed
    EXPECT_EQ(at16(244), 9);        // vram_write_x
    EXPECT_EQ(at16(248), 5);        // vram_write_w
    EXPECT_EQ(at16(252), 2);        // column after one word
    EXPECT_EQ(at32(256), 7u);       // (5 x 3 + 1) / 2 - 1 words left
}

TEST_F(Snapshot, RoundTripReproducesTheStateExactly)
{
    busy_state();
    const u32 stat = gpu_read_gpustat();
    const std::vector<u8> b = take();
    gpu_write_gp1(0x00000000u);
    ASSERT_NE(gpu_read_gpustat(), stat);
    g_b = &k_recording_backend;
    ASSERT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    EXPECT_EQ(gpu_read_gpustat(), stat);
    EXPECT_EQ(take(), b);
    // The renderer's own copy of the drawing state is set again: a game may never resend its E-commands.
    EXPECT_EQ(g_gr_calls, (std::vector<GrCall>{{"area", {6, 5, 400, 300}},
                                               {"offset", {17, -2}},
                                               {"window", {0x54321}},
                                               {"mask", {1, 1}}}));
}

// Saved with no mask check, loaded after the game turned it on: the software
// renderer draws over a masked pixel again, as the GPU's own state says.
TEST_F(Snapshot, TheRendererDrawsWithTheLoadedMaskAndWindow)
{
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    const std::vector<u8> b = take();
    gp0({0xE6000002u, 0xE2000000u | 0x1Fu});
    ASSERT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    EXPECT_EQ(gpu_read_gpustat() >> 12 & 1, 0u);
    gpu_get_vram()[5 * 1024 + 5] = 0x8000;
    gp0({0x600000F8u, 0x00000000u, (10u << 16) | 10u}); // a red 10 x 10 rectangle
    EXPECT_EQ(px(5, 5), 0x001F);
    // No texture window either: a raw 1 x 1 sprite at u = 200 of a 15-bit page reads texel 200.
    for (int u = 0; u < 256; u++)
        gpu_get_vram()[u] = static_cast<u16>(u + 1);
    gp0({0xE1000000u | 2u << 7, 0x6D808080u, 300u << 16, 200u});
    EXPECT_EQ(px(0, 300), 201);
}

TEST_F(Snapshot, ASemiTransparentPolylineGoesOnBlendedAfterTheLoad)
{
    for (int x = 0; x < 16; x++)
        gpu_get_vram()[10 * 1024 + x] = 0x0008; // red 8 under the line
    // B + F with red 4: 12 (drawn opaque it would be 4, with B/2 + F/2 6).
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000000u | 1u << 5, 0x4A000020u, 10u << 16, 10u << 16 | 3u});
    EXPECT_EQ(px(2, 10), 12);
    const std::vector<u8> b = take();
    gp0({0x55555555u, 0x60000040u, 100u << 16, 0x00010001u}); // an opaque rectangle after it
    ASSERT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    gp0({10u << 16 | 6u, 0x55555555u});
    EXPECT_EQ(px(5, 10), 12);
}

// Saved setting the mask bit without checking it, loaded after the game
// swapped the two: what is drawn gets bit 15 and covers a masked pixel.
TEST_F(Snapshot, TheRendererSetsTheLoadedMaskBit)
{
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE6000001u});
    const std::vector<u8> b = take();
    gp0({0xE6000002u});
    ASSERT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    gpu_get_vram()[5 * 1024 + 5] = 0x8000;
    gp0({0x600000F8u, 0x00000000u, (10u << 16) | 10u});
    EXPECT_EQ(px(5, 5), 0x801F);
    EXPECT_EQ(px(6, 5), 0x801F);
}

// As the mono one above, for a shaded polyline saved after its second vertex.
TEST_F(Snapshot, ASemiTransparentShadedPolylineGoesOnBlendedAfterTheLoad)
{
    for (int x = 0; x < 16; x++)
        gpu_get_vram()[10 * 1024 + x] = 0x0008;
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE1000000u | 1u << 5, 0x5A000020u, 10u << 16, 0x00000020u,
         10u << 16 | 3u});
    EXPECT_EQ(px(2, 10), 12);
    const std::vector<u8> b = take();
    gp0({0x55555555u, 0x60000040u, 100u << 16, 0x00010001u});
    ASSERT_EQ(gpu_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
    gp0({0x00000020u, 10u << 16 | 6u, 0x55555555u});
    EXPECT_EQ(px(5, 10), 12);
}

// Saved just after the header of an upload with an odd pixel count: the
// last word's unused half still counts, (3 x 1 + 1) / 2 words to come.
TEST_F(Snapshot, AnOddUploadSavedBeforeItsFirstWordIsTaken)
{
    gp0({0xA0000000u, 0, 0x00010003u});
    const std::vector<u8> b = take();
    gpu_write_gp1(0x00000000u);
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    gp0({0x00020001u, 0x00000003u});
    EXPECT_EQ(gp0_state, 0u);
    EXPECT_EQ((std::vector<u16>{px(0, 0), px(1, 0), px(2, 0)}), (std::vector<u16>{1, 2, 3}));
}

TEST_F(Snapshot, UploadResumesAtTheSavedColumnAndRow)
{
    gp0({0xA0000000u, 0, 0x00020002u, 0x00020001u});
    const std::vector<u8> b = take();
    gpu_write_gp1(0x00000000u);
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    gp0({0x00040003u});
    EXPECT_EQ(gp0_state, 0u);
    EXPECT_EQ((std::vector<u16>{px(0, 0), px(1, 0), px(0, 1), px(1, 1)}), (std::vector<u16>{1, 2, 3, 4}));
}

TEST_F(Snapshot, ShadedPolylineContinuesWithTheNextColour)
{
    g_b = &k_recording_backend;
    gp0({0x58000008u, 0x00000000u, 0x00000010u, 0x00020002u});
    const std::vector<u8> b = take();
    gpu_write_gp1(0x00000000u);
    ASSERT_EQ(gpu_snapshot_read(b.data(), 288), 1);
    g_gr_calls.clear();
    gp0({0x00000018u, 0x00040004u, 0x55555555u});
    EXPECT_EQ(g_gr_calls, (std::vector<GrCall>{{"sline", {2, 2, 2, 4, 4, 3}}}));
    EXPECT_EQ(gp0_state, 0u);
}

TEST_F(Snapshot, RefusedBlocksChangeNothing)
{
    const std::vector<u8> good = [] {
        gp0({0x20000000u, 0x00010001u}); // a triangle half collected
        return take();
    }();
    struct Case {
        const char* what;
        size_t at;
        int width;
        u32 value;
    };
    const Case cases[] = {
        {"words_collected 20", 208, 4, 20},
        {"words_collected above words_needed", 208, 4, 4},
        {"collecting with nothing collected", 208, 4, 0},
        {"words_needed 17", 212, 4, 17},
        {"gp0_state 5", 140, 4, 5},
        {"texpage_x 16", 0, 4, 16},
        {"draw area bottom 1024", 60, 4, 1024},
        {"dma_direction 4", 104, 4, 4},
        {"display_area_y 512", 116, 4, 512},
        {"polyline point far outside", 226, 4, 0x80000000u},
        {"polyline colour with bit 15", 224, 2, 0x8000},
        {"vram_write_x 1024", 244, 2, 1024},
        {"vram_write_w 1025", 248, 2, 1025},
        {"read active with width 0", 260, 4, 1},
        {"present hold 4", 280, 4, 4},
        {"upload span 1025", 276, 4, 1025},
    };
    gpu_write_gp1(0x01000000u);
    busy_state();
    const std::vector<u8> before = take();
    for (const Case& c : cases) {
        std::vector<u8> b = good;
        if (c.width == 4)
            put32(b, c.at, c.value);
        else
            put16(b, c.at, static_cast<u16>(c.value));
        EXPECT_EQ(gpu_snapshot_read(b.data(), 288), 0) << c.what;
        EXPECT_EQ(take(), before) << c.what;
    }
    // An upload whose position lies outside its own rectangle.
    gpu_write_gp1(0x00000000u);
    gp0({0xA0000000u, 0, 0x00020002u});
    std::vector<u8> upload = take();
    put16(upload, 254, 2); // row 2 of 2
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_snapshot_read(upload.data(), 288), 0);
    EXPECT_EQ(gp0_state, 0u);

    for (u32 size : {0u, 287u, 289u})
        EXPECT_EQ(gpu_snapshot_read(good.data(), size), 0) << size;
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(gpu_snapshot_read(good.data(), 288), 1) << "the unchanged block is fine";
}

TEST_F(Snapshot, CosimDumpNamesEveryFieldAndStaysInItsBuffer)
{
    gp0({0xE1000003u});
    char big[8192];
    gpu_cosim_dump(big, sizeof big);
    const std::string text = big;
    EXPECT_EQ(text.rfind(" texpage_x 3 texpage_y 0", 0), 0u);
    EXPECT_NE(text.find(" gp0_cmd_buf15 00000000 gp0_words_collected 1"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    char small[16];
    std::memset(small, 'x', sizeof small);
    gpu_cosim_dump(small, 10);
    EXPECT_EQ(std::strlen(small), 9u);
    EXPECT_EQ(small[10], 'x');
}

} // namespace
