// BIOS-call and unknown-dispatch records, the HLE ring reader and the BIOS
// image read-out, through the command table in process. The rings are
// static and never cleared, so each case runs in a fresh process.

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_records.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

// A stand-in HLE ring of s_fake_hle_total records (record n has fn n mod 256
// and route n mod 3); the real one while it is 0.
static u64 s_fake_hle_total;
static HleRingEntry s_fake_hle;
// With the linker's --wrap option, calls to psx_hle_ring_seq land in the __wrap_ function, and the
// __real_ name still reaches the runtime's own one.
extern "C" u64 __real_psx_hle_ring_seq(void);
extern "C" const HleRingEntry* __real_psx_hle_ring_entry(u64 n);
extern "C" u64 __wrap_psx_hle_ring_seq(void) { return s_fake_hle_total ? s_fake_hle_total : __real_psx_hle_ring_seq(); }
extern "C" const HleRingEntry* __wrap_psx_hle_ring_entry(u64 n)
{
    if (!s_fake_hle_total)
        return __real_psx_hle_ring_entry(n);
    // Holds the newest 16384 records: of 20000, record 3616 is the oldest answered and 3615 gives
    // null. Testing n against the total first keeps the unsigned subtraction from wrapping.
    if (n >= s_fake_hle_total || s_fake_hle_total - n > 16384)
        return nullptr;
    // Start from zeros, so that the fields not set below print as 0 in the replies and nothing
    // carries over from the previous lookup.
    s_fake_hle = HleRingEntry{};
    s_fake_hle.seq = n;
    s_fake_hle.vec = 0xB0;
    s_fake_hle.fn = (u32)(n % 256);
    s_fake_hle.route = (u8)(n % 3);
    return &s_fake_hle;
}

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(BiosCallRecords, CountsPairsAndListsTheNewestCalls)
{
    expect_in_own_process([] {
        psx_bioscall_record(0xB0, 0x0B, 0, 1, 2, 3, 4, 0x80010000);
        psx_bioscall_record(0xA0, 0x0B, 0, 5, 6, 7, 8, 0x80010004);
        // Set between the calls because a record takes the frame and the current function at the
        // time it is made; the tail check below looks for both in the third record.
        s_frame_count = 7;
        g_debug_current_func_addr = 0x1B44;
        psx_bioscall_record(0xB0, 0x0B, 0, 9, 10, 11, 12, 0x80010008);
        // Both pairs in slot order: the hash puts A0 0x0B before B0 0x0B.
        const std::string counts = rq("\"cmd\":\"bioscall_dump\"");
        // By the hash worked out in the next test, index 0x0B gives 0x29B, which becomes slot
        // 0x2B3 for A0 and 0x2B7 for B0.
        EXPECT_EQ(count_of(counts, "\"table\":"), 2u) << counts;
        EXPECT_NE(counts.find("{\"table\":\"0x000000B0\",\"index\":11,\"count\":2}"), std::string::npos) << counts;
        EXPECT_NE(counts.find("{\"table\":\"0x000000A0\",\"index\":11,\"count\":1}"), std::string::npos) << counts;
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(counts.rfind("{\"id\":1,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[", 0), 0u) << counts;
        // The filters narrow the list alone; total and unique still cover everything recorded.
        EXPECT_EQ(rq("\"cmd\":\"bioscall_dump\",\"index\":11,\"table\":\"0xB0\""),
                  "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000B0\",\"index\":11,"
                  "\"count\":2}]}\n\n");
        // The table is given in decimal here: 160 is 0xA0, so the filter has to take both
        // notations.
        EXPECT_EQ(rq("\"cmd\":\"bioscall_dump\",\"table\":\"160\""),
                  "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\",\"index\":11,"
                  "\"count\":1}]}\n\n");
        // Asks for more than was recorded; the reply's tail is cut to the 3 calls there are.
        const std::string tail = rq("\"cmd\":\"bioscall_dump\",\"tail\":5");
        EXPECT_EQ(tail.rfind("{\"id\":1,\"ok\":true,\"total\":3,\"tail\":3,\"entries\":[{\"seq\":0,", 0), 0u) << tail;
        EXPECT_EQ(count_of(tail, "\"seq\":"), 3u);
        EXPECT_NE(tail.find(",{\"seq\":2,\"table\":\"0x000000B0\",\"index\":11,\"func\":\"0x00000000\",\"a0\":"
                            "\"0x00000009\",\"a1\":\"0x0000000A\",\"a2\":\"0x0000000B\",\"a3\":\"0x0000000C\",\"ra\":"
                            "\"0x80010008\",\"current_func\":\"0x00001B44\",\"in_exc\":0,\"frame\":7}]}\n\n"),
                  std::string::npos)
            << tail;
        // The tail is taken first and filtered afterwards: the newest call is a B0 one, so nothing
        // is left for A0 although an older A0 call exists.
        EXPECT_EQ(rq("\"cmd\":\"bioscall_dump\",\"tail\":1,\"index\":11,\"table\":\"0xA0\""),
                  "{\"id\":1,\"ok\":true,\"total\":3,\"tail\":1,\"entries\":[]}\n\n");
    });
}

