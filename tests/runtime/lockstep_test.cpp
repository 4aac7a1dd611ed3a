// Lockstep: compiled game code (hand-written native functions of the fake
// generated set, shaped as generated code is) recorded and replayed by the
// interpreter over the guest code they stand for, and the shadow-run API.
// A divergence stays for the rest of a process, so each lockstep scenario
// runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/diagnostics.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/lockstep_fn2.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

const u32 kData = 0x80100000u;
const u32 kCaller = 0x80001000u;

// Variations of the compiled functions, the faults a miscompile would make.
int s_extra_store;
int s_raise_exception;
u32 s_load_skew;
int s_shadow_refused = -1;
int s_bad_ra, s_bad_hi;

// Compiled form of FN1: t0 = [a0] + 1; [a0 + 4] = t0; return with v0 = t0.
void compiled_fn1(CPUState* c)
{
    debug_server_cyc_observe(FAKEGEN_GAME_FN1);
    if (s_raise_exception)
        ls_note_exception_entry();
    c->gpr[T0] = psx_cyc_load_word(c, c->gpr[A0], T0, 1u << A0) + 1;
    c->write_word(c->gpr[A0] + 4, c->gpr[T0]);
    if (s_extra_store)
        c->write_word(c->gpr[A0] + 8, 0);
    c->gpr[V0] = c->gpr[T0];
    if (s_bad_ra)
        c->gpr[RA] += 4;
    if (s_bad_hi)
        c->hi = 0x22;
    c->pc = 0;
}

// Compiled form of FN2, two blocks: t0 = [a0]; t1 = t0 + 1 | [a0 + 4] = t1; return.
void compiled_fn2(CPUState* c)
{
    debug_server_cyc_observe(FAKEGEN_GAME_FN2);
    s_shadow_refused = ls_shadow_record_begin() == 0;
    c->gpr[T0] = psx_cyc_load_word(c, c->gpr[A0] - s_load_skew, T0, 1u << A0);
    c->gpr[T1] = c->gpr[T0] + 1;
    debug_server_cyc_observe(FAKEGEN_GAME_FN2 + 8);
    c->write_word(c->gpr[A0] + 4, c->gpr[T1]);
    c->pc = 0;
}

class Lockstep : public DirtyRuntimeTest {
protected:
    void SetUp() override
    {
        DirtyRuntimeTest::SetUp();
        guest_code(FAKEGEN_GAME_FN1, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 4, A0), jr(RA), addiu(V0, T0, 0)});
        guest_code(FAKEGEN_GAME_FN2, {lw(T0, 0, A0), addiu(T1, T0, 1), sw(T1, 4, A0), jr(RA), nop()});
        dirty_ram_register_text_image(0x10000, g_psx_ram + 0x10000, 0x200); // the compiled functions' text
        fakegen_set_hook(FAKEGEN_GAME_FN1, compiled_fn1);
        fakegen_set_hook(FAKEGEN_GAME_FN2, compiled_fn2);
        psx_write_word(kData, 41);
        cpu.gpr[A0] = kData;
        cpu.gpr[RA] = kCaller;
        debug_cpu_ptr = &cpu;
    }
    void TearDown() override
    {
        debug_cpu_ptr = nullptr;
        ls_shadow_abort();
        DirtyRuntimeTest::TearDown();
    }
    int call(u32 target)
    {
        cpu.gpr[RA] = kCaller;
        return dirty_ram_dispatch(&cpu, target, 0);
    }
};

using LockstepDeathTest = Lockstep;

