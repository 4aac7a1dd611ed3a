// The I/O hooks, the RAM read watch and the read- and MMIO-trace commands in
// process. The memory map hands the hooks every I/O access; most cases call
// the hooks as it does, one goes through the bus. The rings are allocated
// once per process, so every case runs in a fresh one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "debug/read_trace.h"
#include "debug/write_trace.h"
#include "runtime/hash.h"
#include "runtime/interp_diag.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Shorthand for one request to the command table. The reply comes back as raw text, its closing
// newline included, so the tests can compare it byte for byte.
std::string rq(const std::string& keys) { return request_keys(keys); }

// Takes one number out of a reply, for checks where the rest of the text does not matter.
u64 field(const std::string& reply, const std::string& key) { return reply_field(reply, key); }

// Static because debug_server_set_cpu gets its address: the hooks run after traces_up has
// returned, and the records still print these registers.
CPUState s_cpu;

// Common start of the cases that need the trace rings: guest time reset, a CPU whose registers can
// be recognised in a dump, then the read and MMIO rings. It returns void because ASSERT_EQ can
// only be used in such a function.
void traces_up()
{
    guest_time_reset();
    s_cpu = make_cpu();
    // Each register gets a value that names it, so a dump shows which one was copied: ra is r31,
    // 0x100 x 31 = 0x1F00; sp is r29, 0x1D00; a0 is r4, 0x400. Register 0 keeps what make_cpu gave
    // it.
    for (int i = 1; i < 32; i++)
        s_cpu.gpr[i] = 0x100u * (u32)i;
    // Registers 12 and 14 of coprocessor 0 are SR and EPC on the MIPS; they come back as "sr" and
    // "epc" in the dumps below.
    s_cpu.cop0[12] = 0x40000401u;
    s_cpu.cop0[14] = 0x80012344u;
    debug_server_set_cpu(&s_cpu);
    ASSERT_EQ(read_trace_init(), 1);
}

