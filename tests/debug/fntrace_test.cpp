// The dispatch hook linked with its neighbours wrapped: the four game-start
// actions, the text-image predicates of the game-start test and the bail
// ledger record what reaches them, and the mod hook checks that it runs
// before anything is recorded. The rings are static, so cases that need a
// first dispatch run in a process of their own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/diagnostics.h"
#include "debug/fntrace.h"
#include "runtime/interp_diag.h"
#include "runtime/memory.h"
#include "runtime/traps.h"
#include "tests/config/config_fixture.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Calls that the dispatch hook makes to its neighbours land in the wrappers below, which write
// their names into this log or answer from the switches beside it. A test sets the switches and
// registers, dispatches an address, then compares the log, the rings or a command's reply with the
// exact expected text. Both the log and the recorder's state are global, so the fixture clears
// them around each of its cases.
std::string s_log;
int s_text_registered, s_in_text, s_native_ok;
// Starts at a value no short run reaches, so a hook that was not called can't pass for one that
// saw an early sequence number.
u64 s_mod_saw_tail_seq = ~0ull;

// Joins entries with single spaces, so one string comparison checks which calls came, in what
// order and how often.
void note(const std::string& what) { s_log += (s_log.empty() ? "" : " ") + what; }

} // namespace

extern "C" {
// With the linker's wrap option, calls to a wrapped function go to its __wrap_ name, while __real_
// reaches the function itself. These three are declared because their wrappers pass the call on;
// the other wrappers replace the function outright.
void __real_dirty_ram_clear_image_baseline(void);
void __real_memory_clear_low_boot_scratch(void);
void __real_cdrom_notify_game_started(void);
void __wrap_dirty_ram_clear_image_baseline(void)
{
    note("baseline");
    __real_dirty_ram_clear_image_baseline();
}
void __wrap_memory_clear_low_boot_scratch(void)
{
    note("scratch");
    __real_memory_clear_low_boot_scratch();
}
void __wrap_cdrom_notify_game_started(void)
{
    note("cdrom");
    __real_cdrom_notify_game_started();
}
// Leaves only its name in the log; no capture is made.
void __wrap_boot_state_trigger_capture(const CPUState*) { note("capture"); }
// This and the two predicates below answer from the switches and ignore any address, so a test can
// turn each condition of the game-start check on or off by itself.
int __wrap_dirty_ram_text_image_registered(void) { return s_text_registered; }
int __wrap_psx_game_address_in_text(u32) { return s_in_text; }
int __wrap_psx_game_text_native_ok(u32) { return s_native_ok; }
// Values are logged in hex without prefix or padding, in the order site, stack pointer, target,
// return address.
void __wrap_psx_bail_record(u32 site, u32 site_sp, u32 target, u32 ra)
{
    char text[96];
    std::snprintf(text, sizeof text, "bail %X %X %X %X", site, site_sp, target, ra);
    note(text);
}
// Copies the tail's sequence number at the moment of the call. If the hook ran after the dispatch
// was recorded, the number would be one higher.
void __wrap_mod_runtime_on_dispatch(u32) { s_mod_saw_tail_seq = g_disp_tail_seq; }
}

namespace {

// One record of an fntrace_dump reply.
struct DumpedRegs {
    // Tests fill this by position, so the order here must match their brace lists; frame comes
    // last, as in the reply.
    u32 ra, a0, a1, a2, a3, s3, sp, frame;
};
// Replies are compared as whole strings, so key order, the eight-digit hex and the decimal frame
// must match the dump command exactly.
std::string dump_entry(u64 seq, u32 target, const DumpedRegs& r)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  (unsigned long long)seq, target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
    return std::string(text);
}