TEST_F(LockstepDeathTest, FunctionWindowReplaysAndFindsAnExtraStore)
{
    expect_in_own_process([&] {
        ls_func_set_window(100, 200);
        s_frame_count = 150;
        ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
        EXPECT_EQ(psx_read_word(kData + 4), 42u); // the compiled run's store happened
        EXPECT_EQ(cpu.gpr[V0], 42u);
        std::string r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"segments_checked\":1,")) << r;

        s_raise_exception = 1; // an exception during the run: not comparable
        ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
        s_raise_exception = 0;
        s_frame_count = 201; // outside the window
        ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
        r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"skipped_irq\":1,")) << r;
        EXPECT_TRUE(contains(r, "\"skipped_disabled\":1,")) << r;
        EXPECT_TRUE(contains(r, "\"segments_checked\":1,")) << r;

        s_frame_count = 200;
        s_extra_store = 1;
        ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
        r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":1,\"kind\":\"trace-leftover\",\"frame\":200,\"entry\":\"0x80010000\"")) << r;
        EXPECT_TRUE(contains(r, "\"trace_ops\":3,\"replay_ops\":2,")) << r;
        EXPECT_TRUE(contains(r, "\"trace\":[\"R4:80100000=00000029\",\"W4:80100004=0000002A\",\"W4:80100008=00000000\"]"))
            << r;
        EXPECT_TRUE(json_parses(r)) << r;
        // The first divergence stays and function lockstep stops.
        s_extra_store = 0;
        ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
        EXPECT_EQ(report_text(ls_get_func_json), r);
    });
}

// The end state is compared register by register, ra and HI included.
TEST_F(LockstepDeathTest, FunctionWindowComparesRaAndHi)
{
    struct Case {
        int* fault;
        const char* head;
        const char* values;
    };
    const Case cases[] = {
        {&s_bad_ra, "\"kind\":\"gpr\",\"frame\":150,\"entry\":\"0x80010000\",",
                    "\"interp_expected\":\"0x80001000\",\"compiled_actual\":\"0x80001004\",\"reg\":31,"},
        {&s_bad_hi, "\"kind\":\"hi\",\"frame\":150,\"entry\":\"0x80010000\",",
                    "\"interp_expected\":\"0x00000011\",\"compiled_actual\":\"0x00000022\","},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        expect_in_own_process([&] {
            ls_func_set_window(100, 200);
            s_frame_count = 150;
            cpu.hi = 0x11;
            *c.fault = 1;
            ASSERT_EQ(call(FAKEGEN_GAME_FN1), 1);
            const std::string r = report_text(ls_get_func_json);
            EXPECT_TRUE(contains(r, c.head)) << r;
            EXPECT_TRUE(contains(r, c.values)) << r;
        });
    }
}

// The central dispatcher remembers the function's route from its second
// dispatch on; the window must check every run all the same.
TEST_F(LockstepDeathTest, FunctionWindowChecksEveryCentralDispatch)
{
    expect_in_own_process([&] {
        ls_func_set_window(100, 200);
        s_frame_count = 150;
        for (int i = 0; i < 3; i++) {
            cpu.gpr[RA] = kCaller;
            psx_dispatch_call(&cpu, FAKEGEN_GAME_FN1, kCaller);
        }
        const std::string r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"segments_checked\":3,")) << r;
    });
}

TEST_F(LockstepDeathTest, BlockWindowFindsALoadFourBytesOff)
{
    expect_in_own_process([&] {
        ls_set_window(10, 20);
        s_frame_count = 15;
        ASSERT_EQ(call(FAKEGEN_GAME_FN2), 1);
        EXPECT_EQ(s_shadow_refused, 1); // the log belongs to the block being recorded
        std::string r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":1,")) << r;

        s_load_skew = 4;
        ASSERT_EQ(call(FAKEGEN_GAME_FN2), 1);
        r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":1,\"kind\":\"read-addr\",\"frame\":15,\"block\":\"0x00010100\"")) << r;
        EXPECT_TRUE(contains(r, "\"interp_expected\":\"0x80100000\",\"compiled_actual\":\"0x800FFFFC\"")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":3,\"window\":[10,20],\"div_idx\":0,")) << r;
        EXPECT_TRUE(json_parses(r)) << r;
    });
}

u64 blocks_checked()
{
    const std::string r = report_text(ls_get_diverge_json);
    const size_t at = r.find("\"blocks_checked\":");
    return at == std::string::npos ? ~0ull : std::strtoull(r.c_str() + at + 17, nullptr, 10);
}

