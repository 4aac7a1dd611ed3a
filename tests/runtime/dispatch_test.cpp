// Central dispatch and the game and static-overlay tables, over the fake
// generated code set.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "debug/diagnostics.h"
#include "runtime/bios_backend.h"
#include "runtime/boundary_probe.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/game_tables.h"
#include "runtime/icache.h"
#include "runtime/memory.h"
#include "runtime/traps.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

std::vector<u32> ran() { return std::vector<u32>(fakegen_log, fakegen_log + fakegen_log_count); }

class Dispatch : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1); // unknown targets return at once
        ASSERT_EQ(fake_bios_boot(), 1);
        cpu.gpr[29] = 0x801FFF00u;
        // The kernel as the BIOS copied it from ROM.
        std::memcpy(g_psx_ram + 0x500, memory_get_bios_rom_ptr() + 0x1E4D4, 0x46A0);
    }
    void TearDown() override
    {
        fntrace_set_game_range(0, 0);
        RuntimeTest::TearDown();
    }
};

TEST_F(Dispatch, RegistryAndActivation)
{
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_find("OTHER"), nullptr);
    EXPECT_EQ(psx_bios_bundled(), &OpenBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_match_rom(0x80000u, OpenBIOS_psx_bios_image.rom_crc32), &OpenBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_match_rom(0x80000u, 1), nullptr);
    EXPECT_EQ(psx_bios_match_rom(0x40000u, OpenBIOS_psx_bios_image.rom_crc32), nullptr); // the size must match too
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_image.kernel_rom_offset, 0x1E4D4u);
    EXPECT_EQ(psx_bios_kernel_body_count, 3u);
}

TEST_F(Dispatch, LookupKeys)
{
    struct Case {
        u32 address, key;
    };
    const Case cases[] = {
        {0x80030000u, 0x1FC0A500u}, // shell window in RAM: the ROM code it was copied from
        {0xBFC1E514u, 0x540u},      // 0x40 into the kernel source in ROM: its RAM copy
        {0x80000540u, 0x540u},
        {0xA0043D44u, 0x43D44u},    // just past the shell window
        {0xBFC00000u, 0x1FC00000u},
        {0x80200540u, 0x540u},      // RAM repeats every 2 MiB over the low 8 MiB
        {0x00630000u, 0x1FC0A500u}, // the shell window in the last mirror
        {0xBFC22B70u, 0x4B9Cu},     // the kernel source's last word in ROM
        {0xBFC22B74u, 0x1FC22B74u}, // just past it: ROM of its own
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_dispatch_key(c.address), c.key) << std::hex << c.address;
}

TEST_F(Dispatch, TableTargetsRunTheirFunctions)
{
    psx_dispatch(&cpu, 0x80030000u); // the shell before the game starts
    psx_dispatch(&cpu, 0xBFC1E514u);
    psx_dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC0A500u, 0x540u, 0x1FC00000u}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Dispatch, ContinuationsAreDispatchedInTheLoop)
{
    fakegen_set_hook(0x1FC00000u, [](CPUState* c) { c->pc = 0xBFC10000u; });
    fakegen_set_hook(0x1FC10000u, [](CPUState* c) { c->pc = 0x80000600u; });
    psx_dispatch(&cpu, 0xBFC00000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC00000u, 0x1FC10000u, 0x600u}));
}

TEST_F(Dispatch, ChangedKernelBodyFallsThroughToTheUnknownReport)
{
    KernelBlessStats before, after;
    psx_kernel_bless_stats(&before);
    g_psx_ram[0x610] ^= 0xFF;
    psx_dispatch(&cpu, 0x80000600u);
    psx_dispatch(&cpu, 0x80000600u);
    EXPECT_EQ(ran(), std::vector<u32>{});
    psx_kernel_bless_stats(&after);
    EXPECT_EQ(after.verifies - before.verifies, 1u); // compared once, refused afterwards
    EXPECT_EQ(after.mismatched, 1u);
}

