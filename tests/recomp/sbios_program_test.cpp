// A guest CPU test program embedded in the sample BIOS ROM, booted natively:
// the BIOS through its table, the program through the game's function table.
#include <gtest/gtest.h>

#include <string>

#include "runtime/dirty_dispatch.h"
#include "runtime/memory.h"
#include "tests/recomp/sbios_run.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

TEST(SampleBiosProgram, BootsNativelyAndMatchesItsRecordedResults)
{
    const std::vector<u8> exe = read_binary_file(QV_PROGRAM_EXE);
    ASSERT_GT(exe.size(), 2048u);
    CPUState cpu{};
    const u64 interpreted = g_dirty_ram_insns_run;
    EXPECT_EQ(sbios_run_program(cpu, QV_PROGRAM_ROM, exe), 4u) << "the program did not reach its exit loop";
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted) << "some guest code ran interpreted";

    const std::vector<u32> want = read_guest_expectations(QV_PROGRAM_EXPECT);
    ASSERT_EQ(psx_read_word(kGuestResults), kGuestDone);
    ASSERT_EQ(psx_read_word(kGuestResults + 4), (u32)want.size());
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(psx_read_word(kGuestResults + 8 + 4 * (u32)i), want[i]) << "result " << i;
}

} // namespace
