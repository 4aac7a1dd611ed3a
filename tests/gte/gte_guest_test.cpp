// The GTE guest program translated by tools/recomp (its ROM build as the BIOS,
// its PS-X EXE as the game): the COP2 moves give the values the register file
// defines, and every command on both input sets leaves the same registers,
// RAM and (from RAM) cycle count native and interpreted.
#include <gtest/gtest.h>

#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "gte/gte.h"
#include "tests/recomp/native_fixture.h"
#include "tests/runtime/guest_loader.h"

namespace {

// What guest/gte/gte.c's moves() reads back, in order.
const u32 k_moves[] = {
    0x00008000u,                                                 // VZ0 zero-extended
    0xFFFF8000u,                                                 // IR1 sign-extended
    0xF80u, 0xF80u, 0xF80u, 0x7FFFu,                             // IRGB 0x7FFF, then ORGB
    0x7C1Fu,                                                     // IRGB from IR 0xF80, -1, 0x7FFF
    32, 32, 15, 16, 31, 1, 1,                                    // LZCR
    0x33333333u, 0x44444444u, 0x01230456u, 0x01230456u,          // two SXYP pushes, one by LWC2
    0,                                                           // RES1
    0x7FFFF000u,                                                 // FLAG
    0x8000u, 0xFFFFu, 0xFFFF8000u,                               // RT33, H, DQA
};
// Per input set: the control registers, then 74 commands of 32 data words and FLAG.
constexpr size_t kResultWords = sizeof k_moves / sizeof k_moves[0] + 2 * (32 + 74 * 33);

class GteGuestRun : public NativeTest, public ::testing::WithParamInterface<bool> {
protected:
    u32 start(bool rom)
    {
        boot(QV_GUEST_ROM);
        const u32 entry = rom ? 0xBFC00000u : load_game(QV_GUEST_EXE);
        cpu.gpr[29] = kGuestExitSp;
        return entry;
    }
};

TEST_P(GteGuestRun, NativeMatchesInterpreted)
{
    const bool rom = GetParam();
    u32 entry = start(rom);
    ASSERT_NE(entry, 0u);
    const u64 interpreted_before = g_dirty_ram_insns_run;
    const u64 commands_before = gte_get_exec_count();
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    EXPECT_EQ(g_dirty_ram_insns_run, interpreted_before) << "some of the code was interpreted";
    EXPECT_EQ(gte_get_exec_count() - commands_before, 2u * 74u);
    const std::vector<u32> results = guest_results();
    ASSERT_EQ(results.size(), kResultWords);
    EXPECT_EQ(std::vector<u32>(results.begin(), results.begin() + std::size(k_moves)),
              std::vector<u32>(std::begin(k_moves), std::end(k_moves)));
    const RunSnapshot native = snapshot();

    entry = start(rom);
    guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000, true);
    ASSERT_EQ(g_unsupported_seen, 0) << "at 0x" << std::hex << g_unsupported_pc;
    ASSERT_EQ(cpu.pc, entry + kGuestExitOffset) << "the interpreted run did not finish";
    // Uncached ROM code costs the interpreter a fetch per word.
    expect_same_run(native, snapshot(), !rom);
}

INSTANTIATE_TEST_SUITE_P(GteProgram, GteGuestRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "rom" : "exe"; });

} // namespace
