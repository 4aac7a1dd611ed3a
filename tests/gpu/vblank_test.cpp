// The vblank tick: field flags, frame statistics, IRQ 0 and the host frame.

#include "runtime/interrupts.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

class Vblank : public GpuTest {};

// The callback captures nothing, so it reports through these two globals; the test resets them
// before use.
int g_frames;
u32 g_istat_seen;

TEST_F(Vblank, HostFrameRunsInsideTheTickAfterIrq0IsRaised)
{
    g_frames = 0;
    g_istat_seen = 0;
    gpu_vblank_tick(); // no callback yet: every other step still happens
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(lcf, 1u);
    // Cleared so that the bit the callback sees must come from a later tick.
    i_stat = 0;
    gpu_set_vblank_callback([] {
        g_frames++;
        g_istat_seen = i_stat;
    });
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_EQ(g_frames, 2);
    EXPECT_EQ(g_istat_seen & 1u, 1u);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present(); // nothing is deferred without netplay
    EXPECT_EQ(g_frames, 2);
}

TEST_F(Vblank, InterlacedFieldFollowsTheFlagBeforeTheFlip)
{
    gpu_write_gp1(0x08000020u);
    std::vector<u32> fields;
    for (int i = 0; i < 4; i++) {
        gpu_vblank_tick();
        fields.push_back(interlace_field);
    }
    // The field takes the flag's value from before the flip, so the sequence starts at 0; sampling
    // after the flip would give 1, 0, 1, 0.
    EXPECT_EQ(fields, (std::vector<u32>{0, 1, 0, 1}));
    // The last interlaced field was 1, so the 0 expected below comes from this write and not from
    // a leftover.
    gpu_write_gp1(0x08000000u);
    gpu_vblank_tick();
    EXPECT_EQ(interlace_field, 0u) << "without interlace the field stays as GP1(08h) left it";
}

TEST_F(Vblank, OffsetStatisticsOfAFrameWithoutE5KeepTheFrameBefore)
{
    // The y offset is an 11-bit signed number from bit 11 up: 0x7F0 is 2032, and 2032 - 2048 =
    // -16.
    gp0({0xE5000000u | (10u << 11), 0xE5000000u | (0x7F0u << 11)}); // y offsets 10, -16
    gpu_vblank_tick();
    EXPECT_EQ(std::vector<s32>({g_doff_min_last, g_doff_max_last, static_cast<s32>(g_doff_cnt_last)}),
              (std::vector<s32>{-16, 10, 2}));
    // With no offset counted, the tick leaves the saved minimum, maximum and count as they were.
    gpu_vblank_tick(); // no E5 this frame
    EXPECT_EQ(g_doff_cnt_last, 2u);
    EXPECT_EQ(g_doff_min_last, -16);
    EXPECT_EQ(g_doff_cnt_this, 0u);
}

TEST_F(Vblank, SplitScreenAgesCountFramesSinceAHalfWasDrawn)
{
    // The trace has to be filled before each tick, because the tick consumes it and leaves it
    // cleared for the next frame.
    auto frame = [](u8 left) {
        split_trace_this = GpuSplitTrace{left, 1, 320, 240};
        gpu_vblank_tick();
    };
    frame(1);
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_display_w, 320);
    frame(1);
    EXPECT_EQ(split_recent_left_age, 0);
    std::vector<int> ages;
    for (int i = 0; i < 3; i++) {
        frame(0);
        ages.push_back(split_recent_left_age);
    }
    EXPECT_EQ(ages, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(split_recent_right_age, 0);
    // With the three frames above this makes 303 without a left half, well past the 255 limit.
    for (int i = 0; i < 300; i++)
        frame(0);
    EXPECT_EQ(split_recent_left_age, 255) << "saturates";
    split_trace_this = GpuSplitTrace{0, 1, 256, 240}; // a new display size forgets both halves
    gpu_vblank_tick();
    EXPECT_EQ(split_recent_left_age, 255);
    // The right half is drawn in the very frame that changes the size, so it starts again at age
    // 0.
    EXPECT_EQ(split_recent_right_age, 0);
    EXPECT_EQ(split_trace_last.width, 256);
    EXPECT_EQ(split_trace_this.width, 0);
}

} // namespace
