// Backdrop widening and its ring, the background streaming hooks and their
// refill over a small fake tile layer, split-screen detection through the
// GP0 drawing area and the vblank tick, and the census with its CSV dump.

#include <gtest/gtest.h>

#include <cstdio>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

class WsBackdrop : public WsTest {
protected:
    static void hw(u32 a, u32 v) { psx_write_half_raw(a, v); }
    static u32 rh(u32 a) { return psx_read_half_raw(a); }
};

TEST_F(WsBackdrop, BackdropXSpreadsOverTheWidePictureOrSquashes)
{
    EXPECT_EQ(psx_ws_backdrop_x(0xFFF0), -16) << "no widening: the signed value";
    native_wide_16_9();
    ASSERT_EQ(ws_nw_offset(), 53);
    // cx 160: (-16 - 160) * 426 = -74976, minus half of 320, / 320 = -234.
    EXPECT_EQ(psx_ws_backdrop_x(0xFFF0), -74);
    EXPECT_EQ(psx_ws_backdrop_x(160), 160);
    EXPECT_EQ(psx_ws_backdrop_x(320), 160 + (426 * 160 + 160) / 320);
    squash_16_9_gameplay();
    EXPECT_EQ(psx_ws_backdrop_x(320), ws_squash_around(320, 160));
    EXPECT_LT(psx_ws_backdrop_x(320), 320);
}

TEST_F(WsBackdrop, EdgeValuesFollowTheMarginAndAreNoted)
{
    native_wide_16_9();
    EXPECT_EQ(psx_ws_backdrop_value(40, 0, 8), 40u) << "automatic backdrops off";
    gpu_ws_set_auto_hooks(0, 1);
    char json[4096];
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_STREQ(json, "\"seq\":0,\"n\":0,\"ents\":[]");

    EXPECT_EQ(psx_ws_backdrop_value(40, 0, -8), 40u) << "margin 0: unchanged";
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"seq\":1,"), nullptr) << json;
    EXPECT_NE(std::strstr(json, "\"k\":1,\"wc\":8,\"o\":40,\"fin\":40"), nullptr) << json;

    g_ws_bd_margin = 5;
    EXPECT_EQ(psx_ws_backdrop_value(40, 0, 0), 35u);
    EXPECT_EQ(psx_ws_backdrop_value(40, 1, 0), 45u);
    EXPECT_EQ(psx_ws_backdrop_value(0x7FFFFFFEu, 1, 0), 0x80000003u) << "wraps as the guest's add";
    EXPECT_EQ(psx_ws_backdrop_value(0x80000001u, 0, 0), 0x7FFFFFFCu);
    g_ws_bd_margin = -1;
    EXPECT_EQ(psx_ws_backdrop_value(40, 0, 0), 0u);
    EXPECT_EQ(psx_ws_backdrop_value(40, 1, 0), 0x7FFFu);
    g_ws_bd_from_interp = 1;
    psx_ws_backdrop_value(40, 1, 0);
    EXPECT_EQ(g_ws_bd_from_interp, 0);
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"seq\":7,"), nullptr) << "the interpreter notes its own entry: " << json;
    // The guest's most negative extent is noted at its saturated size.
    psx_ws_backdrop_value(40, 0, INT_MIN);
    psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"wc\":2147483647,"), nullptr) << json;
}

