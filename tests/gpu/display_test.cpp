// Display information from the GP1 registers, and displayed pixels in 15-bit
// and 24-bit modes.

#include "tests/gpu/gpu_fixture.h"

namespace {

// Fixture for tests that set the display up through GP1 writes, read the derived state back with
// info() and hand that snapshot to the pixel functions. A snapshot describes the registers at the
// time it was taken, so a test takes a new one after changing the mode or the start address.
class Display : public GpuTest {
protected:
    static GpuDisplayInfo info()
    {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        return d;
    }
};

TEST_F(Display, WidthFollowsTheHorizontalRangeAndTheDotClock)
{
    // mode is the low bits of GP1(08h); x1 and x2 are the horizontal range in video clocks, not
    // pixels.
    struct Case {
        u32 mode, x1, x2;
        s32 width;
    };
    // The range is divided by the clocks per pixel of the mode, then rounded to a multiple of 4.
    // 0xC60 - 0x260 is 2560 clocks: at 7 per pixel that is 365, plus 2 is 367, masked to 364. In
    // mode 0x03, 4095 / 4 is 1023, well above the 640 limit.
    const Case cases[] = {
        {0x01, 0x260, 0xC60, 320}, // (0xA00 / 8 + 2) & ~3
        {0x01, 0x500, 0x500, 320}, // no range: the nominal width
        {0x40, 0x500, 0x500, 368},
        {0x40, 0x260, 0xC60, 364}, // (0xA00 / 7 + 2) & ~3
        {0x03, 0x000, 0xFFF, 640}, // clamped
        {0x00, 0x100, 0x101, 4},   // rounds to 0, shown as 4
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x08000000u | c.mode);
        // GP1(06h) takes x1 in bits 0-11 and x2 in bits 12-23.
        gpu_write_gp1(0x06000000u | c.x2 << 12 | c.x1);
        EXPECT_EQ(info().width, c.width) << std::hex << c.mode << " " << c.x1 << "-" << c.x2;
    }
}

TEST_F(Display, VerticalRangeGivesTheRowsAndTheirPlace)
{
    struct Case {
        const char* what;
        u32 mode, y1, y2;
        GpuDisplayInfo want; // only the vertical fields are compared
    };
    const Case cases[] = {
        {"NTSC 16-256", 0x00, 16, 256, {0, 0, 0, 240, 240, 0, 0, 0, 0, 0}},
        {"PAL 0x10-0x100", 0x08, 0x10, 0x100, {0, 0, 0, 236, 236, 0, 0, -25, 0, 0}},
        {"NTSC 24-bit 40-240", 0x10, 40, 240, {0, 0, 0, 200, 240, 24, 0, 4, 1, 0}},
        {"NTSC 24-bit 8-248", 0x10, 8, 248, {0, 0, 0, 232, 240, 0, 8, -4, 1, 0}},
        {"NTSC interlaced 16-272", 0x24, 16, 272, {0, 0, 0, 480, 480, 0, 0, 0, 0, 0}},
        {"y1 = y2", 0x00, 100, 100, {0, 0, 0, 240, 240, 0, 0, 0, 0, 0}},
        {"y1 = y2 interlaced", 0x24, 100, 100, {0, 0, 0, 480, 480, 0, 0, 0, 0, 0}},
        {"range below the visible lines, 24-bit", 0x10, 300, 400, {0, 0, 0, 0, 240, 0, 0, 0, 1, 0}},
        {"range below the visible lines, 15-bit", 0x00, 300, 400, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"range below the visible lines, 24-bit interlaced", 0x34, 300, 400, {0, 0, 0, 0, 480, 0, 0, 0, 1, 0}},
        {"NTSC 16-255: offset -1/2 truncates to 0", 0x00, 16, 255, {0, 0, 0, 239, 239, 0, 0, 0, 0, 0}},
        {"PAL 24-bit 10-300", 0x18, 10, 300, {0, 0, 0, 280, 288, 0, 10, -3, 1, 0}},
        {"NTSC 24-bit interlaced 8-248", 0x34, 8, 248, {0, 0, 0, 464, 480, 0, 16, -8, 1, 0}},
        {"PAL interlaced 20-308: 576 rows capped at 512", 0x2C, 20, 308, {0, 0, 0, 512, 512, 0, 0, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_write_gp1(0x08000000u | c.mode);
        // GP1(07h) takes y1 in bits 0-9 and y2 from bit 10.
        gpu_write_gp1(0x07000000u | c.y2 << 10 | c.y1);
        const GpuDisplayInfo d = info();
        EXPECT_EQ(d.height, c.want.height);
        EXPECT_EQ(d.frame_height, c.want.frame_height);
        EXPECT_EQ(d.frame_top, c.want.frame_top);
        EXPECT_EQ(d.skip_rows, c.want.skip_rows);
        EXPECT_EQ(d.screen_offset_y, c.want.screen_offset_y);
        EXPECT_EQ(d.depth24, c.want.depth24);
    }
}

TEST_F(Display, FifteenBitPixelsExpandEveryChannelToTheFullRange)
{
    // The display starts at column 1020 of row 3, close enough to the right edge for pixel 5 to
    // wrap within the row.
    gpu_write_gp1(0x05000000u | (3u << 10) | 1020u);
    u16* v = gpu_get_vram();
    v[3 * 1024 + 1020] = 0x7FFF;
    v[3 * 1024 + 1] = 0x0421; // x = 5 wraps to column 1
    // Red 16 widens to 0x84 and green 1 to 0x08, with blue at 0; bit 15 must leave no trace in the
    // result.
    v[4 * 1024 + 1021] = 0x8000 | 0x10 | (0x01 << 5);
    const GpuDisplayInfo d = info();
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFFFFFFFu) << "white is white";
    EXPECT_EQ(gpu_display_pixel_argb(&d, 5, 0), 0xFF080808u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 1), 0xFF840800u) << "the mask bit is not colour";
}

