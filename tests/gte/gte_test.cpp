// The COP2 register file (canonical forms, derived registers, the screen FIFO,
// FLAG) on the CPU record and on the working copy, and the command entry
// point: its write-back, its latency and its refusal of unknown commands.

#include "tests/gte/gte_fixture.h"

#include <cstring>
#include <vector>

#include "runtime/muldiv_gte_timing.h"
#include "tests/common/scratch_dir.h"

namespace {

using namespace Quorvalin::GTE;

struct Move {
    bool ctrl;
    int reg;
    u32 value;
};
constexpr bool D = false, C = true;

struct RegCase {
    const char* name;
    std::vector<Move> writes;
    std::vector<Move> reads; // value = what the read gives
};

const RegCase k_reg_cases[] = {
    {"VZ0 zero-extends", {{D, D_VZ0, 0xFFFF8000u}}, {{D, D_VZ0, 0x00008000u}}},
    {"IR1 sign-extends", {{D, D_IR1, 0x00018000u}}, {{D, D_IR1, 0xFFFF8000u}}},
    {"IR0 sign-extends", {{D, D_IR0, 0x0000F000u}}, {{D, D_IR0, 0xFFFFF000u}}},
    {"OTZ and SZ keep 16 bits", {{D, D_OTZ, 0x12345678u}, {D, D_SZ2, 0xFFFFFFFFu}},
     {{D, D_OTZ, 0x5678u}, {D, D_SZ2, 0xFFFFu}}},
    {"IRGB sets IR1-IR3", {{D, D_IRGB, 0xFFFF7FFFu}},
     {{D, D_IR1, 0xF80u}, {D, D_IR2, 0xF80u}, {D, D_IR3, 0xF80u}, {D, D_IRGB, 0x7FFFu}, {D, D_ORGB, 0x7FFFu}}},
    {"IRGB splits the fields", {{D, D_IRGB, 0x4A52u}}, // 10010 10010 10010
     {{D, D_IR1, 0x900u}, {D, D_IR2, 0x900u}, {D, D_IR3, 0x900u}}},
    {"ORGB from IR clamps each part", {{D, D_IR1, 0x0F80u}, {D, D_IR2, 0xFFFFFFFFu}, {D, D_IR3, 0x7FFFu}},
     {{D, D_ORGB, 0x7C1Fu}, {D, D_IRGB, 0x7C1Fu}}},
    {"ORGB is read-only", {{D, D_IR1, 0x100u}, {D, D_ORGB, 0x7FFFu}}, {{D, D_ORGB, 0x2u}, {D, D_IR1, 0x100u}}},
    {"LZCS 0", {{D, D_LZCS, 0}}, {{D, D_LZCR, 32}}},
    {"LZCS all ones", {{D, D_LZCS, 0xFFFFFFFFu}}, {{D, D_LZCR, 32}}},
    {"LZCS 0x00010000", {{D, D_LZCS, 0x00010000u}}, {{D, D_LZCR, 15}, {D, D_LZCS, 0x00010000u}}},
    {"LZCS 0xFFFF0000", {{D, D_LZCS, 0xFFFF0000u}}, {{D, D_LZCR, 16}}},
    {"LZCS 1", {{D, D_LZCS, 1}}, {{D, D_LZCR, 31}}},
    {"LZCS sign bit alone", {{D, D_LZCS, 0x80000000u}}, {{D, D_LZCR, 1}}},
    {"LZCR is read-only", {{D, D_LZCS, 0x00010000u}, {D, D_LZCR, 3}}, {{D, D_LZCR, 15}}},
    {"SXYP pushes the FIFO",
     {{D, D_SXY0, 0x11111111u}, {D, D_SXY1, 0x22222222u}, {D, D_SXY2, 0x33333333u}, {D, D_SXYP, 0x44444444u}},
     {{D, D_SXY0, 0x22222222u}, {D, D_SXY1, 0x33333333u}, {D, D_SXY2, 0x44444444u}, {D, D_SXYP, 0x44444444u}}},
    {"SXY2 sets SXYP", {{D, D_SXY2, 0x55556666u}}, {{D, D_SXYP, 0x55556666u}, {D, D_SXY1, 0}}},
    {"RES1 reads 0", {{D, D_RES1, 0xDEADBEEFu}}, {{D, D_RES1, 0}}},
    {"plain data words", {{D, D_VXY1, 0x80007FFFu}, {D, D_RGBC, 0x12345678u}, {D, D_MAC2, 0xFFFF0000u}},
     {{D, D_VXY1, 0x80007FFFu}, {D, D_RGBC, 0x12345678u}, {D, D_MAC2, 0xFFFF0000u}}},
    {"FLAG keeps bits 12-30", {{C, C_FLAG, 0xFFFFFFFFu}}, {{C, C_FLAG, 0x7FFFF000u}}},
    {"RT33, L33, LB3 and H zero-extend",
     {{C, C_RT33, 0xFFFF8000u}, {C, 12, 0xFFFFFFFFu}, {C, 20, 0x00018001u}, {C, C_H, 0xFFFFFFFFu}},
     {{C, C_RT33, 0x8000u}, {C, 12, 0xFFFFu}, {C, 20, 0x8001u}, {C, C_H, 0xFFFFu}}},
    {"DQA, ZSF3 and ZSF4 sign-extend", {{C, C_DQA, 0x8000u}, {C, C_ZSF3, 0x0001FFFFu}, {C, C_ZSF4, 0x7FFFu}},
     {{C, C_DQA, 0xFFFF8000u}, {C, C_ZSF3, 0xFFFFFFFFu}, {C, C_ZSF4, 0x7FFFu}}},
    {"plain control words", {{C, 0, 0x80017FFFu}, {C, C_TRZ, 0x80000000u}, {C, C_DQB, 0xFFFFFFFFu}},
     {{C, 0, 0x80017FFFu}, {C, C_TRZ, 0x80000000u}, {C, C_DQB, 0xFFFFFFFFu}}},
    {"register 32 and up", {{D, 32, 1}, {C, 40, 1}, {D, 255, 1}}, {{D, 32, 0}, {C, 32, 0}, {D, 0, 0}, {C, 0, 0}}},
};

TEST_F(GteTest, RegisterMovesOnTheCpuRecord)
{
    for (const RegCase& c : k_reg_cases) {
        SCOPED_TRACE(c.name);
        cpu = make_cpu();
        for (const Move& m : c.writes)
            (m.ctrl ? gte_write_ctrl : gte_write_data)(&cpu, m.reg, m.value);
        for (const Move& m : c.reads)
            EXPECT_EQ((m.ctrl ? gte_read_ctrl : gte_read_data)(&cpu, m.reg), m.value) << "register " << m.reg;
    }
}

TEST_F(GteTest, RegisterMovesOnTheWorkingCopy)
{
    for (const RegCase& c : k_reg_cases) {
        SCOPED_TRACE(c.name);
        GTEState s{};
        for (const Move& m : c.writes)
            (m.ctrl ? gte_ctc2 : gte_mtc2)(&s, m.reg, m.value);
        for (const Move& m : c.reads)
            EXPECT_EQ((m.ctrl ? gte_cfc2 : gte_mfc2)(&s, m.reg), m.value) << "register " << m.reg;
    }
}

// Generated code may read the record directly, so a read and the stored word
// must agree after any write; raw words (as a restore leaves them) are fixed
// by the next write, but a write to a register beyond 31 touches nothing.
TEST_F(GteTest, WritesKeepTheRecordCanonical)
{
    cpu.cop2d[D_VZ2] = 0xFFFF1234u;
    cpu.cop2d[D_IR2] = 0x00008000u;
    cpu.cop2d[D_SXYP] = 0xAAAAAAAAu;
    cpu.cop2d[D_RES1] = 7;
    cpu.cop2d[D_LZCS] = 0x00010000u;
    cpu.cop2c[C_H] = 0xFFFF0100u;
    cpu.cop2c[C_DQA] = 0x0000FFFFu;
    const CPUState raw = cpu;
    gte_write_data(&cpu, 32, 0);
    gte_write_ctrl(&cpu, 64, 0);
    EXPECT_EQ(std::memcmp(raw.cop2d, cpu.cop2d, sizeof raw.cop2d), 0);
    EXPECT_EQ(std::memcmp(raw.cop2c, cpu.cop2c, sizeof raw.cop2c), 0);

    gte_write_ctrl(&cpu, C_TRX, 5);
    EXPECT_EQ(cpu.cop2d[D_VZ2], 0x1234u);
    EXPECT_EQ(cpu.cop2d[D_IR2], 0xFFFF8000u);
    EXPECT_EQ(cpu.cop2d[D_SXYP], cpu.cop2d[D_SXY2]);
    EXPECT_EQ(cpu.cop2d[D_RES1], 0u);
    EXPECT_EQ(cpu.cop2d[D_LZCR], 15u);
    EXPECT_EQ(cpu.cop2c[C_H], 0x0100u);
    EXPECT_EQ(cpu.cop2c[C_DQA], 0xFFFFFFFFu);
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(gte_read_data(&cpu, r), cpu.cop2d[r]) << "data " << r;
        EXPECT_EQ(gte_read_ctrl(&cpu, r), cpu.cop2c[r]) << "control " << r;
    }
}