// A load is recorded when any of its bytes falls in an armed range, not only when its first one
// does. The word at 0x1F80106E covers 0x6E to 0x71 and so touches the range starting at
// 0x1F801070, while the word at 0x1F80106C stops at 0x6F.
TEST(ReadTrace, LoadsMatchTheRangesTheyOverlap)
{
    expect_in_own_process([] {
        traces_up();
        const struct {
            u32 addr;
            int width;
            bool recorded;
        } loads[] = {
            {0x1F801803u, 1, true},  {0x1F801804u, 1, false}, // the CD-ROM registers end at 0x1F801804
            {0x1F801074u, 4, true},  {0x1F80106Cu, 4, false}, // I_MASK; its four bytes end where the range begins
            {0x1F80106Eu, 4, true},  {0x1F801078u, 2, false}, // a word that runs into I_STAT; past I_MASK
            {0xBF801800u, 1, true},                           // masked to physical for the test
        };
        // The total only grows here, so the difference from the previous request tells whether
        // this one load was recorded. Four of the seven are, which take sequence numbers 0 to 3.
        u64 before = 0;
        for (const auto& l : loads) {
            debug_server_trace_mmio_read(l.addr, 0x5A, l.width);
            const u64 total = field(rq("\"cmd\":\"rtrace_stats\""), "total");
            EXPECT_EQ(total - before, l.recorded ? 1u : 0u) << std::hex << l.addr;
            before = total;
        }
        // The kept address is the one the hook got, unmasked.
        EXPECT_NE(rq("\"cmd\":\"rtrace_dump\",\"newest\":1,\"count\":1").find("\"addr\":\"0xBF801800\""),
                  std::string::npos);

        // Through the bus: a word load of I_MASK.
        i_mask = 0x0D;
        // The hook calls above ran with store pc, function and frame all 0. Setting the three now
        // makes the bus load's record differ from them in each of these fields.
        g_debug_last_store_pc = 0x80020000u;
        g_debug_current_func_addr = 0x80010000u;
        s_frame_count = 4;
        // The load uses the uncached mirror at 0xBF801074, yet its record shows 0x1F801074: the
        // bus passes the hook a physical address, unlike the direct call above. That is why the
        // address filter below finds it, as sequence number 4 beside number 1.
        EXPECT_EQ(psx_read_word(0xBF801074u), 0x0Du);
        const std::string dump = rq("\"cmd\":\"rtrace_dump\",\"addr\":\"0x1F801074\"");
        EXPECT_EQ(dump, "{\"id\":1,\"ok\":true,\"total\":5,\"available\":5,\"entries\":[{\"seq\":1,\"addr\":"
                        "\"0x1F801074\",\"val\":\"0x0000005A\",\"func\":\"0x00000000\",\"pc\":\"0x00000000\","
                        "\"cpu_pc\":\"0xBFC00000\",\"ra\":\"0x00001F00\",\"sp\":\"0x00001D00\",\"a0\":\"0x00000400\","
                        "\"a1\":\"0x00000500\",\"a2\":\"0x00000600\",\"a3\":\"0x00000700\",\"sr\":\"0x40000401\","
                        "\"epc\":\"0x80012344\",\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"frame\":0,"
                        "\"w\":4},{\"seq\":4,\"addr\":\"0x1F801074\",\"val\":\"0x0000000D\",\"func\":\"0x80010000\","
                        "\"pc\":\"0x80020000\",\"cpu_pc\":\"0xBFC00000\",\"ra\":\"0x00001F00\",\"sp\":\"0x00001D00\","
                        "\"a0\":\"0x00000400\",\"a1\":\"0x00000500\",\"a2\":\"0x00000600\",\"a3\":\"0x00000700\","
                        "\"sr\":\"0x40000401\",\"epc\":\"0x80012344\",\"i_stat\":\"0x00000000\",\"i_mask\":"
                        "\"0x0000000D\",\"frame\":4,\"w\":4}],\"emitted\":2}\n");
        EXPECT_TRUE(json_parses(dump));
        // Four records carry frame 0 and the bus load carries frame 4, so a lower bound of 1
        // leaves one record and an upper bound of 3 leaves four. The requests with 4 test the
        // bounds themselves.
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_dump\",\"frame_lo\":1"), "emitted"), 1u);
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_dump\",\"frame_hi\":3"), "emitted"), 4u);
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_dump\",\"frame_lo\":4"), "emitted"), 1u) << "both bounds included";
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_dump\",\"frame_hi\":4"), "emitted"), 5u);
    });
}

// Two ranges are armed from the start, in slots 0 and 1, so the first request gets slot 2 and six
// more fill the table.
TEST(ReadTrace, RangesAreArmedUpToEight)
{
    expect_in_own_process([] {
        traces_up();
        // The low bound is given in the uncached mirror and comes back as 0x1F801810: bounds are
        // masked to physical when armed, to match the masked address of a load.
        EXPECT_EQ(rq("\"cmd\":\"rtrace_arm\",\"lo\":\"0xBF801810\",\"hi\":\"0x1F801818\""),
                  "{\"id\":1,\"ok\":true,\"slot\":2,\"lo\":\"0x1F801810\",\"hi\":\"0x1F801818\"}\n");
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801C00\",\"hi\":\"0x1F801C00\""), "slot"), 3u)
            << "an empty range is accepted";
        // The same range is armed four times and takes a new slot each time; duplicates are not
        // merged.
        for (int slot = 4; slot < 8; slot++)
            EXPECT_EQ(field(rq("\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801104\""), "slot"),
                      (u64)slot);
        EXPECT_EQ(rq("\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801000\",\"hi\":\"0x1F801004\""),
                  error_reply("max ranges reached"));
        // The table is still full here, so these replies also show that missing arguments are
        // reported before the lack of a free slot.
        EXPECT_EQ(rq("\"cmd\":\"rtrace_arm\",\"hi\":\"0x1\""), error_reply("missing lo"));
        EXPECT_EQ(rq("\"cmd\":\"rtrace_arm\",\"lo\":\"0x1\""), error_reply("missing hi"));
        const std::string ranges = rq("\"cmd\":\"rtrace_ranges\"");
        // Cuts the reply just after the line of slot 1, which leaves the opening and the two
        // ranges present from the start. The exact text includes the newlines between the pieces.
        EXPECT_EQ(ranges.substr(0, ranges.find('\n', ranges.find("slot\":1")) + 1),
                  "{\"id\":1,\"ok\":true,\"count\":8,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":"
                  "\"0x1F801804\"}\n,\n{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n");
        EXPECT_TRUE(ranges.ends_with("}\n]}\n"));
        EXPECT_TRUE(json_parses(ranges)) << "the pieces joined are one object";

        // The empty range at 0x1F801C00 matches nothing, even a load at its own address. The
        // second load lies in slot 2, 0x1F801810 up to 0x1F801818, and is the single record
        // counted below.
        debug_server_trace_mmio_read(0x1F801C00u, 0, 2);
        debug_server_trace_mmio_read(0x1F801814u, 0, 4);
        EXPECT_EQ(rq("\"cmd\":\"rtrace_stats\""), "{\"id\":1,\"ok\":true,\"total\":1,\"capacity\":262144,"
                                                  "\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
        EXPECT_EQ(rq("\"cmd\":\"rtrace_clear\""), "{\"id\":1,\"ok\":true}\n");
        // An empty ring reports oldest and newest as 0, just as a ring holding only record 0 does;
        // the total is what tells them apart.
        EXPECT_EQ(rq("\"cmd\":\"rtrace_stats\""), "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":262144,"
                                                  "\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n")
            << "clear keeps the ranges";
    });
}

