// The GTE guest program translated by tools/recomp (its ROM build as the BIOS,
// its PS-X EXE as the game): the COP2 moves give the values the register file
// defines, and every command on both input sets leaves the same registers,
// RAM and (from RAM) cycle count native and interpreted, also at 16:9 with
// the projection squashed.
#include <gtest/gtest.h>

#include "runtime/dirty_dispatch.h"
#include "runtime/dispatch.h"
#include "gpu/widescreen.h"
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

// Screen positions of the program's projections at 16:9: x = OFX + 3/4 of
// the offset (worked with a separate script from the hardware's division;
// at 4:3 the sf forms of the first set land on 166, 144 and 144).
struct Squashed {
    size_t command; // index in the program's command list
    int first;      // the first screen register the command writes (RTPS: SXY2 only)
    s16 xy[3][2];
};
const Squashed k_squashed[2][6] = {
    {
        {0, 2, {{0, 0}, {0, 0}, {165, 93}}},                             // RTPS sf
        {1, 2, {{0, 0}, {0, 0}, {1023, -1024}}},                         // RTPS, no shift: clamped
        {2, 2, {{0, 0}, {0, 0}, {165, 120}}},                            // RTPS lm
        {54, 0, {{165, 93}, {148, 46}, {148, 96}}},                      // RTPT sf
        {55, 0, {{1023, -1024}, {-1024, -1024}, {-1024, -1024}}},        // RTPT, no shift
        {56, 0, {{165, 120}, {160, 120}, {160, 120}}},                   // RTPT lm
    },
    {
        {0, 2, {{0, 0}, {0, 0}, {1023, -2}}},
        {1, 2, {{0, 0}, {0, 0}, {1023, -1024}}}, // 0 at 4:3: a quarter less offset overflows the edge
        {2, 2, {{0, 0}, {0, 0}, {1023, -2}}},
        {54, 0, {{1023, -2}, {1023, -1024}, {1023, -1024}}},
        {55, 0, {{1023, -1024}, {1023, -2}, {1023, -2}}},
        {56, 0, {{1023, -2}, {1023, -1024}, {1023, -1024}}},
    },
};

TEST_P(GteGuestRun, WidescreenSquashNativeMatchesInterpreted)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gte_set_display_aspect(16, 9);
    ASSERT_EQ(gpu_ws_present_native_43(), 0) << "widescreen is in effect";
    const bool rom = GetParam();
    u32 entry = start(rom);
    psx_dispatch_call(&cpu, entry, entry + kGuestExitOffset);
    const std::vector<u32> results = guest_results();
    ASSERT_EQ(results.size(), kResultWords);
    for (int set = 0; set < 2; set++) {
        const size_t base = std::size(k_moves) + set * (32 + 74 * 33) + 32;
        for (const Squashed& c : k_squashed[set]) {
            for (int i = c.first; i < 3; i++) {
                const u32 word = results[base + c.command * 33 + 12 + i];
                EXPECT_EQ(static_cast<s16>(word & 0xFFFF), c.xy[i][0]) << "set " << set << " command " << c.command
                                                                       << " SXY" << i;
                EXPECT_EQ(static_cast<s16>(word >> 16), c.xy[i][1]) << "set " << set << " command " << c.command
                                                                    << " SXY" << i;
            }
        }
    }
    const RunSnapshot native = snapshot();

    entry = start(rom);
    guest_interpret(cpu, entry, entry + kGuestExitOffset, 100000000, true);
    ASSERT_EQ(cpu.pc, entry + kGuestExitOffset) << "the interpreted run did not finish";
    expect_same_run(native, snapshot(), !rom);
    gte_set_display_aspect(4, 3);
    gpu_ws_reset_for_tests();
}

INSTANTIATE_TEST_SUITE_P(GteProgram, GteGuestRun, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "rom" : "exe"; });

} // namespace