class FntraceTest : public ::testing::Test {
protected:
    // Puts the recorder into a known state: no game range, nothing armed, an empty ring and no
    // freeze. With the three switches at 0, only the entry address itself can start the game.
    void SetUp() override
    {
        cpu = make_cpu();
        // By the MIPS convention gpr 29 is sp, 31 is ra, 4 to 7 are a0 to a3 and 19 is s3. Each
        // gets a value of its own, so a swapped register shows up in a record: a0 is 0xA0000004
        // and a3 is 0xA0000007.
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0x80012340u;
        for (int r = 4; r <= 7; r++)
            cpu.gpr[r] = 0xA0000000u + (u32)r;
        cpu.gpr[19] = 0x51515151u;
        fntrace_set_game_range(0, 0);
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
        s_frame_count = 0;
        s_text_registered = s_in_text = s_native_ok = 0;
        s_log.clear();
    }
    // Leaves no game range, armed target or freeze behind for the next case.
    void TearDown() override
    {
        fntrace_set_game_range(0, 0);
        fntrace_arm_clear();
        fntrace_clear();
        g_insn_log_frozen = 0;
    }
    CPUState cpu{};
};

TEST_F(FntraceTest, TheEntryInAnySegmentStartsTheGameOnceWithItsFourActions)
{
    // The three targets are physical address 0x00010000 seen through KUSEG, KSEG0 and KSEG1; the
    // entry is given in its KSEG0 form only.
    for (const u32 target : {0x00010000u, 0x80010000u, 0xA0010000u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << target);
        // Setting the range also takes back the started state, which is why each round can begin
        // with a game not yet started.
        fntrace_set_game_range(0x80010000u, 0);
        s_log.clear();
        fntrace_record(&cpu, 0x80020000u);
        EXPECT_FALSE(fntrace_is_game_started());
        fntrace_record(&cpu, target);
        EXPECT_TRUE(fntrace_is_game_started());
        EXPECT_EQ(s_log, "baseline scratch cdrom capture");
        fntrace_record(&cpu, target);
        // The entry arrives twice more, by both paths, and the log must not grow: the four actions
        // belong to the first arrival only.
        fntrace_maybe_mark_game_started(&cpu, target);
        EXPECT_EQ(s_log, "baseline scratch cdrom capture");
    }
    // The dirty-RAM dispatcher's path makes the same test.
    fntrace_set_game_range(0x80010000u, 0);
    s_log.clear();
    fntrace_maybe_mark_game_started_quick(&cpu, 0xA0010000u);
    EXPECT_TRUE(fntrace_is_game_started());
    EXPECT_EQ(s_log, "baseline scratch cdrom capture");
}

TEST_F(FntraceTest, CompiledGameTextStartsTheGameOnlyWithAKnownEntry)
{
    // The first row meets every condition. Each of the next three switches off one predicate, and
    // the last keeps all three but has no entry.
    struct Case {
        u32 entry;
        int registered, in_text, native_ok;
        bool starts;
    } cases[] = {
        {0x80010000u, 1, 1, 1, true},   {0x80010000u, 0, 1, 1, false}, {0x80010000u, 1, 0, 1, false},
        {0x80010000u, 1, 1, 0, false}, {0, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.entry << " " << c.registered << c.in_text << c.native_ok);
        fntrace_set_game_range(c.entry, 0);
        s_text_registered = c.registered;
        s_in_text = c.in_text;
        s_native_ok = c.native_ok;
        // This address is not the entry in any row, so only the text predicates can start the game
        // here. Both paths are tried, so a row that expects no start proves it for each.
        fntrace_record(&cpu, 0x80034560u);
        fntrace_maybe_mark_game_started_quick(&cpu, 0x80034560u);
        EXPECT_EQ(fntrace_is_game_started() != 0, c.starts);
    }
    // Without an entry the entry address itself starts nothing either.
    fntrace_set_game_range(0, 0);
    // The predicates still answer 1 from the last row, so the zero entry alone holds the start
    // back, even for target 0.
    fntrace_record(&cpu, 0);
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_FALSE(fntrace_is_game_started());
}

