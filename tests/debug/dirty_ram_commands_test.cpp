// The dirty-RAM commands through the command table in process: the log
// queries' bounds and order, the whole-log files and the summaries.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/dirty_dispatch.h"
#include "runtime/interp_diag.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Checks the dirty-RAM log and summary commands by filling the interpreter's global logs and
// counters by hand, sending a request through rq and comparing the reply or the file it wrote.
// Logs are rings indexed by sequence number modulo their size, with a separate counter for how
// many records were ever written, so a test that stores records must also move that counter.
// Queries list the newest match first, while dump files run oldest first. The bodies run inside
// expect_in_own_process because they leave those globals, and in one case the working directory,
// changed.
std::string rq(const std::string& keys) { return request_keys(keys); }

// The seq numbers of a reply's records in the order given.
std::vector<unsigned long long> seqs(const std::string& reply)
{
    std::vector<unsigned long long> out;
    // The opening text is 7 characters, so the digits begin at at + 7. The search resumes one
    // character further on, and the loop ends when no record is left.
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
        out.push_back(std::strtoull(reply.c_str() + at + 7, nullptr, 10));
    return out;
}

// Appends an instruction record as the interpreter would: slot seq mod size.
void note_insn(u32 pc, u32 s0_before, u32 s0_after)
{
    // Takes the old value as this record's number and leaves the counter at the number of records
    // written, so after four calls the newest is 3 and the total 4.
    const u64 seq = g_dirty_ram_insn_log_seq++;
    DirtyInsnLogEntry& e = g_dirty_ram_insn_log[seq % DIRTY_INSN_LOG_SIZE];
    // Once the log has wrapped, the slot holds an older record. Resetting it keeps that record's
    // other fields from showing up in the new one.
    e = DirtyInsnLogEntry{};
    e.seq = seq;
    e.pc = pc;
    e.s0_before = s0_before;
    e.s0_after = s0_after;
}

