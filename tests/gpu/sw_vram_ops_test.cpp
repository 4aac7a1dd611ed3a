// VRAM fill, copy and transfers of the software renderer: wrapping, the mask
// rules of each, overlap, and the hi-res buffer kept in step.

#include "tests/gpu/sw_fixture.h"

namespace {

using SwVramOps = SwTest;

// A 16 x 4 fill at (1020, 510) crosses both edges, so it covers columns 1020..1023 and 0..11 of
// rows 510, 511, 0 and 1. Mask bits, semi-transparency and a small drawing area are all set first,
// so that obeying one of them would change the count of 64 or a stored value.
TEST_F(SwVramOps, FillWrapsAndIgnoresMaskAndDrawingState)
{
    // This pixel lies inside the rectangle with bit 15 set. A fill that checked the mask would
    // leave it alone and count 63.
    put(1021, 511, 0x8001);
    gr_set_mask_bits(1, 1);
    gr_set_semi_transparency(1, 1);
    gr_set_draw_area(0, 0, 10, 10);
    gr_fill_rect(1020, 510, 16, 4, 0x1234);
    EXPECT_EQ(count(0x1234), 16 * 4);
    for (int y : {510, 511, 0, 1})
        for (int x : {1020, 1023, 0, 11})
            EXPECT_EQ(at(x, y), 0x1234) << x << "," << y;
    // The nearest pixels outside the wrapped rectangle: right of column 11, left of column 1020
    // and below row 1.
    EXPECT_EQ(at(12, 0), 0);
    EXPECT_EQ(at(1019, 510), 0);
    EXPECT_EQ(at(1020, 2), 0);
}

TEST_F(SwVramOps, CopyReadsEachRowBeforeWritingIt)
{
    for (int x = 0; x < 8; x++)
        put(100 + x, 50, static_cast<u16>(x + 1));
    // Source and destination share seven pixels. Copying one pixel at a time from the left would
    // read back its own output and spread the 1 along the row, so the row has to be read whole
    // first.
    gr_copy_rect(100, 50, 101, 50, 8, 1);
    EXPECT_EQ(at(100, 50), 1);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(at(101 + x, 50), x + 1) << "shifted copy, not a smear";

    for (int y = 0; y < 3; y++)
        put(200, 10 + y, static_cast<u16>(0x100 + y));
    // Only single rows are buffered, and they go from top to bottom: row 11 already holds 0x100
    // when it is read as the source of row 12, and so on to row 13. Buffering the whole rectangle
    // would give 0x101 in row 12.
    gr_copy_rect(200, 10, 200, 11, 1, 3);
    for (int y = 10; y < 14; y++)
        EXPECT_EQ(at(200, y), 0x100) << "downward overlap repeats the first line, row " << y;
}

TEST_F(SwVramOps, CopyHonoursBothMaskBits)
{
    put(0, 0, 0x0011);
    put(1, 0, 0x0022);
    put(10, 0, 0x8005);
    gr_set_mask_bits(1, 1);
    gr_copy_rect(0, 0, 10, 0, 2, 1);
    EXPECT_EQ(at(10, 0), 0x8005) << "protected destination";
    // 0x0022 with bit 15 added is 0x8022; this destination had bit 15 clear, so it was writable.
    EXPECT_EQ(at(11, 0), 0x8022) << "mask bit forced";
}

TEST_F(SwVramOps, TransfersWrapAtTheEdges)
{
    std::vector<u16> in(16);
    for (int i = 0; i < 16; i++)
        in[i] = static_cast<u16>(i + 1);
    put(1, 1, 0x8000);
    gr_set_mask_bits(1, 1);
    // Pixel k of row r carries 8 * r + k + 1. Column 1 is k = 5, so in the second row, which lands
    // in VRAM row 0, it gets 14.
    gr_vram_transfer_in(1020, 511, 8, 2, in.data());
    EXPECT_EQ(at(1023, 511), 4);
    EXPECT_EQ(at(0, 511), 5);
    EXPECT_EQ(at(3, 511), 8);
    EXPECT_EQ(at(1020, 0), 9);
    EXPECT_EQ(at(1, 0), 14) << "no mask handling";
    std::vector<u16> out(16);
    gr_vram_transfer_out(1020, 511, 8, 2, out.data());
    EXPECT_EQ(out, in);
    // One pixel past the right or bottom edge wraps too.
    const std::vector<u16> row(25, 0x0555);
    // 1000 + 25 is 1025, so the last pixel goes to column 0 of the same row 20, not on to row 21.
    gr_vram_transfer_in(1000, 20, 25, 1, row.data());
    EXPECT_EQ(at(0, 20), 0x0555);
    EXPECT_EQ(at(0, 21), 0);
    std::vector<u16> back(25);
    gr_vram_transfer_out(1000, 20, 25, 1, back.data());
    EXPECT_EQ(back, row);
    const u16 two_rows[4] = {0x0101, 0x0102, 0x0103, 0x0104};
    gr_vram_transfer_in(500, 511, 2, 2, two_rows);
    EXPECT_EQ(at(501, 511), 0x0102);
    EXPECT_EQ(at(500, 0), 0x0103);
    EXPECT_EQ(at(501, 0), 0x0104);
    put(0, 0, 0x4321);
    std::vector<u16> col(13);
    // Row 500 + 12 is 512, which wraps to row 0, so the last element is the pixel just put at (0,
    // 0).
    gr_vram_transfer_out(0, 500, 1, 13, col.data());
    EXPECT_EQ(col[12], 0x4321);
    // Single-pixel access wraps the same way: 1030 - 1024 = 6 and 515 - 512 = 3.
    EXPECT_EQ(gr_vram_read(1030, 515), at(6, 3));
    gr_vram_write(1030, 515, 0x7777);
    EXPECT_EQ(at(6, 3), 0x7777);
    const std::vector<u16> before = vram;
    gr_vram_transfer_in(0, 0, 0, 4, in.data());
    gr_vram_transfer_in(0, 0, 4, 4, nullptr);
    gr_vram_transfer_out(0, 0, 4, 4, nullptr);
    EXPECT_EQ(vram, before) << "empty or null transfers do nothing";
}

TEST_F(SwVramOps, HiResBufferFollowsEveryWrite)
{
    gr_set_scale(2);
    std::vector<u16> full(1024 * 512);
    // The factor is odd, so the 16-bit values repeat only after 65536 pixels, or 64 rows. A pixel
    // taken from a neighbouring column or row therefore shows up.
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<u16>(i * 7);
    gr_vram_transfer_in(0, 0, 1024, 512, full.data());
    // The index a walks a 2 x 2 block: a % 2 is its column and a / 2 its row.
    for (int y : {0, 1, 300, 511})
        for (int x : {0, 5, 1023})
            for (int a = 0; a < 4; a++)
                EXPECT_EQ(hr(2 * x + a % 2, 2 * y + a / 2), full[y * 1024 + x]) << x << "," << y;

    gr_fill_rect(1023, 511, 2, 1, 0x4321);
    EXPECT_EQ(hr(2047, 1023), 0x4321);
    EXPECT_EQ(hr(0, 1022), 0x4321) << "wraps in the hi-res buffer too";
    // Hi-res column 2 belongs to VRAM column 1, just past the wrapped fill, and must still hold
    // the uploaded value.
    EXPECT_EQ(hr(2, 1022), full[511 * 1024 + 1]);

    gr_vram_write(3, 4, 0x1111);
    gr_copy_rect(3, 4, 9, 9, 1, 1);
    for (int a = 0; a < 4; a++) {
        EXPECT_EQ(hr(6 + a % 2, 8 + a / 2), 0x1111);
        EXPECT_EQ(hr(18 + a % 2, 18 + a / 2), 0x1111);
    }
    u16 pixel[2] = {0x2222, 0x3333};
    gr_vram_transfer_in(1023, 0, 2, 1, pixel);
    EXPECT_EQ(hr(2047, 1), 0x2222);
    EXPECT_EQ(hr(1, 1), 0x3333);
}

// Every row of each s x s block, at the largest scale too.
TEST_F(SwVramOps, FullUploadReplicatesEachPixelOverItsWholeBlock)
{
    std::vector<u16> full(1024 * 512);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<u16>(i * 13 + 1);
    for (int s : {2, 3, 4}) {
        gr_set_scale(s);
        // The upload is repeated after each change of scale, so every block is checked as written
        // at the current s.
        gr_vram_transfer_in(0, 0, 1024, 512, full.data());
        for (int y : {0, 257, 511})
            for (int x : {0, 600, 1023})
                for (int a = 0; a < s * s; a++)
                    EXPECT_EQ(hr(s * x + a % s, s * y + a / s), full[y * 1024 + x])
                        << "scale " << s << " at " << x << "," << y << " block pixel " << a;
    }
}

// A block drawn at scale can hold an edge: a copy takes it pixel for pixel,
// and the mask bits act on the whole block.
TEST_F(SwVramOps, CopyAtScaleMovesWholeHiResBlocks)
{
    gr_set_scale(2);
    // Writes the hi-res buffer alone, which lets the four pixels of one block differ.
    auto hr_put = [](int x, int y, u16 v) { g_hr[static_cast<size_t>(y) * g_hr_w + x] = v; };
    for (int a = 0; a < 4; a++)
        hr_put(10 + a % 2, 12 + a / 2, static_cast<u16>(0x0100 + a)); // block of VRAM (5, 6)
    gr_copy_rect(5, 6, 20, 30, 1, 1);
    for (int a = 0; a < 4; a++)
        EXPECT_EQ(hr(40 + a % 2, 60 + a / 2), 0x0100 + a) << "block pixel " << a;

    put(22, 40, 0x8000);
    // These pixels have bit 15 clear while VRAM (22, 40) has it set. If they stay 0x7777, the
    // protection was decided by the VRAM pixel and not by the hi-res ones.
    for (int a = 0; a < 4; a++)
        hr_put(44 + a % 2, 80 + a / 2, 0x7777);
    gr_set_mask_bits(1, 1);
    gr_copy_rect(5, 6, 21, 40, 2, 1);
    for (int a = 0; a < 4; a++) {
        EXPECT_EQ(hr(42 + a % 2, 80 + a / 2), 0x8100 + a) << "mask bit forced, block pixel " << a;
        EXPECT_EQ(hr(44 + a % 2, 80 + a / 2), 0x7777) << "protected block, pixel " << a;
    }
}

TEST_F(SwVramOps, WritesMarkTheirRowsDirty)
{
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on reports all rows as dirty, so the clear must come after it for the
    // count to mean anything.
    gpu_vram_dirty_clear();
    gr_fill_rect(0, 510, 16, 3, 1);
    gr_copy_rect(0, 0, 0, 100, 4, 2);
    gr_draw_flat_triangle(0, 200, 10, 200, 0, 202, 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u + 2u + 2u);
    const u64* m = gpu_vram_dirty_mask();
    for (int row : {510, 511, 0, 100, 101, 200, 201})
        EXPECT_TRUE(m[row / 64] >> (row % 64) & 1) << row;
}

} // namespace