TEST(FntraceRings, RecentDispatchesAndStackDomains)
{
    // The first dispatch has no earlier stack pointer to compare with, and the ring indexes below
    // count from 0, so the case needs a process where nothing was dispatched yet.
    expect_in_own_process([] {
        CPUState cpu = make_cpu();
        u8* ram = memory_get_ram_ptr();
        // The thread is found in two steps: the word at 0x108 points to the PCB, whose first word
        // points to the TCB. The stack records below must carry that last value.
        const u32 pcb = 0x200, tcb = 0x8000E35Cu;
        std::memcpy(ram + 0x108, &pcb, 4);
        std::memcpy(ram + pcb, &tcb, 4);
        s_frame_count = 7;
        psx_cycle_count = 1000;
        cpu.gpr[31] = 0x80010100u;
        cpu.gpr[29] = 0x801FFF00u;
        fntrace_record(&cpu, 0x80010000u); // the first dispatch: no window to leave
        // 0x801FFF00 and 0x801F0010 share the upper half 0x801F, so moving between them is no
        // change of stack domain.
        cpu.gpr[29] = 0x801F0010u;         // the same 64 KiB window
        fntrace_record(&cpu, 0x80010020u);
        EXPECT_EQ(g_spdom_seq, 0u);
        // Two dispatches have been made, and the hook of the second saw 1: the first was in the
        // tail, its own was not yet.
        EXPECT_EQ(s_mod_saw_tail_seq, 1u) << "the mod hook runs before the dispatch is recorded";
        psx_cycle_count = 2000;
        cpu.gpr[29] = 0x1F8003F0u; // the scratchpad
        fntrace_record(&cpu, 0x80010040u);
        ASSERT_EQ(g_spdom_seq, 1u);
        const StackDomainEntry& e = g_spdom_ring[0];
        EXPECT_EQ(e.seq, 0u);
        EXPECT_EQ(e.cycle, 2000u);
        // The previous stack pointer is that of the dispatch just before, not the one where the
        // window was first entered.
        EXPECT_EQ(e.prev_sp, 0x801F0010u);
        EXPECT_EQ(e.new_sp, 0x1F8003F0u);
        EXPECT_EQ(e.target, 0x80010040u);
        EXPECT_EQ(e.ra, 0x80010100u);
        EXPECT_EQ(e.tcb, tcb);
        EXPECT_EQ(e.frame, 7u);

        // Without its segment bits this is offset 0x1FFFFC, so the four-byte read ends exactly at
        // the end of the 2 MiB of RAM. A bound that is one word too strict would lose the TCB.
        const u32 last_pcb = 0x801FFFFCu, tcb2 = 0x8000E3A0u; // the PCB pointer at RAM's last word
        std::memcpy(ram + 0x108, &last_pcb, 4);
        std::memcpy(ram + 0x1FFFFC, &tcb2, 4);
        cpu.gpr[29] = 0x801FFF00u;
        fntrace_record(&cpu, 0x80010060u);
        ASSERT_EQ(g_spdom_seq, 2u);
        EXPECT_EQ(g_spdom_ring[1].tcb, tcb2);

        // The tail takes every dispatch, unlike the stack ring, which took two of the four. Slot 2
        // is therefore the third dispatch, the one on the scratchpad.
        EXPECT_EQ(g_disp_tail_seq, 4u);
        const DispatchTailEntry& d = g_disp_tail[2];
        EXPECT_EQ(d.target, 0x80010040u);
        EXPECT_EQ(d.ra, 0x80010100u);
        EXPECT_EQ(d.sp, 0x1F8003F0u);
        EXPECT_EQ(d.cycle, 2000u);
        EXPECT_EQ(g_disp_tail[0].cycle, 1000u);
    });
}