// Both ends of the window are frames it checks.
TEST_F(LockstepDeathTest, BlockWindowIncludesBothEnds)
{
    expect_in_own_process([&] {
        ls_set_window(15, 16);
        u64 seen[3];
        for (u32 f = 15; f <= 17; f++) {
            s_frame_count = f;
            ASSERT_EQ(call(FAKEGEN_GAME_FN2), 1);
            seen[f - 15] = blocks_checked();
        }
        EXPECT_GT(seen[0], 0u);
        EXPECT_GT(seen[1], seen[0]);
        EXPECT_EQ(seen[2], seen[1]); // past the window
    });
}

// Compiled FN1 charging its cycles into the open batch, as generated code
// holds them until a branch flushes.
void compiled_fn1_batched(CPUState* c)
{
    debug_server_cyc_observe(FAKEGEN_GAME_FN1);
    c->gpr[T0] = psx_cyc_load_word(c, c->gpr[A0], T0, 1u << A0) + 1;
    c->write_word(c->gpr[A0] + 4, c->gpr[T0]);
    c->gpr[V0] = c->gpr[T0];
    psx_cyc_charge(40);
    c->pc = 0;
}

// A check replays with its own clock: cycles the live run holds in its open
// batch stay its own, at a block leader it falls into and at a function's
// exit alike.
TEST_F(LockstepDeathTest, ABlockCheckLeavesTheLiveRunsOpenBatchAlone)
{
    expect_in_own_process([&] {
        const u32 block = 0x80010100u;
        guest_code(block, {lw(T0, 0, A0), addiu(T1, T0, 1), sw(T1, 4, A0), nop()});
        ls_set_window(10, 20);
        s_frame_count = 15;
        g_psx_cyc_bb_defer = 1; // inside a generated function
        ls_at_leader(block & 0x1FFFFFFFu, &cpu);
        ASSERT_EQ(g_ls_mode, 1);
        cpu.gpr[T0] = psx_cyc_load_word(&cpu, cpu.gpr[A0], T0, 1u << A0);
        cpu.gpr[T1] = cpu.gpr[T0] + 1;
        psx_cyc_charge(40);
        const u64 before = psx_get_cycle_count();
        ASSERT_GT(g_psx_cyc_batch, 0u);
        ls_at_leader((block + 8) & 0x1FFFFFFFu, &cpu); // falls in: no branch flushed the batch
        const std::string r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":1,")) << r;
        EXPECT_EQ(psx_get_cycle_count(), before);
    });
}

TEST_F(LockstepDeathTest, AFunctionCheckLeavesTheCallersOpenBatchAlone)
{
    expect_in_own_process([&] {
        fakegen_set_hook(FAKEGEN_GAME_FN1, compiled_fn1_batched);
        s_frame_count = 150;
        const CPUState start = cpu;
        const auto run = [&] {
            cpu = start;
            psx_write_word(kData, 41);
            g_psx_cyc_bb_defer = 1; // called from a caller that holds its batch open
            const u64 t0 = psx_get_cycle_count();
            EXPECT_EQ(dirty_ram_dispatch(&cpu, FAKEGEN_GAME_FN1, 0), 1);
            const u64 spent = psx_get_cycle_count() - t0;
            g_psx_cyc_bb_defer = 0;
            psx_cyc_batch_flush();
            return spent;
        };
        const u64 plain = run();
        ls_func_set_window(100, 200);
        const u64 checked = run();
        const std::string r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"segments_checked\":1,")) << r;
        EXPECT_EQ(checked, plain);
    });
}


