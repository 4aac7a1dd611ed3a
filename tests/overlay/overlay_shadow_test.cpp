// Shadow comparison of the dispatch module's twin against the guest code it
// stands for, interpreted: a wrong twin, a right one passing its way to
// native runs, a thread switch asked in the native phase, long jumps out of
// a shadow run, the record limits, and the fingerprint log.

#include <dlfcn.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>

#include "overlay/overlay_shadow.h"
#include "runtime/code_validity.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/lockstep.h"
#include "tests/overlay/dispatch_fixture.h"

namespace {

constexpr u32 kData = 0x80100000u;

// What FN1 (compiled game code that the twin may call first) does in the native phase.
enum class Fn1 { NOTHING, THREAD_SWITCH, ESCAPE, NEWER_EPOCH };
Fn1 s_fn1 = Fn1::NOTHING;
std::jmp_buf s_escape;
int s_in_shadow_after_fixup = -1;

void compiled_fn1(CPUState* c)
{
    switch (s_fn1) {
    case Fn1::THREAD_SWITCH: overlay_loader_shadow_native_thread_switch_bail(); break;
    case Fn1::ESCAPE:
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch());
        std::longjmp(s_escape, 1);
    case Fn1::NEWER_EPOCH:
        overlay_loader_shadow_escape_fixup(psx_exception_setjmp_epoch() + 1);
        s_in_shadow_after_fixup = s_in_shadow;
        break;
    case Fn1::NOTHING: break;
    }
    c->pc = 0;
}

class OverlayShadow : public DispatchTest {
protected:
    void SetUp() override
    {
        DispatchTest::SetUp();
        guest_code(FAKEGEN_GAME_FN1, {mips::jr(mips::RA), mips::nop()});
        dirty_ram_register_text_image(0x10000, g_psx_ram + 0x10000, 0x200);
        fakegen_set_hook(FAKEGEN_GAME_FN1, compiled_fn1);
        s_fn1 = Fn1::NOTHING;
        psx_write_word(kData, 41);
    }

    // Loads the module fixture with the twin, tells its twin what the
    // interpreter's run costs (plus extra), and turns diff mode on.
    void load(const char* fixture, u32 extra_cycles = 0)
    {
        const std::string path = install_module(gcc, fixture, "00070000_00000001");
        init();
        ASSERT_EQ(try_load_region(0x70000), 1);
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(lib, nullptr) << dlerror();
        twin_cycles = static_cast<u32*>(dlsym(lib, "twin_cycles"));
        dlclose(lib);
        ASSERT_NE(twin_cycles, nullptr);
        // The twin does not model the load delay: the state it starts from is
        // what the interpreter's load leaves, which the load leaves again.
        CPUState probe = call_state();
        overlay_loader_set_native_exec(0);
        const u64 t0 = psx_get_cycle_count();
        dirty_ram_dispatch(&probe, kTwin, kCaller);
        overlay_loader_set_native_exec(1);
        *twin_cycles = (u32)(psx_get_cycle_count() - t0) + extra_cycles;
        cpu = probe;
        psx_write_word(kData + 4, 0);
        overlay_loader_set_diff_mode(1);
    }

    CPUState call_state() const
    {
        CPUState c = cpu;
        c.pc = 0;
        c.gpr[4] = kData;
        c.gpr[5] = 0;
        return c;
    }

    int shadow_dispatch(u32 a1 = 0)
    {
        cpu = call_state();
        cpu.gpr[5] = a1;
        return overlay_loader_dispatch(&cpu, kTwin);
    }

    static u64 shadow_calls()
    {
        u64 n = 0;
        overlay_loader_get_shadow_summary(&n, nullptr, nullptr);
        return n;
    }

    int twin() const { return overlay_cand_head(0x70000); }
    u32* twin_cycles = nullptr;
};

