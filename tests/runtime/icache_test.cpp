// The instruction-cache model: hits, line fills and their cost, uncached
// KSEG1 fetches, the switch and the replay shadow.

#include "tests/runtime/runtime_fixture.h"

#include <vector>

#include "runtime/icache.h"
#include "runtime/lockstep.h"

namespace {

class ICache : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        psx_icache_shadow_abort();
        psx_icache_reset();
        g_psx_icache_active = 1;
        psx_modes_refresh();
    }
    void TearDown() override
    {
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        psx_modes_refresh();
        psx_icache_reset();
        RuntimeTest::TearDown();
    }
    // Cycles one fetch cost.
    u32 fetch(u32 pc)
    {
        u64 before = psx_cycle_count;
        psx_icache_fetch(&cpu, pc);
        return static_cast<u32>(psx_cycle_count - before);
    }
    static bool valid(u32 pc) { return g_psx_icache_tv[(pc >> 2) & 0x3FF] == pc; }
};

TEST_F(ICache, MissCostFallsWithTheWordTheFillStartsAt)
{
    const u32 costs[4] = {7, 6, 5, 4};
    for (u32 w = 0; w < 4; w++) {
        SCOPED_TRACE(w);
        u32 line = 0x80010000u + 0x10u * w;
        EXPECT_EQ(fetch(line + 4 * w), costs[w]);
        for (u32 k = 0; k < 4; k++)
            EXPECT_EQ(valid(line + 4 * k), k >= w) << k;
        EXPECT_EQ(fetch(line + 4 * w), 0u); // a hit costs nothing
    }
}

TEST_F(ICache, EarlierWordOfAPartlyFilledLineMisses)
{
    EXPECT_EQ(fetch(0x80001008u), 5u);
    EXPECT_EQ(fetch(0x8000100Cu), 0u);
    EXPECT_EQ(fetch(0x80001000u), 7u);
    EXPECT_EQ(fetch(0x80001004u), 0u);
}

TEST_F(ICache, SlotsKeepTheSegment)
{
    EXPECT_EQ(fetch(0x80002000u), 7u);
    EXPECT_EQ(fetch(0x00002000u), 7u); // KUSEG alias of the same slot
    EXPECT_EQ(fetch(0x80002000u), 7u);
    // Same slot index, another line of memory.
    EXPECT_EQ(fetch(0x80003000u), 7u);
    EXPECT_EQ(fetch(0x80002000u), 7u);
}

TEST_F(ICache, EveryLineOfTheFourKilobytesHoldsItsOwnCode)
{
    for (u32 pc = 0x80020000u; pc < 0x80021000u; pc += 16)
        ASSERT_EQ(fetch(pc), 7u) << pc;
    for (u32 pc = 0x80020000u; pc < 0x80021000u; pc += 4)
        ASSERT_EQ(fetch(pc), 0u) << pc;
    // 4 KiB on, the first line again: only that line is replaced.
    EXPECT_EQ(fetch(0x80021000u), 7u);
    EXPECT_EQ(fetch(0x80020000u), 7u);
    EXPECT_EQ(fetch(0x80020010u), 0u);
    EXPECT_EQ(fetch(0x80020FF0u), 0u);
}

TEST_F(ICache, Kseg1FetchesAreUncached)
{
    for (u32 pc : {0xBFC00000u, 0xBFC00000u, 0xA0001000u, 0xA0001000u})
        EXPECT_EQ(fetch(pc), 4u) << pc;
    // Nothing was filled: the KSEG0 alias of the RAM address still misses.
    EXPECT_EQ(fetch(0x80001000u), 7u);
}

TEST_F(ICache, MissEndsTheLoadOverlapHitDoesNot)
{
    cpu.delay_check_reg = 4;
    cpu.reg_delay[4] = 3;
    fetch(0x80004000u);
    EXPECT_EQ(cpu.reg_delay[4], 0u);
    EXPECT_EQ(cpu.delay_check_reg, 0u);
    cpu.delay_check_reg = 4;
    cpu.reg_delay[4] = 3;
    fetch(0x80004000u);
    EXPECT_EQ(cpu.reg_delay[4], 3u);
    EXPECT_EQ(cpu.delay_check_reg, 4u);
}

TEST_F(ICache, MissTakesTheBatchAlong)
{
    psx_devices_mmio_sync(); // a service point far ahead, so charges batch
    psx_cyc_charge(3);
    ASSERT_EQ(g_psx_cyc_batch, 3u);
    psx_icache_fetch(&cpu, 0x80005000u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u);
}

TEST_F(ICache, SwitchedOffNothingCostsOrChanges)
{
    g_psx_icache_active = 0;
    psx_modes_refresh();
    cpu.delay_check_reg = 4;
    cpu.reg_delay[4] = 3;
    EXPECT_EQ(fetch(0x80006000u), 0u);
    EXPECT_EQ(fetch(0xBFC00000u), 0u);
    EXPECT_EQ(cpu.reg_delay[4], 3u);
    EXPECT_EQ(g_psx_icache_tv[(0x80006000u >> 2) & 0x3FF], 1u);
}

TEST_F(ICache, ReplayWithoutTheShadowSwapIsInert)
{
    g_ls_replay_active = 1;
    psx_modes_refresh();
    EXPECT_EQ(fetch(0x80007000u), 0u);
    EXPECT_FALSE(valid(0x80007000u));
}

TEST_F(ICache, ReplaySeesTheCacheAsTheRecordingStarted)
{
    fetch(0x80008000u);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    fetch(0x80009000u); // the recorded run
    fetch(0x80008010u);
    std::vector<u32> live(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_SLOTS);

    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    g_ls_replay_active = 1;
    psx_modes_refresh();
    // The replay clock is off, so cost shows only in the cache state.
    EXPECT_TRUE(valid(0x80008000u));
    EXPECT_FALSE(valid(0x80009000u));
    psx_icache_fetch(&cpu, 0x80009000u);
    EXPECT_TRUE(valid(0x80009000u));
    g_ls_replay_active = 0;
    psx_modes_refresh();
    psx_icache_shadow_replay_end();
    EXPECT_EQ(std::vector<u32>(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_SLOTS), live);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0); // back to idle
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
}

TEST_F(ICache, AbortRestoresTheLiveCacheAndGoesIdle)
{
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    fetch(0x8000A000u);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_FALSE(valid(0x8000A000u));
    psx_icache_shadow_abort();
    EXPECT_TRUE(valid(0x8000A000u));
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort(); // from recorded: idle, nothing swapped
    EXPECT_TRUE(valid(0x8000A000u));
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
}

TEST_F(ICache, ResetInvalidatesEverySlot)
{
    fetch(0x8000B000u);
    psx_icache_reset();
    for (u32 slot : g_psx_icache_tv)
        ASSERT_EQ(slot, 1u);
    EXPECT_EQ(fetch(0x8000B000u), 7u);
}

} // namespace
