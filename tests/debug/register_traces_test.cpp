// The probe trace, the saved-register trace commands, the crossing-probe
// front ends and the 0x79D44 store ring, in process.

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_calls_rings.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"

namespace {

// Sends JSON requests to the debug server in process and compares the replies with what the test
// has just put into the trace rings. The probe trace and the store ring are filled through their
// recording paths, debug_server_log_probe and a guest store, while the saved-register ring is
// written directly by the fixture's fill. The rings are globals that outlive a case, so a case
// clears its ring first or, for the store ring, counts from the sequence number it finds.
std::string rq(const std::string& keys) { return request_keys_joined(keys); }

TEST(ProbeTrace, RecordsSnapshotsAndListsTheNewest)
{
    // Another case in the same process may have logged probes, and the exact empty reply below
    // needs a total of 0.
    rq("\"cmd\":\"probe_clear\"");
    EXPECT_EQ(request_keys("\"cmd\":\"probe_trace\""),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n")
        << "the closing piece carries its own newline: an empty line follows";
    debug_server_log_probe(0x80010000, nullptr);
    CPUState cpu{};
    // In the reply gpr[4] appears as a0, gpr[31] as ra and cop0[12] as sr. Changing a0 between the
    // two probes shows that an entry is a snapshot of its moment.
    cpu.gpr[4] = 0xA0;
    cpu.gpr[31] = 0x80012345;
    cpu.cop0[12] = 0x401;
    debug_server_log_probe(0x80010000, &cpu);
    cpu.gpr[4] = 0xA1;
    debug_server_log_probe(0x80010004, &cpu);
    const std::string one = rq("\"cmd\":\"probe_trace\",\"count\":1");
    EXPECT_NE(one.find("\"total\":2,\"available\":2,\"entries\":[{\"seq\":1,\"pc\":\"0x80010004\""), std::string::npos)
        << "the null cpu recorded nothing; count 1 is the newest: " << one;
    EXPECT_NE(one.find("\"ra\":\"0x80012345\""), std::string::npos);
    EXPECT_NE(one.find("\"a0\":\"0x000000A1\""), std::string::npos);
    EXPECT_NE(one.find("\"sr\":\"0x00000401\""), std::string::npos);
    EXPECT_EQ(count_of(rq("\"cmd\":\"probe_trace\""), "{\"seq\":"), 2u);
    EXPECT_EQ(rq("\"cmd\":\"probe_clear\""), "{\"id\":1,\"ok\":true}");
    EXPECT_NE(rq("\"cmd\":\"probe_trace\"").find("\"total\":0,"), std::string::npos);
}

// Clears the ring on both sides of a case, so records made by hand neither come from an earlier
// case nor leak into a later one.
class SregTrace : public ::testing::Test {
protected:
    void SetUp() override { debug_sreg_clear(); }
    void TearDown() override { debug_sreg_clear(); }
    // Records 0..n-1: frame seq / 2, tcb 0xE000 (odd seqs 0xE100), s0 nonzero
    // except at the yield record.
    static void fill(u64 n, u64 yield_at)
    {
        for (u64 s = 0; s < n; s++) {
            SregTraceRecord& r = s_sreg_trace[s % SREG_RING_SIZE];
            // Resets the slot first: fields not set below, such as s1, must be zero, or the record
            // at yield_at would not count as a zero match.
            r = SregTraceRecord{};
            r.seq = s;
            r.frame = (u32)(s / 2);
            r.tcb = s & 1 ? 0xE100 : 0xE000;
            r.func = s == yield_at ? 0x800171D4 : 0x80030000;
            r.s0 = s == yield_at ? 0 : 1;
        }
        // The counter holds the next sequence number, which is also the total the replies report.
        s_sreg_trace_seq = n;
    }
    static std::string seqs(const std::string& reply)
    {
        std::string out;
        // The key text is 7 characters long, so the number starts at at + 7, and stoull stops at
        // the comma behind it.
        for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
            out += (out.empty() ? "" : ",") + std::to_string(std::stoull(reply.substr(at + 7)));
        return out;
    }
};

TEST_F(SregTrace, FindWindowsAroundTheFirstMatch)
{
    EXPECT_EQ(rq("\"cmd\":\"sreg_trace_find\""), "{\"id\":1,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}");
    // Record 12 is the only yield record, with frame 12 / 2 = 6 and, being even, tcb 0xE000. The
    // cases below follow from these three values.
    fill(20, 12);
    // The window counts sequence numbers on each side of the match, and the tcb filter then thins
    // the list: window 2 around 12 spans 10 to 14, of which 0xE000 keeps 10, 12 and 14. A window
    // past either end is cut to the records held. With zero and yield_only off, newest picks
    // record 19, which has no successor to list.
    struct Case {
        const char* keys;
        const char* head; // null: not found
        const char* listed;
    } cases[] = {
        {"\"window\":0", "\"found\":true,\"match_seq\":12,\"match_frame\":6,", "12"},
        {"\"window\":2", "\"found\":true,\"match_seq\":12,", "10,11,12,13,14"},
        {"\"window\":2,\"tcb\":\"0xE000\"", "\"found\":true,\"match_seq\":12,", "10,12,14"},
        {"\"window\":30", "\"found\":true,\"match_seq\":12,", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"},
        {"\"tcb\":\"0xE100\"", nullptr, ""},
        {"\"frame_lo\":\"7\"", nullptr, ""},
        {"\"zero\":0,\"yield_only\":0,\"newest\":1,\"window\":1", "\"found\":true,\"match_seq\":19,", "18,19"},
    };
    for (const Case& c : cases) {
        const std::string r = rq(std::string("\"cmd\":\"sreg_trace_find\",") + c.keys);
        if (c.head)
            EXPECT_NE(r.find(c.head), std::string::npos) << c.keys << ": " << r.substr(0, 200);
        else
            EXPECT_EQ(r, "{\"id\":1,\"ok\":true,\"total\":20,\"available\":20,\"oldest_seq\":0,\"found\":false,"
                         "\"entries\":[]}")
                << c.keys;
        EXPECT_EQ(seqs(r), c.listed) << c.keys;
    }
    s_sreg_trace[12].s1 = 1;
    EXPECT_NE(rq("\"cmd\":\"sreg_trace_find\"").find("\"found\":false"), std::string::npos)
        << "a zero match needs s1 zero too";
}

TEST_F(SregTrace, DumpSelectsNewestOrScansFromTheOldestWhenFiltered)
{
    // No record has sequence number 99, so all 40 have s0 = 1 and func 0x80030000.
    fill(40, 99);
    // Without a filter the newest records are listed in ascending order; newest reverses that. A
    // filter starts the scan at the oldest record, so frame_lo 1 begins at seq 2. The frame_hi
    // bound is inclusive: frames 0 to 2 are seqs 0 to 5, of which 0xE100 keeps 1, 3 and 5. Equal
    // func bounds select nothing, although every record has that func.
    struct Case {
        const char* keys;
        const char* listed;
    } cases[] = {
        {"\"count\":10", "30,31,32,33,34,35,36,37,38,39"},
        {"\"count\":10,\"frame_lo\":\"1\"", "2,3,4,5,6,7,8,9,10,11"},
        {"\"count\":3,\"newest\":1", "39,38,37"},
        {"\"count\":3,\"seq_lo\":\"5\"", "5,6,7"},
        {"\"count\":3,\"seq_lo\":\"500\"", ""},
        {"\"count\":100,\"tcb\":\"0xE100\",\"frame_hi\":\"2\"", "1,3,5"},
        {"\"count\":100,\"func_lo\":\"0x80030000\",\"func_hi\":\"0x80030000\"", ""},
    };
    for (const Case& c : cases) {
        const std::string r = rq(std::string("\"cmd\":\"sreg_trace_dump\",") + c.keys);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":40,\"available\":40,\"oldest_seq\":0,\"entries\":[", 0), 0u)
            << r.substr(0, 120);
        EXPECT_EQ(seqs(r), c.listed) << c.keys;
    }
    EXPECT_EQ(rq("\"cmd\":\"sreg_trace_stats\""),
              "{\"id\":1,\"ok\":true,\"total\":40,\"available\":40,\"capacity\":262144}");
    EXPECT_EQ(rq("\"cmd\":\"sreg_trace_clear\""), "{\"id\":1,\"ok\":true}");
    EXPECT_EQ(rq("\"cmd\":\"sreg_trace_stats\""), "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}");
}

TEST(CrossingProbe, WatchListAndReport)
{
    EXPECT_EQ(rq("\"cmd\":\"xprobe_arm\",\"frame_trip\":5,\"stk_kb\":8"),
              "{\"id\":1,\"ok\":true,\"frame_trip\":5,\"stk_kb\":8,\"warmup\":0}");
    // The list holds addresses without the segment bits: 0x80010000 is read back as 0x00010000.
    EXPECT_EQ(rq("\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000,0x00020000\""),
              "{\"id\":1,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x00020000\"]}");
    EXPECT_EQ(rq("\"cmd\":\"xprobe_watch\""),
              "{\"id\":1,\"ok\":true,\"count\":2,\"watching\":[\"0x00010000\",\"0x00020000\"]}")
        << "without targets the list is only read back";
    EXPECT_NE(rq("\"cmd\":\"xprobe_watch\",\"targets\":\"\"").find("\"count\":0,\"watching\":[],\"note\":"),
              std::string::npos);
    const std::string report = rq("\"cmd\":\"xprobe\"");
    // Only the envelope is checked, not the fields of the report.
    EXPECT_EQ(report.rfind("{\"id\":1,\"ok\":true,\"xprobe\":{", 0), 0u) << report.substr(0, 100);
    EXPECT_EQ(report.back(), '}');
}

TEST(D44Ring, ListsTheNewestStoresOldestFirst)
{
    // Stores made earlier in the process have already advanced the counter, so the expected
    // numbers are relative to it.
    const u64 before = g_d44_seq;
    for (u32 v = 1; v <= 40; v++)
        psx_write_word(0x80079D44, v);
    const std::string r = rq("\"cmd\":\"d44_ring\"");
    // The 40 stores get numbers before to before + 39. The reply lists 32 of them, so the first is
    // before + 8.
    EXPECT_NE(r.find("\"total\":" + std::to_string(before + 40) + ",\"entries\":[{\"seq\":" +
                     std::to_string(before + 8)),
              std::string::npos)
        << r.substr(0, 200);
    EXPECT_EQ(count_of(r, "{\"seq\":"), 32u);
    // The last store replaces 39 (0x27) with 40 (0x28), so the entry carries the value that was in
    // memory before the store.
    EXPECT_NE(r.find("\"old\":\"0x00000027\",\"new\":\"0x00000028\""), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 2), "]}");
}

} // namespace
