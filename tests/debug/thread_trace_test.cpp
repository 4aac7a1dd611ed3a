// The thread-switch and restore traces: the hooks the runtime calls and the
// commands that read them back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }
void put_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4); }

class ThreadTrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        cpu.read_word = psx_read_word;
        s_frame_count = 0; // the frame filters below see frame 0
        rq("\"cmd\":\"thread_trace_clear\"");
        rq("\"cmd\":\"restore_trace_clear\"");
    }
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

TEST_F(ThreadTrace, EventsReadTheTargetTcbAndTask)
{
    debug_server_log_thread_event(8, nullptr, 1, 2, 3);
    EXPECT_EQ(reply_field(rq("\"cmd\":\"thread_trace\""), "total"), 0u) << "no cpu: nothing recorded";

    put_word(0x80030000, 0x4000);         // target TCB state
    put_word(0x80030000 + 132, 0x8001ABCD); // its saved ra
    put_word(0x80030000 + 136, 0x80012345); // its saved pc
    cpu.gpr[31] = 0x80050000;
    debug_server_log_thread_event(8, &cpu, 0, 0x80030000, 0x80012345);
    debug_server_log_thread_event(2, &cpu, 0x80030000, 0, 0);
    const std::string r = rq("\"cmd\":\"thread_trace\"");
    EXPECT_EQ(reply_field(r, "total"), 2u);
    EXPECT_NE(r.find("{\"seq\":0,\"kind\":8,\"name\":\"switch_to\",\"current_tcb\":\"0x00000000\",\"target_tcb\":"
                     "\"0x80030000\",\"current_state\":\"0x00000000\",\"target_state\":\"0x00004000\""),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"saved_ra\":\"0x8001ABCD\",\"saved_pc\":\"0x80012345\""), std::string::npos);
    EXPECT_NE(r.find("{\"seq\":1,\"kind\":2,\"name\":\"restore\",\"current_tcb\":\"0x80030000\",\"target_tcb\":"
                     "\"0x00000000\",\"current_state\":\"0x00004000\",\"target_state\":\"0x00000000\""),
              std::string::npos);
    EXPECT_NE(r.find("\"saved_ra\":\"0x00000000\",\"saved_pc\":\"0x00000000\",\"saved_sr\":\"0x00000000\","
                     "\"task_ptr\":\"0x00000000\",\"task_state\":\"0x00000000\",\"task_mode\":\"0x00000000\","
                     "\"task_submode\":\"0x00000000\""),
              std::string::npos)
        << "target 0 and task pointer 0 give zeros";
    EXPECT_STREQ(thread_kind_name(99), "unknown");
    EXPECT_STREQ(thread_kind_name(33), "deferred_switch_stale");

    rq("\"cmd\":\"thread_trace_clear\"");
    debug_server_log_thread_event(1, &cpu, 0, 0, 0);
    const std::string after = rq("\"cmd\":\"thread_trace\"");
    EXPECT_EQ(reply_field(after, "total"), 1u);
    EXPECT_NE(after.find("{\"seq\":0,\"kind\":1,"), std::string::npos) << "a clear starts numbering again";
}

TEST_F(ThreadTrace, SelectionByCountNewestAndFrames)
{
    for (u32 i = 0; i < 10; i++)
        debug_server_log_thread_event(1, &cpu, 0x100 + i, 0, 0);
    struct Case {
        const char* keys;
        int emitted;
        const char* first_tcb; // current_tcb of the first entry listed, or null for none
    } cases[] = {
        {"\"count\":0", 0, nullptr},
        {"\"count\":5000", 10, "0x00000100"},
        {"\"count\":3", 3, "0x00000107"},
        {"\"newest\":1,\"count\":3", 3, "0x00000109"},
        {"\"frame_hi\":\"5\",\"count\":2", 2, "0x00000100"}, // filtered: from the oldest
        {"\"seq_lo\":\"8\"", 2, "0x00000108"},
        {"\"tcb\":\"0x104\"", 1, "0x00000104"},
    };
    for (const Case& c : cases) {
        const std::string r = rq(std::string("\"cmd\":\"thread_trace\",") + c.keys);
        EXPECT_NE(r.find("\"emitted\":" + std::to_string(c.emitted) + ",\"oldest_seq\":0}"), std::string::npos)
            << c.keys << "\n" << r.substr(0, 200);
        if (c.first_tcb) {
            const size_t at = r.find("\"current_tcb\":\"");
            EXPECT_EQ(r.substr(at + 15, 10), c.first_tcb) << c.keys;
        } else {
            EXPECT_NE(r.find("\"entries\":[]"), std::string::npos) << c.keys;
        }
    }
    const std::string newest = rq("\"cmd\":\"thread_trace\",\"newest\":1,\"count\":3");
    EXPECT_LT(newest.find("\"current_tcb\":\"0x00000109\""), newest.find("\"current_tcb\":\"0x00000108\""));
    EXPECT_LT(newest.find("\"current_tcb\":\"0x00000108\""), newest.find("\"current_tcb\":\"0x00000107\""));
}

TEST_F(ThreadTrace, RestoreEventsAndTheirWindow)
{
    debug_server_log_restore_event(1, 0x80012000, 2); // no cpu: registers zero
    cpu.pc = 0x80013000;
    cpu.gpr[2] = 7;
    debug_server_set_cpu(&cpu);
    debug_server_log_restore_event(4, 0x80013000, 1);
    const std::string r = rq("\"cmd\":\"restore_trace\"");
    EXPECT_NE(r.find("{\"seq\":0,\"kind\":1,\"name\":\"restore_escape\",\"jmp\":2,\"target\":\"0x80012000\","
                     "\"cpu_pc\":\"0x00000000\""),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("{\"seq\":1,\"kind\":4,\"name\":\"rfe_resume\",\"jmp\":1,\"target\":\"0x80013000\","
                     "\"cpu_pc\":\"0x80013000\""),
              std::string::npos);
    EXPECT_NE(r.find("\"v0\":\"0x00000007\""), std::string::npos);
    EXPECT_EQ(rq("\"cmd\":\"restore_trace_window\""), error_reply("missing byte_seq"));
    EXPECT_EQ(rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":-1"), error_reply("missing byte_seq"));
    // Both events carry the serial port's current byte number; a window from 0 holds them.
    const u64 b = reply_field(r, "byte_seq");
    const std::string w = rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":" + std::to_string(b) +
                             ",\"before\":" + std::to_string(b + 5) + ",\"after\":0");
    EXPECT_NE(w.find("\"emitted\":2}"), std::string::npos) << w.substr(0, 200);
    const std::string past = rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":" + std::to_string(b + 10) +
                                ",\"before\":5");
    EXPECT_NE(past.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << past;
}

} // namespace
