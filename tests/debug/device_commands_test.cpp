// The device commands through the command table in process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/cdrom_state.h"
#include "devices/mdec.h"
#include "runtime/io_decode.h"
#include "runtime/interrupts.h"
#include "runtime/root_counters.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }

TEST(DeviceCommands, IrqStateReadsTheRegisteredCpu)
{
    expect_in_own_process([] {
        i_stat = 0x0000000Du;
        i_mask = 0x00000005u;
        debug_server_set_cpu(nullptr);
        const std::string none = rq("\"cmd\":\"irq_state\"");
        EXPECT_NE(none.find("\"i_stat\":\"0x0000000D\",\"i_mask\":\"0x00000005\",\"pending\":\"0x00000005\","
                            "\"cop0_sr\":\"0x00000000\",\"IEc\":0,\"IM2\":0,\"BEV\":0,"),
                  std::string::npos)
            << none;
        CPUState cpu{};
        cpu.cop0[12] = 0x00400401u; // BEV, IM2, IEc
        debug_server_set_cpu(&cpu);
        EXPECT_NE(rq("\"cmd\":\"irq_state\"").find("\"cop0_sr\":\"0x00400401\",\"IEc\":1,\"IM2\":1,\"BEV\":1,"),
                  std::string::npos);
        debug_server_set_cpu(nullptr);
    });
}

TEST(DeviceCommands, NothingDueUnderAClosedMaskPrintsAllOnesUnsigned)
{
    expect_in_own_process([] {
        i_mask = 0;
        const std::string reply = rq("\"cmd\":\"cycles_to_next_event\"");
        for (const char* key : {"\"cycles_to_next_event\":", "\"timers\":", "\"cdrom\":", "\"dma\":", "\"sio\":"})
            EXPECT_NE(reply.find(std::string(key) + "4294967295"), std::string::npos) << key << "\n" << reply;
        EXPECT_TRUE(json_parses(reply));
    });
}

TEST(DeviceCommands, TimersCdromAndOverwriteRead)
{
    expect_in_own_process([] {
        timers_write(0x1F801118u, 0x1234u); // counter 1 target
        const std::string timers = rq("\"cmd\":\"timers_state\"");
        EXPECT_EQ(count_of(timers, "{\"ch\":"), 3u) << timers;
        EXPECT_NE(timers.find("{\"ch\":1,\"counter\":0,\"mode\":\"0x"), std::string::npos) << timers;
        EXPECT_NE(timers.find("\"target\":4660,"), std::string::npos) << timers;
        EXPECT_TRUE(json_parses(timers));
        EXPECT_TRUE(json_parses(rq("\"cmd\":\"cdrom_state\""))) << rq("\"cmd\":\"cdrom_state\"");
        EXPECT_EQ(rq("\"cmd\":\"cd_overwrite\""), "{\"id\":1,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,"
                                                  "\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,"
                                                  "\"frame\":0}}\n\n");
    });
}