TEST(MmioTrace, StoresFillTheRingGp1ItsCopyAndTheFingerprint)
{
    expect_in_own_process([] {
        traces_up();
        g_debug_last_store_pc = 0x80020010u;
        // The hash is compared after the very first store of the process, while it still depends
        // on this address, value and pc alone.
        debug_server_trace_mmio_write(0x1F801814u, 0x03000000u, 4);
        // From a Python FNV-1a (basis 0x14650FB0739D0383, prime 0x100000001B3) over address, value, pc.
        EXPECT_EQ(g_fp_mmio_hash, 0xb7e5298bffac5b0dull);
        // A store to I_STAT between the two GP1 stores takes sequence number 1 in the main ring.
        // The GP1 stores are therefore 0 and 2 there, but 0 and 1 in the copy ring.
        debug_server_trace_mmio_write(0x1F801070u, 0xFFFFFFFEu, 4);
        debug_server_trace_mmio_write(0x1F801814u, 0x08000001u, 4);
        EXPECT_EQ(g_fp_mmio_count, 3u);
        const std::string gp1 = rq("\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801814\"");
        EXPECT_EQ(count_of(gp1, "\"seq\":"), 2u);
        EXPECT_NE(gp1.find("[{\"seq\":0,\"addr\":\"0x1F801814\",\"val\":\"0x03000000\""), std::string::npos) << gp1;
        EXPECT_NE(gp1.find(",{\"seq\":2,\"addr\":\"0x1F801814\",\"val\":\"0x08000001\""), std::string::npos) << gp1;
        EXPECT_TRUE(json_parses(gp1));
        MmioTraceEntry e{};
        ASSERT_EQ(read_trace_gp1_total(), 2u);
        ASSERT_EQ(read_trace_gp1_get(1, &e), 1);
        EXPECT_EQ(e.seq, 1u) << "the copy ring numbers its own records";
        EXPECT_EQ(e.val, 0x08000001u);
        EXPECT_EQ(e.sr, 0x40000401u);
        EXPECT_EQ(rq("\"cmd\":\"mmio_dump\",\"addr\":\"0x9F801814\""),
                  "{\"id\":1,\"ok\":true,\"total\":3,\"available\":3,\"entries\":[],\"emitted\":0}\n")
            << "the filter compares the physical address as kept";
        EXPECT_EQ(rq("\"cmd\":\"mmio_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(field(rq("\"cmd\":\"mmio_dump\""), "total"), 0u);
        EXPECT_EQ(read_trace_gp1_total(), 2u) << "mmio_clear leaves the GP1 ring";
    });
}

