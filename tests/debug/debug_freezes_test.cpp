// The capture freeze and the commands over the interpreter's freezes and
// watches, in process against the interpreter's own hooks, and the range
// list parser.

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_freezes.h"
#include "debug/debug_trace_ranges.h"
#include "runtime/interp_diag.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Sends each debug command as JSON text, calls the interpreter's own hooks or sets its globals
// between requests, and compares the replies. The command tests share global state: the frame
// counter, the freeze flags, the armed windows and the captures. Each request leaves state that
// the next one reads, so the order inside a test body is part of the test, and the first expected
// replies rely on nothing having been armed before. The range parser is tested apart from all
// this, as a plain function run over a table of texts.
std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(CaptureFreeze, SetsReportsAndSwitchesOff)
{
    expect_in_own_process([] {
        // A current frame of 5 differs from both 0 and the freeze frame 7, so a reply that mixed
        // up the two fields would show.
        s_frame_count = 5;
        EXPECT_EQ(rq("\"cmd\":\"capture_freeze\""),
                  "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":5,\"frozen\":0}\n");
        EXPECT_EQ(rq("\"cmd\":\"capture_freeze\",\"frame\":7"),
                  "{\"id\":1,\"ok\":true,\"freeze_frame\":7,\"cur_frame\":5,\"frozen\":0}\n");
        EXPECT_EQ(rq("\"cmd\":\"capture_freeze\",\"frame\":-3"),
                  "{\"id\":1,\"ok\":true,\"freeze_frame\":7,\"cur_frame\":5,\"frozen\":0}\n")
            << "a negative frame changes nothing";
        // Reaching the freeze frame is enough to be frozen: at frame 5 with a freeze at 7 the
        // reply said 0, and at frame 7 it says 1.
        s_frame_count = 7;
        EXPECT_EQ(rq("\"cmd\":\"capture_freeze\""),
                  "{\"id\":1,\"ok\":true,\"freeze_frame\":7,\"cur_frame\":7,\"frozen\":1}\n");
        // Zero is the off value and not a frame number. Frame 7 is already past 0, so a plain
        // comparison would report frozen as 1 here.
        EXPECT_EQ(rq("\"cmd\":\"capture_freeze\",\"frame\":0"),
                  "{\"id\":1,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":7,\"frozen\":0}\n");
    });
}

TEST(InsnFreeze, CountsDispatchesAndReArms)
{
    expect_in_own_process([] {
        // The address comes back without its segment bits: 0x80030000 & 0x1FFFFFFF = 0x00030000.
        // This reply ends in two newlines where capture_freeze ends in one, and the comparison is
        // exact.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze\",\"addr\":\"0x80030000\",\"nth\":1"),
                  "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00030000\",\"nth\":1}\n\n");
        interp_log_freeze_advance(0x80031000u); // another address
        interp_log_freeze_advance(0xA0030000u); // the same, through another segment
        // Of the two calls above only the second matches, so the count is 1, which reaches nth and
        // freezes. The direct calls add no log record, hence insn_log_seq 0.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze_status\""),
                  "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00030000\",\"nth\":1,\"count\":1,\"frozen\":1,"
                  "\"insn_log_seq\":0}\n\n");
        // Sent again without addr: the address stays, the count and the freeze start over.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze\",\"nth\":2"),
                  "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00030000\",\"nth\":2}\n\n");
        // The flag is checked after each arrival to prove that the count restarted. Had it stayed
        // at 1, this first arrival would have made it 2 and frozen the log already.
        interp_log_freeze_advance(0x00030000u);
        EXPECT_EQ(g_insn_log_frozen, 0);
        interp_log_freeze_advance(0x00030000u);
        EXPECT_EQ(g_insn_log_frozen, 1);
        // A ROM address through KSEG1 is kept as its 29-bit physical address; nth left out means the first.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze\",\"addr\":\"0xBFC00180\""),
                  "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x1FC00180\",\"nth\":1}\n\n");
    });
}