TEST_F(Dispatch, TrampolineChargesFourStepsAndContinuesAtTheTarget)
{
    // LUI t0,0xBFC1 / ADDIU t0,t0,0x0100 / JR t0 / NOP at 0xA0.
    const u32 words[4] = {0x3C08BFC1u, 0x25080100u, 0x01000008u, 0};
    std::memcpy(g_psx_ram + 0xA0, words, sizeof words);
    // What one instruction fetch at 0xA0 costs from a cold cache.
    psx_icache_reset();
    u64 before = psx_get_cycle_count();
    psx_icache_fetch(&cpu, 0xA0u);
    const u64 fetch = psx_get_cycle_count() - before;
    psx_icache_reset();
    before = psx_get_cycle_count();
    fakegen_set_hook(0x1FC10100u, [](CPUState* c) {
        // The target runs with t0 loaded and the four steps charged.
        EXPECT_EQ(c->gpr[8], 0xBFC10100u);
        c->pc = 0;
    });
    psx_dispatch(&cpu, 0xA0u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10100u}));
    EXPECT_EQ(psx_get_cycle_count() - before, 4u + fetch);

    // Other bytes at 0xB0 dispatch like any address (nothing there: no function).
    fakegen_reset();
    psx_dispatch(&cpu, 0xB0u);
    EXPECT_EQ(ran(), std::vector<u32>{});
}

// All three kernel-call vectors; ADDIU sign-extends, so a low half from
// 0x8000 up takes 0x10000 off the LUI half.
TEST_F(Dispatch, TrampolinesAtEachVectorLoadTheirTarget)
{
    struct Case {
        u32 vector, lui, addiu, target;
    };
    const Case cases[] = {
        {0xA0u, 0x3C08BFC1u, 0x25080100u, 0xBFC10100u},
        {0xB0u, 0x3C08BFC1u, 0x2508A500u, 0xBFC0A500u},
        {0x800000C0u, 0x3C08BFC1u, 0x25080200u, 0xBFC10200u},
    };
    for (const Case& c : cases) {
        fakegen_reset();
        const u32 words[4] = {c.lui, c.addiu, 0x01000008u, 0};
        std::memcpy(g_psx_ram + (c.vector & 0xFFu), words, sizeof words);
        cpu.gpr[8] = 0;
        psx_dispatch(&cpu, c.vector);
        EXPECT_EQ(ran(), (std::vector<u32>{c.target & 0x1FFFFFFFu})) << std::hex << c.vector;
        EXPECT_EQ(cpu.gpr[8], c.target) << std::hex << c.vector;
    }
}

TEST_F(Dispatch, CallReturnsWhenTheCalleeComesBackWithTheCallersStack)
{
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) { c->pc = c->gpr[31]; });
    cpu.gpr[31] = 0x80012344u;
    psx_dispatch_call(&cpu, 0xBFC10200u, 0x80012344u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u}));
    EXPECT_EQ(g_psx_bail_first, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, CalleeWithAnotherStackPointerBailsAndIsFlattened)
{
    // The callee returns with pc 0 but a moved stack: the call did not come back as expected.
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        c->gpr[29] += 16;
        c->gpr[31] = 0x80000600u;
        c->pc = 0;
    });
    // Where it went on puts the stack back and returns to the caller.
    fakegen_set_hook(0x600u, [](CPUState* c) {
        c->gpr[29] -= 16;
        c->pc = 0x80012344u;
    });
    psx_dispatch_call(&cpu, 0xBFC10200u, 0x80012344u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    // The outermost dispatcher went on at register 31.
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u, 0x600u}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// The return address is compared as a physical address: a mirror of the
// expected one is the caller's.
TEST_F(Dispatch, CalleeReturningThroughAMirrorOfTheReturnAddressIsBack)
{
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        c->gpr[31] = 0xA0000600u;
        c->pc = 0;
    });
    fakegen_set_hook(0x600u, [](CPUState* c) { c->pc = 0x80000600u; });
    psx_dispatch_call(&cpu, 0xBFC10200u, 0x80000600u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u}));
    EXPECT_EQ(g_psx_bail_first, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// A bail that reaches the caller's return address on a deeper stack (a
// recursive frame unwinding to the same call site) is not the call coming
// back: the outermost level goes on there until the stack is the caller's.
TEST_F(Dispatch, BailAtTheReturnAddressOnAnotherStackIsNotTheCallComingBack)
{
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        c->gpr[29] -= 16;
        psx_dispatch_call(c, 0xBFC10100u, 0x80012344u);
        // A generated caller leaves at once when its call bails.
    });
    fakegen_set_hook(0x1FC10100u, [](CPUState* c) {
        c->gpr[29] -= 8;
        c->gpr[31] = 0x80000600u;
        c->pc = 0;
    });
    // The code at the return address pops both frames and returns there again.
    fakegen_set_hook(0x600u, [](CPUState* c) {
        c->gpr[29] += 24;
        c->pc = 0x80000600u;
    });
    expect_in_own_process([&] {
        alarm(1); // a nested level that went on by itself never ends
        psx_dispatch_call(&cpu, 0xBFC10200u, 0x80000600u);
        alarm(0);
        EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u, 0x1FC10100u, 0x600u}));
        EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
        EXPECT_EQ(g_psx_bail_resolved, 0u);
        EXPECT_EQ(g_psx_bail_flattened, 1u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
    });
}

