// A CPU record whose COP2 registers the tests set through the guest's own
// moves (CTC2/MTC2 entry points) and read back after a command.
#pragma once

#include "gte/gte.h"
#include "tests/runtime/runtime_fixture.h"

// Command word bits.
constexpr u32 kSf = 1u << 19;
constexpr u32 kLm = 1u << 10;

// Control register numbers.
enum : int { C_RT = 0, C_RT33 = 4, C_TRX = 5, C_TRY = 6, C_TRZ = 7, C_L = 8, C_RBK = 13, C_GBK = 14, C_BBK = 15,
             C_LC = 16, C_RFC = 21, C_GFC = 22, C_BFC = 23, C_OFX = 24, C_OFY = 25, C_H = 26, C_DQA = 27,
             C_DQB = 28, C_ZSF3 = 29, C_ZSF4 = 30, C_FLAG = 31 };
// Data register numbers.
enum : int { D_VXY0 = 0, D_VZ0 = 1, D_VXY1 = 2, D_VZ1 = 3, D_VXY2 = 4, D_VZ2 = 5, D_RGBC = 6, D_OTZ = 7, D_IR0 = 8,
             D_IR1 = 9, D_IR2 = 10, D_IR3 = 11, D_SXY0 = 12, D_SXY1 = 13, D_SXY2 = 14, D_SXYP = 15, D_SZ0 = 16,
             D_SZ1 = 17, D_SZ2 = 18, D_SZ3 = 19, D_RGB0 = 20, D_RGB1 = 21, D_RGB2 = 22, D_RES1 = 23, D_MAC0 = 24,
             D_MAC1 = 25, D_MAC2 = 26, D_MAC3 = 27, D_IRGB = 28, D_ORGB = 29, D_LZCS = 30, D_LZCR = 31 };

class GteTest : public RuntimeTest {
protected:
    void ctc(int reg, u32 v) { gte_write_ctrl(&cpu, reg, v); }
    void mtc(int reg, u32 v) { gte_write_data(&cpu, reg, v); }
    u32 cfc(int reg) { return gte_read_ctrl(&cpu, reg); }
    u32 mfc(int reg) { return gte_read_data(&cpu, reg); }
    void run(u32 cmd) { gte_execute(&cpu, cmd); }
    // A 3x3 matrix (rotation at C_RT, light at C_L, light colour at C_LC) with the given diagonal.
    void diagonal(int base, s16 a, s16 b, s16 c)
    {
        ctc(base + 0, static_cast<u16>(a));
        ctc(base + 1, 0);
        ctc(base + 2, static_cast<u16>(b));
        ctc(base + 3, 0);
        ctc(base + 4, static_cast<u16>(c));
    }
    void ir(s32 ir1, s32 ir2, s32 ir3)
    {
        mtc(D_IR1, static_cast<u32>(ir1));
        mtc(D_IR2, static_cast<u32>(ir2));
        mtc(D_IR3, static_cast<u32>(ir3));
    }
};

inline u32 xy(s32 x, s32 y) { return static_cast<u16>(x) | static_cast<u32>(static_cast<u16>(y)) << 16; }
