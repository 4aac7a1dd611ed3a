// Cycle-timed loads: region access times and the load-delay bookkeeping.

#include <cstdlib>
#include <cstring>

#include "runtime/load_timing.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

class LoadTiming : public RuntimeTest {
protected:
    // Cycles one load costs right after a non-load instruction.
    u64 cost(u32 (*load)(CPUState*, u32, u32, u32), u32 address)
    {
        CPUState c = make_cpu();
        const u64 before = psx_get_cycle_count();
        load(&c, address, 4, 1u << 29);
        return psx_get_cycle_count() - before;
    }
    u64 lwc2_cost(u32 address)
    {
        CPUState c = make_cpu();
        c.last_load_reg = PSX_NO_REG; // the caller's issue step found nothing pending
        const u64 before = psx_get_cycle_count();
        psx_cyc_lwc2_read(&c, address);
        return psx_get_cycle_count() - before;
    }
};

// Each cost is 1 issue cycle + access time + 2 (after a non-load); LWC2 has no issue here.
TEST_F(LoadTiming, RegionAccessTimes)
{
    struct Case {
        u32 address;
        u64 word, half, byte, lwc2;
    };
    const Case cases[] = {
        {0x80001000u, 8, 8, 8, 6},    // RAM
        {0x1F800010u, 1, 1, 1, 0},    // scratchpad: issue only
        {0xBFC00100u, 5, 5, 5, 3},    // BIOS ROM
        {0x1F000000u, 5, 5, 5, 3},    // expansion region 1
        {0x1F801C00u, 41, 21, 21, 39}, // SPU
        {0x1F801800u, 29, 17, 11, 27}, // CD-ROM
        {0x1F801810u, 6, 6, 6, 4},    // GPU
        {0x1F801060u, 5, 5, 5, 3},    // outside the fixed list
        {0x1F801070u, 6, 6, 6, 4},    // interrupt controller
        {0x1F801074u, 6, 6, 6, 4},    // its mask register
        {0x1F801078u, 5, 5, 5, 3},
        {0x1F801040u, 6, 6, 6, 4},    // serial ports
        {0x1F80105Cu, 6, 6, 6, 4},
        {0x1F801814u, 6, 6, 6, 4},    // GPU status
        {0x1F801824u, 6, 6, 6, 4},    // MDEC status
        {0x1F801828u, 5, 5, 5, 3},
        {0x1F801020u, 6, 6, 6, 4},    // last word of the fixed list's memory control part
        {0x1F801024u, 5, 5, 5, 3},
        {0x1F80113Cu, 6, 6, 6, 4},    // last word of the DMA and root counter part
        {0x1F800400u, 5, 5, 5, 3},    // just past the scratchpad
        {0x1F802000u, 5, 5, 5, 3},
        {0x1F803000u, 5, 5, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address);
        EXPECT_EQ(cost(psx_cyc_load_word_slow, c.address), c.word);
        EXPECT_EQ(cost(psx_cyc_load_half_slow, c.address), c.half);
        EXPECT_EQ(cost(psx_cyc_load_byte, c.address), c.byte);
        EXPECT_EQ(lwc2_cost(c.address), c.lwc2);
    }
}

TEST_F(LoadTiming, ScratchpadLoadLeavesNoLatency)
{
    psx_cyc_load_word_slow(&cpu, 0x1F800000u, 6, 0);
    EXPECT_EQ(cpu.pending_latency, 0u);
    EXPECT_EQ(cpu.pending_load_reg, 6);
    EXPECT_EQ(psx_get_cycle_count(), 1u);
}

TEST_F(LoadTiming, SecondConsecutiveLoadEndsTheFirstOverlap)
{
    psx_cyc_load_word_slow(&cpu, 0x80000000u, 2, 0);
    const u64 before = psx_get_cycle_count();
    psx_cyc_load_word_slow(&cpu, 0x80000004u, 3, 0);
    EXPECT_EQ(psx_get_cycle_count() - before, 1u + 5u);
    EXPECT_EQ(cpu.reg_delay[2], 0);
    EXPECT_EQ(cpu.last_load_reg, 2);
}

