// The BIOS-dispatch hook's own records: event deliveries, the kernel chain
// trace, the dispatch ring and the distinct-target table.

#include <gtest/gtest.h>

#include <string>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/sio_card_trace.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"

// Dispatch addresses are fed straight to the trace hook, and its counters and command replies show
// what it kept. The trace state lives outside the fixture and carries over from one case to the
// next. Cases therefore read a count first and compare against it, and the case that fills the
// distinct table has to stay last.
u64 debug_chain_trace_count(void);

namespace {

// Drops each newline, at the end or inside, so expected replies can be written as one unbroken
// string.
std::string flat(const std::string& r)
{
    std::string out;
    for (char c : r)
        if (c != '\n')
            out += c;
    return out;
}
std::string rq(const std::string& keys) { return flat(request_keys(keys)); }

class DispatchTrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        // The hook gets guest memory through this pointer, so it is set before the CPU is handed
        // over.
        cpu.read_word = psx_read_word;
        debug_server_set_cpu(&cpu);
        debug_server_set_fmv_quiet(0);
    }
    // The CPU is a member of the fixture and dies with it, so the server must let go of the
    // pointer first.
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

TEST_F(DispatchTrace, EventDeliveryNeverReturnedCountsOnceAndOnlyAtItsKernelAddress)
{
    const u64 before = evcb_pending_get().unwound;
    cpu.gpr[31] = 0x80001000;
    // The second arrival finds the first still pending, because no dispatch to the return address
    // in gpr[31] came between; that adds the one unwound delivery. The later 0x00001000 is that
    // address without its segment bits.
    debug_server_trace_dispatch(0x00001B44);
    debug_server_trace_dispatch(0x00001B44);
    EXPECT_EQ(evcb_pending_get().unwound, before + 1);
    debug_server_trace_dispatch(0x00001000); // the return: nothing pending
    debug_server_trace_dispatch(0x80001B44);
    debug_server_trace_dispatch(0x80001B44);
    EXPECT_EQ(evcb_pending_get().unwound, before + 1) << "the cached form is not the delivery routine";
}

TEST_F(DispatchTrace, ChainRecordFollowsTheStateDispatchOnce)
{
    // 0x56E8 sets the chain state, 0x5B54 is an exit, and 0x1234 is the dispatch that follows it.
    // Repeating the last two without a new state adds no record.
    const u64 before = debug_chain_trace_count();
    debug_server_trace_dispatch(0x56E8);
    debug_server_trace_dispatch(0x5B54);
    debug_server_trace_dispatch(0x1234);
    EXPECT_EQ(debug_chain_trace_count(), before + 1);
    debug_server_trace_dispatch(0x5B54);
    debug_server_trace_dispatch(0x1234);
    EXPECT_EQ(debug_chain_trace_count(), before + 1) << "the chain state was used up";
    // The command lists that record, the newest one.
    const std::string one = rq("\"cmd\":\"chain_trace\",\"count\":1");
    // Sequence numbers start at 0, so the newest record's seq is one less than the total: with
    // before = 0, total is 1 and seq is 0.
    const std::string head = "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(before + 1) +
                             ",\"available\":" + std::to_string(before + 1) + ",\"entries\":[{\"seq\":" +
                             std::to_string(before) + ",\"prev\":\"0x000056E8\",";
    EXPECT_EQ(one.rfind(head, 0), 0u) << one;
    EXPECT_EQ(rq("\"cmd\":\"chain_trace\",\"count\":0"),
              "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(before + 1) + ",\"available\":" +
                  std::to_string(before + 1) + ",\"entries\":[]}");
    debug_server_trace_dispatch(0x5768);
    debug_server_trace_dispatch(0x5B58); // the chain's other exit
    debug_server_trace_dispatch(0x1234);
    EXPECT_EQ(debug_chain_trace_count(), before + 2);
    EXPECT_NE(rq("\"cmd\":\"chain_trace\",\"count\":1").find("\"prev\":\"0x00005768\","), std::string::npos);
}

TEST_F(DispatchTrace, TailListsTheNewestTargetsOldestFirst)
{
    for (u32 i = 0; i < 10; i++)
        debug_server_trace_dispatch(0x80030000 + 4 * i);
    // Read after the ten dispatches. The requests below dispatch nothing, so this total holds for
    // each later reply.
    const u64 total = reply_field(rq("\"cmd\":\"dispatch_check\",\"addr\":\"0x80030000\""), "total");
    EXPECT_NE(rq("\"cmd\":\"dispatch_check\",\"addr\":\"0x80030024\"").find("\"found\":true"), std::string::npos);
    const std::string head = "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total);
    EXPECT_EQ(rq("\"cmd\":\"dispatch_tail\",\"count\":\"0\""), head + ",\"count\":0,\"addrs\":[]}");
    EXPECT_EQ(rq("\"cmd\":\"dispatch_tail\",\"count\":\"2\""),
              head + ",\"count\":2,\"addrs\":[\"0x80030020\",\"0x80030024\"]}");
    const std::string all = rq("\"cmd\":\"dispatch_tail\"");
    // Without a count the tail lists 64 targets, or fewer if fewer were dispatched: 10 when this
    // case runs alone.
    const u64 expect = total < 64 ? total : 64;
    EXPECT_EQ(reply_field(all, "count"), expect);
    EXPECT_EQ(count_of(all, "\"0x"), expect);
    for (const char* count : {"\"100000\"", "100000"}) {
        const std::string big = rq(std::string("\"cmd\":\"dispatch_tail\",\"count\":") + count);
        EXPECT_EQ(reply_field(big, "count"), total < 4096 ? total : 4096) << count;
        // The last 14 characters are the quoted ten-character address, 12 in all, plus the closing
        // bracket and brace.
        EXPECT_EQ(big.substr(big.size() - 14), "\"0x80030024\"]}") << count;
    }
    EXPECT_EQ(rq("\"cmd\":\"dispatch_tail\",\"count\":2"),
              head + ",\"count\":2,\"addrs\":[\"0x80030020\",\"0x80030024\"]}")
        << "a bare number";
    // Read as octal, 010 would give 8 entries instead of 10.
    const std::string ten = rq("\"cmd\":\"dispatch_tail\",\"count\":\"010\"");
    EXPECT_EQ(reply_field(ten, "count"), 10u) << "quoted text stays decimal";
    EXPECT_EQ(ten, rq("\"cmd\":\"dispatch_tail\",\"count\":\"10\""));
}

// Last in this file: it fills the distinct table for the rest of the run.
TEST_F(DispatchTrace, DistinctTableStopsAtItsSize)
{
    // The last address, at i = 4096, is 0x80100000 + 0x4000 = 0x80104000. Targets stored by
    // earlier cases only make the table fill sooner, so that one is still refused.
    for (u32 i = 0; i < 4097; i++)
        debug_server_trace_dispatch(0x80100000 + 4 * i);
    EXPECT_NE(rq("\"cmd\":\"dispatch_check\",\"addr\":\"0x80100000\"").find("\"found\":true"), std::string::npos);
    EXPECT_NE(rq("\"cmd\":\"dispatch_check\",\"addr\":\"0x80104000\"").find("\"found\":false"), std::string::npos)
        << "the 4097th distinct target finds the table full";
}

} // namespace
