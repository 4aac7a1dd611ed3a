// The boundary probe, the site counters and the diagnostics of interpreted
// runs, fed by the dirty-RAM dispatcher over hand-written guest code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/diagnostics.h"
#include "runtime/boundary_probe.h"
#include "runtime/dispatch.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interp_diag.h"
#include "runtime/memory.h"
#include "tests/common/scratch_dir.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

using namespace mips;

std::vector<u32> watch_list()
{
    std::vector<u32> out;
    u32 a;
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &a); i++)
        out.push_back(a);
    EXPECT_EQ((int)out.size(), dirty_ram_xprobe_watch_count());
    return out;
}

// The text of one list of the probe report, from its key to its closing bracket.
std::string report_list(const std::string& report, const char* key)
{
    const size_t at = report.find(std::string("\"") + key + "\": [");
    return at == std::string::npos ? "" : report.substr(at, report.find(']', at) - at + 1);
}

int count_of(const std::string& text, const char* part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST(BoundaryProbe, WatchListParsing)
{
    struct Case {
        const char* list;
        std::vector<u32> addresses;
    };
    std::string many;
    for (int i = 0; i < 40; i++)
        many += std::to_string(i) + ",";
    std::vector<u32> first32;
    for (u32 i = 0; i < 32; i++)
        first32.push_back(i);
    const Case cases[] = {
        {"0x80010000, 0x80020000;x", {0x10000, 0x20000}},
        {"16\t020;;0x10 ,", {16, 16, 16}},
        {"0xA0000100 word 5", {0x100}},
        {"", {}},
        {"-4 8", {}},
        {nullptr, {}},
        {many.c_str(), first32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        dirty_ram_xprobe_watch_set(c.list);
        EXPECT_EQ(watch_list(), c.addresses);
    }
    dirty_ram_xprobe_watch_set("0x80010000");
    EXPECT_EQ(dirty_ram_xprobe_watched(0xA0010000u), 1); // segment aliases are one site
    EXPECT_EQ(dirty_ram_xprobe_watched(0x80010004u), 0);
    dirty_ram_xprobe_watch_set(nullptr);
}

TEST(BoundaryProbeDeathTest, WatchListFromTheEnvironmentOnce)
{
    expect_in_own_process([] {
        setenv("PSX_XPROBE_WATCH", "0x80010000, 0x80020000;x", 1);
        EXPECT_EQ(watch_list(), (std::vector<u32>{0x10000, 0x20000}));
        setenv("PSX_XPROBE_WATCH", "0x80030000", 1); // read once
        EXPECT_EQ(dirty_ram_xprobe_watch_count(), 2);
    });
}

TEST(BoundaryProbeDeathTest, FrameTripWaitsForTheWarmUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    auto crossings = [](u32 frame, int n) {
        s_frame_count = frame;
        for (int i = 0; i < n; i++)
            xprobe_event(0x80100000u, 5, 0, 0x80100010u, 0, 0, 0, 1);
    };
    auto armed_from_env = [] {
        setenv("PSX_XPROBE_FRAME_TRIP", "100", 1);
        setenv("PSX_XPROBE_WARMUP", "600", 1);
        unsetenv("PSX_XPROBE_STK_KB");
    };
    EXPECT_EXIT(
        {
            armed_from_env();
            crossings(599, 101); // before the warm-up
            crossings(600, 100); // at the threshold, not over it
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            armed_from_env();
            crossings(600, 101);
            std::exit(7);
        },
        ::testing::ExitedWithCode(1), "xprobe: interp<->compiled boundary onset trip");
}

TEST(BoundaryProbeDeathTest, ReportListsAndSummaries)
{
    expect_in_own_process([] {
        dirty_ram_xprobe_arm(0, 0, 0);
        std::string r = report_text(dirty_ram_xprobe_json); // nothing recorded yet
        EXPECT_EQ(report_list(r, "watched"), "\"watched\": []");
        EXPECT_EQ(report_list(r, "summary"), "\"summary\": []");
        EXPECT_EQ(report_list(r, "detail"), "\"detail\": []");
        EXPECT_TRUE(json_parses(r)) << r;

        dirty_ram_xprobe_watch_set("0x80020000");
        s_frame_count = 1;
        for (int i = 0; i < 29; i++)
            xprobe_event(0x80100000u, 5, 0, 0x80100010u, 0, 0, 0, 1);
        xprobe_event(0x80100000u, 0, 0, 0xA001A954u, 0, 0, 0, 1); // the counted site, another segment
        xprobe_event(0x80100000u, 6, 5, 0x80100010u, 0, 0, 0, 1); // a result
        xprobe_event(0x80100000u, 4, 1, 0x80020000u, 0, 0, 0, 0); // watched
        xprobe_event(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0, 0); // counted, not recorded
        s_frame_count = 2;
        g_mixed_depth = 5;
        xprobe_event(0x80100000u, 0, 0, 0x8001A954u, 0, 0, 0, 1);
        EXPECT_EQ(g_mixed_depth, 0); // the nesting count restarts with the frame
        g_mixed_depth = 1;
        xprobe_event(0x80100000u, 1, 0, 0x80100010u, 0, 0, 0, 1);
        r = report_text(dirty_ram_xprobe_json);
        g_mixed_depth = 0;
        EXPECT_TRUE(json_parses(r)) << r;
        EXPECT_EQ(count_of(report_list(r, "watched"), "{"), 2);
        EXPECT_EQ(count_of(report_list(r, "watched"), "\"op\":\"RES\",\"site\":5"), 1);
        // Frame 1 closed when frame 2 began, frame 2 by the report itself.
        EXPECT_NE(r.find("\"summary\": [{\"f\":1,\"cr\":33,\"a954\":1,\"dmax\":0,"), std::string::npos) << r;
        EXPECT_NE(r.find("{\"f\":2,\"cr\":2,\"a954\":1,\"dmax\":1,"), std::string::npos) << r;
        // The first nested crossing, not the first crossing.
        EXPECT_NE(r.find("\"first_depth_frame\": 2,"), std::string::npos) << r;
        // From 24 events before frame 2's first one: 24 + 2.
        EXPECT_EQ(count_of(report_list(r, "detail"), "{"), 26);
        EXPECT_EQ(count_of(report_list(r, "detail"), "\"op\":\"?\""), 1); // results have no detail name
    });
}

// An entry from kib KiB of host stack deeper than the caller: the stack in
// use there, as the in-line count measures it.
__attribute__((noinline)) u32 entry_deeper(int kib)
{
    volatile char pad[1024];
    pad[0] = (char)kib;
    u32 kb;
    if (kib > 1) {
        kb = entry_deeper(kib - 1);
    } else {
        xprobe_event_quiet(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0);
        kb = (u32)((xprobe__stack_top() - (uintptr_t)__builtin_frame_address(0)) / 1024);
    }
    pad[1023] = pad[0];
    return kb;
}

// Entries counted in line keep the frame's deepest host stack, each frame anew.
TEST(BoundaryProbeDeathTest, QuietEntriesKeepTheFramesDeepestHostStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    expect_in_own_process([&] {
        dirty_ram_xprobe_arm(0, 0, 0);
        dirty_ram_xprobe_watch_set("");
        for (u32 frame : {3u, 4u}) {
            s_frame_count = frame;
            xprobe_event(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0, 0); // opens the quiet frame
            const u32 base = g_xf.stk_max_kb;
            const u32 deep = entry_deeper(256);
            ASSERT_GT(deep, base) << frame; // the entry is counted in line, below the full event's depth
            EXPECT_EQ(g_xf.stk_max_kb, deep) << frame;
            EXPECT_EQ(g_xf.frame, frame);
        }
    });
}

// The stack trip: an entry from 16 KiB deeper than here passes an 8 KiB
// threshold wherever here is, and no entry passes 1 GiB.
TEST(BoundaryProbeDeathTest, HostStackTrip)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    EXPECT_EXIT(
        {
            dirty_ram_xprobe_arm(0, 1 << 20, 0);
            s_frame_count = 1;
            entry_deeper(16);
            std::exit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            dirty_ram_xprobe_arm(0, 8, 0);
            s_frame_count = 1;
            entry_deeper(16);
            std::exit(7);
        },
        ::testing::ExitedWithCode(1), "xprobe: interp<->compiled boundary onset trip");
}

// Dispatch entries counted in line keep the counts of the full event, and
// a watch or an armed trip still reaches the full event.
TEST(BoundaryProbeDeathTest, QuietDispatchEntriesCountLikeTheFullEvent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    auto entries = [](int n, u32 target) {
        for (int i = 0; i < n; i++)
            xprobe_event_quiet(0x80100000u, 4, 1, target, 0, 0, 0);
    };
    expect_in_own_process([&] {
        dirty_ram_xprobe_arm(0, 0, 0);
        dirty_ram_xprobe_watch_set("");
        s_frame_count = 3;
        xprobe_event(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0, 0); // opens the frame
        const u64 seq = g_xdet_seq;
        entries(2, 0x80030000u);
        g_mixed_depth = 2;
        entries(1, 0x8001A954u);
        g_mixed_depth = 0;
        EXPECT_EQ(g_xf.frame, 3u);
        EXPECT_EQ(g_xf.crossings, 4u);
        EXPECT_EQ(g_xf.a954, 1u);
        EXPECT_EQ(g_xf.depth_max, 2);
        EXPECT_EQ(g_xf.first_depth_frame, 3u);
        EXPECT_EQ(g_xdet_seq, seq); // nothing recorded
        dirty_ram_xprobe_watch_set("0x80020000");
        entries(1, 0x80020000u);
        EXPECT_EQ(g_xdet_seq, seq + 1);
        EXPECT_EQ(g_xdet[seq & (XPROBE_DETAIL_SIZE - 1)].tgt, 0x80020000u);
        s_frame_count = 4;
        entries(1, 0x80030000u); // a new frame starts through the full event
        EXPECT_EQ(g_xf.frame, 4u);
        EXPECT_EQ(g_xf.crossings, 1u);
        // A recorded event in the quiet frame: counted, and its record pushed.
        dirty_ram_xprobe_watch_set("");
        xprobe_event(0x80100000u, 4, 1, 0x80030000u, 0, 0, 0, 0); // the frame is quiet again
        const u64 at = g_xdet_seq;
        xprobe_event_recorded(0x80100010u, 5, 0, 0x80040000u, 0x1234u, 0x801FFF00u, 0x80100018u);
        EXPECT_EQ(g_xf.crossings, 3u);
        ASSERT_EQ(g_xdet_seq, at + 1);
        const XprobeEvent& e = g_xdet[at & (XPROBE_DETAIL_SIZE - 1)];
        EXPECT_EQ(e.frame, 4u);
        EXPECT_EQ(e.src, 0x80100010u);
        EXPECT_EQ(e.tgt, 0x80040000u);
        EXPECT_EQ(e.ds, 0x1234u);
        EXPECT_EQ(e.sp, 0x801FFF00u);
        EXPECT_EQ(e.ra, 0x80100018u);
        EXPECT_EQ(e.op, 5);
        EXPECT_EQ(e.site, 0);
    });
    EXPECT_EXIT(
        {
            dirty_ram_xprobe_arm(3, 0, 0);
            dirty_ram_xprobe_watch_set("");
            s_frame_count = 5;
            entries(4, 0x80030000u);
            std::exit(7);
        },
        ::testing::ExitedWithCode(1), "xprobe: interp<->compiled boundary onset trip");
}

TEST(BoundaryProbe, SiteCounterHistory)
{
    const SiteCounter saved = g_site_dd954;
    const u64 saved_frame = s_frame_count;
    g_site_dd954 = SiteCounter{{}, 0, 0, 0xFFFFFFFFu, 0};
    for (u32 frame : {5u, 5u, 6u}) {
        s_frame_count = frame;
        xprobe_site_note_dispatch(frame == 6 ? 0xA001A954u : 0x8001A954u);
    }
    xprobe_site_note_dispatch(0x8001A958u); // not a counted site
    EXPECT_EQ(g_site_dd954.seq, 1u);
    EXPECT_EQ(g_site_dd954.history[0].frame, 5u);
    EXPECT_EQ(g_site_dd954.history[0].count, 2u);
    EXPECT_EQ(g_site_dd954.history[0].cycle, psx_cycle_count);
    EXPECT_EQ(g_site_dd954.cur_frame, 6u);
    EXPECT_EQ(g_site_dd954.cur_count, 1u);
    EXPECT_EQ(g_site_dd954.max_per_frame, 2u);

    const std::string members = report_text(dirty_ram_re954_json);
    EXPECT_NE(members.find("\"dispatch_8001A954\": {\"max_per_frame\":2,\"cur_frame\":6,\"cur_count\":1,"
                           "\"history\":[{\"f\":5,\"n\":2,"),
              std::string::npos)
        << members;
    ASSERT_GE(members.size(), 2u);
    EXPECT_TRUE(json_parses("{" + members.substr(0, members.size() - 2) + "}")) << members;

    // Each counter takes its own site from its own path only.
    const SiteCounter saved_interp = g_site_interp, saved_264 = g_site_dd264;
    const struct {
        bool interp;
        u32 target;
        u32 interp_n, dd954_n, dd264_n;
    } cases[] = {
        {false, 0x8001A954u, 0, 1, 0}, {false, 0xA0046264u, 0, 0, 1}, {false, 0x80046268u, 0, 0, 0},
        {true, 0xA001A954u, 1, 0, 0},  {true, 0x80046264u, 0, 0, 0},
    };
    for (const auto& c : cases) {
        for (SiteCounter* k : {&g_site_interp, &g_site_dd954, &g_site_dd264})
            *k = SiteCounter{{}, 0, 0, 0xFFFFFFFFu, 0};
        s_frame_count = 7;
        if (c.interp)
            xprobe_site_note_interp(c.target);
        else
            xprobe_site_note_dispatch(c.target);
        EXPECT_EQ(g_site_interp.cur_count, c.interp_n) << std::hex << c.target;
        EXPECT_EQ(g_site_dd954.cur_count, c.dd954_n) << std::hex << c.target;
        EXPECT_EQ(g_site_dd264.cur_count, c.dd264_n) << std::hex << c.target;
    }
    g_site_interp = saved_interp;
    g_site_dd264 = saved_264;
    g_site_dd954 = saved;
    s_frame_count = saved_frame;
}

// ---- interpreter diagnostics ----

class InterpDiag : public DirtyRuntimeTest {
protected:
    void TearDown() override
    {
        g_insn_log_frozen = 0;
        g_insn_gate_lo = g_insn_gate_hi = 0;
        g_insn_freeze_on_target = 0;
        g_freeze_snap_valid = 0;
        g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = 0;
        g_s3_smear_valid = 0;
        g_ra_load_watch = 0;
        g_ra_load_snap_valid = 0;
        g_callret_lo = g_callret_hi = 0;
        DirtyRuntimeTest::TearDown();
    }
};

TEST_F(InterpDiag, MarkersInTheInstructionLog)
{
    const u64 seq = g_dirty_ram_insn_log_seq;
    dirty_ram_log_marker(0x80123456u, 7, 1);
    dirty_ram_log_marker(0x80123456u, 8, 0);
    ASSERT_EQ(g_dirty_ram_insn_log_seq, seq + 2);
    const DirtyInsnLogEntry& after = g_dirty_ram_insn_log[seq & (DIRTY_INSN_LOG_SIZE - 1)];
    EXPECT_EQ(after.result, 201);
    EXPECT_EQ(after.pc, 0x80123456u);
    EXPECT_EQ(after.new_pc, 7u);
    EXPECT_EQ(g_dirty_ram_insn_log[(seq + 1) & (DIRTY_INSN_LOG_SIZE - 1)].result, 200);
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(1, 2, 1);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 2);
}

