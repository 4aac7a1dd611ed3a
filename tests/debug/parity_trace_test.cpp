// The parity trace fed as the runtime feeds it: dispatches through the
// dispatch hook, stores through the guest bus, read back through its two
// commands in process.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "debug/diagnostics.h"
#include "debug/parity_trace.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 kWatched = 0x80100010u; // a watched RAM word

// The fixture starts from a trace that follows no single TCB, has no trigger and watches one word.
// parity_trace_config takes, in order, the TCB to follow, the trigger pc, the offsets in the TCB
// of the epc and state words, the watch list and its length; tests that need others configure
// again.
class ParityTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cpu = make_cpu();
        cpu.gpr[31] = 0x80012340u;
        cpu.gpr[29] = 0x801FFF00u;
        psx_cycle_count = 0;
        set_current_tcb(0);
        const u32 watch[] = {kWatched};
        parity_trace_config(0, 0, 136, 0, watch, 1);
        parity_trace_arm(1);
        // Reset comes last so that the next record has seq 0 and no last write is left over.
        parity_trace_reset();
    }
    void TearDown() override
    {
        // The trace is global; disarming it and emptying its watch list keep later tests in the
        // process from being recorded.
        parity_trace_arm(0);
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_reset();
    }
    // The kernel's PCB pointer at 0x108 names a PCB whose first word is the current TCB (none for 0).
    static void set_current_tcb(u32 tcb)
    {
        // For 0 the pointer itself is 0, so the lookup ends at the first step; otherwise it goes
        // from RAM 0x108 to 0x200 to the TCB address.
        const u32 pcb = tcb ? 0x200u : 0;
        std::memcpy(memory_get_ram_ptr() + 0x108, &pcb, 4);
        std::memcpy(memory_get_ram_ptr() + 0x200, &tcb, 4);
    }
    // Writes straight into host memory, past the guest bus, so it changes a watched word without
    // counting as its last write.
    static void put(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFF), &value, 4); }
    ParityTraceEntry newest()
    {
        ParityTraceEntry e{};
        EXPECT_EQ(parity_trace_get(&e, 1), 1u);
        return e;
    }
    CPUState cpu{};
};

TEST_F(ParityTraceTest, WithoutAWatchedTcbEveryDispatchOfEveryThreadIsRecorded)
{
    put(kWatched, 0x11111111u);
    set_current_tcb(0x8000E000u);
    fntrace_record(&cpu, 0x80010000u);
    set_current_tcb(0x8000E0C0u);
    put(kWatched, 0x22222222u);
    fntrace_record(&cpu, 0x80020000u);
    // Having no current thread is no reason to skip: with no TCB to follow, the dispatch is
    // recorded with cur_tcb 0.
    set_current_tcb(0);
    fntrace_record(&cpu, 0x80030000u);
    ParityTraceEntry e[3];
    ASSERT_EQ(parity_trace_get(e, 3), 3u);
    const u32 tcbs[] = {0x8000E000u, 0x8000E0C0u, 0};
    const u32 targets[] = {0x80010000u, 0x80020000u, 0x80030000u};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].seq, (u64)i);
        EXPECT_EQ(e[i].kind, (u32)PARITY_DISPATCH);
        EXPECT_EQ(e[i].cur_tcb, tcbs[i]);
        EXPECT_EQ(e[i].pc, targets[i]);
        EXPECT_EQ(e[i].target, targets[i]);
        EXPECT_EQ(e[i].ra, 0x80012340u);
        EXPECT_EQ(e[i].sp, 0x801FFF00u);
        EXPECT_EQ(e[i].epc, 0u);
        EXPECT_EQ(e[i].state, 0u);
    }
    EXPECT_EQ(e[0].w[0], 0x11111111u);
    EXPECT_EQ(e[1].w[0], 0x22222222u);
    EXPECT_EQ(e[1].w[1], 0u) << "slots past the watch count read 0";
}

TEST_F(ParityTraceTest, AWatchedTcbIsFollowedAlone)
{
    const u32 tcb = 0x8000E35Cu, watch[] = {kWatched};
    // Here epc lies at offset 136 of the TCB and state at offset 8; the two words are filled with
    // values that the record must return.
    parity_trace_config(tcb, 0, 136, 8, watch, 1);
    put(tcb + 136, 0x80045678u);
    put(tcb + 8, 0x4000u);
    set_current_tcb(0x8000E000u);
    fntrace_record(&cpu, 0x80010000u);
    set_current_tcb(0);
    fntrace_record(&cpu, 0x80010010u);
    EXPECT_EQ(parity_trace_total(), 0u);
    set_current_tcb(tcb);
    fntrace_record(&cpu, 0x80010020u);
    ASSERT_EQ(parity_trace_total(), 1u);
    const ParityTraceEntry e = newest();
    EXPECT_EQ(e.cur_tcb, tcb);
    EXPECT_EQ(e.epc, 0x80045678u);
    EXPECT_EQ(e.state, 0x4000u);
}

