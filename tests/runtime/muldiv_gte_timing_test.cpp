// MULT/DIV and GTE result waits against guest time.

#include "tests/runtime/runtime_fixture.h"

#include <climits>

#include "runtime/muldiv_gte_timing.h"

namespace {

using MulDivGte = RuntimeTest;

// The rows straddle the size limits: up to 0x7FF costs 7, up to 0xFFFFF costs 10 and anything
// larger 14. The signed lookup goes by the inverted bits of a negative operand, so -0x801 counts
// as 0x800 and costs 10, while its unsigned reading 0xFFFFF7FF costs 14.
TEST_F(MulDivGte, MultLatencyByOperandSize)
{
    struct Case {
        s32 operand;
        u32 signed_cost, unsigned_cost;
    };
    const Case cases[] = {
        {0, 7, 7},
        {0x7FF, 7, 7},
        {0x800, 10, 10},
        {0xFFFFF, 10, 10},
        {0x100000, 14, 14},
        {-1, 7, 14},       // magnitude form 0; as unsigned all ones
        {-0x800, 7, 14},   // magnitude form 0x7FF
        {-0x801, 10, 14},
        {INT_MIN, 14, 14},
        {INT_MAX, 14, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operand);
        EXPECT_EQ(psx_mult_latency_s(c.operand), c.signed_cost);
        EXPECT_EQ(psx_mult_latency_u(static_cast<u32>(c.operand)), c.unsigned_cost);
    }
}

TEST_F(MulDivGte, MfloWaitsForTheResult)
{
    struct Case {
        u32 latency;
        u32 elapsed; // cycles committed between the start and MFLO
        u32 wait;
    };
    const Case cases[] = {
        {PSX_DIV_LATENCY, 0, 37},
        {psx_mult_latency_s(0x7FF), 0, 7},
        {psx_mult_latency_s(0x800), 0, 10},
        {psx_mult_latency_s(0x100000), 0, 14},
        {10, 4, 6},
        {10, 9, 0},  // one cycle short: not charged
        {10, 10, 0},
        {10, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency << " after " << c.elapsed);
        guest_time_reset();
        cpu = make_cpu();
        psx_muldiv_set(&cpu, c.latency);
        psx_advance_cycles(c.elapsed);
        psx_muldiv_stall(&cpu);
        // Each row starts at cycle 0, so the clock ends at elapsed plus wait: latency 10 after 4
        // cycles waits 6 and ends at 10.
        EXPECT_EQ(psx_cycle_count, static_cast<u64>(c.elapsed) + c.wait);
        // In the row 10 after 9 the clock stays at 9, so the stall itself has to leave a ready
        // cycle no later than 9.
        EXPECT_LE(cpu.muldiv_ready_cycle, psx_cycle_count); // a second MFLO is free
    }
}

// Stall cycles also count toward a load still in flight: of 5 cycles left, a wait of 3 leaves 2. A
// wait of 8 has to stop at 0, where an unsigned byte would otherwise wrap to 253.
TEST_F(MulDivGte, StallEatsIntoAnOutstandingLoad)
{
    struct Case {
        u32 wait;
        u8 left;
    };
    for (const Case& c : {Case{3, 2}, Case{8, 0}, Case{5, 0}}) {
        SCOPED_TRACE(c.wait);
        guest_time_reset();
        cpu = make_cpu();
        cpu.delay_check_reg = 9;
        cpu.reg_delay[9] = 5;
        psx_muldiv_set(&cpu, c.wait);
        psx_muldiv_stall(&cpu);
        EXPECT_EQ(cpu.reg_delay[9], c.left);
        EXPECT_EQ(psx_cycle_count, c.wait);
    }
}

// The wait is measured from the committed clock, still 0 here, so all 10 cycles are charged and
// the 4 batched ones come on top. Committed through psx_advance_cycles, the same 4 would have cut
// the wait to 6.
TEST_F(MulDivGte, BatchedCyclesDoNotShortenTheWait)
{
    psx_devices_mmio_sync(); // a service point far ahead, so charges batch
    psx_muldiv_set(&cpu, 10);
    psx_cyc_charge(4);
    ASSERT_EQ(g_psx_cyc_batch, 4u);
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 14u);
}

TEST_F(MulDivGte, CommandLatencies)
{
    struct Case {
        u32 cmd;
        u32 latency;
    };
    const Case cases[] = {
        {0x01, 14}, {0x06, 7}, {0x0C, 5}, {0x13, 18}, {0x16, 43}, {0x1E, 13}, {0x20, 29},
        {0x30, 22}, {0x3F, 38}, {0x02, 0}, {0x3C, 0}, {0x0280030, 22}, // only the low six bits count
        {0x10, 7}, {0x11, 7}, {0x12, 7}, {0x14, 12}, {0x1B, 16}, {0x1C, 10}, {0x28, 4}, {0x29, 7},
        {0x2A, 16}, {0x2D, 4}, {0x3D, 4}, {0x3E, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_gte_cmd_latency(c.cmd), c.latency) << c.cmd;
}

TEST_F(MulDivGte, MfcBeforeTheGteIsDoneIsAPendingLoadOfTheRemainingWait)
{
    psx_gte_set(&cpu, psx_gte_cmd_latency(0x30)); // RTPT
    EXPECT_EQ(cpu.gte_ready_cycle, 22u);
    psx_advance_cycles(5);
    // 17 of the 22 cycles remain, so the read moves the clock to 22 and also records 17 as the
    // load's latency.
    psx_gte_read(&cpu, 7);
    EXPECT_EQ(cpu.pending_load_reg, 7u);
    EXPECT_EQ(cpu.pending_latency, 17u);
    EXPECT_EQ(psx_cycle_count, 22u);
    // Idle GTE: a pending load with no access time.
    cpu.pending_load_reg = PSX_NO_REG;
    psx_gte_read(&cpu, 8);
    EXPECT_EQ(cpu.pending_load_reg, 8u);
    EXPECT_EQ(cpu.pending_latency, 0u);
    EXPECT_EQ(psx_cycle_count, 22u);
}

TEST_F(MulDivGte, CommandsAndRegisterWritesWaitForTheGte)
{
    psx_gte_set(&cpu, 10);
    psx_gte_set(&cpu, 5); // the second command starts when the first is done
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(cpu.gte_ready_cycle, 15u);
    // This stall covers the 5 cycles from 10 to 15; repeating it finds the GTE idle and adds
    // nothing.
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 15u);
    psx_gte_stall(&cpu);
    EXPECT_EQ(psx_cycle_count, 15u);
}

} // namespace