// A callee that unwinds straight to the outermost caller: every nested level
// passes the bail outward and the outermost one, whose call it matches,
// resolves it. A nested level that went on by itself would dispatch the
// caller's return address on a stack it never gets back to (the alarm ends that).
TEST_F(Dispatch, NestedLevelsPassABailOutwardToTheLevelItMatches)
{
    static int s_nested, s_calls;
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        if (s_calls++ < s_nested) {
            c->gpr[29] -= 16;
            psx_dispatch_call(c, 0xBFC10200u, 0x80012400u + 8u * (u32)s_calls);
            if (c->pc != 0 || g_psx_call_bail)
                return;
            ADD_FAILURE() << "a nested call came back normally";
            return;
        }
        c->gpr[29] = 0x801FFF00u;
        c->gpr[31] = 0x80012344u;
        c->pc = 0;
    });
    for (int nested : {1, 2}) {
        expect_in_own_process([&] {
            s_nested = nested;
            s_calls = 0;
            alarm(1);
            psx_dispatch_call(&cpu, 0xBFC10200u, 0x80012344u);
            alarm(0);
            EXPECT_EQ(ran(), std::vector<u32>((size_t)nested + 1, 0x1FC10200u));
            EXPECT_EQ(g_psx_bail_first, 1u);
            EXPECT_EQ(g_psx_bail_resolved, 1u);
            EXPECT_EQ(g_psx_bail_flattened, 0u);
            EXPECT_EQ(g_psx_call_bail, 0);
            EXPECT_EQ(g_psx_dispatch_depth, 0);
            EXPECT_EQ(cpu.pc, 0u);
        });
    }
}

// A kernel function the game patched runs interpreted; once its bytes are
// the ROM's again it runs compiled again (its page stayed changed, so the
// validation stamp did not move: the route must not be one kept for game text).
TEST_F(Dispatch, PatchedKernelFunctionRunsCompiledOnceRestored)
{
    const u32 saved[2] = {psx_read_word(0x80000600u), psx_read_word(0x80000604u)};
    psx_write_word(0x80000600u, 0x03E00008u); // JR ra
    psx_write_word(0x80000604u, 0);
    for (int i = 0; i < 2; i++) {
        cpu.gpr[31] = 0x80000540u;
        psx_dispatch(&cpu, 0x80000600u);
    }
    EXPECT_EQ(ran(), (std::vector<u32>{0x540u, 0x540u})); // interpreted, then on at ra
    psx_write_word(0x80000600u, saved[0]);
    psx_write_word(0x80000604u, saved[1]);
    psx_dispatch(&cpu, 0x80000600u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x540u, 0x540u, 0x600u}));
}

