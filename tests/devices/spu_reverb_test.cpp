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

// One whole step with every term of the console's reverb formula non-zero on
// both channels, each line reading a sample of its own. Volumes are powers of
// two so the expected values are exact; they were worked out by hand:
//   Lin = 8000 x 0.75 = 6000, Rin = -4000 x 0.25 = -1000
//   [mLSAME] = (6000 + 4000 x 0.25 - 1000) x 0.5 + 1000 = 4000
//   [mRSAME] = (-1000 - 8000 x 0.25 + 2000) x 0.5 - 2000 = -2500
//   [mLDIFF] = (6000 + [dRDIFF] 12000 x 0.25 - 3000) x 0.5 + 3000 = 6000
//   [mRDIFF] = (-1000 + [dLDIFF] -12000 x 0.25 - 2000) x 0.5 + 2000 = -1000
//   L comb = 4000 x 0.5 + 8000 x 0.25 + 16000 x 0.125 - 8000 x 0.25 = 4000
//   R comb = -4000 x 0.5 + 4000 x 0.25 + 8000 x 0.125 + 4000 x 0.25 = 1000
//   APF1 L: 4000 - 2000 x 0.25 = 3500 stored, 3500 x 0.25 + 2000 = 2875
//   APF1 R: 1000 + 4000 x 0.25 = 2000 stored, 2000 x 0.25 - 4000 = -3500
//   APF2 L: 2875 + 1250 x 0.5 = 3500 stored, 3500 x -0.5 + 1250 = -500
//   APF2 R: -3500 - 2000 x 0.5 = -4500 stored, -4500 x -0.5 - 2000 = 250
//   out L = -500 x 0.5 = -250, out R = 250 x -0.5 = -125
TEST_F(SpuReverb, WholeStepOnBothChannelsMatchesTheFormula)
{
    const u32 regs[][2] = {
        {MBASE, 0x40000 / 8}, {vLOUT, 0x4000}, {0x1F801D86, 0xC000} /* vROUT */, {vIIR, 0x4000},
        {0x1F801DCE, 0x2000} /* vWALL */, {vLIN, 0x6000}, {0x1F801DFE, 0x2000} /* vRIN */,
        {vCOMB1, 0x4000}, {vCOMB2, 0x2000}, {0x1F801DCA, 0x1000} /* vCOMB3 */, {0x1F801DCC, 0xE000} /* vCOMB4 */,
        {vAPF1, 0x2000}, {0x1F801DD2, 0xC000} /* vAPF2 */, {dAPF1, 0x80}, {dAPF2, 0x88},
        {mLSAME, 0x100}, {mRSAME, 0x110}, {mLDIFF, 0x120}, {mRDIFF, 0x130},
        {mLAPF1, 0x140}, {mRAPF1, 0x150}, {mLAPF2, 0x160}, {mRAPF2, 0x170},
        {0x1F801DE0, 0x180} /* dLSAME */, {0x1F801DE2, 0x188} /* dRSAME */,
        {0x1F801DF0, 0x190} /* dLDIFF */, {0x1F801DF2, 0x198} /* dRDIFF */,
        {mLCOMB1, 0x1A0}, {mLCOMB2, 0x1A8}, {0x1F801DE8, 0x1B0} /* mLCOMB3 */, {0x1F801DEC, 0x1B8} /* mLCOMB4 */,
        {0x1F801DDA, 0x1C0} /* mRCOMB1 */, {0x1F801DDE, 0x1C8} /* mRCOMB2 */, {0x1F801DEA, 0x1D0} /* mRCOMB3 */,
        {0x1F801DEE, 0x1D8} /* mRCOMB4 */,
        {IRQ_ADDR, (0x40000 + 0x800) / 8}, // [mLSAME]: written, never read
        {SPUCNT, 0x80C0},                  // writes and the IRQ on
    };
    for (const auto& r : regs)
        spu_write(r[0], r[1]);
    // Work-area samples by byte offset from the base: each line's source, and
    // old values at the written places that the step must not read.
    const s32 ram[][2] = {
        {0x7FE, 1000},   {0x800, 7777},   {0x87E, -2000},  {0x880, 5555},  {0x8FE, 3000},  {0x900, -7777},
        {0x97E, 2000},   {0x980, -5555},  {0xC00, 4000},   {0xC40, -8000}, {0xC80, -12000}, {0xCC0, 12000},
        {0xD00, 4000},   {0xD40, 8000},   {0xD80, 16000},  {0xDC0, 8000},  {0xE00, -4000}, {0xE40, 4000},
        {0xE80, 8000},   {0xEC0, -4000},  {0x600, 2000},   {0x680, -4000}, {0x6C0, 1250},  {0x740, -2000},
    };
    for (const auto& r : ram)
        put16(0x40000 + (u32)r[0], (s16)r[1]);

    reverb_step(8000, -4000, 1);
    const s32 want[][2] = {{0x800, 4000}, {0x880, -2500}, {0x900, 6000}, {0x980, -1000},
                           {0xA00, 3500}, {0xA80, 2000},  {0xB00, 3500}, {0xB80, -4500}};
    for (const auto& w : want)
        EXPECT_EQ(ram16(0x40000 + (u32)w[0]), w[1]) << std::hex << w[0];
    s32 l, r;
    spu_reverb_out(&l, &r);
    EXPECT_EQ(l, -250);
    EXPECT_EQ(r, -125);
    EXPECT_TRUE(i_stat & (1u << 9)) << "the write of [mLSAME] meets the IRQ address";
    SpuEvent e;
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(e.kind, SPU_EV_IRQ);
    EXPECT_EQ(e.addr, 0x40800u);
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
