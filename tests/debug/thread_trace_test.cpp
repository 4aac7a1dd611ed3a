// The thread-switch and restore traces: the hooks the runtime calls and the
// commands that read them back.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "tests/debug/debug_client.h"

namespace {

std::string rq(const std::string& keys) { return request_keys(keys); }
// Masking with 0x1FFFFF drops the segment bits and wraps into 2 MiB, so 0x80030000 lands at RAM
// offset 0x30000. The copy goes straight to host memory and not through the bus, so seeding a TCB
// never passes through the psx_write_* calls.
void put_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4); }
// Takes an offset from the scratchpad's start, not a bus address. There is no mask here, so the
// offset must stay at or below 0x3FC for the word to fit in 1 KiB.
void put_scratch(u32 offset, u32 value) { std::memcpy(memory_get_scratchpad_ptr() + offset, &value, 4); }
std::string field_text(const std::string& reply, const std::string& key)
{
    // Looks for the key with its quotes, colon and opening quote, key.size() + 4 characters in
    // all, then takes "0x" and eight digits. It finds the first match in the reply, so a test that
    // uses it should have a single event in the ring.
    const size_t at = reply.find("\"" + key + "\":\"");
    return at == std::string::npos ? "" : reply.substr(at + key.size() + 4, 10);
}

class ThreadTrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override
    {
        // The CPU gets the guest bus as its word reader before any test passes it to a hook.
        cpu.read_word = psx_read_word;
        s_frame_count = 0; // the frame filters below see frame 0
        // Both traces outlive a test case, while the cases expect totals and sequence numbers that
        // start at 0, so each case begins by clearing them.
        rq("\"cmd\":\"thread_trace_clear\"");
        rq("\"cmd\":\"restore_trace_clear\"");
    }
    // A test may have registered the address of cpu, which is a member and dies with the fixture.
    // Unregistering it keeps the server from holding a dangling pointer in the next case.
    void TearDown() override { debug_server_set_cpu(nullptr); }
};

TEST_F(ThreadTrace, EventsReadTheTargetTcbAndTask)
{
    debug_server_log_thread_event(8, nullptr, 1, 2, 3);
    EXPECT_EQ(reply_field(rq("\"cmd\":\"thread_trace\""), "total"), 0u) << "no cpu: nothing recorded";

    put_word(0x80030000, 0x4000);         // target TCB state
    // Offset 132 is register 31 of the saved set: 8 + 4 * 31.
    put_word(0x80030000 + 132, 0x8001ABCD); // its saved ra
    put_word(0x80030000 + 136, 0x80012345); // its saved pc
    // The live ra differs from the one saved in the TCB, so the saved_ra check below fails if the
    // hook records the running CPU's register instead of the target's.
    cpu.gpr[31] = 0x80050000;
    debug_server_log_thread_event(8, &cpu, 0, 0x80030000, 0x80012345);
    // The same TCB moves from target to current. Its state 0x4000 must now show up as
    // current_state, and the saved registers must read zero because they come from the target,
    // which is 0.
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
    // The first event has a nonzero saved_ra, so this run of zeros can match only in the second
    // entry.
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
    // Event i gets sequence number i and current TCB 0x100 + i, so the TCB printed in a reply
    // tells which event it is.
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
        // Ten events leave the oldest one in place, so oldest_seq is expected to be 0 whatever the
        // selection was.
        EXPECT_NE(r.find("\"emitted\":" + std::to_string(c.emitted) + ",\"oldest_seq\":0}"), std::string::npos)
            << c.keys << "\n" << r.substr(0, 200);
        if (c.first_tcb) {
            const size_t at = r.find("\"current_tcb\":\"");
            // The key, its quotes, the colon and the opening quote take 15 characters; the value
            // is the next 10.
            EXPECT_EQ(r.substr(at + 15, 10), c.first_tcb) << c.keys;
        } else {
            EXPECT_NE(r.find("\"entries\":[]"), std::string::npos) << c.keys;
        }
    }
    // Comparing positions checks the order of the whole list, where the table above checks just
    // its first entry.
    const std::string newest = rq("\"cmd\":\"thread_trace\",\"newest\":1,\"count\":3");
    EXPECT_LT(newest.find("\"current_tcb\":\"0x00000109\""), newest.find("\"current_tcb\":\"0x00000108\""));
    EXPECT_LT(newest.find("\"current_tcb\":\"0x00000108\""), newest.find("\"current_tcb\":\"0x00000107\""));
}

