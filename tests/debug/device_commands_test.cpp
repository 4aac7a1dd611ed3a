// The device commands through the command table in process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gte/gte.h"
#include "debug/diagnostics.h"
#include "debug/fntrace.h"
#include "debug/read_trace.h"
#include "devices/dma_diag.h"
#include "devices/mdec.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_state.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/io_decode.h"
#include "runtime/root_counters.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Checks the debug server's device commands by their reply text: rq passes the JSON keys of a
// request to request_keys and hands back the reply. A test first sets global device state, either
// directly or through the recording functions the emulator code offers, then sends commands and
// looks for exact fragments or whole replies. Ring-style logs are checked through the sequence
// numbers in the reply, which seqs_of pulls out in order. Test bodies run inside
// expect_in_own_process because the rings, registers and registered CPU pointer are process-wide,
// and many expectations, such as a first sequence number of 0, need untouched or freshly cleared
// state.
std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(DeviceCommands, IrqStateReadsTheRegisteredCpu)
{
    expect_in_own_process([] {
        // Bit 3 is set in the status but not in the mask, so the reply's pending field must drop
        // it: 0x0D & 0x05 = 0x05.
        i_stat = 0x0000000Du;
        i_mask = 0x00000005u;
        // Without a registered CPU the command still succeeds and reports the status register and
        // its decoded bits as zero. The interrupt registers are globals and don't depend on the
        // CPU.
        debug_server_set_cpu(nullptr);
        const std::string none = rq("\"cmd\":\"irq_state\"");
        EXPECT_NE(none.find("\"i_stat\":\"0x0000000D\",\"i_mask\":\"0x00000005\",\"pending\":\"0x00000005\","
                            "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,"),
                  std::string::npos)
            << none;
        CPUState cpu{};
        // The value is 0x00400000 | 0x400 | 0x1, that is bits 22, 10 and 0, so the three decoded
        // fields must each come out as 1.
        cpu.cop0[12] = 0x00400401u; // BEV, IM2, IEc
        debug_server_set_cpu(&cpu);
        EXPECT_NE(rq("\"cmd\":\"irq_state\"").find("\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1,"),
                  std::string::npos);
        // The server holds a pointer to the local cpu, so it is taken back before the lambda ends
        // and the object dies.
        debug_server_set_cpu(nullptr);
    });
}

TEST(DeviceCommands, NothingDueUnderAClosedMaskPrintsAllOnesUnsigned)
{
    expect_in_own_process([] {
        // With the mask closed no source can raise an interrupt, so the total and the four
        // per-device distances all take the "nothing due" value.
        i_mask = 0;
        const std::string reply = rq("\"cmd\":\"cycles_to_next_event\"");
        // 4294967295 is 0xFFFFFFFF in decimal. A signed conversion in the reply would print -1
        // here and the search would fail.
        for (const char* key : {"\"cycles_to_next_event\":", "\"timers\":", "\"cdrom\":", "\"dma\":", "\"sio\":"})
            EXPECT_NE(reply.find(std::string(key) + "4294967295"), std::string::npos) << key << "\n" << reply;
        EXPECT_TRUE(json_parses(reply));
    });
}

TEST(DeviceCommands, TimersCdromAndOverwriteRead)
{
    expect_in_own_process([] {
        // The target is printed in decimal, so the 0x1234 written here must come back as 4660.
        timers_write(0x1F801118u, 0x1234u); // counter 1 target
        const std::string timers = rq("\"cmd\":\"timers_state\"");
        // One object per root counter: the opening of a channel object has to occur exactly three
        // times.
        EXPECT_EQ(count_of(timers, "{\"ch\":"), 3u) << timers;
        EXPECT_NE(timers.find("{\"ch\":1,\"counter\":0,\"mode\":\"0x"), std::string::npos) << timers;
        EXPECT_NE(timers.find("\"target\":4660,"), std::string::npos) << timers;
        EXPECT_TRUE(json_parses(timers));
        EXPECT_TRUE(json_parses(rq("\"cmd\":\"cdrom_state\""))) << rq("\"cmd\":\"cdrom_state\"");
        // With no overwrite noted yet, the first and last records are still present, filled with
        // zeros, so a client can read the same fields in either case.
        EXPECT_EQ(rq("\"cmd\":\"cd_overwrite\""), "{\"id\":1,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,"
                                                  "\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,"
                                                  "\"frame\":0}}\n\n");
    });
}

