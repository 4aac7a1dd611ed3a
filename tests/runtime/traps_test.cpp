// Unrecognised dispatch targets, fatal traps and the bail ledger.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "runtime/traps.h"
#include "tests/common/scratch_dir.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

class Traps : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    }
    void code(u32 address, std::initializer_list<u32> words)
    {
        for (u32 w : words) {
            psx_write_word(address, w);
            address += 4;
        }
    }
    u32 resolve(u32 target)
    {
        cpu.pc = 0xFFFFFFFFu;
        psx_unknown_dispatch(&cpu, target, target & 0x1FFFFFFFu);
        return cpu.pc;
    }
};

TEST_F(Traps, TrampolinesResolve)
{
    code(0x80030000u, {0x0800C48Du});                         // J 0x80031234
    code(0x80030100u, {0x03E00008u});                         // JR ra
    code(0x80030200u, {0x3C028002u, 0x24421234u, 0x00400008u}); // LUI/ADDIU/JR v0
    code(0x80030300u, {0x3C028002u, 0x3442F234u, 0x00400008u}); // LUI/ORI/JR: no sign extension
    code(0x80030400u, {0x3C028002u, 0x2442F234u, 0x00400008u}); // ADDIU sign-extends
    code(0x80030500u, {0x3C028002u, 0x24421234u, 0x00600008u}); // JR of another register
    code(0x80030600u, {0x24021234u, 0x00400008u, 0x24030007u}); // ADDIU constant / JR, delay slot ADDIU
    cpu.gpr[31] = 0x80045678u;
    EXPECT_EQ(resolve(0x80030000u), 0x80031234u);
    EXPECT_EQ(resolve(0x80030100u), 0x80045678u);
    EXPECT_EQ(resolve(0x80030200u), 0x80021234u);
    EXPECT_EQ(resolve(0x80030300u), 0x8002F234u);
    EXPECT_EQ(resolve(0x80030400u), 0x8001F234u);
    EXPECT_EQ(resolve(0x80030500u), 0u); // unrecognised: a plain return
    EXPECT_EQ(g_pc0_reason, 4);
    EXPECT_EQ(resolve(0x80030600u), 0x00001234u);
    EXPECT_EQ(cpu.gpr[3], 7u);
}

TEST_F(Traps, JumpTableResolvesThroughTheIndexedEntry)
{
    // LUI v0,0x8004 / ADDIU v0,v0,0x0100 / SLL t1,a0,2 / ADDU v0,v0,t1 / LW v0,8(v0) / JR v0
    code(0x80030000u, {0x3C028004u, 0x24420100u, 0x00044880u, 0x00491021u, 0x8C420008u, 0x00400008u});
    // The same with a NOP in the load delay slot.
    code(0x80030100u, {0x3C028004u, 0x24420100u, 0x00044880u, 0x00491021u, 0x8C420008u, 0, 0x00400008u});
    // LW v0,-8(v0): the offset is signed.
    code(0x80030200u, {0x3C028004u, 0x24420110u, 0x00044880u, 0x00491021u, 0x8C42FFF8u, 0x00400008u});
    psx_write_word(0x80040100u + 8 + 4 * 3, 0x80055550u);
    cpu.gpr[4] = 3;
    EXPECT_EQ(resolve(0x80030000u), 0x80055550u);
    EXPECT_EQ(resolve(0x80030100u), 0x80055550u);
    EXPECT_EQ(resolve(0x80030200u), 0x80055550u);
}

TEST_F(Traps, SpecialTargets)
{
    EXPECT_EQ(resolve(0), 0u);
    EXPECT_EQ(resolve(0x80000E10u), 0u);
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(PSX_EXCEPTION_SENTINEL), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80010000u), 1);
}

std::string read_file(const char* path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using TrapsDeathTest = Traps;

TEST_F(TrapsDeathTest, FatalReportsGoToStderrAndTheCrashFile)
{
    // Forked at the statement, so that the child writes into the folder made here.
    GTEST_FLAG_SET(death_test_style, "fast");
    const ScratchDir dir;
    const WorkingDir cwd(dir.path());
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80030002u, 0x30002u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80030002\n  aligned form: 0x80030000");
    EXPECT_NE(read_file("psx_crash.txt").find("DISPATCH FATAL: misaligned target 0x80030002"), std::string::npos);
    EXPECT_EXIT(psx_break(&cpu, 0x1C00, 0x80010004u), ::testing::ExitedWithCode(1),
                "BREAK @ PC=0x80010004, code=0x01C00");
    EXPECT_EQ(read_file("psx_crash.txt"), "BREAK @ PC=0x80010004, code=0x01C00\n");

    // A planted link must not make the report truncate another file.
    std::ofstream("victim.txt") << "keep";
    unlink("psx_crash.txt");
    ASSERT_EQ(symlink("victim.txt", "psx_crash.txt"), 0);
    EXPECT_EQ(trap_write_crash_file("x"), 0);
    EXPECT_EQ(read_file("victim.txt"), "keep");
}

TEST_F(Traps, BailLedgerCountsPairs)
{
    u32 site, target, unique;
    u64 count;
    psx_bail_ledger_top(&site, &target, nullptr, nullptr, &count, &unique);
    const u32 unique_before = unique;
    static u32 s_run; // the ledger lives for the process: fresh pairs each run
    const u32 salt = 0x100u * s_run++;
    for (int i = 0; i < 2; i++)
        psx_bail_record(0x80011110u + salt, 0x801FFF00u, 0x80022220u, 0x801FFF10u);
    psx_bail_record(0x80033330u + salt, 0x801FFF00u, 0x80044440u, 0x801FFF10u);
    psx_bail_ledger_top(&site, &target, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique - unique_before, 2u);
    EXPECT_GE(count, 2u);
    EXPECT_EQ(g_bail_first_site_ra != 0, true);
}

} // namespace