TEST_F(WsBackdrop, RingKeepsTheLast512AndJsonStaysInItsBuffer)
{
    for (u32 i = 0; i < 513; i++)
        psx_ws_backdrop_ring_note(0x80010000u + 4 * i, 1, 2, 0xFFFFu, 3, 4, 5, 6, 7, 8);
    static char json[200000];
    const int len = psx_ws_backdrop_ring_json(json, sizeof json);
    EXPECT_EQ(len, static_cast<int>(std::strlen(json)));
    const std::string s(json);
    const std::string first = "\"seq\":513,\"n\":512,\"ents\":[{\"f\":1000,\"pc\":\"80010004\",\"k\":1,";
    EXPECT_EQ(s.rfind(first + "\"wc\":2,\"o\":-1,", 0), 0u) << s.substr(0, 120);
    EXPECT_EQ(s.find("\"80010000\""), std::string::npos) << "the first note was overwritten";
    EXPECT_NE(s.find("\"pc\":\"80010800\",\"k\":1,\"wc\":2,\"o\":-1,\"fin\":3,\"ext\":4,\"cam\":5,\"cnt\":6,\"base\":"
                     "\"00000007\",\"dl\":\"00000008\"}]"),
              std::string::npos);

    char small[32];
    std::memset(small, 'Z', sizeof small);
    psx_ws_backdrop_ring_json(small, 16);
    EXPECT_EQ(small[15], '\0');
    EXPECT_EQ(small[16], 'Z') << "nothing past the 16 bytes";
}

// One fake layer: scroll x 8 (so the first margin columns lie left of 0),
// scroll y 32, blocks 0..1 loaded, a 4-block-wide map of distinct tiles.
class WsStreaming : public WsBackdrop {
protected:
    static constexpr u32 k_layer = 0x80050000u, k_ring = 0x80060000u, k_map = 0x80070000u, k_tiles = 0x80080000u,
                         k_size = 0x80090000u, k_stride = 0x80090004u;
    void SetUp() override
    {
        WsBackdrop::SetUp();
        gpu_ws_bg2d_configure(k_layer, k_ring, k_size, k_stride, 64, 1, 84, 1000);
        hw(k_layer + 10, 8);
        hw(k_layer + 14, 32);
        psx_write_byte_raw(k_layer + 77, 0);
        psx_write_byte_raw(k_layer + 78, 1);
        psx_write_byte_raw(k_layer + 82, 0x80); // no parent
        psx_write_byte_raw(k_size, 4);
        hw(k_stride, 0);
        psx_write_word_raw(0x1F800004u, k_map);
        psx_write_word_raw(0x1F800008u, k_tiles);
        for (u32 b = 0; b < 8; b++) // two block rows of 4, the same blocks in both
            psx_write_byte_raw(k_map + b, (b & 3) + 1);
        for (u32 i = 0; i < 5 * 256; i++)
            hw(k_tiles + 2 * i, 0x1000u + i);
        for (u32 i = 0; i < 64 * 32; i++)
            hw(k_ring + 2 * i, 0xDEADu);
    }
    // The ring halfword of the layer's row r (ring row 1 + r: the rows start
    // at line 32 - 16), ring column c.
    static u32 ring(int r, int c) { return rh(k_ring + static_cast<u32>(((1 + r) % 32) * 128 + (c & 63) * 2)); }
};

TEST_F(WsStreaming, HooksWidenByWholeColumnsOnlyWhileNativeWide)
{
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_tolmar_bg_startcol(70), 70 & 0x3F);
    EXPECT_EQ(psx_ws_bg2d_undercap(1200, 1500), 1);
    native_wide_16_9();
    ASSERT_EQ(ws_nw_offset(), 53);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_tolmar_bg_stream_left(100), 36);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
    EXPECT_EQ(psx_ws_tolmar_bg_cols(21), 29);
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x3F), 62);
    EXPECT_EQ(psx_ws_bg2d_undercap(1200, 1500), 0) << "the configured cap";
    EXPECT_EQ(psx_ws_tolmar_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_tolmar_bg_bufbase(0x1234u), 0x1234u);
}