TEST_F(InterpDiag, GatedInstructionLogFlowLogAndFreezeOnTarget)
{
    // The kernel's current TCB and this game's object pointer, as the log reads them.
    psx_write_word(0x108, 0x80000200u);
    psx_write_word(0x80000200u, 0x80000300u);
    psx_write_word(0x1F8001D4u, 0x80100800u);
    psx_write_half(0x80100848u, 0x1234);
    guest_code(0x80100000u, {addiu(S0, S0, 1), beq(ZERO, ZERO, 1), nop(), addiu(T0, T0, 1), addiu(T0, T0, 1),
                             addiu(T0, T0, 1), jr(RA), nop()});
    g_insn_gate_lo = 0x100000;
    g_insn_gate_hi = 0x100008; // the ADDIU and the BEQ
    g_insn_freeze_on_target = 0x80100014u; // the next pc of the second ADDIU after the branch
    const u64 insns = g_dirty_ram_insn_log_seq, blocks = g_dirty_ram_block_log_seq, flows = g_dirty_ram_flow_log_seq;
    const u64 events = g_xdet_seq;
    cpu.gpr[RA] = 0x80001000u;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);

    EXPECT_EQ(g_dirty_ram_block_log_seq, blocks + 1);
    EXPECT_EQ(g_dirty_ram_block_log[blocks & (DIRTY_BLOCK_LOG_SIZE - 1)].target, 0x80100000u);
    EXPECT_EQ(g_dirty_ram_flow_log_seq, flows + 1);
    const DirtyFlowLogEntry& flow = g_dirty_ram_flow_log[flows & (DIRTY_FLOW_LOG_SIZE - 1)];
    EXPECT_EQ(flow.from, 0x80100004u);
    EXPECT_EQ(flow.to, 0x8010000Cu);
    EXPECT_EQ(g_xdet_seq, events + 2); // two block boundaries; the entry is recorded only when watched
    EXPECT_EQ(g_xdet[events & (XPROBE_DETAIL_SIZE - 1)].op, 5);
    EXPECT_EQ(g_xdet[events & (XPROBE_DETAIL_SIZE - 1)].tgt, 0x8010000Cu);

    ASSERT_EQ(g_dirty_ram_insn_log_seq, insns + 2); // the two gated instructions; the logs froze after
    const DirtyInsnLogEntry& add = g_dirty_ram_insn_log[insns & (DIRTY_INSN_LOG_SIZE - 1)];
    EXPECT_EQ(add.pc, 0x80100000u);
    EXPECT_EQ(add.next, 0x80100004u);
    EXPECT_EQ(add.s0_before + 1, add.s0_after);
    EXPECT_EQ(add.tcb, 0x80000300u);
    EXPECT_EQ(add.obj, 0x80100800u);
    EXPECT_EQ(add.obj_h48, 0x1234u);
    const DirtyInsnLogEntry& beq_entry = g_dirty_ram_insn_log[(insns + 1) & (DIRTY_INSN_LOG_SIZE - 1)];
    EXPECT_EQ(beq_entry.result, 1);
    EXPECT_EQ(beq_entry.new_pc, 0x8010000Cu);
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(g_freeze_snap_valid, 1);
    EXPECT_EQ(g_freeze_snap_pc, 0x80100010u);
    EXPECT_EQ(g_freeze_snap_tcb, 0x80000300u);
    EXPECT_EQ(g_freeze_snap_gpr[T0], cpu.gpr[T0] - 1);
    EXPECT_EQ(g_dirty_ram_block_log_seq, blocks + 1);
}