TEST_F(ThreadTrace, RestoreEventsAndTheirWindow)
{
    // This hook takes no CPU argument and uses the one registered with the server. The order
    // matters: this event is logged before debug_server_set_cpu, the next one after it.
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
    // A negative number gets the same answer as an absent one.
    EXPECT_EQ(rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":-1"), error_reply("missing byte_seq"));
    // Both events carry the serial port's current byte number; a window from 0 holds them.
    const u64 b = reply_field(r, "byte_seq");
    // Here before is larger than byte_seq, so a plain unsigned b - (b + 5) would wrap to a huge
    // start. Two entries come back only if the window's low end stops at 0. With after at 0 they
    // sit exactly on the upper end, which therefore counts as inside.
    const std::string w = rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":" + std::to_string(b) +
                             ",\"before\":" + std::to_string(b + 5) + ",\"after\":0");
    EXPECT_NE(w.find("\"emitted\":2}"), std::string::npos) << w.substr(0, 200);
    // The window starts at b + 10 - 5 = b + 5, beyond both events at b.
    const std::string past = rq("\"cmd\":\"restore_trace_window\",\"byte_seq\":" + std::to_string(b + 10) +
                                ",\"before\":5");
    EXPECT_NE(past.find("\"entries\":[],\"emitted\":0}"), std::string::npos) << past;
}