TEST_F(FntraceTest, AChangedBailCounterReachesTheLedgerOnce)
{
    g_debug_current_func_addr = 0x1FC01234u;
    // The hook notices that the counter has moved since it last looked. The first dispatch reports
    // it with its own target, and the second sees the same value and reports nothing.
    g_psx_bail_flattened++;
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80010010u);
    // In order: the current function as the site, gpr 29, the first dispatch's target and gpr 31.
    EXPECT_EQ(s_log, "bail 1FC01234 801FFF00 80010000 80012340");
}

TEST_F(FntraceTest, ArmingFromTheEnvironment)
{
    struct Case {
        const char* value;
        // The targets expected in the list, in the order they were armed; a repeated address
        // appears once.
        std::vector<u32> armed;
        // Whether record-all is expected to be on. It comes from the word all in either case, or
        // from -1, which wraps to 0xFFFFFFFF, and it takes no place in the list.
        bool all;
    } cases[] = {
        {"0x80010000, all ;0x80010000\t", {0x80010000u}, true},
        {"0x80010000;65536 0", {}, false},
        {"ALL", {}, true},
        {"-1", {}, true},
        {"alligator,0x10", {0x10u}, false}, // not the word all: skipped to the next separator
        {"12abc;0x20", {12u, 0x20u}, false}, // parsing goes on after the number
        {"\n\r ,;", {}, false},
    };
    // A value of 0 clears what came before it: in the second row 0x80010000 and 65536 are armed,
    // then the final 0 empties the list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fntrace_arm_clear();
        // Resets the sequence number, so the check at the end of the round sees 1 or 0 for this
        // value alone.
        fntrace_clear();
        EnvVar env("PSX_FNTRACE_ARM", c.value);
        fntrace_arm_from_env("PSX_FNTRACE_ARM");
        ASSERT_EQ(fntrace_arm_count(), c.armed.size());
        for (u32 i = 0; i < c.armed.size(); i++)
            EXPECT_EQ(fntrace_arm_get(i), c.armed[i]);
        fntrace_record(&cpu, 0x80077770u); // armed by nobody: recorded only by record-all
        EXPECT_EQ(g_fntrace_seq, c.all ? 1u : 0u);
    }
    // A variable that is not set arms nothing.
    EnvVar unset("PSX_FNTRACE_ARM", nullptr);
    fntrace_arm_clear();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(FntraceTest, ThirtyTwoTargetsAtMostEachOnce)
{
    fntrace_arm(0x80010000u);
    fntrace_arm(0x80010000u);
    EXPECT_EQ(fntrace_arm_count(), 1u);
    // Adds 39 addresses to the one already armed; 31 of them fit. The last to fit is 0x80010000 +
    // 0x100 * 31 = 0x80011F00.
    for (u32 i = 1; i < 40; i++)
        fntrace_arm(0x80010000u + 0x100u * i);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80011F00u);
    // An index past the end gives 0 instead of reading beyond the list.
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    fntrace_arm(0xFFFFFFFFu); // record-all leaves the list
    EXPECT_EQ(fntrace_arm_count(), 32u);

    // Only the armed targets are recorded, with the registers of the dispatch.
    fntrace_record(&cpu, 0x80012000u); // the 33rd: not armed
    EXPECT_EQ(g_fntrace_seq, 1u) << "record-all is on";
    // Also turns record-all off; otherwise the unarmed 0x80012000 below would be recorded and the
    // sequence would reach 2.
    fntrace_arm_clear();
    fntrace_arm(0x80011F00u);
    fntrace_clear();
    // A record keeps the low 32 bits of the frame counter, so 0x100000009 is stored as 9.
    s_frame_count = 0x100000009ull;
    fntrace_record(&cpu, 0x80012000u);
    fntrace_record(&cpu, 0x80011F00u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    const FntraceRecord& r = g_fntrace_ring[0];
    EXPECT_EQ(r.frame, 9u);
    EXPECT_EQ(r.target, 0x80011F00u);
    EXPECT_EQ(r.ra, 0x80012340u);
    EXPECT_EQ(r.a0, 0xA0000004u);
    EXPECT_EQ(r.a3, 0xA0000007u);
    EXPECT_EQ(r.s3, 0x51515151u);
    EXPECT_EQ(r.sp, 0x801FFF00u);
    // The teardown does not reset the frame counter, so it is put back here.
    s_frame_count = 0;
}