class GameTables : public Dispatch {
protected:
    void SetUp() override
    {
        Dispatch::SetUp();
        text.assign(0x200, 0);
        for (size_t i = 0; i < text.size(); i++)
            text[i] = (u8)(i + 3);
        std::memcpy(g_psx_ram + 0x10000, text.data(), text.size());
        dirty_ram_register_text_image(0x10000, text.data(), (u32)text.size());
    }
    std::vector<u8> text;
};

TEST_F(GameTables, RowsResumePointsAndMirrors)
{
    static u32 s_pc_seen;
    fakegen_set_hook(FAKEGEN_GAME_FN1, [](CPUState* c) {
        s_pc_seen = c->pc;
        c->pc = 0;
    });
    struct Case {
        u32 address, pc_seen;
    };
    for (Case c : {Case{FAKEGEN_GAME_FN1, 0}, Case{FAKEGEN_GAME_FN1_RESUME, FAKEGEN_GAME_FN1_RESUME},
                   Case{0xA0010000u, 0}, Case{0x00010010u, FAKEGEN_GAME_FN1_RESUME}}) {
        s_pc_seen = 0xFFFFFFFFu;
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, c.address), 1) << std::hex << c.address;
        EXPECT_EQ(s_pc_seen, c.pc_seen) << std::hex << c.address;
    }
    EXPECT_EQ(psx_game_is_function_entry(FAKEGEN_GAME_FN1_RESUME), 1);
    EXPECT_EQ(psx_game_is_function_entry(0x80010004u), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010004u), 0);
    EXPECT_EQ(psx_game_address_in_text(0x800101FFu), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80010200u), 0);
}

TEST_F(GameTables, ChangedCodeIsNotDispatched)
{
    EXPECT_EQ(psx_game_text_native_ok(FAKEGEN_GAME_FN2), 1);
    psx_write_word(0x80010120u, 0xDEADBEEFu);
    EXPECT_EQ(psx_game_text_native_ok(FAKEGEN_GAME_FN2), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FAKEGEN_GAME_FN2), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, FAKEGEN_GAME_FN1), 1); // its neighbour is unchanged
}

// A refusal is remembered, and each check it answers still counts as one.
TEST_F(GameTables, EveryRefusedCheckIsCounted)
{
    dirty_ram_register_text_image(0x100000u, text.data(), 4); // a reference without the function's code
    for (u64 i = 1; i <= 3; i++) {
        EXPECT_EQ(psx_game_text_native_ok(FAKEGEN_GAME_FN1), 0);
        EXPECT_EQ(dirty_ram_text_native_blocked(), i);
    }
}

// From its second dispatch a game function takes a remembered route; a
// change to its code must still send it away from the compiled function.
TEST_F(GameTables, RememberedRouteEndsWhenItsCodeChanges)
{
    for (int i = 0; i < 3; i++)
        psx_dispatch(&cpu, FAKEGEN_GAME_FN2);
    const std::vector<u32> three = ran();
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], three[2]);
    psx_write_word(0x80010120u, 0xDEADBEEFu);
    psx_dispatch(&cpu, FAKEGEN_GAME_FN2);
    EXPECT_EQ(ran(), three);
    psx_dispatch(&cpu, FAKEGEN_GAME_FN1); // its neighbour is unchanged
    EXPECT_EQ(ran().size(), 4u);
}

// Above a moved overlay floor game text is overlay RAM, whose bytes are
// compared before compiled code runs: a route remembered under the old floor
// ends, and code changed there (behind the store path's back) is interpreted.
TEST_F(GameTables, RememberedRouteEndsWhenTheOverlayFloorMoves)
{
    for (int i = 0; i < 3; i++)
        psx_dispatch(&cpu, FAKEGEN_GAME_FN2);
    EXPECT_EQ(ran(), std::vector<u32>(3, FAKEGEN_GAME_FN2));
    const u32 floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x10000u;
    const u32 jr_ra_nop[2] = {0x03E00008u, 0};
    std::memcpy(g_psx_ram + 0x10100, jr_ra_nop, sizeof jr_ra_nop);
    cpu.gpr[31] = 0x80000600u;
    psx_dispatch(&cpu, FAKEGEN_GAME_FN2);
    psx_dispatch(&cpu, FAKEGEN_GAME_FN1); // unchanged: still compiled
    g_overlay_region_floor = floor;
    EXPECT_EQ(ran(),
              (std::vector<u32>{FAKEGEN_GAME_FN2, FAKEGEN_GAME_FN2, FAKEGEN_GAME_FN2, 0x600u, FAKEGEN_GAME_FN1}));
}