TEST_F(OverlayShadow, ATwinLeavingV0DifferentGetsOneKindTwoRecordAndIsInterpretedAfter)
{
    load("ovl_disp_skew");
    const int records = overlay_shadow_record_count();
    EXPECT_EQ(shadow_dispatch(), 1);
    EXPECT_EQ(cpu.gpr[2], 42u); // the interpreter's result counts
    EXPECT_EQ(psx_read_word(kData + 4), 42u);
    ASSERT_EQ(overlay_shadow_record_count(), records + 1);
    const ShadowRecord& r = *overlay_shadow_record(records);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.reg, 2);
    EXPECT_EQ(r.reg_native, 43u);
    EXPECT_EQ(r.reg_interp, 42u);
    EXPECT_EQ(r.addr, 0x70000u);
    EXPECT_EQ(r.ram_off, -1);
    EXPECT_EQ(s_cand[twin()].device_touch, 1u);

    const std::string detail = report_text(overlay_loader_dump_shadow_detail);
    EXPECT_TRUE(contains(detail, "{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000002B\",\"interp\":\"0x0000002A\"}"))
        << detail;
    EXPECT_FALSE(contains(detail, "\"name\":\"t0\"")) << detail;
    EXPECT_TRUE(json_parses(detail)) << detail;
    const std::string dump = report_text(overlay_loader_dump_shadow);
    EXPECT_TRUE(contains(dump, "\"kind\":2,\"index\":2,\"reg\":2")) << dump;
    EXPECT_TRUE(json_parses(dump)) << dump;

    const u64 calls = shadow_calls();
    EXPECT_EQ(shadow_dispatch(), 0);
    EXPECT_EQ(shadow_calls(), calls);
}

TEST_F(OverlayShadow, ARightTwinIsComparedThirtyTwoTimesThenRunsNatively)
{
    load("ovl_disp1");
    const u64 start = shadow_calls();
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(shadow_dispatch(), 1);
        EXPECT_EQ(cpu.gpr[2], 42u);
    }
    EXPECT_EQ(shadow_calls() - start, 32u) << report_text(overlay_loader_dump_shadow);
    EXPECT_EQ(s_cand[twin()].diff_passes, 32u);
    EXPECT_EQ(s_cand[twin()].device_touch, 0u);
    const u64 native = overlay_loader_native_calls_total();
    EXPECT_EQ(shadow_dispatch(), 1);
    EXPECT_EQ(shadow_calls() - start, 32u);
    EXPECT_EQ(overlay_loader_native_calls_total(), native + 1);

    // With a diff address every dispatch is compared.
    setenv("PSX_OVERLAY_DIFF_ADDR", "0x80070008", 1);
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    init();
    ASSERT_EQ(try_load_region(0x70000), 1);
    const u64 before = shadow_calls();
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(shadow_dispatch(), 1);
    EXPECT_EQ(shadow_calls() - before, 40u);
    EXPECT_EQ(s_cand[twin()].diff_passes, 32u);
}

TEST_F(OverlayShadow, AThreadSwitchInTheNativePhaseKillsTheCandidate)
{
    // The native phase calls FN1, the interpreted run does not: the twin is
    // told what that call costs so that only the switch differs.
    load("ovl_disp1");
    CPUState probe = call_state();
    const u64 t0 = psx_get_cycle_count();
    psx_dispatch_call(&probe, FAKEGEN_GAME_FN1, kCaller);
    *twin_cycles -= (u32)(psx_get_cycle_count() - t0);
    s_fn1 = Fn1::THREAD_SWITCH;
    const int records = overlay_shadow_record_count();
    EXPECT_EQ(shadow_dispatch(FAKEGEN_GAME_FN1), 1);
    EXPECT_EQ(g_psx_call_bail, 0);
    ASSERT_EQ(overlay_shadow_record_count(), records + 1);
    EXPECT_EQ(overlay_shadow_record(records)->kind, 18);
    EXPECT_EQ(s_cand[twin()].state, CAND_DEAD);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist shadow scheduler divergence 0x00070000");
}

