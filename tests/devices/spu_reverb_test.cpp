// SPU reverb: work-area addressing and its folding, the position, the IRQ
// comparator on every access, the frozen work area, the all-pass re-read and
// the half-rate schedule.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_reverb.h"
#include "runtime/interrupts.h"
#include "tests/devices/spu_fixture.h"

namespace {

constexpr u32 MBASE = 0x1F801DA2u, IRQ_ADDR = 0x1F801DA4u, SPUCNT = 0x1F801DAAu;
constexpr u32 vLOUT = 0x1F801D84u, dAPF1 = 0x1F801DC0u, dAPF2 = 0x1F801DC2u, vIIR = 0x1F801DC4u;
constexpr u32 vCOMB1 = 0x1F801DC6u, vCOMB2 = 0x1F801DC8u, vAPF1 = 0x1F801DD0u;
constexpr u32 mLSAME = 0x1F801DD4u, mRSAME = 0x1F801DD6u, mLCOMB1 = 0x1F801DD8u, mLCOMB2 = 0x1F801DDCu;
constexpr u32 mLDIFF = 0x1F801DE4u, mRDIFF = 0x1F801DE6u, mLAPF1 = 0x1F801DF4u, mRAPF1 = 0x1F801DF6u;
constexpr u32 mLAPF2 = 0x1F801DF8u, mRAPF2 = 0x1F801DFAu, vLIN = 0x1F801DFCu;

s16 ram16(u32 a) { return (s16)(spu_get_ram()[a] | spu_get_ram()[a + 1] << 8); }
void put16(u32 a, s16 v)
{
    spu_get_ram()[a] = (u8)v;
    spu_get_ram()[a + 1] = (u8)((u16)v >> 8);
}

class SpuReverb : public SpuFixture {
protected:
    // Work area at 0x40000; every writing address register on a line of its own.
    static void layout()
    {
        spu_write(MBASE, 0x40000 / 8);
        const u32 regs[] = {mLSAME, mRSAME, mLDIFF, mRDIFF, mLAPF1, mLAPF2, mRAPF1, mRAPF2};
        for (u32 k = 0; k < 8; k++)
            spu_write(regs[k], 0x100 + 0x10 * k);
    }
};

TEST_F(SpuReverb, SmallestAreaFoldsEveryAddress)
{
    spu_write(MBASE, 0xFFFF); // 0x7FFF8..0x7FFFF
    EXPECT_EQ(spu_reverb_pos(), 0x7FFF8u);
    struct Case {
        u16 reg;
        s32 disp;
        u32 addr;
    } cases[] = {{0, 0, 0x7FFF8}, {0x1234, 0, 0x7FFF8}, {0, 2, 0x7FFFA}, {0, -2, 0x7FFFE},
                 {0, 8 * 1000 + 6, 0x7FFFE}, {0xFFFF, -0x7FFF8, 0x7FFF8}};
    s16 value = 100;
    for (const Case& c : cases) {
        rev_write(c.reg, c.disp, value);
        EXPECT_EQ(ram16(c.addr), value) << c.reg << " " << c.disp;
        EXPECT_EQ(rev_read(c.reg, c.disp), value);
        value++;
    }
    rev_write(0, 0, 40000);
    EXPECT_EQ(ram16(0x7FFF8), 32767) << "writes saturate";
    for (u32 a = 0; a < 0x7FFF8; a++)
        ASSERT_EQ(spu_get_ram()[a], 0) << a;
    reverb_step(0, 0, 1);
    EXPECT_EQ(spu_reverb_pos(), 0x7FFFAu);
    for (int i = 0; i < 3; i++)
        reverb_step(0, 0, 1);
    EXPECT_EQ(spu_reverb_pos(), 0x7FFF8u) << "the position wraps to the base";
}

TEST_F(SpuReverb, PositionRestartsAndFolds)
{
    spu_write(MBASE, 0x1000);
    for (int i = 0; i < 3; i++)
        reverb_step(0, 0, 0);
    EXPECT_EQ(spu_reverb_pos(), 0x8006u);
    spu_write(MBASE, 0x1000);
    EXPECT_EQ(spu_reverb_pos(), 0x8000u);

    spu_reverb_set_pos(0x100); // below the base, as a snapshot could leave it
    put16(0x80000 - 0x8000 + 0x100, 1234);
    EXPECT_EQ(rev_read(0, 0), 1234) << "folded by the modulo";
    reverb_step(0, 0, 0);
    EXPECT_EQ(spu_reverb_pos(), 0x8000u);
}

TEST_F(SpuReverb, FrozenAreaStillReadsRaisesAndPlays)
{
    layout();
    spu_write(vLOUT, 0x7FFF);
    // With writes off all-pass 2 gives its stored source: the output plays the area.
    put16(0x40000 + 0x150 * 8, 12000);
    // The IRQ unit holds [mRDIFF-1] of the second step, one of the reads made without writes.
    const u32 hit = 0x40002 + 0x130 * 8 - 2;
    spu_write(IRQ_ADDR, hit / 8);
    std::vector<u8> before(spu_get_ram() + 0x40000, spu_get_ram() + 0x80000);

    spu_write(SPUCNT, 0x8000); // IRQ off: nothing raised
    reverb_step(1000, 1000, 0);
    EXPECT_FALSE(i_stat & (1u << 9));
    s32 l, r;
    spu_reverb_out(&l, &r);
    EXPECT_EQ(l, (12000 * 0x7FFF) >> 15) << "output from the frozen contents";
    EXPECT_EQ(r, 0);

    spu_write(SPUCNT, 0x8040); // IRQ on, writes off
    reverb_step(1000, 1000, 0);
    EXPECT_TRUE(i_stat & (1u << 9));
    EXPECT_EQ(std::memcmp(before.data(), spu_get_ram() + 0x40000, before.size()), 0) << "nothing written";
    EXPECT_EQ(spu_reverb_pos(), 0x40004u) << "the position moves on";
    spu_reverb_out(&l, &r);
    EXPECT_EQ(l, 0) << "the all-pass line moved past the stored sample";
}

TEST_F(SpuReverb, AllPassReadsItsSourceAgainAfterTheWrite)
{
    layout();
    spu_write(vLOUT, 0x7FFF);
    spu_write(vCOMB1, 0x7FFF);
    spu_write(vCOMB2, 0x7FFF);
    spu_write(mLCOMB1, 0x200);
    spu_write(mLCOMB2, 0x210);
    put16(0x40000 + 0x200 * 8, 20000);
    put16(0x40000 + 0x210 * 8, 20002); // comb sum 40000, past 16 bits
    spu_write(vAPF1, 0xC000);          // -0.5
    spu_write(dAPF1, 0);
    spu_write(dAPF2, 0); // all-pass 2 with volume 0 passes sat(L) on
    reverb_step(0, 0, 1);
    const u32 apf1 = 0x40000 + 0x140 * 8;
    EXPECT_EQ(ram16(apf1), 32767) << "stored saturated";
    // 32767 + sat(40000) x -0.5: the re-read value plus the scaled copy of the saturated sum.
    const s32 l1 = 32767 + ((32767 * -0x4000) >> 15);
    EXPECT_EQ(ram16(0x40000 + 0x150 * 8), l1);
    s32 l, r;
    spu_reverb_out(&l, &r);
    EXPECT_EQ(l, (l1 * 0x7FFF) >> 15);
}

TEST_F(SpuReverb, HalfRateScheduleAveragesInputAndOutput)
{
    layout();
    spu_write(SPUCNT, 0x8080); // writes on
    spu_write(vLIN, 0x7FFF);
    spu_write(vIIR, 0x4000);
    spu_write(vLOUT, 0x7FFF);
    spu_write(vCOMB1, 0x7FFF);
    spu_write(mLCOMB1, 0x100); // the comb reads mLSAME after this step's write
    s32 l, r;
    spu_reverb_sample(30000, 0, &l, &r);
    EXPECT_EQ(l, 0) << "first of a pair: the held output";
    EXPECT_EQ(ram16(0x40000 + 0x100 * 8), 0) << "no step yet";
    spu_reverb_sample(40000, 0, &l, &r);
    // (40000 + 30000) / 2 saturates to 32767 before the input volume.
    const s32 lin = (32767 * 0x7FFF) >> 15, stored = (lin * 0x4000) >> 15;
    EXPECT_EQ(ram16(0x40000 + 0x100 * 8), stored);
    const s32 y = (((stored * 0x7FFF) >> 15) * 0x7FFF) >> 15;
    EXPECT_EQ(l, y >> 1) << "second of a pair: mean of old and new";
    spu_reverb_sample(0, 0, &l, &r);
    EXPECT_EQ(l, y);
    EXPECT_EQ(spu_reverb_pos(), 0x40002u);
}

} // namespace