// The kernel's interrupt handler calling a game callback (as the vblank
// callback is called), then acknowledging and returning to EPC.
void handler_calls_fn2(CPUState* c)
{
    const u32 ra = c->gpr[RA];
    c->gpr[A0] = kData;
    c->gpr[RA] = kCaller;
    psx_dispatch_call(c, FAKEGEN_GAME_FN2, kCaller);
    c->gpr[RA] = ra;
    psx_write_word(0x1F801070u, ~(i_stat & i_mask));
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

// The bus logs nothing while a handler runs, so a callback's blocks give the
// replay nothing to answer from; the same blocks outside are still checked.
TEST_F(LockstepDeathTest, BlockWindowOverACallbackCalledFromAnInterrupt)
{
    expect_in_own_process([&] {
        fakegen_set_hook(FAKEGEN_GAME_FN2, compiled_fn2_plain);
        fakegen_set_hook(0x1FC10200u, handler_calls_fn2);
        psx_write_word(0x80000080u, 0x3C1ABFC1u); // LUI k0,0xBFC1
        psx_write_word(0x80000084u, 0x275A0200u); // ADDIU k0,k0,0x0200
        ls_set_window(10, 20);
        s_frame_count = 15;
        cpu.cop0[12] = 0x401u;
        i_mask = 1u;
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        psx_check_interrupts_at(&cpu, 0x80012000u);
        ASSERT_EQ(psx_read_word(kData + 4), 42u); // the callback ran
        std::string r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":0,")) << r;

        cpu.cop0[12] = 0;
        ASSERT_EQ(call(FAKEGEN_GAME_FN2), 1);
        r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":1,")) << r;
    });
}

TEST_F(Lockstep, ReportsWithNothingFoundAreValidJson)
{
    const std::string block = report_text(ls_get_diverge_json), func = report_text(ls_get_func_json);
    EXPECT_TRUE(contains(block, "\"kind\":\"none\"")) << block;
    EXPECT_TRUE(json_parses(block)) << block;
    EXPECT_TRUE(json_parses(func)) << func;
}

// ---- shadow runs ----

const u32 kShadow = 0x80120000u;

// The operations of the recorded run: a store of 5 and a load of the next word.
void shadow_ops(void)
{
    psx_write_word(kShadow, 5);
    psx_read_word(kShadow + 4);
}

TEST_F(Lockstep, ShadowRecordAndMatchingReplay)
{
    psx_write_word(kShadow + 4, 9);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    shadow_ops();
    ls_suppress_begin(); // the debug server's own accesses stay out of the log
    psx_read_word(kShadow + 8);
    ls_suppress_end();
    ls_note_exception_entry();
    int ops = 0, saw = 0;
    ASSERT_EQ(ls_shadow_record_end(&ops, &saw), 1);
    EXPECT_EQ(ops, 2);
    EXPECT_EQ(saw, 1);
    EXPECT_EQ(g_ls_mode, 0);

    psx_write_word(kShadow + 4, 77);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    psx_write_word(kShadow, 5);
    EXPECT_EQ(psx_read_word(kShadow + 4), 9u); // answered from the log
    int idx = -1, kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(idx, 2);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(psx_read_word(kShadow + 4), 77u);
}

TEST_F(Lockstep, ShadowReplayMismatches)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    shadow_ops();
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    struct Case {
        const char* name;
        void (*ops)(void);
        int kind;
        u32 expected, actual;
    };
    const Case cases[] = {
        {"store value", [] { psx_write_word(kShadow, 6); }, 3, 6, 5},
        {"store address", [] { psx_write_word(kShadow + 8, 5); }, 2, kShadow + 8, kShadow},
        {"load first", [] { psx_read_word(kShadow + 4); }, 1, kShadow + 4, kShadow},
        {"store width", [] { psx_write_half(kShadow, 5); }, 2, kShadow, kShadow},
        {"load width",
         [] {
             psx_write_word(kShadow, 5);
             psx_read_half(kShadow + 4);
         },
         1, kShadow + 4, kShadow + 4},
        {"one op missing", [] { psx_write_word(kShadow, 5); }, 0, 0, 0},
        {"one op more",
         [] {
             shadow_ops();
             psx_read_word(kShadow + 4);
         },
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        c.ops();
        int kind = -1;
        u32 expected = 0, actual = 0;
        EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, nullptr, &expected, &actual), 0);
        EXPECT_EQ(kind, c.kind);
        if (c.kind) {
            EXPECT_EQ(expected, c.expected);
            EXPECT_EQ(actual, c.actual);
        }
    }
}

TEST_F(Lockstep, ShadowLogOverflowAndAbort)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (u32 i = 0; i <= 65536; i++)
        psx_write_word(kShadow, i);
    int ops = 0;
    EXPECT_EQ(ls_shadow_record_end(&ops, nullptr), 0);
    EXPECT_EQ(ops, 65536);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);

    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
}

} // namespace