TEST(InsnFreeze, TargetSnapshotsOnceUntilReArmed)
{
    expect_in_own_process([] {
        guest_time_reset();
        CPUState cpu = make_cpu();
        // Each register holds 0x1000 plus its index, so a swapped name shows: ra, index 31, must
        // read 0x0000101F. Register 0 gets 0x1000 as well, and the snapshot is expected to report
        // it as stored.
        for (int i = 0; i < 32; i++)
            cpu.gpr[i] = 0x1000u + (u32)i;
        // The snapshot's tcb is reached in two loads: the word at 0x108 gives 0x200, and the word
        // at 0x200 gives 0x1234.
        psx_write_word(0x108, 0x200);  // the kernel's PCB pointer
        psx_write_word(0x200, 0x1234); // the current TCB
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze_target\",\"target\":\"0x80010020\""),
                  "{\"id\":1,\"ok\":true,\"freeze_on_target\":\"0x80010020\"}\n\n");
        // The instruction word is a jal whose 26-bit field 0x4008, shifted left by two, is
        // 0x10020. With the top bits of the pc that makes 0x80010020, the armed target.
        interp_insn_log_note(&cpu, 0x8001001Cu, 0x0C004008u, 0x80010020u, 0, 0, 0, 0);
        std::string regs;
        // The names stand in register-number order, because the loop below pairs name i with the
        // value of register i.
        const char* names[] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                               "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                               "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
        char word[32];
        for (int i = 0; i < 32; i++) {
            std::snprintf(word, sizeof word, "\"0x%08X\"", 0x1000u + (u32)i);
            regs += std::string(i ? "," : "") + "\"" + names[i] + "\":" + word;
        }
        const std::string first = "{\"id\":1,\"ok\":true,\"valid\":1,\"pc\":\"0x8001001C\",\"insn\":\"0x0C004008\","
                                  "\"tcb\":\"0x00001234\",\"target\":\"0x80010020\",\"regs\":{" +
                                  regs + "}}\n\n";
        // One arrival at the target does two things: it fills the snapshot and it freezes the
        // instruction log, which the next line checks.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze_snapshot\""), first);
        EXPECT_EQ(g_insn_log_frozen, 1);

        // Without target: the same target re-armed, and the next arrival snapshots anew.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze_target\""),
                  "{\"id\":1,\"ok\":true,\"freeze_on_target\":\"0x80010020\"}\n\n");
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // reply begins with this text. The fields after pc are left unchecked while valid is 0.
        EXPECT_EQ(rq("\"cmd\":\"insn_freeze_snapshot\"").rfind("{\"id\":1,\"ok\":true,\"valid\":0,\"pc\":", 0), 0u);
        // A j from another pc, so that the new snapshot cannot be mistaken for the first, which
        // came from 0x8001001C.
        interp_insn_log_note(&cpu, 0x80010018u, 0x08004008u, 0x80010020u, 0, 0, 0, 0);
        EXPECT_NE(rq("\"cmd\":\"insn_freeze_snapshot\"").find("\"valid\":1,\"pc\":\"0x80010018\""), std::string::npos);
    });
}