// Unpacking a canonical record and packing it again changes no word (FLAG
// without its summary bit, which a command recomputes).
TEST_F(GteTest, UnpackAndPackRoundTrip)
{
    u32 seed = 0x12345678u;
    for (int r = 0; r < 32; r++) {
        seed = seed * 1664525u + 1013904223u;
        cpu.cop2d[r] = seed;
        seed = seed * 1664525u + 1013904223u;
        cpu.cop2c[r] = seed;
    }
    cpu.cop2c[C_FLAG] &= 0x7FFFF000u;
    gte_canonicalize_cpu_state(&cpu);
    const CPUState before = cpu;
    GTEState s;
    gte_unpack(&cpu, &s);
    std::memset(cpu.cop2d, 0, sizeof cpu.cop2d);
    std::memset(cpu.cop2c, 0, sizeof cpu.cop2c);
    gte_pack(&s, &cpu);
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(cpu.cop2d[r], before.cop2d[r]) << "data " << r;
        EXPECT_EQ(cpu.cop2c[r], before.cop2c[r]) << "control " << r;
    }
}

// A command writes back in canonical form: IRGB follows the final IR and FLAG
// carries its summary.
TEST_F(GteTest, CommandWritesBackDerivedRegisters)
{
    ir(0x0F80, 0x1000, -5);
    mtc(D_IR0, 0x1000);
    const u64 count = gte_get_exec_count();
    run(0x3D | kSf); // GPF: MAC = IR * IR0 >> 12
    EXPECT_EQ(gte_get_exec_count(), count + 1);
    EXPECT_EQ(mfc(D_IR2), 0x1000u);
    EXPECT_EQ(cpu.cop2d[D_IRGB], 0x3FFu); // 31 | 31 << 5 (0x1000 >> 7 clamped) | 0 << 10 (negative)
    EXPECT_EQ(cpu.cop2d[D_ORGB], 0x3FFu);
    EXPECT_EQ(cpu.cop2d[D_SXYP], cpu.cop2d[D_SXY2]);
    EXPECT_EQ(mfc(D_RGB2), 0x0000FFF8u);   // G above 255, B below 0
    EXPECT_EQ(cfc(C_FLAG), 0x00180000u); // colour bits raise no summary
}

TEST_F(GteTest, CommandsChargeTheirLatency)
{
    const u64 start = psx_cycle_count;
    run(0x30 | kSf); // RTPT
    EXPECT_EQ(cpu.gte_ready_cycle, start + psx_gte_cmd_latency(0x30));
    run(0x16 | kSf); // NCDT waits for RTPT first
    EXPECT_EQ(psx_cycle_count, start + psx_gte_cmd_latency(0x30));
    EXPECT_EQ(cpu.gte_ready_cycle, psx_cycle_count + psx_gte_cmd_latency(0x16));
}

TEST_F(GteTest, UnknownCommandsHaltWithTheReason)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    struct Case {
        u32 word;
        const char* message;
    };
    const Case cases[] = {
        {0x0000000u, "unknown GTE command 0x00 \\(word 0x0000000"},
        {0x018001Au, "unknown GTE command 0x1A \\(word 0x018001A"},
        {0x0000002u, "unknown GTE command 0x02"},
        {0x1FFFFFCu, "unknown GTE command 0x3C"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(gte_execute(&cpu, c.word), ::testing::ExitedWithCode(1), c.message);
}

} // namespace
