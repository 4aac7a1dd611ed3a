// BIOS HLE: the plan, the configuration against the image's anchors, the
// kernel-call ring, the shell boot skip and the six event functions, over the
// fake generated code set and a kernel EvCB table written into guest RAM.

#include <gtest/gtest.h>

#include "debug/diagnostics.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 ANCHOR = 0xBFC10100u;    // a fake BIOS function stands at the event-return anchor
const u32 KERNEL_FN = 0xBFC10000u; // where the A0/B0/C0 trampolines lead
const u32 HANDLER = 0xBFC10200u;
const u32 CALLER_RA = 0x80010040u;
const u32 EVCB = 0x80008000u;
const u32 EVCB_COUNT = 4;
const u32 TCB = 0x80009000u;

const BiosHlePlanInput NO_INPUT{};

class BiosHle : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        ASSERT_EQ(fake_bios_boot(), 1);
        cpu.gpr[29] = 0x801FFF00u;
        // Trampolines into one fake kernel function, and the kernel's tables.
        for (u32 vec : {0xA0u, 0xB0u, 0xC0u}) {
            psx_write_word(vec, 0x3C080000u | (KERNEL_FN >> 16));
            psx_write_word(vec + 4, 0x25080000u | (KERNEL_FN & 0xFFFF));
            psx_write_word(vec + 8, 0x01000008u);
            psx_write_word(vec + 12, 0);
        }
        psx_write_word(0x108, 0x80000200u);
        psx_write_word(0x200, TCB);
        psx_write_word(0x120, EVCB);
        psx_write_word(0x124, EVCB_COUNT * 28);
        // Records of earlier tests must not take this test's repeats.
        static u32 s_separator = 0x5E000000u;
        for (u32 k = 0; k < 8; k++) {
            cpu.gpr[4] = s_separator++;
            bios_hle_dispatch(&cpu, 0xC0u);
        }
    }
    void TearDown() override
    {
        psx_bios_activate(psx_bios_find("OPENBIOS")); // hook off, image as generated
        fntrace_set_game_range(0, 0);
        fakegen_reset();
        RuntimeTest::TearDown();
    }

    void call_hle_on()
    {
        psx_bios_image.event_return_anchor = ANCHOR;
        psx_bios_hle_configure(1, 0);
        ASSERT_EQ(psx_bios_hle_enabled(), 1);
    }

    // A kernel call through the dispatcher, as a guest JAL to the vector makes it.
    u32 call(u32 vec, u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
    {
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[2] = 0xDEADDEADu;
        cpu.gpr[31] = CALLER_RA;
        const u64 before = psx_get_cycle_count();
        psx_dispatch_call(&cpu, vec, CALLER_RA);
        cycles = psx_get_cycle_count() - before;
        return cpu.gpr[2];
    }
    u32 b0(u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) { return call(0xB0u, fn, a0, a1, a2, a3); }

    static u32 evcb(u32 index, u32 field) { return psx_read_word(EVCB + index * 28 + field); }
    static void set_evcb(u32 index, u32 cls, u32 status, u32 spec, u32 mode, u32 handler)
    {
        const u32 words[5] = {cls, status, spec, mode, handler};
        for (u32 k = 0; k < 5; k++)
            psx_write_word(EVCB + index * 28 + 4 * k, words[k]);
    }
    static const HleRingEntry& newest() { return *psx_hle_ring_entry(psx_hle_ring_seq() - 1); }

    u64 cycles = 0;
};

TEST_F(BiosHle, PlanDecisions)
{
    struct Case {
        BiosHlePlanInput in;
        BiosHlePlan out;
    };
    // requested, keep intro, boot skip requested, event anchor, shell anchor, permitted
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}}, // this build's image: HLE unavailable, the skip comes with it
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}}, // keeping the intro
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}}, // no shell anchor
        {{1, 0, 1, 0, 0, 0}, {0, 0, 1, 0}}, // skip not permitted: no skip and no warning for it
        {NO_INPUT, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        BiosHlePlan out{-1, -1, -1, -1};
        psx_bios_hle_plan(&out, &c.in);
        EXPECT_EQ(out.call_hle, c.out.call_hle);
        EXPECT_EQ(out.boot_skip, c.out.boot_skip);
        EXPECT_EQ(out.warn_call_hle_unavailable, c.out.warn_call_hle_unavailable);
        EXPECT_EQ(out.warn_boot_skip_unavailable, c.out.warn_boot_skip_unavailable);
    }
}

