// One guest CPU test program translated by tools/recomp (its ROM build as the
// BIOS, its PS-X EXE as the game): run natively through the central
// dispatcher, from RAM through the game table and from the ROM through the
// BIOS table, compared with the recorded results, then interpreted from the
// same state (with the cycle batch kept as compiled code keeps it) and
// compared with the native run.
#include <gtest/gtest.h>

#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "runtime/memory.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

namespace {

class GuestNativeRun : public NativeTest, public ::testing::WithParamInterface<bool> {
protected:
    // Boots with the program loaded; the entry of its ROM or EXE form.
    u32 start(bool rom)
    {
        boot(QV_GUEST_ROM);
        const u32 entry = rom ? 0xBFC00000u : load_game(QV_GUEST_EXE);
        cpu.gpr[29] = kGuestExitSp; // so that the exit counts as the call's return
        return entry;
    }
};

u64 s_filtered_stores;
u32 count_store(u32, u32 value, u32)
{
    s_filtered_stores++;
    return value;
}

TEST_P(GuestNativeRun, MatchesTheRecordedResultsAndTheInterpreter)
{
    const bool rom = GetParam();
    const std::vector<u32> want = read_guest_expectations(QV_GUEST_EXPECT);
    ASSERT_FALSE(want.empty());

    u32 entry = start(rom);
    ASSERT_NE(entry, 0u);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before) << "some of the code was interpreted";
    EXPECT_EQ(guest_results(), want);
    const RunSnapshot native = snapshot();

    entry = start(rom);
    guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000, true);
    ASSERT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc;
    ASSERT_EQ(cpu.pc, entry + kGuestExitOffset) << "the interpreted run did not finish";
    const RunSnapshot interpreted = snapshot();
    // The interpreter fetches every word of uncached ROM code; compiled code
    // fetches once per block and per 16-byte line.
    expect_same_run(native, interpreted, !rom);
    if (rom) {
        EXPECT_LT(native.cycles, interpreted.cycles);
    }
}

// Stores that compiled code writes to RAM itself still count, and an armed
// store hook still sees every one of them, as it sees the interpreter's.
TEST_P(GuestNativeRun, AnArmedStoreHookSeesEveryNativeStore)
{
    const bool rom = GetParam();
    const std::vector<u32> want = read_guest_expectations(QV_GUEST_EXPECT);
    u32 entry = start(rom);
    u64 before = g_guest_store_count;
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    const u64 plain_stores = g_guest_store_count - before;
    ASSERT_GT(plain_stores, 0u);

    entry = start(rom);
    s_filtered_stores = 0;
    memory_set_store_filter(count_store);
    before = g_guest_store_count;
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    const u64 native_filtered = s_filtered_stores;
    EXPECT_EQ(guest_results(), want);
    EXPECT_EQ(g_guest_store_count - before, plain_stores);

    memory_set_store_filter(nullptr);
    entry = start(rom);
    s_filtered_stores = 0;
    memory_set_store_filter(count_store);
    guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000, true);
    memory_set_store_filter(nullptr);
    EXPECT_EQ(native_filtered, plain_stores);
    EXPECT_EQ(s_filtered_stores, plain_stores);
}

INSTANTIATE_TEST_SUITE_P(GuestProgram, GuestNativeRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "rom" : "exe"; });

} // namespace