TEST_F(ParityTraceTest, StoresTouchingAWatchedWordAreItsLastWrite)
{
    const u32 w = kWatched & 0x1FFFFFu; // the store path reports RAM offsets
    // The watched word covers w to w + 3. A store touches it when the two byte ranges overlap: w -
    // 2 with size 4 reaches w + 1 and counts, while w - 4 with size 4 ends at w - 1 and does not.
    struct Case {
        u32 address, size;
        bool touches;
    } cases[] = {
        {w - 2, 4, true},  // two bytes below, four wide
        {w + 4, 1, false}, // just past its end
        {w + 3, 1, true},  {w - 1, 1, false}, {w - 4, 4, false},
        {w, 0, true}, // a size of 0 counts as one byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " size " << c.size);
        // Without the reset a miss would still show the last write of the row before.
        parity_trace_reset();
        s_frame_count = 5;
        psx_cycle_count = 777;
        set_current_tcb(0x8000E000u);
        fntrace_record(&cpu, 0x80010000u); // the current TCB as a store sees it
        parity_trace_note_write(c.address, c.size, 0x80015550u);
        // The store's pc, cycle, frame and TCB are read from the dispatch that follows it.
        fntrace_record(&cpu, 0x80010004u);
        const ParityTraceEntry e = newest();
        EXPECT_EQ(e.wwpc[0], c.touches ? 0x80015550u : 0u);
        EXPECT_EQ(e.wwcy[0], c.touches ? 777u : 0u);
        EXPECT_EQ(e.wwf[0], c.touches ? 5u : 0u);
        EXPECT_EQ(e.wwt[0], c.touches ? 0x8000E000u : 0u);
    }
    // The RAM store path reports the storing instruction.
    parity_trace_reset();
    g_debug_last_store_pc = 0x80016660u;
    // The call names no pc; the store path takes it from g_debug_last_store_pc. The address is two
    // bytes into the word, so in little-endian order 0xBEEF lands in the upper half.
    psx_write_half(kWatched + 2, 0xBEEF);
    fntrace_record(&cpu, 0x80010008u);
    EXPECT_EQ(newest().wwpc[0], 0x80016660u);
    EXPECT_EQ(newest().w[0] >> 16, 0xBEEFu);
    // TearDown leaves these two globals alone, so they are put back here.
    g_debug_last_store_pc = 0;
    s_frame_count = 0;
}