TEST_F(InterpDiag, RegisterWatches)
{
    const u32 s3_step = addiu(S3, S3, 4);
    guest_code(0x80100000u, {s3_step, lw(RA, 0, SP), addiu(S3, S3, 8), jr(RA), nop()});
    psx_write_word(cpu.gpr[SP], 0x80001000u);
    struct Case {
        u32 excluded;
        u32 latched_pc, step;
    };
    for (Case c : {Case{0, 0x80100000u, 4}, Case{s3_step, 0x80100008u, 8}}) {
        SCOPED_TRACE(c.excluded);
        g_s3_smear_valid = 0;
        g_ra_load_snap_valid = 0;
        g_insn_log_frozen = 0;
        g_s3_smear_lo = 0x80100000u;
        g_s3_smear_hi = 0x80100010u;
        g_s3_smear_excl = c.excluded;
        g_ra_load_watch = 0x80001000u;
        cpu.gpr[S3] = 0x100;
        cpu.gpr[RA] = 0x80001004u;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);
        EXPECT_EQ(g_s3_smear_valid, 1);
        EXPECT_EQ(g_s3_smear_pc, c.latched_pc);
        EXPECT_EQ(g_s3_smear_new, g_s3_smear_old + c.step);
        EXPECT_EQ(g_insn_log_frozen, 1);
        EXPECT_EQ(g_ra_load_snap_valid, 1);
        EXPECT_EQ(g_ra_load_snap_pc, 0x80100004u);
        EXPECT_EQ(g_ra_load_snap_before_ra, 0x80001004u);
        EXPECT_EQ(g_ra_load_snap_srcaddr, cpu.gpr[SP]);
    }
}