// A TCB keeps register n at +8 + 4n, the pc at +136 and SR at +148; the
// game's task (pointer at scratchpad 0x1D4) its mode and sub-mode halves at +72 and +74.
TEST_F(ThreadTrace, SavedRegistersAndTaskFollowTheirLayouts)
{
    const u32 tcb = 0x80030000, task = 0x80040000;
    // Each slot holds 0x1000 plus its register number, so a wrong offset shows which register was
    // read: a0 is r4 and gives 0x1004, s0 is r16 and gives 0x1010, sp is r29 and gives 0x101D.
    for (u32 n = 0; n < 32; n++)
        put_word(tcb + 8 + 4 * n, 0x1000 + n);
    put_word(tcb + 136, 0x80012340);
    put_word(tcb + 148, 0x40000404);
    put_word(task, 0x2222);
    // One little-endian word fills both halves: 0x1234 at +72 and 0x5678 at +74.
    put_word(task + 72, 0x56781234);
    put_scratch(0x1D4, task);
    debug_server_log_thread_event(8, &cpu, 0, tcb, 0);
    // Clearing the pointer before the reply is fetched shows that the task's words are captured
    // when the event is logged. It also leaves a zero task pointer for other cases in this
    // process, which expect one.
    put_scratch(0x1D4, 0);
    const std::string r = rq("\"cmd\":\"thread_trace\"");
    const struct {
        const char* key;
        const char* value;
    } fields[] = {
        {"saved_a0", "0x00001004"}, {"saved_a1", "0x00001005"}, {"saved_a2", "0x00001006"}, {"saved_a3", "0x00001007"},
        {"saved_s0", "0x00001010"}, {"saved_s1", "0x00001011"}, {"saved_s2", "0x00001012"}, {"saved_s3", "0x00001013"},
        {"saved_sp", "0x0000101D"}, {"saved_ra", "0x0000101F"}, {"saved_pc", "0x80012340"}, {"saved_sr", "0x40000404"},
        {"task_ptr", "0x80040000"}, {"task_state", "0x00002222"}, {"task_mode", "0x00001234"},
        {"task_submode", "0x00005678"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(field_text(r, f.key), f.value) << f.key;
}

// Reads stay in the 2 MiB of RAM and the 1 KiB scratchpad, up to their last
// word; a device register is never read (I_STAT is set here so a read would show).
TEST_F(ThreadTrace, TcbWordsAreReadOnlyFromRamAndScratchpad)
{
    put_word(0x801FFFFC, 0x11111111);
    put_scratch(0x3FC, 0x22222222);
    i_stat = 0x5;
    const struct {
        u32 tcb;
        const char* state;
    } cases[] = {
        {0x801FFFFC, "0x11111111"}, // RAM's last word
        {0x1F8003FC, "0x22222222"}, // the scratchpad's last word
        {0x1F800400, "0x00000000"}, // just past the scratchpad
        {0x1F801070, "0x00000000"}, // I_STAT
    };
    for (const auto& c : cases) {
        // field_text reads the first entry, so the earlier case's event has to go first.
        rq("\"cmd\":\"thread_trace_clear\"");
        debug_server_log_thread_event(1, &cpu, c.tcb, 0, 0);
        EXPECT_EQ(field_text(rq("\"cmd\":\"thread_trace\""), "current_state"), c.state) << std::hex << c.tcb;
    }
    // RAM, the scratchpad and I_STAT are shared by the whole process, so the seeded values are
    // taken out again.
    i_stat = 0;
    put_word(0x801FFFFC, 0);
    put_scratch(0x3FC, 0);
}

TEST_F(ThreadTrace, FrameFiltersIncludeBothBounds)
{
    // The TCB doubles as a label for the frame: 0x103 was logged in frame 3, 0x105 in frame 5.
    for (u32 f = 3; f <= 5; f++) {
        s_frame_count = f;
        debug_server_log_thread_event(1, &cpu, 0x100 + f, 0, 0);
    }
    s_frame_count = 0;
    const struct {
        const char* keys;
        const char* listed; // current_tcb of each entry
    } cases[] = {
        {"\"frame_lo\":\"4\",\"frame_hi\":\"4\"", "104"},
        {"\"frame_lo\":\"4\"", "104,105"},
        {"\"frame_hi\":\"4\"", "103,104"},
    };
    for (const auto& c : cases) {
        const std::string r = rq(std::string("\"cmd\":\"thread_trace\",") + c.keys);
        std::string listed;
        // The search text is 22 characters long and includes the value's five leading zeros, so
        // the three digits after it are the label. Restarting at at + 1 moves on to the next
        // entry.
        for (size_t at = r.find("\"current_tcb\":\"0x00000"); at != std::string::npos;
             at = r.find("\"current_tcb\":\"0x00000", at + 1))
            listed += (listed.empty() ? "" : ",") + r.substr(at + 22, 3);
        EXPECT_EQ(listed, c.listed) << c.keys;
    }
}

// The runtime's 256-record context ring: the newest records, oldest first.
TEST_F(ThreadTrace, ContextRingListsTheNewestSavesAndRestores)
{
    // Fills the ring by hand with 300 records. Numbers 256 to 299 overwrite slots 0 to 43, which
    // leaves 44 as the oldest survivor. Even numbers are saves and odd ones restores.
    for (u32 n = 0; n < 300; n++) {
        ThreadCtxEntry& e = g_thread_ctx_ring[n % 256];
        e = ThreadCtxEntry{};
        e.seq = n;
        e.op = (u8)(n & 1);
        e.tcb = 0x8000E000 + n;
    }
    // This counter is the number of records ever written, one more than the last seq, and the
    // reply's total repeats it.
    g_thread_ctx_ring_seq = 300;
    const std::string two = rq("\"cmd\":\"thread_ctx_ring\",\"count\":2");
    // rfind with position 0 returns 0 only when the reply starts with this text.
    EXPECT_EQ(two.rfind("{\"id\":1,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[{\"seq\":298,\"frame\":0,"
                        "\"op\":\"save\",\"tcb\":\"0x8000E12A\",",
                        0),
              0u)
        << two;
    EXPECT_NE(two.find(",{\"seq\":299,\"frame\":0,\"op\":\"restore\",\"tcb\":\"0x8000E12B\","), std::string::npos)
        << two;
    // Without a count the command lists 64 records; a count above the ring's size is cut to the
    // 256 held.
    EXPECT_EQ(count_of(rq("\"cmd\":\"thread_ctx_ring\""), "{\"seq\":"), 64u);
    const std::string all = rq("\"cmd\":\"thread_ctx_ring\",\"count\":1000");
    EXPECT_EQ(count_of(all, "{\"seq\":"), 256u);
    EXPECT_NE(all.find("\"entries\":[{\"seq\":44,"), std::string::npos) << all.substr(0, 120);
    // The ring is global to the runtime, so it is emptied for whatever runs next in this process.
    std::memset(g_thread_ctx_ring, 0, sizeof g_thread_ctx_ring);
    g_thread_ctx_ring_seq = 0;
}

} // namespace