TEST_F(ParityTraceTest, TheTriggerFreezesAndAResetStartsAgainAtZero)
{
    const u32 watch[] = {kWatched};
    parity_trace_config(0, 0x80030000u, 136, 0, watch, 1);
    fntrace_record(&cpu, 0x80010000u);
    // Reaching the trigger pc is itself recorded, as the last entry before the freeze, so the
    // total is 2.
    fntrace_record(&cpu, 0x80030000u);
    EXPECT_TRUE(parity_trace_is_frozen());
    EXPECT_EQ(newest().kind, (u32)PARITY_TRIGGER);
    // Frozen: neither dispatches nor watched stores are taken.
    EXPECT_EQ(g_parity_trace_armed, 0);
    g_debug_last_store_pc = 0x80017770u;
    psx_write_word(kWatched, 1);
    g_debug_last_store_pc = 0;
    fntrace_record(&cpu, 0x80010010u);
    // The recorder is called directly here, without the dispatch hook, and refuses too.
    parity_trace_record(PARITY_YIELD, 0, 0, 0, 0x8000E000u, parity_rw_cb, &cpu);
    EXPECT_EQ(parity_trace_total(), 2u);
    const std::string dumped = request_keys("\"cmd\":\"parity_dump\"");
    EXPECT_NE(dumped.find("\"kind\":\"trigger\""), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find("\"0x80017770\""), std::string::npos) << dumped;

    // A reset also lifts the freeze and arms the trace again, without an arm key.
    EXPECT_EQ(request_keys("\"cmd\":\"parity_ctl\",\"reset\":1"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
    EXPECT_EQ(g_parity_trace_armed, 1);
    fntrace_record(&cpu, 0x80010020u);
    EXPECT_EQ(newest().seq, 0u);
    EXPECT_EQ(newest().kind, (u32)PARITY_DISPATCH);
}

TEST_F(ParityTraceTest, ControlAndDumpReplies)
{
    // arm is a switch: 5 reads back as 1. These replies end in two line feeds, and the exact
    // comparison includes both.
    EXPECT_EQ(request_keys("\"cmd\":\"parity_ctl\",\"arm\":5"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n\n");
    EXPECT_EQ(request_keys("\"cmd\":\"parity_dump\",\"count\":0"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"armed\":1,\"frozen\":0,\"count\":0,\"entries\":[],\"emitted\":0}\n\n");
    EXPECT_EQ(request_keys("\"cmd\":\"parity_ctl\",\"arm\":0"),
              "{\"id\":1,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(parity_trace_total(), 0u) << "disarmed";
    request_keys("\"cmd\":\"parity_ctl\",\"arm\":1");

    // Three alike dispatches, a changed word, a yield and one more dispatch.
    put(kWatched, 1);
    // These dispatches differ in pc and target only, which does not split a run; the changed word
    // that follows does.
    for (const u32 target : {0x80010000u, 0x80010010u, 0x80010020u})
        fntrace_record(&cpu, target);
    put(kWatched, 2);
    fntrace_record(&cpu, 0x80010030u);
    parity_trace_record(PARITY_YIELD, 0x80019990u, 1, 2, 0x8000E0C0u, parity_rw_cb, &cpu);
    fntrace_record(&cpu, 0x80010040u);

    // count 0 copies one record, the newest.
    const std::string one = request_keys("\"cmd\":\"parity_dump\",\"count\":0");
    EXPECT_EQ(one.rfind("{\"id\":1,\"ok\":true,\"total\":6,\"armed\":1,\"frozen\":0,\"count\":1,\"entries\":[{\"seq\":5,",
                        0),
              0u)
        << one;
    EXPECT_NE(one.find("\"target\":\"0x80010040\""), std::string::npos) << one;

    const std::string all = request_keys("\"cmd\":\"parity_dump\"");
    EXPECT_EQ(count_of(all, "\"reps\":1,"), 6u) << all;
    const std::string runs = request_keys("\"cmd\":\"parity_dump\",\"transitions\":1");
    EXPECT_NE(runs.find("\"count\":6,"), std::string::npos) << runs;
    // The runs are the first three dispatches, the one after the changed word, the yield and the
    // last dispatch: four entries out of six records. The last two dispatches are alike, but the
    // yield lies between them.
    EXPECT_NE(runs.find("],\"emitted\":4}"), std::string::npos) << runs;
    // A run is shown by its newest record, seq 2, with its length in reps.
    EXPECT_NE(runs.find("{\"seq\":2,\"frame\":0,\"cycle\":0,\"reps\":3,\"kind\":\"dispatch\""), std::string::npos)
        << runs;
    EXPECT_NE(runs.find("\"reps\":1,\"kind\":\"yield\",\"cur_tcb\":\"0x00000000\",\"pc\":\"0x80019990\",\"ra\":"
                        "\"0x00000001\",\"sp\":\"0x00000002\",\"epc\":\"0x00000000\",\"state\":\"0x00000000\","
                        "\"target\":\"0x8000E0C0\",\"w\":[\"0x00000002\",\"0x00000000\""),
              std::string::npos)
        << runs;
}

// A run collapses only while the watched TCB's two words and the watched words stay alike.
TEST_F(ParityTraceTest, TransitionsSplitWhereTheWatchedTcbStateChanges)
{
    const u32 tcb = 0x8000E35Cu, watch[] = {kWatched};
    parity_trace_config(tcb, 0, 136, 8, watch, 1);
    set_current_tcb(tcb);
    put(tcb + 8, 0x4000u);
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80010010u);
    // Only the state word at offset 8 changes, while pc and target already differed within the
    // first run, so the split after two records comes from state.
    put(tcb + 8, 0x2000u);
    fntrace_record(&cpu, 0x80010020u);
    const std::string runs = request_keys("\"cmd\":\"parity_dump\",\"transitions\":1");
    EXPECT_NE(runs.find("],\"emitted\":2}"), std::string::npos) << runs;
    EXPECT_NE(runs.find("{\"seq\":1,\"frame\":0,\"cycle\":0,\"reps\":2,"), std::string::npos) << runs;
    EXPECT_NE(runs.find("\"reps\":1,\"kind\":\"dispatch\",\"cur_tcb\":\"0x8000E35C\",\"pc\":\"0x80010020\","),
              std::string::npos)
        << runs;
}

// Six words are watched; a seventh in the list is left out.
TEST_F(ParityTraceTest, UpToSixWordsAreWatched)
{
    const u32 watch[] = {0x80100000u, 0x80100004u, 0x80100008u, 0x8010000Cu, 0x80100010u, 0x80100014u, 0x80100018u};
    parity_trace_config(0, 0, 136, 0, watch, 7);
    for (u32 i = 0; i < 7; i++)
        put(watch[i], 0xA0 + i);
    // This call takes RAM offsets. The first store hits the sixth word, index 5; the second hits
    // the seventh, which is not watched and must not replace it.
    parity_trace_note_write(0x100014u, 4, 0x80015550u);
    parity_trace_note_write(0x100018u, 4, 0x80015560u);
    fntrace_record(&cpu, 0x80010000u);
    const ParityTraceEntry e = newest();
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(e.w[i], 0xA0 + i) << i;
    EXPECT_EQ(e.wwpc[5], 0x80015550u);
}

// The ring and the clock are global, so both are set back before and after each test; the trace is
// armed only once it is empty.
class DeviceTraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycle_count = 0;
        device_trace_reset();
        device_trace_arm(1);
    }
    void TearDown() override
    {
        device_trace_arm(0);
        device_trace_reset();
        psx_cycle_count = 0;
    }
};

TEST_F(DeviceTraceTest, InterruptRequestsAreFilteredBySourceAndHalfOpenCycles)
{
    psx_irq_raise(2, 7); // CD-ROM
    psx_cycle_count = 100;
    psx_irq_raise(3, 1); // DMA
    psx_cycle_count = 200;
    psx_irq_raise(2, 9);
    device_trace_arm(0);
    psx_irq_raise(2, 11); // unarmed: not recorded
    EXPECT_EQ(device_trace_total(), 3u);

    // count is the number of records copied before the filter, here 3, and emitted the number that
    // passed it. Seq 0 and 2 keep their numbers from the whole trace.
    EXPECT_EQ(request_keys("\"cmd\":\"devtrace_dump\",\"src\":2"),
              "{\"id\":1,\"ok\":true,\"total\":3,\"armed\":0,\"count\":3,\"events\":["
              "{\"seq\":0,\"cycle\":0,\"frame\":0,\"srcn\":2,\"src\":\"cdrom\",\"detail\":7},"
              "{\"seq\":2,\"cycle\":200,\"frame\":0,\"srcn\":2,\"src\":\"cdrom\",\"detail\":9}],\"emitted\":2}\n\n");
    // cyc_hi is exclusive: the event at cycle 200 is left out.
    const std::string below = request_keys("\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"100\",\"cyc_hi\":\"0xC8\"");
    EXPECT_NE(below.find("\"events\":[{\"seq\":1,\"cycle\":100,\"frame\":0,\"srcn\":3,\"src\":\"dma\",\"detail\":1}],"
                         "\"emitted\":1}"),
              std::string::npos)
        << below;
    // The newest count records are copied before the filter.
    EXPECT_NE(request_keys("\"cmd\":\"devtrace_dump\",\"count\":1,\"src\":3").find("\"count\":1,\"events\":[],\"emitted\":0}"),
              std::string::npos);
    EXPECT_EQ(request_keys("\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n\n");
}

// The ring keeps the newest 1048576 records, oldest first; a count of 0
// copies one record, and "src" 0 selects vblank records alone.
TEST_F(DeviceTraceTest, TheRingWrapsAndKeepsTheNewestOldestFirst)
{
    // Two records more than the ring holds, so seq 0 and 1 are overwritten and seq 2 is the oldest
    // left.
    const u64 total = DEVICE_TRACE_RING + 2;
    for (u64 i = 0; i < total; i++) {
        psx_cycle_count = i;
        // The last two notes have source 0 and the others 3; detail is the low byte of the number,
        // so 1048577 gives 1.
        device_trace_note(i + 2 >= total ? 0 : 3, (int)(i & 0xFF));
    }
    std::vector<DeviceTraceEntry> out(DEVICE_TRACE_RING + 10);
    ASSERT_EQ(device_trace_get(out.data(), DEVICE_TRACE_RING + 10), DEVICE_TRACE_RING);
    EXPECT_EQ(out[0].seq, 2u);
    EXPECT_EQ(out[DEVICE_TRACE_RING - 1].seq, total - 1);

    EXPECT_EQ(request_keys("\"cmd\":\"devtrace_dump\",\"count\":0"),
              "{\"id\":1,\"ok\":true,\"total\":1048578,\"armed\":1,\"count\":1,\"events\":["
              "{\"seq\":1048577,\"cycle\":1048577,\"frame\":0,\"srcn\":0,\"src\":\"vblank\",\"detail\":1}],"
              "\"emitted\":1}\n\n");
    // Three records are copied, 1048575 to 1048577; the first has source 3 and drops out, which
    // leaves two.
    const std::string vblank = request_keys("\"cmd\":\"devtrace_dump\",\"count\":3,\"src\":0");
    EXPECT_NE(vblank.find("\"count\":3,\"events\":[{\"seq\":1048576,"), std::string::npos) << vblank;
    EXPECT_NE(vblank.find("\"emitted\":2}"), std::string::npos) << vblank;
    EXPECT_EQ(request_keys("\"cmd\":\"devtrace_ctl\",\"arm\":0"),
              "{\"id\":1,\"ok\":true,\"armed\":0,\"total\":1048578}\n\n");
}

} // namespace