TEST_F(InterpDiag, CallReturnRingOfAWindowedJalr)
{
    guest_code(0x80100000u, {jalr(T1), addiu(S3, ZERO, 3)});
    guest_code(0x80110000u, {addiu(T0, T0, 1), jr(ZERO), nop()});
    cpu.gpr[T1] = 0x80110000u;
    g_callret_lo = 0x80100000u;
    g_callret_hi = 0x80100004u;
    ASSERT_EQ(callret_armed(), 1);
    const u64 seq = g_callret_seq;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, 0x80100000u, 0), 1);
    ASSERT_EQ(g_callret_seq, seq + 1);
    const CallRetRecord& r = g_callret_ring[seq & (CALLRET_RING_SIZE - 1)];
    EXPECT_EQ(r.pc, 0x80100000u);
    EXPECT_EQ(r.target, 0x80110000u);
    EXPECT_EQ(r.ra, 0x80100008u);
    EXPECT_EQ(r.s3, 3u);
    EXPECT_EQ(r.outcome, 14u); // a dirty target, interpreted next
    EXPECT_EQ(r.close_pc, 0x80110000u);
}

// The watches called after one instruction, as the interpreter calls them:
// the s3 window is half-open, every load from LB to LHU names its source
// address, and a freeze target is met by the pc at which execution goes on.
TEST_F(InterpDiag, WatchesAfterOneInstruction)
{
    const u32 ra = cpu.gpr[RA];
    g_s3_smear_lo = 0x80100000u;
    g_s3_smear_hi = 0x80100010u;
    for (const u32 pc : {0x80100010u, 0x8010000Cu}) {
        cpu.gpr[S3] = 8;
        interp_insn_log_note(&cpu, pc, addiu(S3, S3, 4), pc + 4, 0, 0, 4, ra);
    }
    EXPECT_EQ(g_s3_smear_valid, 1);
    EXPECT_EQ(g_s3_smear_pc, 0x8010000Cu) << "pc == hi is outside";
    g_s3_smear_lo = g_s3_smear_hi = 0;
    g_insn_log_frozen = 0;

    g_ra_load_watch = 0x80001000u;
    cpu.gpr[T1] = 0x80100100u;
    const struct {
        u32 op, srcaddr;
    } loads[] = {{0x20, 0x801000FCu}, {0x23, 0x801000FCu}, {0x24, 0x801000FCu}, {0x25, 0x801000FCu}, {0x0F, 0}};
    for (const auto& l : loads) {
        g_ra_load_snap_valid = 0;
        cpu.gpr[RA] = 0x80001000u;
        interp_insn_log_note(&cpu, 0x80100000u, l.op << 26 | (u32)T1 << 21 | (u32)RA << 16 | 0xFFFCu, 0x80100004u, 0, 0,
                             cpu.gpr[S3], 0x80002000u);
        EXPECT_EQ(g_ra_load_snap_valid, 1) << l.op;
        EXPECT_EQ(g_ra_load_snap_srcaddr, l.srcaddr) << l.op;
    }
    g_ra_load_watch = 0;
    g_insn_log_frozen = 0;

    // A jump whose target is the freeze target: the next pc differs, the CPU's pc is it.
    g_insn_freeze_on_target = 0x80100040u;
    cpu.pc = 0x80100040u;
    interp_insn_log_note(&cpu, 0x80100020u, 0x08040010u, 0x80100028u, 0, 0, cpu.gpr[S3], cpu.gpr[RA]);
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(g_freeze_snap_valid, 1);
    EXPECT_EQ(g_freeze_snap_pc, 0x80100020u);
}

