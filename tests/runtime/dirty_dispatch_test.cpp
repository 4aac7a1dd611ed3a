// The dirty-RAM dispatcher and precise slicing over hand-written guest code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bios_backend.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

void code(u32 address, std::initializer_list<u32> words)
{
    for (u32 w : words) {
        std::memcpy(g_psx_ram + (address & 0x1FFFFCu), &w, 4);
        address += 4;
    }
}

class DirtyDispatch : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        fakegen_reset();
        interrupts_init();
        dirty_ram_reset_for_boot();
        psx_bios_activate(&OpenBIOS_psx_bios_backend);
        psx_next_service_cycle = 1ull << 40;
        g_psx_icache_active = 0;
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        g_psx_call_bail = 0;
        cpu.cop0[12] = 0;
        cpu.gpr[29] = 0x801FFF00u;
    }
};

TEST_F(DirtyDispatch, TargetsOutsideRamOrCleanAreNotHandled)
{
    const u64 insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0xBFC40000u, 0), 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x1F800100u, 0), 0);
    code(0x80000800u, {addiu(T0, T0, 1), jr(RA), nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000800u, 0), 0); // a clean kernel page
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
}

TEST_F(DirtyDispatch, DirtyLowRamRunsOneBlock)
{
    code(0x80000800u, {addiu(T0, T0, 1), jr(RA), nop(), addiu(T0, T0, 0x100)});
    psx_write_word(0x80000FFCu, 0); // a store dirties the page
    cpu.gpr[31] = 0x80012344u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80000800u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 1u);
    EXPECT_EQ(cpu.pc, 0x80012344u); // the run ends at the control transfer
}

TEST_F(DirtyDispatch, RunEndsAtTheExpectedReturnAddress)
{
    code(0x80100000u, {addiu(T0, T0, 1), addiu(T0, T0, 2), addiu(T0, T0, 4)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0x80100008u), 1);
    EXPECT_EQ(cpu.gpr[8], 3u);
    EXPECT_EQ(cpu.pc, 0x80100008u);
}

TEST_F(DirtyDispatch, RunThatReachesCleanCodeHandsBackThere)
{
    g_text_image_lo = 0x30000; // 0x10000..0x2FFFF is always interpreted
    code(0x8002FFF8u, {addiu(T0, T0, 1), addiu(T0, T0, 1), addiu(T0, T0, 0x10)});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x8002FFF8u, 0), 1);
    EXPECT_EQ(cpu.gpr[8], 2u);
    EXPECT_EQ(cpu.pc, 0x80030000u);
}

TEST_F(DirtyDispatch, EndlessLoopYieldsToTheInstructionGuard)
{
    code(0x80100000u, {beq(ZERO, ZERO, -1), nop()});
    const u64 yields = g_dirty_ram_guard_yields;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
    EXPECT_EQ(cpu.pc, 0x80100000u); // redispatched, the loop goes on
    EXPECT_EQ(g_dirty_interp_chain_target, 0x80100000u);
}

TEST_F(DirtyDispatch, UnsupportedInstructions)
{
    const u32 undefined = 0xFC000000u;
    code(0x80100000u, {undefined});
    const u64 blocks = g_dirty_ram_blocks_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 0); // at the first instruction: not handled
    EXPECT_EQ(g_dirty_ram_blocks_run, blocks);
    code(0x80100100u, {addiu(T0, T0, 1), undefined});
    const u64 midblock = g_dirty_ram_unsupported_midblock;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80100100u, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, midblock + 1);
    EXPECT_EQ(g_dirty_ram_last_unsupported_entry, 0x80100100u);
    EXPECT_EQ(g_dirty_ram_last_unsupported_insns, 1u);
}

TEST_F(DirtyDispatch, SentinelOutsideAHandlerReturnsPcZero)
{
    const u64 dirty = g_sentinel_reach_dirty, traps = g_sentinel_reach_traps;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, dirty + 1);
    EXPECT_EQ(g_sentinel_reach_traps, traps + 1);
}