TEST(DirtyRamCommands, EmptyLogsAnswerEmptyLists)
{
    expect_in_own_process([] {
        // Absent bounds default to the whole 32-bit range, and the reply echoes the bounds it
        // used.
        EXPECT_EQ(rq("\"cmd\":\"dirty_insn_log\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x00000000\",\"pc_hi\":\"0xFFFFFFFF\","
                  "\"changed_only\":0,\"entries\":[],\"emitted\":0}\n");
        // The bound "80" has no prefix and is still read as hex: it comes back as 0x00000080, not
        // as 0x50.
        for (const char* cmd : {"dirty_block_log", "dirty_flow_log"})
            EXPECT_EQ(rq(std::string("\"cmd\":\"") + cmd + "\",\"target_lo\":\"0x10\",\"target_hi\":\"80\""),
                      "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x00000010\","
                      "\"target_hi\":\"0x00000080\",\"entries\":[],\"emitted\":0}\n")
                << cmd;
    });
}

TEST(DirtyRamCommands, InsnLogBoundsOrderCountAndChangedOnly)
{
    expect_in_own_process([] {
        // seq: 0 pc 0x100, 1 pc 0x200 (s0 changes), 2 pc 0x300, 3 pc 0x200.
        note_insn(0x100, 1, 1);
        // A record counts as changed when s0 differs before and after, which holds for this one
        // and the next. They are records 1 and 2, the pair that the changed_only case expects.
        note_insn(0x200, 1, 2);
        note_insn(0x300, 5, 6);
        note_insn(0x200, 3, 3);
        // The last two cases tell saturating from cutting to 32 bits. Cut, 0x100000200 would
        // become 0x200 and match three records, and 0x100000000 would become 0 and match none.
        struct Case {
            const char* keys;
            std::vector<unsigned long long> seqs;
        } cases[] = {
            {"", {3, 2, 1, 0}},                                      // newest first
            {",\"pc_lo\":\"0x200\",\"pc_hi\":\"0x300\"", {3, 1}},    // lo includes, hi excludes
            {",\"pc_lo\":\"0X200\",\"pc_hi\":\"0x301\"", {3, 2, 1}}, // "0X" as well
            {",\"count\":0", {3}},                                   // count 0: the newest match alone
            {",\"count\":2", {3, 2}},
            {",\"changed_only\":1", {2, 1}},
            {",\"changed_only\":7,\"pc_hi\":\"0x300\"", {1}},
            {",\"pc_lo\":\"0x100000200\"", {}},              // past 32 bits: saturated, not cut
            {",\"pc_hi\":\"0x100000000\"", {3, 2, 1, 0}},
        };
        for (const Case& c : cases) {
            const std::string reply = rq(std::string("\"cmd\":\"dirty_insn_log\"") + c.keys);
            EXPECT_EQ(seqs(reply), c.seqs) << c.keys << "\n" << reply;
            // The emitted field must agree with the filtered list, while the total stays at 4
            // whatever the filter.
            EXPECT_EQ(reply_field(reply, "emitted"), c.seqs.size()) << c.keys;
            EXPECT_EQ(reply_field(reply, "total"), 4u);
        }
        const std::string changed = rq("\"cmd\":\"dirty_insn_log\",\"changed_only\":7");
        EXPECT_NE(changed.find("\"changed_only\":1,"), std::string::npos) << "echoed as 0 or 1";
        EXPECT_TRUE(json_parses(changed)) << changed;
    });
}

TEST(DirtyRamCommands, BlockAndFlowLogsFilterByTarget)
{
    expect_in_own_process([] {
        // Targets are 0x80010000, 0x80010100 and 0x80010200. The window below starts at the second
        // and excludes the third, so record 1 alone passes.
        for (u32 i = 0; i < 3; i++) {
            g_dirty_ram_block_log[i] = DirtyBlockLogEntry{i, 0x80010000u + i * 0x100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            DirtyFlowLogEntry& f = g_dirty_ram_flow_log[i];
            f = DirtyFlowLogEntry{};
            f.seq = i;
            // The source addresses are far outside the target window. A filter that looked at
            // where a transfer came from would return nothing.
            f.from = 0x1000 + i;
            f.to = 0x80010000u + i * 0x100;
        }
        // The records were stored directly in their slots, and the commands see them once the
        // counters say that three exist.
        g_dirty_ram_block_log_seq = g_dirty_ram_flow_log_seq = 3;
        const std::string keys = ",\"target_lo\":\"0x80010100\",\"target_hi\":\"0x80010200\"";
        const std::string block = rq("\"cmd\":\"dirty_block_log\"" + keys);
        EXPECT_EQ(seqs(block), std::vector<unsigned long long>{1}) << block;
        EXPECT_NE(block.find("\"target\":\"0x80010100\""), std::string::npos);
        const std::string flow = rq("\"cmd\":\"dirty_flow_log\"" + keys);
        EXPECT_NE(flow.find("{\"seq\":1,\"pc\":\"0x00001001\",\"target\":\"0x80010100\","), std::string::npos)
            << "filtered by where the transfer went, listed with where it came from\n"
            << flow;
        EXPECT_EQ(reply_field(flow, "emitted"), 1u);
    });
}

TEST(DirtyRamCommands, DumpFilesHoldTheNewestRecordsOldestFirst)
{
    expect_in_own_process([] {
        ScratchDir dir;
        // Dump files are named relative to the working directory, so the test moves into its
        // scratch directory before asking for one.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // 70000 records overrun the 65536 slots, so the oldest one left is 70000 - 65536 = 4464,
        // which must open the file.
        for (u32 n = 0; n < 70000; n++)
            note_insn(0x200 + n * 4, 0, 0);
        EXPECT_EQ(rq("\"cmd\":\"dirty_insn_dump_file\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"dirty_insn_log.json\",\"entries\":65536}\n");
        const std::string dump = read_file(dir.path() / "dirty_insn_log.json");
        EXPECT_EQ(count_of(dump, "{\"seq\":"), 65536u);
        EXPECT_EQ(dump.rfind("[{\"seq\":4464,", 0), 0u) << dump.substr(0, 80);
        EXPECT_NE(dump.find("},\n{\"seq\":4465,"), std::string::npos);
        EXPECT_TRUE(dump.ends_with("\"frame\":0,\"transferred\":0}]\n"));
        EXPECT_EQ(dump.find("\"k0\""), std::string::npos) << "the file leaves the kernel and task registers out";

        // An empty block log is an empty array.
        EXPECT_EQ(rq("\"cmd\":\"dirty_block_dump_file\",\"path\":\"blocks 1.json\""),
                  "{\"id\":1,\"ok\":true,\"file\":\"blocks 1.json\",\"entries\":0}\n");
        EXPECT_EQ(read_file(dir.path() / "blocks 1.json"), "[]\n");

        // Only plain names here, and never through a link.
        std::filesystem::create_symlink(dir.path() / "target.json", dir.path() / "link.json");
        // Covers a parent path, a subdirectory, an absolute path, the link and a name with a quote
        // in it, escaped once for C++ and once for JSON. They get the same error text, so the
        // reply doesn't say which rule refused the name.
        for (const char* path : {"../up.json", "sub/x.json", "/tmp/abs.json", "..", "link.json", "", "b\\\"q.json"})
            EXPECT_EQ(rq(std::string("\"cmd\":\"dirty_block_dump_file\",\"path\":\"") + path + "\""),
                      error_reply("open failed"))
                << path;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "target.json"));
        EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "up.json"));
    });
}

