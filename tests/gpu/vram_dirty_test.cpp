// The VRAM dirty-row mask: what the savestate writer sees with tracking off
// and on, wrapping spans, the all-rows threshold and empty rectangles.

#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/vram_dirty.h"

namespace {

// One bit per row, 64 rows to a word: row 88 is bit 24 of word 1. It reads the raw bits, so it
// does not see the state in which the count reports all rows.
bool row_marked(u32 row) { return (gpu_vram_dirty_mask()[row / 64] >> (row % 64)) & 1; }

class VramDirty : public ::testing::Test {
protected:
    // The order matters: switching on makes all rows count as dirty, and the clear then gives each
    // test an empty mask.
    void SetUp() override { gpu_vram_dirty_set_tracking(1), gpu_vram_dirty_clear(); }
    // The switch is global state and would otherwise stay on for the tests that follow.
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST(VramDirtyOff, EveryQueryReportsAllRowsEvenAfterAClear)
{
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(3, 2); // ignored while off
    EXPECT_FALSE(gpu_vram_dirty_tracking());
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_TRUE(gpu_vram_dirty_any());
    // The count says 512 while the bit is 0: with tracking off the queries answer without the
    // mask.
    EXPECT_FALSE(row_marked(3));
}

TEST_F(VramDirty, SwitchingOnReportsAllRowsUntilTheFirstClear)
{
    // SetUp has already switched on and cleared, so this shows that switching on again returns to
    // all rows.
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_FALSE(gpu_vram_dirty_any());
}

TEST_F(VramDirty, SpansWrapAndOnlyAFullSpanSetsTheAllFlag)
{
    // 511 rows from row 10 end at 10 + 510 = 520, which wraps to row 8, so row 9 is the only one
    // left out.
    gpu_vram_dirty_mark_rows(10, 511);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 511u); // counted bits, so the all flag stayed clear
    EXPECT_TRUE(row_marked(10) && row_marked(511) && row_marked(0) && row_marked(8));
    EXPECT_FALSE(row_marked(9));

    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(600, 1); // rows are taken modulo 512
    EXPECT_TRUE(row_marked(88));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);

    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(0, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_all();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
}

TEST_F(VramDirty, RectanglesMarkTheirRowsAndEmptyOnesNothing)
{
    struct Case {
        s32 w, h;
        u32 expect_rows;
    };
    // Zero or negative sizes in either direction mark nothing, and a height of 600 stops at the
    // 512 rows that exist.
    const Case cases[] = {{0, 5, 0}, {5, 0, 0}, {-1, 5, 0}, {5, -3, 0}, {16, 4, 4}, {1, 600, 512}};
    for (const Case& c : cases) {
        gpu_vram_dirty_clear();
        gpu_vram_dirty_mark_rect(100, 20, c.w, c.h);
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.expect_rows) << c.w << "x" << c.h;
    }
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 510, 4, 3);
    EXPECT_TRUE(row_marked(510) && row_marked(511) && row_marked(0));
}

TEST_F(VramDirty, MarkRowImplIgnoresTheSwitch)
{
    gpu_vram_dirty_set_tracking(0);
    // The row still wraps, 513 to 1, but tracking is not consulted here, unlike in the span call,
    // which ignores marks while off.
    gpu_vram_dirty_mark_row_impl(513);
    EXPECT_TRUE(row_marked(1));
}

} // namespace