TEST(InterpWatches, ArmAndReport)
{
    expect_in_own_process([] {
        EXPECT_EQ(rq("\"cmd\":\"dirty_insn_gate\",\"hi\":\"0x2000\""),
                  "{\"id\":1,\"ok\":true,\"gate_lo\":\"0x00000000\",\"gate_hi\":\"0x00002000\"}\n\n");
        // A bound left out keeps its earlier value: hi stays 0x2000 from the request before, just
        // as lo stayed 0 in that one.
        EXPECT_EQ(rq("\"cmd\":\"dirty_insn_gate\",\"lo\":\"0x1000\""),
                  "{\"id\":1,\"ok\":true,\"gate_lo\":\"0x00001000\",\"gate_hi\":\"0x00002000\"}\n\n");

        // The capture part of the reply while nothing has been captured, shared by the unarmed and
        // the armed case.
        const std::string s3_tail =
            "\"valid\":0,\"pc\":\"0x00000000\",\"insn\":\"0x00000000\",\"s3_old\":\"0x00000000\",\"s3_new\":"
            "\"0x00000000\",\"call_target\":\"0x00000000\",\"frame\":0}\n\n";
        EXPECT_EQ(rq("\"cmd\":\"s3_smear_watch\",\"lo\":\"0x80020000\""),
                  "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x80020000\",\"hi\":\"0x00000000\",\"excl\":"
                  "\"0x00000000\"," +
                      s3_tail)
            << "lo alone leaves hi at 0: not armed";
        EXPECT_EQ(rq("\"cmd\":\"s3_smear_watch\",\"lo\":\"0x80020000\",\"hi\":\"0x80021000\",\"excl\":\"0x02602021\""),
                  "{\"id\":1,\"ok\":true,\"armed\":true,\"lo\":\"0x80020000\",\"hi\":\"0x80021000\",\"excl\":"
                  "\"0x02602021\"," +
                      s3_tail);
        // Set by hand in place of a real capture, to show which requests keep it and which drop
        // it.
        g_s3_smear_valid = 1;
        EXPECT_NE(rq("\"cmd\":\"s3_smear_watch\"").find("\"armed\":true,"), std::string::npos)
            << "no lo: a report, the capture kept";
        EXPECT_EQ(g_s3_smear_valid, 1);
        EXPECT_NE(rq("\"cmd\":\"s3_smear_watch\",\"lo\":\"0x80020000\",\"hi\":\"0x80021000\"").find("\"valid\":0,"),
                  std::string::npos);
        EXPECT_EQ(g_s3_smear_valid, 0) << "arming again drops the old capture";

        // Again a pretended old capture: arming with a value must answer valid 0.
        g_ra_load_snap_valid = 1;
        const std::string ra = rq("\"cmd\":\"ra_load_watch\",\"value\":\"0x80012345\"");
        EXPECT_EQ(ra.rfind("{\"id\":1,\"ok\":true,\"watch\":\"0x80012345\",\"valid\":0,\"load_pc\":", 0), 0u) << ra;
        EXPECT_TRUE(ra.ends_with("\"ra\":\"0x00000000\"}}\n\n")) << ra;
        // The pattern counts quoted hex values only, so valid is not among them: 5 + 32 = 37.
        EXPECT_EQ(count_of(ra, "\":\"0x"), 37u) << "watch, load_pc, insn, before_ra, src_addr and 32 registers";
    });
}