// Streaming widens pictures up to 384 wide: a custom horizontal range of 3072
// clocks (/8 + 2, down to a multiple of 4) gives 384 and 3104 gives 388.
TEST_F(WsStreaming, WidensPicturesUpTo384Wide)
{
    native_wide_16_9();
    const struct {
        u32 clocks;
        int width, startx;
    } cases[] = {
        {3072, 384, 36},  // N = (36 + 12 * 384) / 72 = 64: 4 whole columns
        {3104, 388, 100}, // past 384: streaming off
    };
    for (const auto& c : cases) {
        gpu_write_gp1(0x06000000u | (0x260u + c.clocks) << 12 | 0x260u);
        ASSERT_EQ(ws_disp_w(), c.width);
        EXPECT_EQ(psx_ws_bg2d_startx(100), c.startx) << c.width;
    }
}

// A layout past the bounds game.toml could still give (a ring of 2^28
// columns, whose 16-pixel width wraps int to 0; 10^8 layers) is streaming
// off: nothing is refilled or checked, and nothing divides by zero.
TEST_F(WsStreaming, AnOutOfBoundsLayoutIsStreamingOff)
{
    native_wide_16_9();
    const struct {
        s32 cols, layers;
    } refused[] = {{1 << 28, 1}, {64, 100000000}, {8192, 1}};
    for (const auto& c : refused) {
        gpu_ws_bg2d_configure(k_layer, k_ring, k_size, k_stride, c.cols, c.layers, 84, 1000);
        int bad = -1;
        EXPECT_EQ(gpu_ws_tolmar_validate(&bad), 0) << c.cols << " x " << c.layers;
        psx_ws_bg2d_cols(21);
        EXPECT_EQ(gpu_ws_tolmar_refill_cols(), 0);
    }
    gpu_ws_bg2d_configure(k_layer, k_ring, k_size, k_stride, 4096, 64, 84, 1000); // the largest taken
    int bad = -1;
    EXPECT_GT(gpu_ws_tolmar_validate(&bad), 0);
}

TEST_F(WsStreaming, RefillFillsTheMarginColumnsOncePerFrame)
{
    native_wide_16_9();
    int bad = -1;
    const int cells = gpu_ws_tolmar_validate(&bad);
    EXPECT_EQ(cells, 21 * 18) << "21 native columns of 18 rows";
    EXPECT_EQ(bad, cells) << "nothing streamed yet";

    psx_ws_bg2d_cols(21); // the first column hook of the frame refills
    // Columns j = -4 .. 24 at x = 8 + 16 j: j < 0 lie left of 0 and are
    // cleared, the 25 others copied from the map.
    EXPECT_EQ(gpu_ws_tolmar_refill_cols(), 25);
    EXPECT_EQ(gpu_ws_tolmar_validate(&bad), cells);
    EXPECT_EQ(bad, 0);
    // Ring column of x: (x mod 1024) / 16; tile: block (x >> 8) + 1, cell row
    // 1 + r within the block (the next block row after 15), column (x >> 4) & 15.
    const auto tile = [](int x, int r) {
        return 0x1000u + 256u * ((x >> 8) + 1) + 16u * ((1 + r) & 15) + ((x >> 4) & 15);
    };
    const int x_right = 8 + 16 * 24; // the last margin column on the right
    EXPECT_EQ(ring(0, x_right / 16), tile(x_right, 0));
    EXPECT_EQ(ring(17, x_right / 16), tile(x_right, 17));
    EXPECT_EQ(ring(0, -1), 0u) << "left of x 0: cleared";
    EXPECT_EQ(ring(17, -4), 0u);
    EXPECT_EQ(ring(18, -1), 0xDEADu) << "only the layer's 18 rows";

    hw(k_ring + 1 * 128 + 2, 0x5555u); // the game scribbles over a native cell
    psx_ws_tolmar_bg_startcol(0);
    EXPECT_EQ(ring(0, 1), 0x5555u) << "no second refill within the frame";
    gpu_ws_tolmar_validate(&bad);
    EXPECT_EQ(bad, 1);
    frame(1001);
    gpu_ws_tolmar_set_freshfix(0);
    psx_ws_tolmar_bg_startcol(0);
    EXPECT_EQ(ring(0, 1), 0x5555u) << "refill switched off";
    frame(1002);
    gpu_ws_tolmar_set_freshfix(1);
    psx_ws_tolmar_bg_startcol(0);
    gpu_ws_tolmar_validate(&bad);
    EXPECT_EQ(bad, 0);
}