// The copy ring holds the newest 524288 GP1 stores: the oldest of them is
// still given, the one before it and any not yet written are not.
TEST(MmioTrace, Gp1CopyGivesExactlyTheRecordsItHolds)
{
    expect_in_own_process([] {
        traces_up();
        // Two more stores than the ring holds, so records 0 and 1 are overwritten and 2 is the
        // oldest left. Each store's value is its own sequence number, which lets the value prove
        // which record was returned.
        const u64 n = 524288 + 2;
        for (u64 i = 0; i < n; i++)
            debug_server_trace_mmio_write(0x1F801814u, (u32)i, 4);
        ASSERT_EQ(read_trace_gp1_total(), n);
        MmioTraceEntry e{};
        EXPECT_EQ(read_trace_gp1_get(1, &e), 0) << "overwritten";
        ASSERT_EQ(read_trace_gp1_get(2, &e), 1) << "the oldest held";
        EXPECT_EQ(e.val, 2u);
        ASSERT_EQ(read_trace_gp1_get(n - 1, &e), 1);
        EXPECT_EQ(e.val, (u32)(n - 1));
        EXPECT_EQ(read_trace_gp1_get(n, &e), 0) << "not written yet";
    });
}

// The freeze is set for frame 2: the store and load of frame 1 are kept, those of frame 2 are not,
// so the named frame is itself frozen. The fingerprint goes on counting both stores.
TEST(MmioTrace, TheCaptureFreezeHoldsBothRingsNotTheHash)
{
    expect_in_own_process([] {
        traces_up();
        rq("\"cmd\":\"capture_freeze\",\"frame\":2");
        s_frame_count = 1;
        debug_server_trace_mmio_write(0x1F801814u, 1, 4);
        debug_server_trace_mmio_read(0x1F801070u, 1, 4);
        s_frame_count = 2;
        // Taken after the store of frame 1, so that any later change must come from the store made
        // while the rings are frozen.
        const u64 hash = g_fp_mmio_hash;
        debug_server_trace_mmio_write(0x1F801814u, 2, 4);
        debug_server_trace_mmio_read(0x1F801070u, 2, 4);
        EXPECT_NE(g_fp_mmio_hash, hash);
        EXPECT_EQ(g_fp_mmio_count, 2u);
        EXPECT_EQ(field(rq("\"cmd\":\"mmio_dump\""), "total"), 1u);
        EXPECT_EQ(read_trace_gp1_total(), 1u);
        EXPECT_EQ(field(rq("\"cmd\":\"rtrace_stats\""), "total"), 1u);
    });
}

TEST(MmioTrace, RecordFrameFmvQuietAndAbsentRings)
{
    expect_in_own_process([] {
        guest_time_reset();
        // With no CPU set, the hooks still have to run; the record frame then prints ra as 0.
        debug_server_set_cpu(nullptr);
        // No rings: the fingerprint and the record frame still run, the commands say why not.
        rq("\"cmd\":\"record_frame\",\"frame\":0");
        g_debug_last_store_pc = 0x80020000u;
        debug_server_trace_mmio_write(0x1F801810u, 0xE1000000u, 4);
        debug_server_trace_mmio_read(0x1F801814u, 0x1C000000u, 4);
        // While this flag is set, both hooks leave the record frame alone and the store does not
        // reach the fingerprint. Hence a count of 1 and a total of 2 after four calls.
        g_debug_fmv_quiet = 1;
        debug_server_trace_mmio_write(0x1F801810u, 0xE2000000u, 4);
        debug_server_trace_mmio_read(0x1F801814u, 0x1C000000u, 4);
        g_debug_fmv_quiet = 0;
        EXPECT_EQ(g_fp_mmio_count, 1u);
        const std::string rec = rq("\"cmd\":\"record_frame_dump\"");
        EXPECT_NE(rec.find("\"total\":2,"), std::string::npos) << rec;
        EXPECT_NE(rec.find("{\"i\":0,\"kind\":\"mmiow\",\"addr\":\"0x1F801810\",\"val\":\"0xE1000000\",\"pc\":"
                           "\"0x80020000\",\"ra\":\"0x00000000\","),
                  std::string::npos)
            << rec;
        EXPECT_NE(rec.find("{\"i\":1,\"kind\":\"mmior\",\"addr\":\"0x1F801814\",\"val\":\"0x1C000000\""),
                  std::string::npos)
            << rec;
        EXPECT_EQ(rq("\"cmd\":\"rtrace_dump\""), error_reply("rtrace not initialized"));
        EXPECT_EQ(rq("\"cmd\":\"mmio_dump\""), error_reply("mmio trace not initialized"));
    });
}