TEST_F(FntraceTest, AJumpBelow0x40IsRecordedAndLatchesTheFreeze)
{
    fntrace_arm(0xFFFFFFFFu);
    // Record-all takes this dispatch as record 0, but the freeze stays off.
    fntrace_record(&cpu, 0x80000040u); // the vector page ends below 0x40
    EXPECT_EQ(g_insn_log_frozen, 0);
    fntrace_record(&cpu, 0x80000000u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    fntrace_record(&cpu, 0x80010000u);
    fntrace_record(&cpu, 0x80000000u);
    // The jump to 0x80000000 is itself kept as record 1, and the latch then holds back the two
    // dispatches after it.
    ASSERT_EQ(g_fntrace_seq, 2u);
    EXPECT_EQ(g_fntrace_ring[1].target, 0x80000000u);
    // With nothing armed the latch is still set.
    fntrace_arm_clear();
    g_insn_log_frozen = 0;
    // The segment is ignored here too: the uncached address 0xA0000010 lies in the same page as
    // 0x80000010.
    fntrace_record(&cpu, 0xA0000010u);
    EXPECT_EQ(g_insn_log_frozen, 1);
}

TEST_F(FntraceTest, Commands)
{
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm\""), error_reply("missing target"));
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm\",\"target\":\"0x80010000\""),
              "{\"id\":1,\"ok\":true,\"target\":\"0x80010000\",\"armed\":1}\n");
    // The target is read as hex even without its prefix.
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm\",\"target\":\"80020000\""),
              "{\"id\":1,\"ok\":true,\"target\":\"0x80020000\",\"armed\":2}\n");
    // Record-all is accepted, yet the armed count stays at 2 because it is not a list entry.
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm\",\"target\":\"0xFFFFFFFF\""),
              "{\"id\":1,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":2}\n");
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_armed\""),
              "{\"id\":1,\"ok\":true,\"count\":2,\"targets\":[\"0x80010000\",\"0x80020000\"]}\n");
    // Text with no digits reads as 0, and arming 0 clears the list; the next request shows it
    // empty.
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm\",\"target\":\"zz\""), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_armed\""), "{\"id\":1,\"ok\":true,\"count\":0,\"targets\":[]}\n");

    fntrace_arm(0xFFFFFFFFu);
    // The list is empty, so record-all alone lets these three in, and the dumps below report armed
    // as 0.
    for (const u32 target : {0x80010000u, 0x80020000u, 0x80030000u})
        fntrace_record(&cpu, target);
    const auto entry = [](u64 seq, u32 target) {
        return dump_entry(seq, target,
                          {0x80012340u, 0xA0000004u, 0xA0000005u, 0xA0000006u, 0xA0000007u, 0x51515151u, 0x801FFF00u, 0});
    };
    // Builds the reply up to its entries. The bounds shown are those the command settled on, which
    // can differ from those requested.
    const auto head = [](int lo, int hi, const char* target_lo, const char* target_hi) {
        return "{\"id\":1,\"ok\":true,\"total\":3,\"available\":3,\"seq_lo\":" + std::to_string(lo) +
               ",\"seq_hi\":" + std::to_string(hi) + ",\"target_lo\":\"" + target_lo + "\",\"target_hi\":\"" +
               target_hi + "\",\"armed\":0,\"entries\":[";
    };
    const std::string e0 = entry(0, 0x80010000u), e1 = entry(1, 0x80020000u), e2 = entry(2, 0x80030000u);
    // Without a sequence bound the newest record comes first; with either bound the order is
    // oldest first. Upper bounds are exclusive: seq 1 to 2 lists only record 1, and target_hi
    // 0x80030000 leaves out that address. A seq_hi of 0 means up to the total, and a seq_lo of 5
    // is pulled down to 3, giving an empty list.
    struct Case {
        const char* keys;
        std::string reply;
    } cases[] = {
        {"", head(0, 0, "0x00000000", "0xFFFFFFFF") + e2 + "," + e1 + "," + e0 + "],\"emitted\":3}\n\n"},
        {",\"count\":1", head(0, 0, "0x00000000", "0xFFFFFFFF") + e2 + "],\"emitted\":1}\n\n"},
        {",\"seq_hi\":0", head(0, 3, "0x00000000", "0xFFFFFFFF") + e0 + "," + e1 + "," + e2 + "],\"emitted\":3}\n\n"},
        {",\"seq_lo\":5", head(3, 3, "0x00000000", "0xFFFFFFFF") + "],\"emitted\":0}\n\n"},
        {",\"seq_lo\":\"1\",\"seq_hi\":\"0x2\"", head(1, 2, "0x00000000", "0xFFFFFFFF") + e1 + "],\"emitted\":1}\n\n"},
        {",\"target_lo\":\"0x80020000\",\"target_hi\":\"0x80030000\"",
         head(0, 0, "0x80020000", "0x80030000") + e1 + "],\"emitted\":1}\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(request_keys(std::string("\"cmd\":\"fntrace_dump\"") + c.keys), c.reply) << c.keys;

    // Empties the ring and restarts its numbering, but leaves record-all on; only
    // fntrace_arm_clear switches that off.
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_clear\""), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_dump\""),
              "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":"
              "\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"armed\":0,\"entries\":[],\"emitted\":0}\n\n");
    EXPECT_EQ(request_keys("\"cmd\":\"fntrace_arm_clear\""), "{\"id\":1,\"ok\":true}\n");
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(g_fntrace_seq, 0u) << "record-all is off again";
}