// Scrolled near the top (scroll y 8, so the start line 8 - 16 is 0) a layer
// writes 17 rows from ring row 0. Scroll x 500 reaches block columns 2 and 3,
// past the loaded blocks 0..1, which wrap back to 0 and 1; from scroll x 512
// those columns are only counted.
TEST_F(WsStreaming, TopRowsAndColumnsPastTheLoadedBlocks)
{
    native_wide_16_9();
    const auto at = [](int row, int col) { return rh(k_ring + static_cast<u32>(row * 128 + (col & 63) * 2)); };
    hw(k_layer + 14, 8);
    psx_ws_bg2d_cols(21);
    EXPECT_EQ(at(16, 1), 0x1000u + 256u + 16u * 0 + 1) << "row 16: block row 1, cell row 0, column 1";
    EXPECT_EQ(at(17, 1), 0xDEADu) << "only 17 rows";

    hw(k_layer + 14, 32);
    for (const int sx : {500, 512}) {
        SCOPED_TRACE(sx);
        for (u32 i = 0; i < 64 * 32; i++)
            hw(k_ring + 2 * i, 0xDEADu);
        hw(k_layer + 10, static_cast<u32>(sx));
        frame(1000 + static_cast<u32>(sx));
        psx_ws_bg2d_cols(21);
        // Ring column 37 (x 596 or 592): cell column 5, block column 2; ring
        // row 1 (line 16) is cell row 1 of block row 0.
        EXPECT_EQ(at(1, 37), sx == 500 ? 0x1000u + 256u * 1 + 16u * 1 + 5 : 0xDEADu);
        EXPECT_EQ(at(1, 31), 0x1000u + 256u * 2 + 16u * 1 + 15) << "x 500 or 496: block column 1";
    }
}

class WsSplit : public WsTest {
protected:
    static void frames(int n, bool left, bool right)
    {
        for (int i = 0; i < n; i++) {
            if (left)
                draw_area(0, 0, 159, 239);
            if (right)
                draw_area(160, 0, 319, 239);
            gpu_vblank_tick();
        }
    }
};

TEST_F(WsSplit, BothHalvesWithinEightFramesAreASplitScreen)
{
    frames(9, true, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    int active = -1, l = -1, r = -1;
    gpu_vertical_split_debug(&active, &l, nullptr);
    gpu_vertical_split_debug(nullptr, nullptr, &r);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    frames(8, false, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1) << "left age 8";
    frames(1, false, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    frames(1, false, false);
    frames(1, false, false);
    EXPECT_EQ(split_recent_right_age, 2);

    // The whole picture, or a half off by more than a tenth of u, is neither.
    gpu_vblank_reset_split_trace();
    for (int i = 0; i < 3; i++) {
        draw_area(0, 0, 319, 239);
        draw_area(0, 0, 148, 239);
        draw_area(171, 0, 319, 239);
        gpu_vblank_tick();
    }
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 255);
}

TEST_F(WsSplit, TheLocalViewportFollowsTheDetectedSplit)
{
    native_wide_16_9();
    gpu_ws_set_netplay_local_viewport(1, 1);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0) << "no split seen yet";
    frames(2, true, true);
    // The right half, 160 wide, widened to 16:9 of 240 lines: (427 - 160) / 2 a side.
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 160 + 2 * 133);
    frames(9, false, true);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
}