TEST_F(DirtyDispatch, CentralDispatchInterpretsChangedCode)
{
    // A function that calls nothing and returns: dispatched like any target.
    code(0x80100000u, {addiu(V0, ZERO, 7), jr(RA), nop()});
    cpu.gpr[31] = 0;
    psx_dispatch(&cpu, 0x80100000u);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

using DirtyDispatchDeathTest = DirtyDispatch;

TEST_F(DirtyDispatchDeathTest, RecursionGuardLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    code(0x80100000u, {jr(RA), nop()});
    struct Case {
        const char* env; // null: unset
        int depth;
        bool fires;
    };
    for (Case c : {Case{"10", 32, false}, Case{"10", 33, true}, Case{nullptr, 256, false}, Case{nullptr, 257, true}}) {
        SCOPED_TRACE(c.depth);
        EXPECT_EXIT(
            {
                if (c.env)
                    setenv("PSX_RECURSION_LIMIT", c.env, 1);
                else
                    unsetenv("PSX_RECURSION_LIMIT");
                g_psx_dispatch_depth = c.depth;
                dirty_ram_dispatch(&cpu, 0x80100000u, 0);
                std::exit(7);
            },
            ::testing::ExitedWithCode(c.fires ? 1 : 7), c.fires ? "dispatch recursion guard tripped" : "");
    }
}

// ---- precise slicing ----

class PreciseSlice : public DirtyDispatch {
protected:
    void SetUp() override
    {
        DirtyDispatch::SetUp();
        std::vector<u8> text(0x200, 0);
        dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
        g_psx_precise_slice = 1;
        i_mask = 1;
    }
    void TearDown() override
    {
        g_psx_precise_slice = 0;
        DirtyDispatch::TearDown();
    }
    void vblank_in(u32 cycles) { interrupts_set_cycles_since_vblank(vblank_cycles - cycles); }
};

TEST_F(PreciseSlice, DecisionByEventWindowAndForce)
{
    code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), addiu(T0, T0, 1), J(3, FAKEGEN_GAME_FN2), nop()});
    vblank_in(20);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 0); // the event lies past the block
    g_psx_precise_slice = 0;
    vblank_in(6);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 0); // slicing off
    g_psx_precise_slice = 1;
    const u64 fired = g_slice_fired;
    ASSERT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 0), 1); // the event falls inside
    EXPECT_EQ(g_slice_fired, fired + 1);
    // The JAL runs as a plain jump; its target is a function entry: native again.
    EXPECT_EQ(cpu.pc, FAKEGEN_GAME_FN2);
    EXPECT_EQ(g_slice_exit_reason, 1);
    EXPECT_EQ(cpu.gpr[8], 2u);
    EXPECT_EQ(cpu.gpr[31], FAKEGEN_GAME_FN1 + 16);
    vblank_in(20);
    EXPECT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 10, 1), 1); // forced
}

TEST_F(PreciseSlice, DeliverableInterruptIsTakenBeforeTheFirstInstruction)
{
    code(FAKEGEN_GAME_FN1, {addiu(T0, T0, 1), jr(RA), nop()});
    // Exception vector: LUI k0,0xBFC1 / ADDIU k0,k0,0x0200 to the fake handler.
    psx_write_word(0x80000080u, 0x3C1ABFC1u);
    psx_write_word(0x80000084u, 0x275A0200u);
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        psx_write_word(0x1F801070u, ~1u);
        c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[14];
    });
    cpu.cop0[12] = 0x401u;
    i_stat = 1;
    psx_irq_refresh_cause_ip2();
    const u64 taken = g_slice_irq_taken;
    ASSERT_EQ(psx_slice_block_impl(&cpu, FAKEGEN_GAME_FN1, 4, 0), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(g_slice_last_committed, FAKEGEN_GAME_FN1);
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_EQ(cpu.pc, FAKEGEN_GAME_FN1); // the entry is dispatchable: the slice ends there
    EXPECT_EQ(g_precise_mode, 0);
}

} // namespace