TEST_F(BiosHle, ConfigurationFollowsTheImageAnchors)
{
    // The generated image has no event-return anchor.
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");

    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    fntrace_mark_game_started(nullptr);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);

    psx_bios_image.event_return_anchor = ANCHOR;
    psx_bios_image.shell_entry = 0;
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");

    // Activating a backend switches everything off again.
    psx_bios_activate(psx_bios_find("OPENBIOS"));
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, BootSkipRecordsKernelCallsAndSkipsTheShellOnce)
{
    psx_bios_hle_configure(0, 1);
    const u64 seq0 = psx_hle_ring_seq();
    struct Vec {
        u32 vec, fn;
    };
    for (Vec v : {Vec{0xA0u, 0x3Fu}, Vec{0xB0u, 0x0Cu}, Vec{0xC0u, 0x12u}}) {
        fakegen_log_count = 0;
        call(v.vec, v.fn, 0xF1000001u, 2, 3, 4);
        EXPECT_EQ(fakegen_log_count, 1u) << "the BIOS code ran for 0x" << std::hex << v.vec;
        const HleRingEntry& e = newest();
        EXPECT_EQ(e.vec, v.vec);
        EXPECT_EQ(e.fn, v.fn);
        EXPECT_EQ(e.route, PSX_HLE_ROUTE_RECORDED);
        EXPECT_EQ(e.a0, 0xF1000001u);
        EXPECT_EQ(e.a3, 4u);
        EXPECT_EQ(e.ra, CALLER_RA);
        EXPECT_EQ(e.v0, 0u);
        EXPECT_EQ(e.tcb, TCB);
        EXPECT_EQ(e.exc, 0);
    }
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 3);

    // The shell: skipped once with v0 0, then run.
    fakegen_log_count = 0;
    EXPECT_EQ(call(0x80030000u, 0), 0u);
    EXPECT_EQ(fakegen_log_count, 0u);
    EXPECT_EQ(newest().vec, 0x30000u);
    EXPECT_EQ(newest().route, PSX_HLE_ROUTE_SHELL_SKIPPED);
    call(0x80030000u, 0);
    EXPECT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(fakegen_log[0], 0x1FC0A500u);
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 4);

    // Each configuration allows one skip, but never once the game has started.
    psx_bios_hle_configure(0, 1);
    fntrace_mark_game_started(nullptr);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000u), 0);
    fntrace_set_game_range(0, 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0x30000u), 1);
}

// A jump to the shell with no call to come back to: the skipped shell
// returns, and execution goes on at its return address.
TEST_F(BiosHle, SkippedShellInAPlainDispatchGoesOnAtTheReturnAddress)
{
    psx_bios_hle_configure(0, 1);
    fakegen_log_count = 0;
    cpu.gpr[31] = HANDLER;
    psx_dispatch(&cpu, 0x80030000u);
    EXPECT_EQ(newest().route, PSX_HLE_ROUTE_SHELL_SKIPPED);
    ASSERT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(fakegen_log[0], HANDLER & 0x1FFFFFFFu);
    EXPECT_EQ(cpu.gpr[2], 0u);
}

TEST_F(BiosHle, OpenEnableDeliverTestClose)
{
    call_hle_on();
    fakegen_log_count = 0;
    EXPECT_EQ(b0(0x08, 0xF0000003u, 0x20, 0x2000, 0), 0xF1000000u);
    EXPECT_EQ(cycles, 46u);
    EXPECT_EQ(evcb(0, 0), 0xF0000003u);
    EXPECT_EQ(evcb(0, 4), 0x1000u);
    EXPECT_EQ(evcb(0, 8), 0x20u);
    EXPECT_EQ(evcb(0, 12), 0x2000u);
    EXPECT_EQ(b0(0x08, 0xF0000003u, 0x40, 0x2000, 0), 0xF1000001u);
    EXPECT_EQ(cycles, 52u);
    EXPECT_EQ(newest().route, PSX_HLE_ROUTE_PERFORMED);
    EXPECT_EQ(newest().v0, 0xF1000001u);

    EXPECT_EQ(b0(0x0C, 0xF1000000u), 1u); // EnableEvent
    EXPECT_EQ(cycles, 40u);
    EXPECT_EQ(evcb(0, 4), 0x2000u);
    EXPECT_EQ(b0(0x07, 0xF0000003u, 0x40), 0u); // spec 0x40 is only open, not enabled
    EXPECT_EQ(cycles, 12u * EVCB_COUNT + 36);
    EXPECT_EQ(evcb(1, 4), 0x1000u);
    EXPECT_EQ(b0(0x07, 0xF0000003u, 0x20), 0u);
    EXPECT_EQ(evcb(0, 4), 0x4000u);

    EXPECT_EQ(b0(0x0B, 0xF1000000u), 1u); // TestEvent: delivered once
    EXPECT_EQ(evcb(0, 4), 0x2000u);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0u);
    EXPECT_EQ(cycles, 40u);

    EXPECT_EQ(b0(0x0D, 0xF1000000u), 1u); // DisableEvent
    EXPECT_EQ(evcb(0, 4), 0x1000u);
    EXPECT_EQ(b0(0x0C, 0xF1000003u), 1u); // enabling or disabling a free block leaves it free
    EXPECT_EQ(evcb(3, 4), 0u);
    EXPECT_EQ(b0(0x0D, 0xF1000003u), 1u);
    EXPECT_EQ(evcb(3, 4), 0u);
    EXPECT_EQ(b0(0x09, 0xF1000000u), 1u); // CloseEvent
    EXPECT_EQ(cycles, 36u);
    EXPECT_EQ(evcb(0, 4), 0u);
    EXPECT_EQ(fakegen_log_count, 0u) << "no call reached the BIOS code";
}