TEST(DeviceCommands, InstantRateSetsOnlyPositiveValuesWithinItsRange)
{
    expect_in_own_process([] {
        // A known starting rate lets the first three cases show that a missing, zero or negative n
        // leaves the setting alone.
        cdrom_set_instant_rate(32);
        // The cases run in order against one shared setting. The 32s depend on nothing having
        // changed it yet, then 10000 is cut to 4096, and 7 shows that a later, smaller value still
        // replaces the clamped one.
        const struct {
            const char* keys;
            int rate;
        } cases[] = {{"", 32}, {",\"n\":0", 32}, {",\"n\":-1", 32}, {",\"n\":10000", 4096}, {",\"n\":7", 7}};
        for (const auto& c : cases)
            EXPECT_EQ(rq(std::string("\"cmd\":\"cdrom_instant_rate\"") + c.keys),
                      "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":" + std::to_string(c.rate) + "}\n\n")
                << c.keys;
    });
}

} // namespace

namespace {

// Collects the sequence numbers of a reply's records in the order printed, so one comparison
// checks which records were chosen, how many there are and which way they run. A reply without
// records gives an empty vector.
std::vector<unsigned long long> seqs_of(const std::string& reply)
{
    std::vector<unsigned long long> out;
    // The key text is 7 characters long, so at + 7 is the first digit, and strtoull stops at the
    // comma after the number. Searching on from at + 1 avoids finding the same record again.
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
        out.push_back(std::strtoull(reply.c_str() + at + 7, nullptr, 10));
    return out;
}

TEST(CdromCommands, TraceDumpWindowFilterAndClear)
{
    expect_in_own_process([] {
        // Clearing first makes the numbering start at 0, so n, the recorded value and the sequence
        // number agree in the loop below.
        cdrom_debug_clear_trace();
        for (u32 n = 0; n < 100; n++)
            cd_trace('C', n, 0);
        const std::string ten = rq("\"cmd\":\"cdrom_trace_dump\",\"count\":10");
        // With 100 records and a count of 10 the window starts at 100 - 10 = 90. The dump runs
        // oldest first within that newest window.
        std::vector<unsigned long long> want;
        for (unsigned long long s = 90; s < 100; s++)
            want.push_back(s);
        EXPECT_EQ(seqs_of(ten), want) << ten;
        // 0x5A is 90, the value of the first record in the window, and the 'C' kind is spelled
        // "cmd" in the reply.
        EXPECT_NE(ten.find("\"kind\":\"cmd\",\"addr\":\"0x00000000\",\"val\":\"0x0000005A\""), std::string::npos);
        EXPECT_EQ(reply_field(ten, "emitted"), 10u);
        EXPECT_TRUE(json_parses(ten)) << ten;
        // No count is given, so this rests on the frame filter alone: a lower bound of 1 leaves
        // out records of frame 0.
        const std::string later = rq("\"cmd\":\"cdrom_trace_dump\",\"frame_lo\":1");
        EXPECT_EQ(reply_field(later, "emitted"), 0u) << "every record is of frame 0";
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_trace_dump\",\"frame_hi\":0"), "emitted"), 100u) << "hi included";
        // The clear must reset the running total as well as the entries, which the dump that
        // follows confirms with total and oldest back at 0.
        EXPECT_EQ(rq("\"cmd\":\"cdrom_trace_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"cdrom_trace_dump\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST(CdromCommands, CommandHistoryNewestFirstByKind)
{
    expect_in_own_process([] {
        // Starts the numbering at 0, so the three records below are 0, 1 and 2.
        cdrom_debug_clear_command_history();
        cd_command_record('C', 0x01);
        cd_command_record('Q', 0x06);
        cd_command_record('C', 0x09);
        // Unlike the trace dump, this history runs newest first: a count of 2 gives records 2 and
        // 1, and record 0 falls outside.
        const std::string two = rq("\"cmd\":\"cdrom_command_history\",\"count\":2");
        EXPECT_EQ(seqs_of(two), (std::vector<unsigned long long>{2, 1})) << two;
        // Kind 'C' is listed as "exec" and kind 'Q' as "queued". Checking one of each shows that
        // the letters are mapped rather than printed as they are.
        EXPECT_NE(two.find("\"kind\":\"exec\",\"cmd\":\"0x09\""), std::string::npos) << two;
        EXPECT_NE(two.find("\"kind\":\"queued\",\"cmd\":\"0x06\""), std::string::npos) << two;
        EXPECT_TRUE(json_parses(two)) << two;
        EXPECT_EQ(seqs_of(rq("\"cmd\":\"cdrom_command_history\"")), (std::vector<unsigned long long>{2, 1, 0}))
            << "down to the oldest";
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_command_history\",\"frame_lo\":1"), "emitted"), 0u);
        EXPECT_EQ(rq("\"cmd\":\"cdrom_command_history_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"cdrom_command_history\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST(CdromCommands, TimingAndWarmRouteRepliesAreWholeJson)
{
    expect_in_own_process([] {
        // Covers the plain and resetting timing request and two enable values for the warm route,
        // since each may take a different path to its reply.
        for (const char* keys : {"\"cmd\":\"cdrom_timing\"", "\"cmd\":\"cdrom_timing\",\"reset\":1",
                                 "\"cmd\":\"warm_cd_route\",\"enable\":0", "\"cmd\":\"warm_cd_route\",\"enable\":2"}) {
            const std::string reply = rq(keys);
            // rfind with position 0 can match only at the very start, which makes it a prefix test
            // that doesn't scan the rest of the reply.
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"", 0), 0u) << keys << ": " << reply;
            // These replies end in a blank line, whereas the trace and history replies end in a
            // single newline. A client that splits on line ends sees the difference, so the ending
            // is pinned.
            EXPECT_TRUE(reply.ends_with("}\n\n")) << keys;
            EXPECT_TRUE(json_parses(reply)) << keys << ": " << reply;
        }
        EXPECT_NE(rq("\"cmd\":\"warm_cd_route\",\"enable\":7").find("\"enabled\":0,"), std::string::npos)
            << "7 leaves it off";
        // No drive activity took place in this test, so the timing report has nothing to count.
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_timing\""), "records"), 0u);
    });
}