// The counters of a call are what grew between its open and its close.
TEST_F(InterpDiag, CallReturnDeltasAreTheGrowthDuringTheCall)
{
    g_callret_lo = 0x80020000u;
    g_callret_hi = 0x80021000u;
    const u64 hits = g_dispatch_static_hits, blocks = g_dirty_ram_blocks_run;
    g_dispatch_static_hits = 10;
    g_dirty_ram_blocks_run = 100;
    const int record = dirty_ram_callret_open(&cpu, 0x80020000u, 0x80030000u);
    g_dispatch_static_hits = 13;
    g_dirty_ram_blocks_run = 105;
    dirty_ram_callret_close(&cpu, record, 4);
    const CallRetRecord& r = g_callret_ring[(u32)record & (CALLRET_RING_SIZE - 1)];
    EXPECT_EQ(r.static_hits_delta, 3u);
    EXPECT_EQ(r.blocks_run_delta, 5u);
    g_dispatch_static_hits = hits;
    g_dirty_ram_blocks_run = blocks;
}

// An outer call open while 64 calls inside it open and close lost its slot
// to the last of them: its close leaves that record as it was.
TEST_F(InterpDiag, ACallWhoseSlotWasTakenClosesNothing)
{
    g_callret_lo = 0x80020000u;
    g_callret_hi = 0x80021000u;
    const int outer = dirty_ram_callret_open(&cpu, 0x80020000u, 0x80030000u);
    const u32 slot = (u32)outer & (CALLRET_RING_SIZE - 1);
    for (u32 i = 0; i < 64; i++) {
        const int inner = dirty_ram_callret_open(&cpu, 0x80020100u, 0x80040000u + 4u * i);
        cpu.pc = 0x80020108u;
        dirty_ram_callret_close(&cpu, inner, 5);
    }
    cpu.pc = 0x80020008u;
    dirty_ram_callret_close(&cpu, outer, 7);
    const CallRetRecord& r = g_callret_ring[slot];
    EXPECT_EQ(r.target, 0x80040000u + 4u * 63u) << "the 64th inner call took the slot";
    EXPECT_EQ(r.outcome, 5u);
    EXPECT_EQ(r.close_pc, 0x80020108u);
    // A call with 63 inside it still closes its own.
    const int kept = dirty_ram_callret_open(&cpu, 0x80020000u, 0x80050000u);
    for (int i = 0; i < 63; i++)
        dirty_ram_callret_open(&cpu, 0x80020100u, 0x80060000u);
    dirty_ram_callret_close(&cpu, kept, 9);
    EXPECT_EQ(g_callret_ring[(u32)kept & (CALLRET_RING_SIZE - 1)].outcome, 9u);
    g_callret_lo = g_callret_hi = 0;
}

} // namespace