// A remembered route is counted by the boundary probe like any dispatch,
// and runs its function in the compiled phase with the outer phases put back.
TEST_F(GameTables, RememberedRoutesAreCountedAndRunInTheCompiledPhase)
{
    static int s_phase, s_active, s_depth;
    fakegen_set_hook(FAKEGEN_GAME_FN2, [](CPUState* c) {
        s_phase = g_exec_phase;
        s_active = g_dirty_interp_active;
        s_depth = g_mixed_depth;
        c->pc = 0;
    });
    expect_in_own_process([&] {
        dirty_ram_xprobe_arm(0, 0, 0);
        dirty_ram_xprobe_watch_set("");
        s_frame_count = 3;
        xprobe_event(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0, 0); // opens the quiet frame
        for (int i = 0; i < 3; i++) {
            g_exec_phase = 0;
            g_dirty_interp_active = 0;
            s_phase = s_active = s_depth = -1;
            psx_dispatch(&cpu, FAKEGEN_GAME_FN2);
            EXPECT_EQ(s_phase, 3) << i;
            EXPECT_EQ(s_active, 1) << i;
            EXPECT_EQ(s_depth, 1) << i;
            EXPECT_EQ(g_exec_phase, 0) << i;
            EXPECT_EQ(g_dirty_interp_active, 0) << i;
            EXPECT_EQ(g_mixed_depth, 0) << i;
        }
        EXPECT_EQ(g_xf.crossings, 4u);
        EXPECT_EQ(g_xf.depth_max, 0);
        EXPECT_GT(g_xf.stk_max_kb, 0u);
    });
}

TEST_F(GameTables, OverlayVariantThatMatchedLastIsTriedFirst)
{
    psx_ov_last_hit[0] = 0;
    u64 base[4], now[4];
    psx_overlay_static_get_stats(&base[0], &base[1], &base[2], &base[3]);
    auto delta = [&](int i) {
        psx_overlay_static_get_stats(&now[0], &now[1], &now[2], &now[3]);
        return now[i] - base[i];
    };
    // Through the bus, as the game and DMA change RAM: the check notices stores.
    const auto fill = [](u8 byte) {
        for (u32 i = 0; i < 16; i += 4)
            psx_write_word(0x80100000u + i, byte * 0x01010101u);
    };
    fill(FAKEGEN_OVERLAY_BYTE_B);
    ASSERT_EQ(psx_overlay_dispatch(&cpu, FAKEGEN_OVERLAY), 1);
    EXPECT_EQ(delta(0), 2u); // last-hit A first, then the ordered pass skips A and finds B
    EXPECT_EQ(ran(), (std::vector<u32>{FAKEGEN_OVERLAY_KEY_B}));

    ASSERT_EQ(psx_overlay_dispatch(&cpu, 0x00100000u), 1); // a KUSEG mirror finds the entry
    EXPECT_EQ(delta(0), 3u); // B first this time
    EXPECT_EQ(delta(1), 2u);

    fill(0x11);
    EXPECT_EQ(psx_overlay_dispatch(&cpu, FAKEGEN_OVERLAY), 0);
    EXPECT_EQ(psx_overlay_dispatch(&cpu, 0x80100004u), 0); // no entry: no variant tested
    EXPECT_EQ(delta(3), 1u);
    EXPECT_EQ(psx_overlay_dispatch(&cpu, 0x80140000u), 0); // a page without entries: the same miss
    EXPECT_EQ(delta(3), 2u);
    EXPECT_EQ(delta(0), 5u);
    EXPECT_EQ(delta(2), 3u);
}

} // namespace