// The watch needs two bounds with the low one strictly smaller. Numbers may be hexadecimal or
// decimal, with spaces around the comma: "4096 , 8192" is the same window as "0x1000,0x2000".
TEST(RamReadWatch, ArmedOnlyByAWindowWithLoBelowHi)
{
    const struct {
        const char* env;
        int active;
    } cases[] = {{"0x1000,0x1000", 0}, {"0x2000,0x1000", 0}, {"0x1000", 0}, {"", 0}, {"0x1000,0x2000", 1},
                 {"4096 , 8192", 1}};
    for (const auto& c : cases) {
        expect_in_own_process([&] {
            // The variable must be set before read_trace_read_env, which turns it into the active
            // flag and the window.
            setenv("PSX_READ_WATCH", c.env, 1);
            read_trace_read_env();
            EXPECT_EQ(g_ram_read_watch_active, c.active) << c.env;
            if (!c.active)
                return;
            // Word loads of the window go to the armed frame, pc and ra 0, FMV quiet or not.
            guest_time_reset();
            // Stored before the frame is armed, so only loads follow the arming and the total of 1
            // can come from nothing else.
            psx_write_word(0x80001000u, 0x11223344u);
            rq("\"cmd\":\"record_frame\",\"frame\":0");
            g_debug_fmv_quiet = 1;
            EXPECT_EQ(psx_read_word(0x80001000u), 0x11223344u);
            g_debug_fmv_quiet = 0;
            (void)psx_read_word(0x80002000u); // past the window
            (void)psx_read_half(0x80001000u); // not a word
            // Of the three loads only the first is kept. The second is at exactly the high bound,
            // so that bound is excluded; the record shows the physical address 0x00001000 for the
            // load at 0x80001000.
            const std::string rec = rq("\"cmd\":\"record_frame_dump\"");
            EXPECT_NE(rec.find("\"total\":1,"), std::string::npos) << rec;
            EXPECT_NE(rec.find("{\"i\":0,\"kind\":\"ramr\",\"addr\":\"0x00001000\",\"val\":\"0x11223344\",\"pc\":"
                               "\"0x00000000\",\"ra\":\"0x00000000\","),
                      std::string::npos)
                << rec;
        });
    }
}

TEST(MmioTrace, AFullDumpIsCutShortWithinTheReplyLimit)
{
    expect_in_own_process([] {
        traces_up();
        // Six more stores than the ring's 262144, so records 0 to 5 are gone and the dump starts
        // at 6.
        for (u32 i = 0; i < 262150; i++)
            debug_server_trace_mmio_write(0x1F801810u, i, 4);
        const std::string all = rq("\"cmd\":\"mmio_dump\",\"count\":262144");
        ASSERT_LT(all.size(), (size_t)DEBUG_REPLY_LIMIT);
        // The count of emitted records is written after the entries, so it is read from the tail
        // of the reply and then checked against the records actually present.
        const u64 emitted = field(all.substr(all.rfind("\"emitted\":")), "emitted");
        EXPECT_GT(emitted, 100000u);
        EXPECT_LT(emitted, 262144u) << "a full ring's dump does not fit one reply";
        EXPECT_EQ(count_of(all, "{\"seq\":"), emitted);
        EXPECT_EQ(all.rfind("{\"id\":1,\"ok\":true,\"total\":262150,\"available\":262144,\"entries\":[{\"seq\":6,", 0),
                  0u);
        EXPECT_TRUE(all.ends_with("}],\"emitted\":" + std::to_string(emitted) + "}\n"));
        // With "newest" the dump runs backwards from the last store, 262149, then 262148.
        const std::string newest = rq("\"cmd\":\"mmio_dump\",\"newest\":1,\"count\":2");
        EXPECT_NE(newest.find("[{\"seq\":262149,"), std::string::npos);
        EXPECT_NE(newest.find(",{\"seq\":262148,"), std::string::npos);
    });
}

