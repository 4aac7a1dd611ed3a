// Lockstep over translated code: seq_lockstep (sequences.S) runs natively
// from the dirty-RAM dispatcher and is replayed by the interpreter. To stand
// for a miscompile, the RAM words the interpreter reads are changed behind
// the code-validity tracking, so the native code still runs: without the
// store the native code has one store more, and with the load's offset
// raised by 4 the native load is 4 bytes below the interpreted one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/diagnostics.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "tests/recomp/native_fixture.h"

namespace {

enum : u32 { V0 = 2, A1 = 5, SP = 29, RA = 31 };
constexpr u32 kGame = 0x80010000u;
constexpr u32 kFunction = kGame + 0x800;
constexpr u32 kReturn = 0x80001000u; // never dispatched
constexpr u32 kData = 0x80100000u;   // a1 points here

class LockstepNative : public NativeTest {
protected:
    void SetUp() override
    {
        NativeTest::SetUp();
        boot(QV_SEQ_ROM);
        ASSERT_EQ(load_game(QV_SEQ_EXE), kGame);
        const u32 words[2] = {41, 0x77};
        std::memcpy(memory_get_ram_ptr() + (kData & 0x1FFFFFu), words, sizeof words);
        debug_cpu_ptr = &cpu;
    }
    void TearDown() override
    {
        debug_cpu_ptr = nullptr;
        NativeTest::TearDown();
    }
    // One native run of seq_lockstep, entered as the dirty-RAM dispatcher enters game code.
    void run()
    {
        cpu.gpr[A1] = kData;
        cpu.gpr[RA] = kReturn;
        cpu.gpr[SP] = 0x801FFF00u;
        const u64 interpreted = g_dirty_ram_insns_run;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kFunction, 0), 1);
        EXPECT_EQ(g_dirty_ram_insns_run, interpreted) << "the function did not run natively";
        EXPECT_EQ(cpu.pc, kReturn);
        EXPECT_EQ(cpu.gpr[V0], 42u);
    }
    // Changes the word at offset of seq_lockstep for the interpreter only.
    static void patch(u32 offset, u32 word) { std::memcpy(memory_get_ram_ptr() + 0x10800 + offset, &word, 4); }
};

using LockstepNativeDeathTest = LockstepNative;

TEST_F(LockstepNativeDeathTest, FunctionReplaysCleanThenFindsAnExtraStore)
{
    expect_in_own_process([&] {
        ls_func_set_window(100, 200);
        s_frame_count = 150;
        run();
        std::string r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"segments_checked\":1,")) << r;

        patch(0x10, 0); // sw t0, 8(a1) becomes a nop
        run();
        r = report_text(ls_get_func_json);
        EXPECT_TRUE(contains(r, "\"found\":1,\"kind\":\"trace-leftover\",\"frame\":150,\"entry\":\"0x80010800\"")) << r;
        EXPECT_TRUE(contains(r, "\"trace\":[\"R4:80100000=00000029\",\"W4:80100008=0000002A\"]")) << r;
        EXPECT_TRUE(json_parses(r)) << r;
    });
}

TEST_F(LockstepNativeDeathTest, BlockReplaysCleanThenFindsALoadFourBytesOff)
{
    expect_in_own_process([&] {
        ls_set_window(10, 20);
        s_frame_count = 15;
        run();
        std::string r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":0,")) << r;
        EXPECT_TRUE(contains(r, "\"blocks_checked\":1,")) << r;

        patch(0, 0x8CA80004u); // lw t0, 0(a1) becomes lw t0, 4(a1)
        run();
        r = report_text(ls_get_diverge_json);
        EXPECT_TRUE(contains(r, "\"found\":1,\"kind\":\"read-addr\",\"frame\":15,\"block\":\"0x00010800\"")) << r;
        EXPECT_TRUE(contains(r, "\"interp_expected\":\"0x80100004\",\"compiled_actual\":\"0x80100000\"")) << r;
        EXPECT_TRUE(json_parses(r)) << r;
    });
}

} // namespace