TEST(DeviceCommands, InstantRateSetsOnlyPositiveValuesWithinItsRange)
{
    expect_in_own_process([] {
        cdrom_set_instant_rate(32);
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

std::vector<unsigned long long> seqs_of(const std::string& reply)
{
    std::vector<unsigned long long> out;
    for (size_t at = reply.find("{\"seq\":"); at != std::string::npos; at = reply.find("{\"seq\":", at + 1))
        out.push_back(std::strtoull(reply.c_str() + at + 7, nullptr, 10));
    return out;
}

TEST(CdromCommands, TraceDumpWindowFilterAndClear)
{
    expect_in_own_process([] {
        cdrom_debug_clear_trace();
        for (u32 n = 0; n < 100; n++)
            cd_trace('C', n, 0);
        const std::string ten = rq("\"cmd\":\"cdrom_trace_dump\",\"count\":10");
        std::vector<unsigned long long> want;
        for (unsigned long long s = 90; s < 100; s++)
            want.push_back(s);
        EXPECT_EQ(seqs_of(ten), want) << ten;
        EXPECT_NE(ten.find("\"kind\":\"cmd\",\"addr\":\"0x00000000\",\"val\":\"0x0000005A\""), std::string::npos);
        EXPECT_EQ(reply_field(ten, "emitted"), 10u);
        EXPECT_TRUE(json_parses(ten)) << ten;
        const std::string later = rq("\"cmd\":\"cdrom_trace_dump\",\"frame_lo\":1");
        EXPECT_EQ(reply_field(later, "emitted"), 0u) << "every record is of frame 0";
        EXPECT_EQ(rq("\"cmd\":\"cdrom_trace_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"cdrom_trace_dump\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST(CdromCommands, CommandHistoryNewestFirstByKind)
{
    expect_in_own_process([] {
        cdrom_debug_clear_command_history();
        cd_command_record('C', 0x01);
        cd_command_record('Q', 0x06);
        cd_command_record('C', 0x09);
        const std::string two = rq("\"cmd\":\"cdrom_command_history\",\"count\":2");
        EXPECT_EQ(seqs_of(two), (std::vector<unsigned long long>{2, 1})) << two;
        EXPECT_NE(two.find("\"kind\":\"exec\",\"cmd\":\"0x09\""), std::string::npos) << two;
        EXPECT_NE(two.find("\"kind\":\"queued\",\"cmd\":\"0x06\""), std::string::npos) << two;
        EXPECT_TRUE(json_parses(two)) << two;
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_command_history\",\"frame_lo\":1"), "emitted"), 0u);
        EXPECT_EQ(rq("\"cmd\":\"cdrom_command_history_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"cdrom_command_history\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

TEST(CdromCommands, TimingAndWarmRouteRepliesAreWholeJson)
{
    expect_in_own_process([] {
        for (const char* keys : {"\"cmd\":\"cdrom_timing\"", "\"cmd\":\"cdrom_timing\",\"reset\":1",
                                 "\"cmd\":\"warm_cd_route\",\"enable\":0", "\"cmd\":\"warm_cd_route\",\"enable\":2"}) {
            const std::string reply = rq(keys);
            EXPECT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"", 0), 0u) << keys << ": " << reply;
            EXPECT_TRUE(reply.ends_with("}\n\n")) << keys;
            EXPECT_TRUE(json_parses(reply)) << keys << ": " << reply;
        }
        EXPECT_NE(rq("\"cmd\":\"warm_cd_route\",\"enable\":7").find("\"enabled\":0,"), std::string::npos)
            << "7 leaves it off";
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_timing\""), "records"), 0u);
    });
}

TEST(CdromCommands, SectorHistoryByLbaNewestFirst)
{
    expect_in_own_process([] {
        u8 bytes[2352] = {0x43, 0x44, 0x30, 0x30, 0x31};
        for (int lba : {16, 17, 16})
            cd_sector_record(lba, bytes, 2048, 1, 0);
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
        const std::string one = rq("\"cmd\":\"cdrom_sector_history\",\"count\":1");
        EXPECT_NE(one.find("\"lba\":16,\"size\":2048,"), std::string::npos) << one;
        EXPECT_NE(one.find("\"bytes_len\":128,\"hex\":\"4344303031000000"), std::string::npos) << one;
        EXPECT_TRUE(json_parses(one));
        EXPECT_EQ(rq("\"cmd\":\"cdrom_sector_history_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(reply_field(rq("\"cmd\":\"cdrom_sector_history\""), "total"), 0u);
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
        mdec_debug_clear();
        for (int i = 0; i < 10; i++)
            mdec_write(0x1F801824u, 0x80000000u); // control: reset, one record each
        const u64 total = mdec_debug_get_event_total();
        ASSERT_GE(total, 10u);
        const std::string all = rq("\"cmd\":\"mdec_trace\"");
        EXPECT_EQ(reply_field(all, "emitted"), total) << all;
        EXPECT_TRUE(json_parses(all)) << all;
        const std::string above = rq("\"cmd\":\"mdec_trace\",\"seq_lo\":\"2\",\"seq_hi\":\"100000\"");
        EXPECT_EQ(reply_field(above, "seq_hi"), total) << "read as total\n" << above;
        EXPECT_EQ(seqs_of(above).front(), 2u) << above;
        EXPECT_EQ(reply_field(above, "emitted"), total - 2);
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
        const std::string empty = rq("\"cmd\":\"imask_trace\"");
        EXPECT_NE(empty.find("\"total\":0,\"count\":0,\"entries\":[]}\n\n"), std::string::npos) << empty;
        for (u32 m : {0x001u, 0x081u, 0x005u})
            interrupt_write_mask_masked(m, 0xFFFFFFFFu, 4);
        const std::string three = rq("\"cmd\":\"imask_trace\",\"count\":10000");
        EXPECT_NE(three.find("\"total\":3,\"count\":3,"), std::string::npos) << three;
        const size_t a = three.find("\"new\":\"0x001\""), b = three.find("\"new\":\"0x081\""),
                     c = three.find("\"new\":\"0x005\"");
        EXPECT_TRUE(a < b && b < c && c != std::string::npos) << three;
        const std::string cleared = rq("\"cmd\":\"imask_trace\",\"only_b7c\":1");
        EXPECT_EQ(count_of(cleared, "{\"old\":"), 1u) << "only the write that cleared bit 7\n" << cleared;
        EXPECT_TRUE(json_parses(three));
        EXPECT_EQ(rq("\"cmd\":\"dma_trace_clear\""), "{\"id\":1,\"ok\":true}\n");
        EXPECT_EQ(rq("\"cmd\":\"dma_trace_dump\""),
                  "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
    });
}

} // namespace