// Issue absorbed by r5's countdown, which the commit then ends; the
// replaced load's latency goes to slot 0 and the access has no surcharge.
TEST_F(LoadTiming, LoadIntoThePendingRegisterCommitsIntoSlotZero)
{
    cpu.delay_check_reg = 5;
    cpu.reg_delay[5] = 4;
    cpu.reg_delay[7] = 2; // the base register: its countdown ends
    cpu.pending_load_reg = 2;
    cpu.pending_latency = 3;
    psx_cyc_load_word_slow(&cpu, 0x80000000u, 2, 1u << 7);
    EXPECT_EQ(psx_get_cycle_count(), 5u);
    EXPECT_EQ(cpu.last_load_reg, 0);
    EXPECT_EQ(cpu.reg_delay[0], 3);
    EXPECT_EQ(cpu.reg_delay[2], 0);
    EXPECT_EQ(cpu.reg_delay[5], 0);
    EXPECT_EQ(cpu.reg_delay[7], 0);
    EXPECT_EQ(cpu.delay_check_reg, 0);
    EXPECT_EQ(cpu.pending_load_reg, 2);
    EXPECT_EQ(cpu.pending_latency, 5u);
}

TEST_F(LoadTiming, LoadDelayOffOnlyReads)
{
    g_psx_load_delay = 0;
    psx_modes_refresh();
    g_psx_ram[0x20] = 0xAB;
    const CPUState before = cpu;
    EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80000020u, 5, 0), 0xABu);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
}

TEST_F(LoadTiming, Lwc2NeverLeavesAGeneralRegisterWaiting)
{
    cpu.pending_load_reg = 9;
    cpu.delay_check_reg = 6;
    cpu.reg_delay[6] = 3;
    psx_cyc_lwc2_read(&cpu, 0x80000000u);
    EXPECT_EQ(cpu.pending_load_reg, PSX_NO_REG);
    EXPECT_EQ(cpu.pending_latency, 4u);
    EXPECT_EQ(cpu.reg_delay[6], 0); // the overlap ends, as at any load
    EXPECT_EQ(cpu.delay_check_reg, 0);
}

TEST_F(LoadTiming, TimingOnlyChargesWithoutReading)
{
    psx_cyc_load_word_timing_only(&cpu, 0x80000000u, 2, 0);
    EXPECT_EQ(psx_get_cycle_count(), 8u);
    EXPECT_EQ(cpu.pending_load_reg, 2);
}

} // namespace

namespace {

// The switches are read once per process: each case runs in a child of its own.
TEST(LoadTimingSwitchesDeathTest, MmioWaitOffAndPollProof)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* value;
        u32 address;
        u64 word, lwc2; // cost after a non-load (issue + access + 2); LWC2 without its issue
    };
    const Case cases[] = {
        {"PSX_MMIO_WAIT", "0", 0x1F801C00u, 1 + 2 + 2, 1 + 2},
        {"PSX_MMIO_WAIT", "0", 0x1F801800u, 1 + 2 + 2, 1 + 2},
        {"PSX_POLL_PROOF", "10", 0x80001000u, 1 + 5 + 2 + 10, 4 + 2 + 10},
        {"PSX_POLL_PROOF", "10", 0xBFC00000u, 1 + 2 + 2, 1 + 2},
        {"PSX_POLL_PROOF", "-3", 0x80001000u, 1 + 5 + 2, 4 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << "=" << c.value << " " << std::hex << c.address);
        EXPECT_EXIT(
            {
                setenv(c.name, c.value, 1);
                fake_devices_install();
                guest_time_reset();
                CPUState cpu = make_cpu();
                psx_cyc_load_word_slow(&cpu, c.address, 4, 1u << 29);
                const u64 word = psx_get_cycle_count();
                CPUState lwc2 = make_cpu();
                lwc2.last_load_reg = PSX_NO_REG;
                psx_cyc_lwc2_read(&lwc2, c.address);
                const u64 lwc2_cost = psx_get_cycle_count() - word;
                std::exit(word == c.word && lwc2_cost == c.lwc2 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