TEST(DirtyRamCommands, StatsAndUnsupportedSummaries)
{
    expect_in_own_process([] {
        g_dirty_ram_blocks_run = 7;
        // The fields come back as pc, hits, insns and entries. The slots 5 and 9 lie apart with
        // empty ones around them, so the summary has to walk past unused slots.
        g_dirty_ram_pc_table[5] = DirtyDispatchEntry{0x00012340u, 3, 40, 2};
        g_dirty_ram_pc_table[9] = DirtyDispatchEntry{0x00012350u, 0, 1, 1}; // never hit: left out
        const std::string stats = rq("\"cmd\":\"dirty_ram_stats\"");
        EXPECT_EQ(stats.rfind("{\"id\":1,\"ok\":true,\"blocks_run\":7,", 0), 0u) << stats;
        EXPECT_NE(stats.find("\"per_pc\":[{\"pc\":\"0x00012340\",\"hits\":3,\"insns\":40,\"entries\":2}],"),
                  std::string::npos)
            << stats;
        EXPECT_EQ(count_of(stats, "\"0x"), 1u + 1u + 16u + 1u + 1u + 32u) << "bitmap, pc, 16 + 2 x 16 words, two text";
        EXPECT_TRUE(json_parses(stats)) << stats;

        g_dirty_ram_aborts = 2;
        // Quotes in the reason must be escaped in the reply, otherwise the JSON string would end
        // after "cop2 ".
        g_dirty_ram_last_unsupported_reason = "cop2 \"mvmva\"";
        g_dirty_ram_last_unsupported_pc = 0x80020000u;
        g_dirty_ram_last_unsupported_insns = 12;
        const std::string un = rq("\"cmd\":\"dirty_ram_unsupported\"");
        // The instruction count set above appears as entry_insns. The entry addresses, midblock
        // count and last instruction were not set and print as zero.
        EXPECT_EQ(un, "{\"id\":1,\"ok\":true,\"aborts\":2,\"midblock\":0,\"entry\":\"0x00000000\","
                      "\"entry_ra\":\"0x00000000\",\"entry_sp\":\"0x00000000\",\"entry_insns\":12,"
                      "\"last_pc\":\"0x80020000\",\"last_insn\":\"0x00000000\",\"reason\":\"cop2 \\\"mvmva\\\"\"}\n");
    });
}

} // namespace