TEST(CallRetWatch, ArmsDisarmsAndLists)
{
    expect_in_own_process([] {
        // The rows run in order on one window. The row with lo alone is refused and must still
        // report the window armed by the row before it. The window is then armed again so that
        // disarm has something to stop. In the last row hi alone changes nothing and gets the
        // listing.
        const struct {
            const char* keys;
            const char* reply;
        } cases[] = {
            {",\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"",
             "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010000\",\"armed\":false,\"note\":\"empty window "
             "(hi <= lo) - NOT recording\"}\n\n"},
            {",\"lo\":\"0x80010000\",\"hi\":\"0x80011000\"",
             "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80011000\",\"armed\":true}\n\n"},
            {",\"lo\":\"0x80020000\"",
             "{\"id\":1,\"ok\":false,\"error\":\"lo without hi\",\"armed\":true,\"lo\":\"0x80010000\",\"hi\":"
             "\"0x80011000\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left "
             "unchanged\"}\n\n"},
            {",\"lo\":\"0\"",
             "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
             "(legacy lo=0 spelling; prefer disarm=true)\"}\n\n"},
            {",\"lo\":\"0x80010000\",\"hi\":\"0x80011000\"",
             "{\"id\":1,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80011000\",\"armed\":true}\n\n"},
            {",\"disarm\":true",
             "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n\n"},
            {",\"hi\":\"0x80011000\"",
             "{\"id\":1,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"total\":0,"
             "\"entries\":[]}\n"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(rq(std::string("\"cmd\":\"callret_watch\"") + c.keys), c.reply) << c.keys;

        // 70 calls from the window: the newest 64 are listed, oldest first.
        rq("\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80011000\"");
        CPUState cpu = make_cpu();
        for (u32 i = 0; i < 70; i++) {
            // The stack pointer differs for each call, so sp_b tells the records apart: call 6 has
            // 0x801FF000 - 6 = 0x801FEFFA.
            cpu.gpr[29] = 0x801FF000u - i;
            const int record = dirty_ram_callret_open(&cpu, 0x80010010u, 0x80040000u + i);
            // The pc must be set before the close, which records it as pc_a. The call at
            // 0x80010010 returns to 0x80010018, past its delay slot.
            cpu.pc = 0x80010018u;
            dirty_ram_callret_close(&cpu, record, 2);
        }
        const std::string list = rq("\"cmd\":\"callret_watch\"");
        // The total counts all 70 calls, not just the 64 listed. The prefix stops at cyc because
        // its value is not fixed by the test.
        EXPECT_EQ(list.rfind("{\"id\":1,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80011000\","
                             "\"total\":70,\"entries\":[{\"cyc\":",
                             0),
                  0u)
            << list;
        EXPECT_EQ(count_of(list, "\"cyc\":"), 64u);
        EXPECT_NE(list.find("\"tgt\":\"0x80040006\",\"path\":2,\"sp_b\":\"0x801FEFFA\""), std::string::npos);
        EXPECT_EQ(list.find("\"tgt\":\"0x80040005\""), std::string::npos) << "the oldest six are gone";
        // The newest call, i = 69, has target 0x80040000 + 0x45.
        EXPECT_NE(list.find("\"tgt\":\"0x80040045\""), std::string::npos);
        EXPECT_NE(list.find("\"pc_a\":\"0x80010018\""), std::string::npos);
        EXPECT_TRUE(list.ends_with("}]}\n"));
        EXPECT_TRUE(json_parses(list));
        // Arming the same window again starts the record afresh.
        rq("\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80011000\"");
        EXPECT_EQ(rq("\"cmd\":\"callret_watch\""),
                  "{\"id\":1,\"ok\":true,\"armed\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80011000\",\"total\":0,"
                  "\"entries\":[]}\n");
    });
}

TEST(TraceRangeParser, ReadsListsAndRefusesMalformedOnes)
{
    // A result of 0 or more is the number of ranges, -1 a refused text or argument, and -2 more
    // ranges than max allows. The stored column holds what is in the output even after a failure:
    // a trailing semicolon gives -1, yet the first range has been written.
    const struct {
        const char* text;
        int max;
        int result;
        std::vector<TraceRange> stored;
    } cases[] = {
        {" 0x1000 , 0x2000 ; 0x80003000,0x80004000 ", 4, 2, {{0x1000, 0x2000}, {0x3000, 0x4000}}},
        {"0x2000,0x1000", 4, -1, {}},
        {"0x1000,0x1000", 4, -1, {}},
        {"0x80001000,0x1000", 4, -1, {}}, // equal once masked
        {"0x1000,0x2000;", 4, -1, {{0x1000, 0x2000}}},
        {"0x1000,0x2000;0x3000,0x4000", 1, -2, {{0x1000, 0x2000}}},
        {"", 4, 0, {}},
        {" \t\n", 4, 0, {}},
        {"4096,020000", 4, 1, {{0x1000, 0x2000}}}, // decimal and octal
        {"-1,0x2000", 4, -1, {}},
        {"0x1000,", 4, -1, {}},
        {"0x1000 0x2000", 4, -1, {}},
        {"0x1000,0x2000;;0x3000,0x4000", 4, -1, {{0x1000, 0x2000}}},
        {"0x1000,0x100000000", 4, -1, {}},
        {"0x1000,0x2000x", 4, -1, {{0x1000, 0x2000}}},
        {"0x1000,0x2000", 0, -2, {}},
        {"0x1000,0x2000", -1, -1, {}},
    };
    for (const auto& c : cases) {
        // Five zeroed slots are one more than the largest max in the table. The slot after the
        // stored ranges therefore exists, and its hi of 0 means unwritten, since an accepted range
        // has hi above lo.
        TraceRange out[5] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.max), c.result) << c.text;
        for (size_t i = 0; i < c.stored.size(); i++) {
            EXPECT_EQ(out[i].lo, c.stored[i].lo) << c.text;
            EXPECT_EQ(out[i].hi, c.stored[i].hi) << c.text;
        }
        EXPECT_EQ(out[c.stored.size()].hi, 0u) << c.text << ": nothing stored past the ranges read";
    }
    TraceRange one[1];
    // A null text or a null output is refused with -1 even when the other arguments are good.
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, one, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("0x1000,0x2000", nullptr, 1), -1);
}

} // namespace