TEST_F(OverlayShadow, ALongJumpOutOfTheShadowRunMarksTheCandidateAndOneInsideDoesNot)
{
    load("ovl_disp1");
    u32 escapes = 0, native_escapes = 0;
    s_fn1 = Fn1::NEWER_EPOCH;
    shadow_dispatch(FAKEGEN_GAME_FN1);
    EXPECT_EQ(s_in_shadow_after_fixup, 1);
    overlay_loader_get_shadow_counters(nullptr, nullptr, &escapes, &native_escapes);
    EXPECT_EQ(escapes, 0u);

    s_cand[twin()].device_touch = 0;
    s_fn1 = Fn1::ESCAPE;
    if (setjmp(s_escape) == 0) {
        shadow_dispatch(FAKEGEN_GAME_FN1);
        ADD_FAILURE() << "no long jump";
    }
    g_psx_dispatch_depth = 0; // as the scheduler loop does when it regains control
    overlay_loader_native_frames_abandoned();
    overlay_loader_get_shadow_counters(nullptr, nullptr, &escapes, &native_escapes);
    EXPECT_EQ(escapes, 1u);
    EXPECT_EQ(native_escapes, 1u);
    EXPECT_EQ(s_in_shadow, 0);
    EXPECT_EQ(s_cand[twin()].device_touch, 1u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    // The record and replay were given back: another shadow run can start.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
}

TEST_F(OverlayShadow, RecordsStopAtSixteenPerAddressAndFiveHundredTwelveInAll)
{
    load("ovl_disp_skew");
    const int index = twin();
    u64 divergences = 0, before = 0;
    overlay_loader_get_shadow_summary(nullptr, &before, nullptr);
    const int start = overlay_shadow_record_count();
    ASSERT_LE(start, 16);
    // Each run diverges; the entry stands in for 40 different addresses.
    const auto diverge = [&](u32 entry) {
        s_cand[index].entry = entry;
        s_cand[index].device_touch = 0;
        cpu = call_state();
        run_shadow_diff(&cpu, index, kTwin);
    };
    for (int i = 0; i < 17; i++)
        diverge(0x70000);
    overlay_loader_get_shadow_summary(nullptr, &divergences, nullptr);
    EXPECT_EQ(divergences - before, 17u);
    int at_twin = 0;
    for (int i = 0; i < overlay_shadow_record_count(); i++)
        at_twin += overlay_shadow_record(i)->addr == 0x70000u;
    EXPECT_EQ(at_twin, 16);
    for (u32 a = 1; a < 40 && overlay_shadow_record_count() < SHADOW_RECORDS_MAX; a++)
        for (int i = 0; i < 16; i++)
            diverge(0x70000 + 4 * a);
    ASSERT_EQ(overlay_shadow_record_count(), SHADOW_RECORDS_MAX);
    diverge(0x78000);
    EXPECT_EQ(overlay_shadow_record_count(), SHADOW_RECORDS_MAX);
    s_cand[index].entry = 0x70000;
    EXPECT_TRUE(json_parses(report_text(overlay_loader_dump_shadow)));
}

TEST_F(OverlayShadow, TheFingerprintLogKeepsTheNewest65536CallsOldestFirst)
{
    setenv("PSX_OVERLAY_FP_LOG", "1", 1);
    overlay_fp_reset();
    EXPECT_EQ(overlay_fp_enabled(), 1);
    unsetenv("PSX_OVERLAY_FP_LOG");
    u32 before[34] = {};
    cpu.hi = 0x0000AAAAu;
    cpu.lo = 0x0000BBBBu;
    for (u32 i = 0; i < 70000; i++) {
        before[4] = i;
        cpu.gpr[2] = i * 3;
        psx_cycle_count = 1000000u + i;
        overlay_fp_log(0x80060000u + 4 * (i & 0xFF), before, &cpu, (int)(i & 1));
    }
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    EXPECT_EQ(overlay_loader_write_fp_file("fp.json"), 65536);
    for (const char* name : {"../x", "sub/fp.json", "..", ""})
        EXPECT_EQ(overlay_loader_write_fp_file(name), -1) << name;
    ASSERT_EQ(chdir(cwd), 0);
    overlay_fp_reset();

    const std::string script = "python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); "
                               "print(len(r), r[0]['seq'], r[-1]['seq'], r[0]['in_regs'][4], r[0]['out_regs'][2], "
                               "r[0]['native'], r[-1]['native'], r[0]['addr'], r[0]['cycle'], r[0]['out_regs'][32], r[0]['out_regs'][33])\" " +
                               scratch.file("fp.json");
    FILE* p = popen(script.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // Record 4464 is the oldest kept: 70000 - 65536.
    // Its native flag is 4464's low bit, the newest's 69999's; HI then LO close the registers.
    EXPECT_EQ(std::string(line), "65536 4464 69999 0x00001170 0x00003450 0 1 0x000601C0 1004464 0x0000AAAA 0x0000BBBB\n");
}

TEST_F(OverlayShadow, TheRegisterCrcCoversGpr1ToLo)
{
    u32 snap[34];
    for (u32 i = 0; i < 34; i++)
        snap[i] = i * 0x01010101u;
    const u32 crc = overlay_regs_crc(snap);
    EXPECT_EQ(crc, code_crc(std::vector<u32>(snap + 1, snap + 34)));
    snap[0] = 0xFFFFFFFFu;
    EXPECT_EQ(overlay_regs_crc(snap), crc);
}

} // namespace