TEST(BiosCallRecords, PairsOnTheSameSlotProbeOnward)
{
    expect_in_own_process([] {
        // Low 11 bits of index x 0x9E3779B1 XOR (table >> 2): A0 0x3F, B0 0x2FB and C0 0x2C7 all give 0x2A7.
        psx_bioscall_record(0xA0, 0x3F, 0, 0, 0, 0, 0, 0);
        psx_bioscall_record(0xB0, 0x2FB, 0, 0, 0, 0, 0, 0);
        psx_bioscall_record(0xC0, 0x2C7, 0, 0, 0, 0, 0, 0);
        // The repeat has to step past A0's entry in the shared slot and find its own pair again.
        // Stopping at the first occupied slot would credit the wrong pair, and opening a new one
        // would make unique 4.
        psx_bioscall_record(0xB0, 0x2FB, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(rq("\"cmd\":\"bioscall_dump\""),
                  "{\"id\":1,\"ok\":true,\"total\":4,\"unique\":3,\"counts\":[{\"table\":\"0x000000A0\",\"index\":63,"
                  "\"count\":1},{\"table\":\"0x000000B0\",\"index\":763,\"count\":2},{\"table\":\"0x000000C0\","
                  "\"index\":711,\"count\":1}]}\n\n");
    });
}

TEST(BiosCallRecords, TheDispatchHookRecordsOnlyTheThreeVectors)
{
    expect_in_own_process([] {
        CPUState cpu{};
        // A BIOS call carries its function number in register 9 (t1), which the hook records as
        // the index: 0x3F is the 63 in the reply.
        cpu.gpr[9] = 0x3F;
        debug_server_trace_dispatch(0xA0); // no CPU yet
        debug_server_set_cpu(&cpu);
        // The segment bits are dropped before the comparison, so this counts as vector 0xA0.
        debug_server_trace_dispatch(0x800000A0u);
        debug_server_trace_dispatch(0xC0);
        debug_server_trace_dispatch(0x1B44);
        // Four dispatches leave a total of 2: the one before the CPU was set and the one to 0x1B44
        // add nothing.
        EXPECT_EQ(rq("\"cmd\":\"bioscall_dump\",\"index\":63"),
                  "{\"id\":1,\"ok\":true,\"total\":2,\"unique\":2,\"counts\":[{\"table\":\"0x000000A0\",\"index\":63,"
                  "\"count\":1},{\"table\":\"0x000000C0\",\"index\":63,\"count\":1}]}\n\n");
        // The CPU state is a local of this body, so the server must let go of it before it goes
        // out of scope.
        debug_server_set_cpu(nullptr);
    });
}

TEST(UnknownDispatchRecords, SummaryListsTheMostFrequentFirstAndRebuildsFromTheRing)
{
    expect_in_own_process([] {
        for (int i = 0; i < 3; i++)
            psx_unknown_dispatch_record(0x80030000, 0x30000, 0x80010000, 1, 2);
        psx_unknown_dispatch_record(0x80031000, 0x31000, 0x80010004, 3, 4);
        psx_unknown_dispatch_record(0, 0, 0x80010008, 5, 6); // counted in the ring only
        const std::string want = "{\"id\":1,\"ok\":true,\"total\":5,\"unique\":2,\"summary\":[{\"phys\":\"0x00030000\","
                                 "\"count\":3},{\"phys\":\"0x00031000\",\"count\":1}]}\n\n";
        EXPECT_EQ(rq("\"cmd\":\"unknown_dispatch_log\""), want);
        // Asked twice because tallies kept from the first reply and added to would show 6 and 2
        // here.
        EXPECT_EQ(rq("\"cmd\":\"unknown_dispatch_log\""), want) << "the counts come back from the ring";
        // The tail lists raw records, so the one with physical address 0, absent from the summary,
        // appears here.
        EXPECT_EQ(rq("\"cmd\":\"unknown_dispatch_log\",\"tail\":2"),
                  "{\"id\":1,\"ok\":true,\"total\":5,\"unique\":2,\"tail\":2,\"entries\":[{\"seq\":3,\"addr\":"
                  "\"0x80031000\",\"phys\":\"0x00031000\",\"ra\":\"0x80010004\",\"a0\":\"0x00000003\",\"a1\":"
                  "\"0x00000004\",\"frame\":0},{\"seq\":4,\"addr\":\"0x00000000\",\"phys\":\"0x00000000\",\"ra\":"
                  "\"0x80010008\",\"a0\":\"0x00000005\",\"a1\":\"0x00000006\",\"frame\":0}]}\n\n");
        EXPECT_EQ(crash_trace_unknown_seq_get(), 5u);
        // 65539 mod 65536 is 3, the fourth record made, which is the one for 0x31000.
        EXPECT_EQ(crash_trace_unknown_get(65536 + 3).phys, 0x31000u) << "the slot of index mod 65536";
        EXPECT_EQ(request_in_process("ping"),
                  "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":5,\"dispatch_miss_unique\":2}\n");
    });
}

TEST(UnknownDispatchRecords, TheTailIsHeldToTheRing)
{
    // Four records more than the ring's 65536 slots, so 0 to 3 are overwritten and the oldest left
    // is 4, with address 0x80050000 + 4 * 4 = 0x80050010. The physical address stays 0, which
    // keeps unique at 0.
    expect_in_own_process([] {
        for (u32 i = 0; i < 65540; i++)
            psx_unknown_dispatch_record(0x80050000u + 4 * i, 0, 0, 0, 0);
        const std::string tail = rq("\"cmd\":\"unknown_dispatch_log\",\"tail\":70000");
        EXPECT_EQ(tail.rfind("{\"id\":1,\"ok\":true,\"total\":65540,\"unique\":0,\"tail\":65536,\"entries\":[{\"seq\":4,"
                             "\"addr\":\"0x80050010\",",
                             0),
                  0u)
            << tail.substr(0, 200);
        // The start alone would not show a long reply being cut off, so its closing is checked
        // too.
        EXPECT_TRUE(tail.ends_with("}]}\n\n"));
    });
}

TEST(UnknownDispatchRecords, SummaryStopsAt200Targets)
{
    // One target over the limit: unique still reports 201 while the list ends at 200. The physical
    // addresses start above 0, since a zero one would not be counted.
    expect_in_own_process([] {
        for (u32 i = 0; i < 201; i++)
            psx_unknown_dispatch_record(0x80040000u + 4 * i, 0x40000u + 4 * i, 0, 0, 0);
        const std::string summary = rq("\"cmd\":\"unknown_dispatch_log\"");
        EXPECT_EQ(summary.rfind("{\"id\":1,\"ok\":true,\"total\":201,\"unique\":201,\"summary\":[", 0), 0u);
        EXPECT_EQ(count_of(summary, "\"phys\":"), 200u);
    });
}

TEST(HleDump, EntriesFromSinceOrTheNewestTail)
{
    expect_in_own_process([] {
        s_fake_hle_total = 20000;
        // When since is given, tail is ignored. Record 0 is no longer held, so the start moves up
        // to 20000 - 16384 = 3616.
        const std::string since = rq("\"cmd\":\"hle_dump\",\"tail\":10,\"since\":0");
        EXPECT_EQ(since.rfind("{\"id\":1,\"ok\":true,\"total\":20000,\"start\":3616,\"entries\":[{\"seq\":3616,", 0), 0u)
            << since.substr(0, 200);
        EXPECT_EQ(count_of(since, "\"seq\":"), 16384u);
        EXPECT_NE(since.find("{\"seq\":19999,\"cycle\":0,\"cycle_last\":0,\"vec\":\"0xB0\",\"fn\":\"0x1F\",\"a0\":"
                             "\"0x00000000\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"ra\":"
                             "\"0x00000000\",\"v0\":\"0x00000000\",\"repeat\":0,\"tcb\":\"0x00000000\",\"exc\":0,"
                             "\"route\":1}],\"truncated\":0}\n\n"),
                  std::string::npos);
        // Function 0x1F on route 1 comes every 768 records: 19999 among the newest 10, and 19231 too among 1000.
        EXPECT_EQ(count_of(rq("\"cmd\":\"hle_dump\",\"tail\":10,\"fn\":31,\"route\":1"), "\"seq\":"), 1u);
        // The window is cut before the filters apply: it begins at 19000, so the next match down,
        // 18463, falls outside.
        EXPECT_EQ(count_of(rq("\"cmd\":\"hle_dump\",\"tail\":1000,\"fn\":31,\"route\":1"), "\"seq\":"), 2u);
        // A reader that has caught up passes the total as since and gets an empty list, not an
        // error.
        EXPECT_EQ(rq("\"cmd\":\"hle_dump\",\"tail\":3,\"since\":20000"),
                  "{\"id\":1,\"ok\":true,\"total\":20000,\"start\":20000,\"entries\":[],\"truncated\":0}\n\n");
        // With neither tail nor since the reply is a summary without entries.
        const std::string summary = rq("\"cmd\":\"hle_dump\"");
        EXPECT_EQ(summary.rfind("{\"id\":1,\"ok\":true,\"backend\":\"", 0), 0u) << summary;
        EXPECT_EQ(summary.substr(summary.find("\"total\"")), "\"total\":20000}\n\n");
    });
}

TEST(BiosInfo, ReportsTheImageAndWhetherTheLoadedWordSumMatches)
{
    expect_in_own_process([] {
        psx_bios_image = PsxBiosImage{0x500, 0x4BA0, 0x1E4D4, 0x30000, 0x1B44, 524288, 0xDEADBEEF, 0, "ab12", "TEST", 1};
        // The expected sums derive from whatever image is loaded, so the test depends on no
        // particular one.
        const u32 loaded = memory_get_bios_checksum();
        // Off by one is enough for a mismatch, and it still differs if the addition wraps to 0.
        psx_bios_image.rom_word_sum = loaded + 1;
        // The formatted text takes 54 characters and the terminator; longer keys need a larger
        // buffer, or snprintf cuts the text.
        char sums[64];
        std::snprintf(sums, sizeof sums, "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\"", loaded + 1, loaded);
        EXPECT_EQ(rq("\"cmd\":\"bios_info\""),
                  std::string("{\"id\":1,\"ok\":true,\"image_id\":\"TEST\",\"sha256\":\"ab12\",\"crc32\":\"DEADBEEF\","
                              "\"size\":524288,\"bundled\":1,\"kbless_ram_lo\":\"0x500\",\"kbless_ram_hi\":\"0x4BA0\","
                              "\"kbless_rom_off\":\"0x1E4D4\",\"shell_entry_phys\":\"0x30000\",\"deliver_event_ret\":"
                              "\"0x1B44\",") +
                      sums + ",\"match\":0}\n\n");
        psx_bios_image.rom_word_sum = loaded;
        EXPECT_NE(rq("\"cmd\":\"bios_info\"").find("\"match\":1}"), std::string::npos);
    });
}

TEST(GpuHistories, EmptyHistoriesGiveEmptyLists)
{
    // Runs in the shared test process, so it needs that no earlier case there has added to this
    // history.
    EXPECT_EQ(rq("\"cmd\":\"c0_history\""), "{\"id\":1,\"ok\":true,\"count\":0,\"reads\":[]}\n");
    // Only the start is compared, leaving the count open.
    EXPECT_EQ(rq("\"cmd\":\"a0_history\"").rfind("{\"id\":1,\"ok\":true,\"count\":", 0), 0u);
}

} // namespace