TEST_F(Display, ScreenKindColoursFifteenBitPixelsOnly)
{
    gpu_get_vram()[0] = 0; // black in either depth
    // Taken while the display is still 15-bit; the last check uses this snapshot again after the
    // mode has changed.
    const GpuDisplayInfo d = info();
    gpu_set_screen_kind(3);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF070707u) << "trinitron black is its lift, 0.002, encoded";
    gpu_write_gp1(0x08000010u);
    const GpuDisplayInfo e = info();
    EXPECT_EQ(gpu_display_pixel_argb(&e, 0, 0), 0xFF000000u) << "24-bit bytes are shown as they are";
    gpu_set_screen_kind(0);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
}

TEST_F(Display, TwentyFourBitPixelsReadThreeBytesWithoutWrapping)
{
    gpu_write_gp1(0x08000010u);
    // Column 1022 is byte 2044 of a 2048-byte row, so one whole 3-byte pixel fits and the second
    // would need bytes 2047-2049.
    gpu_write_gp1(0x05000000u | 1022u);
    u16* v = gpu_get_vram();
    v[1022] = 0x2211; // bytes 2044, 2045
    v[1023] = 0x4433; // bytes 2046, 2047
    const GpuDisplayInfo d = info();
    u8 r, g, b;
    gpu_display_pixel_rgb(&d, 0, 0, &r, &g, &b);
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0x11, 0x22, 0x33}));
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF000000u) << "byte 2047 + 2 is past the row";

    u32 row[3];
    // The row converter must agree with the single-pixel reads and fill what lies past the row
    // with opaque black.
    gpu_depth24_present_row(&d, 0, row, 3);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(row[1], 0xFF000000u);
    EXPECT_EQ(row[2], 0xFF000000u);

    // Pixel 0 now starts at byte 2042 and pixel 1 at 2045, taking 0x22, 0x33 and 0x44.
    gpu_write_gp1(0x05000000u | 1021u); // x = 1 ends exactly on byte 2047
    const GpuDisplayInfo e = info();
    EXPECT_EQ(gpu_display_pixel_argb(&e, 1, 0), 0xFF223344u);
    gpu_depth24_present_row(&e, 0, row, 3);
    EXPECT_EQ(row[1], 0xFF223344u);
    EXPECT_EQ(row[2], 0xFF000000u);

    // Reading straight on through memory would take 0x55 from here as the third byte, giving
    // 0x334455 instead of black.
    v[1024] = 0x6655; // the next row's first halfword is not this row's byte 2048
    gpu_write_gp1(0x05000000u | 1023u);
    const GpuDisplayInfo f = info();
    EXPECT_EQ(gpu_display_pixel_argb(&f, 0, 0), 0xFF000000u);
    gpu_depth24_present_row(&f, 0, row, 3);
    EXPECT_EQ(row[0], 0xFF000000u) << "x = 1023 leaves 2 bytes: no whole pixel";
}

TEST_F(Display, UploadedSpanLimitsTheConvertible24BitPixels)
{
    gpu_write_gp1(0x08000010u);
    // A CPU-to-VRAM upload of 640 x 1 halfwords to (0, 0). Two halfwords travel in each word, so
    // the 320 writes below complete it.
    gp0({0xA0000000u, 0, 0x00010000u | 640u});
    for (int i = 0; i < 320; i++)
        gpu_write_gp0(0);
    // 640 halfwords are 1280 bytes, and 1280 / 3 leaves 426 whole pixels. Starting at column 640
    // is already past the uploaded span.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 426);
    EXPECT_EQ(gpu_depth24_rgb_limit(640, 10), 0);
    EXPECT_EQ(gpu_depth24_rgb_limit(639, 10), 0) << "2 bytes hold no whole pixel";
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 640) << "15-bit: everything";
    // Back in 24-bit mode the uploaded halfwords count no more, so the limit is 0 until another
    // upload.
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 0) << "a depth change forgets the span";
}

} // namespace