TEST_F(WsSplit, TwentyFourBitAndNarrowDisplaysNeverRegister)
{
    gpu_write_gp1(k_mode_320_24bit);
    frames(3, true, true);
    EXPECT_EQ(split_recent_left_age, 255);
    gpu_write_gp1(k_mode_320);
    gpu_write_gp1(0x06000000u | (0x260u + 2000u) << 12 | 0x260u); // 252 wide
    frames(3, true, true);
    EXPECT_EQ(split_recent_left_age, 255);
    EXPECT_EQ(split_recent_right_age, 255);
    gpu_write_gp1(0x06000000u | (0x260u + 2560u) << 12 | 0x260u); // 320 wide again
    frames(1, true, true);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);

    // A picture must be taller than 127 lines.
    for (const u32 lines : {127u, 128u}) {
        gpu_vblank_reset_split_trace();
        gpu_write_gp1(0x07000000u | (16u + lines) << 10 | 16u);
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        ASSERT_EQ(info.height, static_cast<int>(lines));
        frames(1, true, true);
        EXPECT_EQ(split_recent_left_age, lines == 128 ? 0 : 255) << lines;
    }
}

class WsCensus : public WsTest {
protected:
    void TearDown() override
    {
        std::remove("census_test.csv");
        WsTest::TearDown();
    }
    static std::string slurp(const char* path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(WsCensus, RecordsDrawnPrimitivesAndDumpsAFrameRange)
{
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "census_test.csv"), 0) << "no ring yet";
    psx_write_half_raw(0x1F800176u, 0xFFFEu);
    psx_write_half_raw(0x1F800186u, 7);
    draw_area(0, 0, 1023, 511);
    gp0({0xE3000000u | 64u}); // draw_area_left 64
    frame(5);
    gpu_set_gp0_source(0x80012344u);
    gp0({0x20FF0000u, xy(10, 20), xy(-30, 25), xy(50, 60)}); // flat triangle
    gpu_set_gp0_source(0xFFFFFFFFu);
    frame(6);
    gp0({0x68FFFFFFu, xy(3, 4)}); // 1 x 1 rectangle
    gp0({0xE1000000u});           // not a primitive
    EXPECT_EQ(gpu_ws_census_seq(), 2u);
    gpu_ws_census_set(0);
    gp0({0x68FFFFFFu, xy(3, 4)});
    EXPECT_EQ(gpu_ws_census_seq(), 2u);

    EXPECT_EQ(gpu_ws_census_dump(5, 5, "census_test.csv"), 1);
    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    ASSERT_EQ(header.size(), 62u);
    EXPECT_EQ(slurp("census_test.csv"), header + "5,0x80012344,-2,7,10,20,-30,50,64,0x20,0\n");
    EXPECT_EQ(gpu_ws_census_dump(7, 9, "census_test.csv"), 0);
    EXPECT_EQ(slurp("census_test.csv"), header) << "an empty range: the header only";
    EXPECT_EQ(gpu_ws_census_dump(0, 100, "census_test.csv"), 2);

    // A primitive of a tagged packet is noted as tagged.
    gpu_ws_configure(16, 9, 0x80000100u, 0, 1);
    CPUState cpu{};
    cpu.gpr[4] = 0x80040000u;
    psx_ws_sprite_tag(&cpu);
    gpu_ws_census_set(1);
    frame(8);
    gpu_set_gp0_source(0x80040004u);
    gp0({0x68FFFFFFu, xy(3, 4)});
    gpu_set_gp0_source(0xFFFFFFFFu);
    EXPECT_EQ(gpu_ws_census_dump(8, 8, "census_test.csv"), 1);
    const std::string row = slurp("census_test.csv").substr(header.size());
    EXPECT_EQ(row.rfind("8,0x80040004,", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.size() - 8), ",0x68,1\n") << row;

    for (const char* bad : {"../x.csv", "dir/x.csv", "..", "", "/tmp/x.csv"})
        EXPECT_EQ(gpu_ws_census_dump(0, 100, bad), -1) << bad;
    EXPECT_EQ(gpu_ws_census_dump(0, 100, nullptr), -1);
}

} // namespace