TEST(CdromCommands, SectorHistoryByLbaNewestFirst)
{
    expect_in_own_process([] {
        // Five non-zero bytes at the front make the start of the hex text recognisable; the rest
        // of the array is zero.
        u8 bytes[2352] = {0x43, 0x44, 0x30, 0x30, 0x31};
        // LBA 16 is recorded twice with 17 between, so a filter on 16 must skip sequence 1 and
        // return 2 and 0. Stopping at the first match or at the first miss would show up.
        for (int lba : {16, 17, 16})
            cd_sector_record(lba, bytes, 2048, 1, 0);
        // The hex string "0x10" and the bare number 16 name the same sector. A count of 0 still
        // yields the newest match, as if it were 1.
        const struct {
            const char* keys;
            std::vector<unsigned long long> seqs;
        } cases[] = {
            {"", {2, 1, 0}},
            {",\"lba\":\"0x10\"", {2, 0}},
            {",\"lba\":16", {2, 0}}, // a bare number is the LBA as written
            {",\"lba\":\"0x10\",\"count\":0", {2}},
            {",\"lba\":\"0xFFFFFFFF\"", {2, 1, 0}}, // negative: off
        };
        for (const auto& c : cases) {
            const std::string reply = rq(std::string("\"cmd\":\"cdrom_sector_history\"") + c.keys);
            EXPECT_EQ(seqs_of(reply), c.seqs) << c.keys << "\n" << reply;
        }
        // A count of 1 picks the newest record, sequence 2, which is the second read of LBA 16.
        const std::string one = rq("\"cmd\":\"cdrom_sector_history\",\"count\":1");
        EXPECT_NE(one.find("\"lba\":16,\"size\":2048,"), std::string::npos) << one;
        // The recorded size stays 2048 while the listed bytes stop at 128, so the two lengths must
        // not be taken for each other.
        EXPECT_NE(one.find("\"bytes_len\":128,\"hex\":\"4344303031000000"), std::string::npos) << one;
        EXPECT_TRUE(json_parses(one));
        EXPECT_EQ(rq("\"cmd\":\"cdrom_sector_history_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_sector_history\""), "total"), 0u);
        // Offset 4000 lies beyond a raw sector of 2352 bytes. The command echoes the offset and
        // answers with length 0 and empty hex, even though 5000 bytes were asked for.
        const std::string dump = rq("\"cmd\":\"cdrom_sector_dump\",\"offset\":4000,\"len\":5000");
        EXPECT_NE(dump.find("\"offset\":4000,\"len\":0,\"hex\":\"\"}"), std::string::npos) << dump;
    });
}

} // namespace