// Every reply of the trace, freeze and event-ring commands, with records in
// every ring (values that need escaping nowhere, widths of every kind), is
// one JSON text once its lines are joined: oldest and newest first, and cut
// short by a count of 1.
TEST(TraceDumps, EveryReplyParsesAsOneJsonText)
{
    expect_in_own_process([] {
        traces_up();
        ASSERT_EQ(write_trace_init(), 1);
        // The addresses cycle through a few words and halfwords so that some are stored to
        // repeatedly, while pc and values change each time. Odd rounds write GP1, which feeds the
        // copy ring as well.
        for (u32 i = 0; i < 40; i++) {
            g_debug_last_store_pc = 0x80020000u + 4 * i;
            psx_write_word(0x80097420u + 4 * (i & 3), 0xFFFFFFFFu - i); // ranged, boot and transition
            psx_write_half(0x80009F20u + 2 * (i & 7), i);                // a card window
            psx_write_byte(0x1F800010u + i, (u8)i);                      // the scratchpad
            debug_server_trace_mmio_write(i & 1 ? 0x1F801814u : 0x1F801074u, i, 4);
            debug_server_trace_mmio_read(0x1F801800u + (i & 3), i, 1);
            event_ring_record_aux(i & 1 ? EVENT_ENQ : EVENT_DEQ, 16, ~i);
        }
        // These variables are set directly, without running guest code, so that callret_watch has
        // a range and a sequence number to report.
        g_callret_lo = 0x80010000u;
        g_callret_hi = 0x80020000u;
        g_callret_seq = 70; // the ring has wrapped
        const char* const requests[] = {
            "wtrace_dump",         "wtrace_boot_dump",      "wtrace_boot_summary", "wtrace_all_dump",
            "wtrace_trans_dump",   "wtrace_ranges",         "wtrace_stats",        "wtrace_boot_stats",
            "wtrace_all_stats",    "wtrace_trans_stats",    "dirty_break_state",   "rtrace_dump",
            "mmio_dump",           "rtrace_ranges",         "rtrace_stats",        "event_ring_tail",
            "capture_freeze",      "insn_freeze_status",    "insn_freeze_snapshot", "s3_smear_watch",
            "ra_load_watch",       "callret_watch",         "dirty_insn_gate",
        };
        // One parse of them all as the members of an array; a reply that is
        // not one JSON text breaks it, and then each is parsed alone to name it.
        std::vector<std::string> replies;
        std::string all = "[";
        for (const char* cmd : requests)
            for (const char* keys : {"", ",\"newest\":1", ",\"count\":1,\"n\":1,\"max_addrs\":1"}) {
                // One set of keys serves all commands: the plain request, newest first, and a
                // limit of 1 under each of the three names used for it.
                replies.push_back(rq(std::string("\"cmd\":\"") + cmd + "\"" + keys));
                // An error reply is valid JSON too and would pass the parse below, so a refused
                // command has to be caught here.
                EXPECT_EQ(replies.back().find("\"ok\":false"), std::string::npos) << cmd << keys << replies.back();
                all += (all.size() > 1 ? "," : "") + replies.back();
            }
        const bool parsed = json_parses(all + "]");
        EXPECT_TRUE(parsed);
        for (size_t i = 0; !parsed && i < replies.size(); i++)
            EXPECT_TRUE(json_parses(replies[i])) << replies[i];
    });
}

} // namespace