TEST_F(BiosHle, OpenEventWithEveryBlockInUse)
{
    call_hle_on();
    for (u32 i = 0; i < EVCB_COUNT; i++)
        set_evcb(i, 1, 0x1000u, 2, 0x2000u, 0);
    EXPECT_EQ(b0(0x08, 0xF0000003u, 0x20, 0x2000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(cycles, 6u * EVCB_COUNT + 40);
}

TEST_F(BiosHle, HandlesPastTheTableReturnZeroAndWriteNothing)
{
    call_hle_on();
    const u32 beyond = EVCB + EVCB_COUNT * 28 + 4; // where a fifth block's status would be
    psx_write_word(beyond, 0x4000u);
    for (u32 fn : {0x09u, 0x0Bu, 0x0Cu, 0x0Du})
        for (u32 handle : {0xF1000000u | EVCB_COUNT, 0xF100FFFFu, 0xF1000100u}) { // the last names block 0 in 8 bits
            EXPECT_EQ(b0(fn, handle), 0u) << std::hex << fn << " " << handle;
            EXPECT_EQ(newest().route, PSX_HLE_ROUTE_PERFORMED);
        }
    EXPECT_EQ(psx_read_word(beyond), 0x4000u);
}

TEST_F(BiosHle, CallsLeftToTheBios)
{
    call_hle_on();
    struct Case {
        u32 array, size, fn;
    };
    const Case cases[] = {
        {0, EVCB_COUNT * 28, 0x0C},    // no table
        {EVCB, 27, 0x0C},              // not one block
        {EVCB, 4097 * 28, 0x0C},       // more blocks than a kernel has
        {EVCB, EVCB_COUNT * 28, 0x0A}, // WaitEvent is not performed here
    };
    for (const Case& c : cases) {
        psx_write_word(0x120, c.array);
        psx_write_word(0x124, c.size);
        fakegen_log_count = 0;
        b0(c.fn, 0xF1000000u);
        EXPECT_EQ(fakegen_log_count, 1u) << std::hex << c.array << " " << c.size << " " << c.fn;
        EXPECT_EQ(newest().route, PSX_HLE_ROUTE_RECORDED);
    }
    // A0 and C0 calls are only recorded, also with kernel-call HLE on.
    fakegen_log_count = 0;
    call(0xA0u, 0x08);
    EXPECT_EQ(fakegen_log_count, 1u);
    EXPECT_EQ(newest().route, PSX_HLE_ROUTE_RECORDED);
}

// The bound is inclusive at both ends: one block, and the most a kernel has.
TEST_F(BiosHle, TablesOfOneToMaxBlocksArePerformed)
{
    call_hle_on();
    for (u32 count : {1u, 4096u}) {
        psx_write_word(0x124, count * 28);
        set_evcb(0, 1, 0x1000u, 2, 0x2000u, 0);
        fakegen_log_count = 0;
        EXPECT_EQ(b0(0x0C, 0xF1000000u), 1u) << count;
        EXPECT_EQ(fakegen_log_count, 0u) << count;
        EXPECT_EQ(newest().route, PSX_HLE_ROUTE_PERFORMED) << count;
        EXPECT_EQ(evcb(0, 4), 0x2000u) << count;
    }
}

// Only enabled blocks of the class and spec delivered are acted on, and only
// in the two modes: a mode that neither calls nor marks leaves the block as it is.
TEST_F(BiosHle, DeliverEventMatchesClassSpecAndMode)
{
    call_hle_on();
    static u32 s_calls;
    s_calls = 0;
    fakegen_set_hook(HANDLER & 0x1FFFFFFFu, [](CPUState* c) {
        s_calls++;
        c->pc = 0;
    });
    // The handler comes from OpenEvent's a3.
    ASSERT_EQ(b0(0x08, 0xF0000009u, 0x20, 0x1000, HANDLER), 0xF1000000u);
    ASSERT_EQ(b0(0x0C, 0xF1000000u), 1u);
    set_evcb(1, 0xF000000Au, 0x2000u, 0x20, 0x2000u, 0); // another class
    set_evcb(2, 0xF0000009u, 0x2000u, 0x20, 0x4000u, 0); // another mode
    set_evcb(3, 0xF0000009u, 0x2000u, 0x20, 0x2000u, 0);
    EXPECT_EQ(b0(0x07, 0xF0000009u, 0x20), 0u);
    EXPECT_EQ(s_calls, 1u);
    EXPECT_EQ(evcb(0, 4), 0x2000u);
    EXPECT_EQ(evcb(1, 4), 0x2000u);
    EXPECT_EQ(evcb(2, 4), 0x2000u);
    EXPECT_EQ(evcb(3, 4), 0x4000u);
}

TEST_F(BiosHle, DeliverEventCallsHandlersThroughTheAnchor)
{
    call_hle_on();
    static u32 s_ra_seen, s_phase_seen, s_calls;
    s_calls = 0;
    fakegen_set_hook(HANDLER & 0x1FFFFFFFu, [](CPUState* c) {
        s_calls++;
        s_ra_seen = c->gpr[31];
        s_phase_seen = (u32)g_exec_phase;
        c->gpr[4] = c->gpr[5] = c->gpr[9] = 0x5555u; // handlers may clobber the argument registers
        c->pc = 0;
    });
    set_evcb(0, 0xF0000009u, 0x2000u, 0x20, 0x1000u, HANDLER);
    set_evcb(1, 0xF0000009u, 0x2000u, 0x20, 0x1000u, 0); // no handler: nothing to call
    set_evcb(2, 0xF0000009u, 0x2000u, 0x20, 0x1000u, HANDLER);
    g_exec_phase = 1;
    EXPECT_EQ(b0(0x07, 0xF0000009u, 0x20), 0u);
    EXPECT_EQ(s_calls, 2u);
    EXPECT_EQ(s_ra_seen, ANCHOR);
    EXPECT_EQ(s_phase_seen, 3u);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ(cpu.gpr[31], CALLER_RA);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(evcb(0, 4), 0x2000u) << "a called event is not marked delivered";
    // The record shows the call as it was made.
    EXPECT_EQ(newest().fn, 0x07u);
    EXPECT_EQ(newest().a0, 0xF0000009u);
    EXPECT_EQ(newest().a1, 0x20u);
    g_exec_phase = 0;
}

TEST_F(BiosHle, IdenticalCallsShareARecord)
{
    call_hle_on();
    set_evcb(0, 1, 0x1000u, 2, 0x2000u, 0);
    const u64 seq0 = psx_hle_ring_seq();
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(b0(0x0C, 0xF1000000u), 1u);
    ASSERT_EQ(psx_hle_ring_seq(), seq0 + 1);
    const HleRingEntry& merged = *psx_hle_ring_entry(seq0);
    EXPECT_EQ(merged.seq, seq0);
    EXPECT_EQ(merged.repeat, 8u);
    EXPECT_EQ(merged.route, PSX_HLE_ROUTE_PERFORMED);
    EXPECT_EQ(merged.v0, 1u);
    EXPECT_EQ(merged.cycle_last - merged.cycle, 7u * 40);

    // Within the eight newest records a repeat still merges; past them it does not.
    b0(0x0C, 0xF1000000u, 1);
    b0(0x0C, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 2);
    EXPECT_EQ(merged.repeat, 9u);
    for (u32 i = 2; i <= 8; i++)
        b0(0x0C, 0xF1000000u, i);
    b0(0x0C, 0xF1000000u);
    EXPECT_EQ(psx_hle_ring_seq(), seq0 + 10);
    EXPECT_EQ(newest().repeat, 1u);
    EXPECT_EQ(merged.repeat, 9u);
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
}

TEST_F(BiosHle, RingKeepsTheNewestRecords)
{
    psx_bios_hle_configure(0, 1);
    for (u32 i = 0; i <= PSX_HLE_RING_SIZE; i++) {
        cpu.gpr[4] = i;
        bios_hle_dispatch(&cpu, 0xC0u);
    }
    const u64 seq = psx_hle_ring_seq();
    EXPECT_EQ(psx_hle_ring_entry(seq - PSX_HLE_RING_SIZE - 1), nullptr);
    const HleRingEntry* oldest = psx_hle_ring_entry(seq - PSX_HLE_RING_SIZE);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->seq, seq - PSX_HLE_RING_SIZE);
    EXPECT_EQ(oldest->a0, 1u);
}

} // namespace