namespace {

TEST(DmaMdecCommands, MdecTraceWindowClampsAndClears)
{
    expect_in_own_process([] {
        mdec_init();
        // Cleared after mdec_init, so anything the initialisation recorded doesn't shift the
        // sequence numbers used below.
        mdec_debug_clear();
        for (int i = 0; i < 10; i++)
            mdec_write(0x1F801824u, 0x80000000u); // control: reset, one record each
        // The total is read back instead of assumed to be 10, and the later expectations are
        // derived from it, so they hold if a control write records more than one event.
        const u64 total = mdec_debug_get_event_total();
        ASSERT_GE(total, 10u);
        const std::string all = rq("\"cmd\":\"mdec_trace\"");
        EXPECT_EQ(reply_field(all, "emitted"), total) << all;
        EXPECT_TRUE(json_parses(all)) << all;
        // The lower bound is inclusive and the upper one exclusive. An upper bound of 100000 is
        // cut to the total, so with a total of 10 the window is 2 to 9 and holds 10 - 2 = 8
        // records.
        const std::string above = rq("\"cmd\":\"mdec_trace\",\"seq_lo\":\"2\",\"seq_hi\":\"100000\"");
        EXPECT_EQ(reply_field(above, "seq_hi"), total) << "read as total\n" << above;
        EXPECT_EQ(seqs_of(above).front(), 2u) << above;
        EXPECT_EQ(reply_field(above, "emitted"), total - 2);
        // A lower bound above the upper one gives an empty list, not an error. The bounds also mix
        // notations here, hex "0x6" and decimal "4".
        const std::string crossed = rq("\"cmd\":\"mdec_trace\",\"seq_lo\":\"0x6\",\"seq_hi\":\"4\"");
        EXPECT_EQ(reply_field(crossed, "emitted"), 0u) << crossed;
        EXPECT_EQ(rq("\"cmd\":\"mdec_trace_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"mdec_trace\""), "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,"
                                                "\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST(DmaMdecCommands, ImaskTraceShowsTheNewestWritesOldestFirst)
{
    expect_in_own_process([] {
        // Asked before any mask write, so it checks the form of the empty reply and that the log
        // starts with nothing in it.
        const std::string empty = rq("\"cmd\":\"imask_trace\"");
        EXPECT_NE(empty.find("\"total\":0,\"count\":0,\"entries\":[]}\n\n"), std::string::npos) << empty;
        // A full write mask replaces the whole register, so the stored values are exactly these
        // three. Bit 7 is set by the second and cleared by the third, which the filtered query
        // below relies on.
        for (u32 m : {0x001u, 0x081u, 0x005u})
            interrupt_write_mask_masked(m, 0xFFFFFFFFu, 4);
        // Asking for 10000 entries is allowed; the count in the reply is the number listed, here
        // 3.
        const std::string three = rq("\"cmd\":\"imask_trace\",\"count\":10000");
        EXPECT_NE(three.find("\"total\":3,\"count\":3,"), std::string::npos) << three;
        const size_t a = three.find("\"new\":\"0x001\""), b = three.find("\"new\":\"0x081\""),
                     c = three.find("\"new\":\"0x005\"");
        // npos is the largest size_t, so a < b < c together with c being found proves that the
        // other two were found as well.
        EXPECT_TRUE(a < b && b < c && c != std::string::npos) << three;
        // Of the three writes just 0x081 to 0x005 takes bit 7 from 1 to 0. The first write never
        // had it and the second sets it.
        const std::string cleared = rq("\"cmd\":\"imask_trace\",\"only_b7c\":1");
        EXPECT_EQ(count_of(cleared, "{\"old\":"), 1u) << "only the write that cleared bit 7\n" << cleared;
        EXPECT_NE(cleared.find("{\"old\":\"0x081\",\"new\":\"0x005\""), std::string::npos) << cleared;
        EXPECT_TRUE(json_parses(three));
        EXPECT_EQ(rq("\"cmd\":\"dma_trace_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"dma_trace_dump\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

} // namespace

namespace {

// Five CD-ROM transfers, the first at frame 0; record n holds n + 1 words.
void five_cd_transfers()
{
    // Drops earlier records so that record n gets sequence number n.
    dma_diag_reset();
    for (u32 n = 0; n < 5; n++) {
        // A record is built by one open, then its words, then one close. The address moves on by
        // 0x800 bytes, which is the 512 words announced, although far fewer words are handed over.
        dma_diag_cd_open(0x80010000u + n * 0x800u, 512, 0x00010200u, 0x11000000u, 0x07654321u, 0);
        // The word carries its origin: the record number sits from bit 8 up and the word index in
        // the low byte. Record 4, word 4 is therefore 0xA0000404.
        for (u32 w = 0; w <= n; w++)
            dma_diag_cd_word(0xA0000000u | n << 8 | w);
        dma_diag_cd_close(0x80010800u + n * 0x800u, 1, 0);
    }
}

TEST(DeviceRingCommands, CdromDmaHistoryOldestOrNewestWindow)
{
    expect_in_own_process([] {
        five_cd_transfers();
        // Without the newest switch a count of 3 is taken from the oldest end of the ring, giving
        // 0, 1 and 2.
        const std::string oldest = rq("\"cmd\":\"dma_cdrom_history\",\"count\":3");
        EXPECT_EQ(seqs_of(oldest), (std::vector<unsigned long long>{0, 1, 2})) << oldest;
        // The switch moves the window to the last three records but doesn't turn the order round:
        // the list still ascends. Total and oldest describe the whole ring, not the window.
        const std::string newest = rq("\"cmd\":\"dma_cdrom_history\",\"count\":3,\"newest\":1");
        EXPECT_EQ(seqs_of(newest), (std::vector<unsigned long long>{2, 3, 4})) << newest;
        EXPECT_NE(newest.find("\"total\":5,\"oldest\":0,"), std::string::npos) << newest;
        // Record 4 kept its five words, the last one 0xA0000404.
        EXPECT_NE(newest.find("\"first_words\":[\"0xA0000400\",\"0xA0000401\",\"0xA0000402\",\"0xA0000403\","
                              "\"0xA0000404\"]"),
                  std::string::npos)
            << newest;
        EXPECT_NE(newest.find("\"emitted\":3}"), std::string::npos);
        EXPECT_TRUE(json_parses(newest)) << newest;
        const std::string later = rq("\"cmd\":\"dma_cdrom_history\",\"frame_lo\":1");
        EXPECT_NE(later.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << later;
    });
}

// Twenty words keep 0-15 first and 4-19 last; the sector size is the slot
// being read when it holds one, else the last sector's.
TEST(DeviceRingCommands, CdromDmaHistoryWordWindowsAndSectorSize)
{
    expect_in_own_process([] {
        dma_diag_reset();
        // This is the fallback size. It differs from 2340 so the reply shows which of the two
        // sources was used.
        g_cd.last_sector_size = 2048;
        // The first pass gives the slot a length and the second empties it, so record 0 must
        // report 2340 from the slot and record 1 the 2048 set above.
        for (const u32 slot_length : {2340u, 0u}) {
            g_cd.ring[g_cd.ring_read].length = slot_length;
            g_cd.ring[g_cd.ring_read].pos = 0;
            dma_diag_cd_open(0x80010000u, 20, 0x00010014u, 0x11000000u, 0x07654321u, 0);
            for (u32 w = 0; w < 20; w++)
                dma_diag_cd_word(0xB0000000u | w);
            // Twenty words of 4 bytes are 80, or 0x50, which gives the end address.
            dma_diag_cd_close(0x80010050u, 1, 0);
        }
        // Builds the expected JSON array for an inclusive range of word numbers. words(4, 19)
        // gives 16 entries, as does words(0, 15), so the two windows overlap on words 4 to 15.
        const auto words = [](u32 from, u32 to) {
            std::string text = "[";
            for (u32 w = from; w <= to; w++) {
                // Two quotes, "0x" and eight digits make 12 characters, 13 with the terminator, so
                // 16 are enough.
                char hex[16];
                std::snprintf(hex, sizeof hex, "\"0x%08X\"", 0xB0000000u | w);
                text += (w > from ? "," : "") + std::string(hex);
            }
            return text + "]";
        };
        const std::string reply = rq("\"cmd\":\"dma_cdrom_history\"");
        EXPECT_NE(reply.find("\"first_words\":" + words(0, 15) + ",\"last_words\":" + words(4, 19) + "}"),
                  std::string::npos)
            << reply;
        EXPECT_NE(reply.find("{\"seq\":0,"), std::string::npos) << reply;
        const size_t second = reply.find("{\"seq\":1,");
        // Must stop the test on failure, because the checks below use this position to cut the
        // reply into its two records.
        ASSERT_NE(second, std::string::npos) << reply;
        // Looking for 2340 before the second record and 2048 after it ties each size to its own
        // record. A search over the whole reply would also pass with the two swapped.
        EXPECT_NE(reply.substr(0, second).find("\"sector_size\":2340,"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"sector_size\":2048,", second), std::string::npos) << reply;
        EXPECT_TRUE(json_parses(reply)) << reply;
    });
}

TEST(DeviceRingCommands, Gp1DumpNeedsItsRingThenFiltersByFrame)
{
    expect_in_own_process([] {
        // Has to be asked before read_trace_init: until the ring exists the command refuses
        // instead of answering with an empty list.
        EXPECT_EQ(rq("\"cmd\":\"gp1_dump\""), "{\"id\":1,\"ok\":false,\"error\":\"gp1 trace not initialized\"}\n");
        ASSERT_EQ(read_trace_init(), 1);
        debug_server_trace_mmio_write(0x1F801814u, 0x03000001u, 4);
        debug_server_trace_mmio_write(0x1F801810u, 0xE1000000u, 4); // GP0: not in the ring
        debug_server_trace_mmio_write(0x1F801814u, 0x08000001u, 4);
        // A total of 2 after three writes shows that the GP0 write was neither stored nor
        // numbered, so the second GP1 write has sequence 1.
        const std::string last = rq("\"cmd\":\"gp1_dump\",\"newest\":1,\"count\":1");
        EXPECT_NE(last.find("\"total\":2,\"available\":2,\"entries\":[{\"seq\":1,\"val\":\"0x08000001\""),
                  std::string::npos)
            << last;
        EXPECT_NE(last.find("\"emitted\":1}"), std::string::npos) << last;
        const std::string both = rq("\"cmd\":\"gp1_dump\"");
        EXPECT_EQ(seqs_of(both), (std::vector<unsigned long long>{0, 1})) << both;
        EXPECT_TRUE(json_parses(both)) << both;
        // A frame range whose lower end is above its upper end matches nothing and is still a
        // successful reply.
        EXPECT_NE(rq("\"cmd\":\"gp1_dump\",\"frame_lo\":5,\"frame_hi\":4").find("\"entries\":[],\"emitted\":0}"),
                  std::string::npos);
    });
}

TEST(DeviceRingCommands, IrqAndStackRingsListTheNewestWindowOldestFirst)
{
    expect_in_own_process([] {
        // 600 records overrun the 512-entry stack ring, so its slots 0 to 87 are written twice.
        // The interrupt ring has 4096 slots and doesn't wrap.
        for (u64 n = 0; n < 600; n++) {
            g_spdom_ring[n % FNTRACE_SPDOM_RING] = StackDomainEntry{n, n * 10, 0, 0x801FFF00u, 0, 0, 0, 0};
            g_irqctx_ring[n % 4096] = IrqCtxEntry{};
            g_irqctx_ring[n % 4096].seq = n;
            // Puts 100 records in each frame, so frame 5 is exactly records 500 to 599.
            g_irqctx_ring[n % 4096].frame = static_cast<u32>(n / 100);
        }
        // The entries were stored directly, so the counters have to be set by hand. They hold the
        // number of records ever written, one more than the newest sequence number.
        g_spdom_seq = g_irqctx_seq = 600;
        const std::string sp = rq("\"cmd\":\"sp_ring\",\"count\":2");
        EXPECT_EQ(seqs_of(sp), (std::vector<unsigned long long>{598, 599})) << sp;
        // The stack ring's reply has no emitted field, unlike the interrupt ring's below.
        EXPECT_EQ(sp.find("emitted"), std::string::npos) << sp;
        EXPECT_NE(sp.find("\"new_sp\":\"0x801FFF00\""), std::string::npos) << sp;
        const std::string all = rq("\"cmd\":\"sp_ring\",\"count\":100000");
        EXPECT_EQ(seqs_of(all).size(), 512u) << "clamped to what the ring holds";
        // The oldest record that survived the wrap is 600 - 512 = 88.
        EXPECT_EQ(seqs_of(all).front(), 88u);
        EXPECT_TRUE(json_parses(all));
        // Frames 5 only: the window of 150 covers 450..599, of which 500..599 pass.
        const std::string irq = rq("\"cmd\":\"irqctx_ring\",\"count\":150,\"frame_lo\":5,\"frame_hi\":5");
        EXPECT_EQ(seqs_of(irq).size(), 100u) << irq;
        EXPECT_EQ(seqs_of(irq).front(), 500u);
        EXPECT_NE(irq.find("\"emitted\":100}"), std::string::npos);
        EXPECT_TRUE(json_parses(irq));
        // Fewer records than asked for: all of them.
        for (u64 n = 0; n < 3; n++)
            g_spdom_ring[n] = StackDomainEntry{n, n * 10, 0, 0x801FFF00u, 0, 0, 0, 0};
        // Lowering the counter is what makes the ring look short. Slots from 3 on still hold
        // earlier records, and the command must not list them.
        g_spdom_seq = 3;
        EXPECT_EQ(seqs_of(rq("\"cmd\":\"sp_ring\"")), (std::vector<unsigned long long>{0, 1, 2}));
        // With the counter at 0 the reply is empty although the slots are full: the counter
        // decides what exists, not the slot contents.
        g_spdom_seq = g_irqctx_seq = 0;
        EXPECT_EQ(rq("\"cmd\":\"sp_ring\""), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    });
}

// The sector-destination log: the last tail records, an inclusive LBA window,
// and at most max_entries of them.
TEST(DeviceRingCommands, CdReadLogTailLbaWindowAndEntryLimit)
{
    expect_in_own_process([] {
        for (s32 n = 0; n < 6; n++)
            dma_diag_cd_log(100 + n, 0x80010000u + 0x800u * (u32)n, 2048);
        // Runs the query with extra keys and returns the LBAs in reply order. The record opening
        // is 7 characters long, so at + 7 is the first digit of the number.
        const auto lbas = [](const std::string& keys) {
            const std::string reply = request_keys_joined(std::string("\"cmd\":\"cd_read_log\"") + keys);
            std::vector<int> out;
            for (size_t at = reply.find("{\"lba\":"); at != std::string::npos; at = reply.find("{\"lba\":", at + 1))
                out.push_back(std::atoi(reply.c_str() + at + 7));
            return out;
        };
        EXPECT_EQ(lbas(""), (std::vector<int>{100, 101, 102, 103, 104, 105}));
        // Of the six records 100 to 105 the last four are kept, and they stay in the order they
        // were logged.
        EXPECT_EQ(lbas(",\"tail\":4"), (std::vector<int>{102, 103, 104, 105}));
        EXPECT_EQ(lbas(",\"lba_lo\":101,\"lba_hi\":103"), (std::vector<int>{101, 102, 103}));
        // The entry limit cuts from the other end than tail does: it keeps the first two of the
        // selected records.
        EXPECT_EQ(lbas(",\"max_entries\":2"), (std::vector<int>{100, 101}));
        // The total counts what was logged and the count what this reply lists, so a tail of 4
        // changes just the second.
        EXPECT_NE(request_keys_joined("\"cmd\":\"cd_read_log\",\"tail\":4").find("\"total\":6,\"count\":4,"),
                  std::string::npos);
    });
}

// A read burst spans the vblanks from its first sector to its last, both counted.
TEST(DeviceRingCommands, CdromBurstsCountTheirFramesInclusively)
{
    expect_in_own_process([] {
        // The burst tracker takes its time from this counter, so setting it places the sectors at
        // chosen frames without running the emulator.
        g_vblank_raise_count = 100;
        cd_note_delivered_sector();
        cd_note_delivered_sector();
        // A gap of four vblanks is still short enough to stay in the same burst, as the total of 1
        // below shows.
        g_vblank_raise_count = 104;
        cd_note_delivered_sector();
        const std::string reply = request_keys_joined("\"cmd\":\"cdrom_bursts\"");
        EXPECT_NE(reply.find("\"total\":1,"), std::string::npos) << reply;
        // 104 - 100 + 1 = 5 frames, including the idle ones between the two deliveries.
        EXPECT_NE(reply.find("{\"start_frame\":100,\"end_frame\":104,\"frames\":5,"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"sectors\":3,"), std::string::npos) << reply;
    });
}

TEST(DeviceRingCommands, StateAndLogRepliesAreWholeJson)
{
    expect_in_own_process([] {
        // Gives the DMA side some recorded transfers before the state and log commands are asked
        // for.
        five_cd_transfers();
        for (const char* cmd : {"dma_state", "mdec_state", "cdrom_timing_dump", "cdrom_bursts", "cd_read_log",
                                "vsync_query_hle"}) {
            const std::string reply = rq(std::string("\"cmd\":\"") + cmd + "\"");
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,", 0), 0u) << reply;
            EXPECT_TRUE(json_parses(reply)) << reply;
        }
        const std::string dma = rq("\"cmd\":\"dma_state\"");
        // The console has seven DMA channels, and the state reply lists each of them whether or
        // not it was used.
        EXPECT_EQ(count_of(dma, "{\"ch\":"), 7u) << dma;
        // Switches other than 0 and 1 change nothing.
        const std::string off = rq("\"cmd\":\"vsync_query_hle\",\"enable\":0,\"horizon\":2");
        EXPECT_NE(off.find("\"enabled\":0,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,"), std::string::npos)
            << off;
    });
}

} // namespace

namespace {

TEST(GpuGteCommands, GteStateNeedsACpuThenListsBothRegisterFiles)
{
    expect_in_own_process([] {
        debug_server_set_cpu(nullptr);
        EXPECT_EQ(rq("\"cmd\":\"gte_state\""), "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n");
        CPUState cpu{};
        // The last control register and the first data register are set because they meet in the
        // reply. The fragment searched for below spans the end of one array and the start of the
        // next, which fixes both the order of the arrays and the order inside them.
        cpu.cop2c[31] = 0x80000000u;
        cpu.cop2d[0] = 0x00120034u;
        debug_server_set_cpu(&cpu);
        const std::string reply = rq("\"cmd\":\"gte_state\"");
        EXPECT_TRUE(json_parses(reply)) << reply;
        EXPECT_NE(reply.find("\"0x00000000\",\"0x80000000\"],\"gte_data\":[\"0x00120034\","), std::string::npos)
            << reply;
        // 32 control and 32 data registers make 64 hex values.
        EXPECT_EQ(count_of(reply, "\"0x"), 64u);
        debug_server_set_cpu(nullptr);
    });
}

TEST(GpuGteCommands, MarginOverrideAndQuadsBeforeCapture)
{
    expect_in_own_process([] {
        // A missing value and one below -1 get the same refusal, while -1 itself is accepted as
        // the request to clear the override.
        const char* refused = "{\"id\":1,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n";
        EXPECT_EQ(rq("\"cmd\":\"ws_margin\""), refused);
        EXPECT_EQ(rq("\"cmd\":\"ws_margin\",\"value\":-2"), refused);
        EXPECT_NE(rq("\"cmd\":\"ws_margin\",\"value\":-1").find("\"override\":-1,"), std::string::npos);
        // Before a capture has taken place the list is empty and the command succeeds.
        // capture_quads then merely acknowledges the request; its reply carries no quads.
        EXPECT_EQ(rq("\"cmd\":\"get_quads\""), "{\"id\":1,\"ok\":true,\"count\":0,\"quads\":[]}\n");
        EXPECT_EQ(rq("\"cmd\":\"capture_quads\""), "{\"id\":1,\"ok\":true}\n");
    });
}

} // namespace

namespace {

TEST(GpuGteCommands, SettingsRefuseMissingKeysAndTheThresholdKeepsWithoutT)
{
    expect_in_own_process([] {
        // The aspect needs both numbers, and both above zero: the first case lacks den and the
        // second has a zero num.
        const struct {
            const char* keys;
            const char* error;
        } refused[] = {
            {"\"cmd\":\"ws_aspect\",\"num\":16", "need num>0 den>0 (4 3 = squash off)"},
            {"\"cmd\":\"ws_aspect\",\"num\":0,\"den\":9", "need num>0 den>0 (4 3 = squash off)"},
            {"\"cmd\":\"ws_hud_mode\"", "missing tag_rects (0|1)"},
        };
        for (const auto& c : refused)
            EXPECT_EQ(rq(c.keys), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.keys;
        // A switch value other than 0 is stored and echoed as 1, so 7 doesn't come back as 7.
        EXPECT_EQ(rq("\"cmd\":\"ws_hud_mode\",\"tag_rects\":7"), "{\"id\":1,\"ok\":true,\"tag_rects\":1}\n");
        // Sets a value from outside the command, so a request without t can be seen to report it
        // and leave it in place.
        gte_ws_set_far_threshold(1234);
        EXPECT_NE(rq("\"cmd\":\"ws_far_threshold\"").find("\"threshold\":1234,"), std::string::npos);
        EXPECT_NE(rq("\"cmd\":\"ws_far_threshold\",\"t\":900").find("\"threshold\":900,"), std::string::npos);
        EXPECT_EQ(gte_ws_get_far_threshold(), 900);
        // This one value of t is treated like a missing key and leaves 900 standing. Negative
        // thresholds are otherwise possible, as the lowest 32-bit integer in the next request
        // shows.
        EXPECT_NE(rq("\"cmd\":\"ws_far_threshold\",\"t\":-123456789").find("\"threshold\":900,"), std::string::npos);
        EXPECT_NE(rq("\"cmd\":\"ws_far_threshold\",\"t\":-2147483648").find("\"threshold\":-2147483648,"),
                  std::string::npos);
    });
}

TEST(GpuGteCommands, OpcodeCountsListOnlyTheOpcodesSeen)
{
    expect_in_own_process([] {
        gpu_init();
        // The opcode is the top byte of the word, so these words count as 0xE1 twice and 0x00
        // once.
        gpu_write_gp0(0xE1000000u);
        gpu_write_gp0(0xE1000000u);
        gpu_write_gp0(0x00000000u);
        const std::string reply = rq("\"cmd\":\"gpu_opcodes\"");
        EXPECT_NE(reply.find("\"0xE1\":2"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"0x00\":1"), std::string::npos) << reply;
        // Opcodes with a count of zero are left out: two hex keys in the reply, not 256.
        EXPECT_EQ(count_of(reply, "\"0x"), 2u) << reply;
        EXPECT_TRUE(json_parses(reply));
        EXPECT_TRUE(json_parses(rq("\"cmd\":\"gpu_ring_stats\"")));
        // Every opcode with a ten-digit count: 256 entries of 18 characters.
        for (u32& n : gp0_opcode_count)
            n = 4000000000u;
        // The largest reply this command can give, about 256 x 18 = 4608 characters. Parsing it
        // and finding all 256 counts shows that it isn't cut short, and the count itself is above
        // the signed 32-bit range.
        const std::string all = rq("\"cmd\":\"gpu_opcodes\"");
        EXPECT_TRUE(json_parses(all)) << all.size();
        EXPECT_EQ(count_of(all, "\":4000000000"), 256u);
    });
}

} // namespace