// Past a full ring the oldest record held is total - 4194304; a count of 0
// still lists one record.
TEST_F(FntraceTest, DumpAfterTheRingHasWrapped)
{
    // Two more than the ring holds, so seq 4194304 and 4194305 have taken slots 0 and 1, and the
    // oldest record left is seq 2 in slot 2.
    const u64 total = FNTRACE_RING_SIZE + 2;
    // Only slots 0 to 3 are filled, as the dumps below read no others. Setting the sequence number
    // by hand saves four million dispatches.
    for (u32 slot = 0; slot < 4; slot++)
        g_fntrace_ring[slot] = FntraceRecord{7, 0x80040000u + slot, 1, 2, 3, 4, 5, 6, 0x801FFF00u};
    g_fntrace_seq = total;
    // The frame value 7 opens the ring record but closes this list, because the two types order
    // their fields differently.
    const auto entry = [](u64 seq, u32 slot) {
        return dump_entry(seq, 0x80040000u + slot, {1, 2, 3, 4, 5, 6, 0x801FFF00u, 7});
    };
    const auto head = [](const char* lo, const char* hi) {
        return std::string("{\"id\":1,\"ok\":true,\"total\":4194306,\"available\":4194304,\"seq_lo\":") + lo +
               ",\"seq_hi\":" + hi + ",\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"armed\":0,\"entries\":[";
    };
    const struct {
        const char* keys;
        std::string reply;
    } cases[] = {
        {",\"count\":0", head("0", "0") + entry(total - 1, 1) + "],\"emitted\":1}\n\n"},
        {",\"seq_lo\":\"0\",\"seq_hi\":\"4\"", head("2", "4") + entry(2, 2) + "," + entry(3, 3) + "],\"emitted\":2}\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_keys(std::string("\"cmd\":\"fntrace_dump\"") + c.keys), c.reply) << c.keys;
}

} // namespace
