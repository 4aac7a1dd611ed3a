// SPU reverb. The order of work-area reads and writes is kept exactly, since
// both the output (the all-pass stages read their source again after the
// write) and the IRQ comparator (every access checks its 2 bytes) depend on
// it. With writes off the work area is frozen but still read and walked.
// Volume x sample products are formed in 64 bits and shifted right by 15.

#include "devices/spu_reverb.h"

#include "devices/spu_state.h"

using namespace spu_state;

namespace {

// Register indices of the reverb configuration.
enum : u32 {
    vLOUT = 0x184 / 2, vROUT = 0x186 / 2, mBASE = 0x1A2 / 2,
    dAPF1 = 0x1C0 / 2, dAPF2 = 0x1C2 / 2, vIIR = 0x1C4 / 2,
    vCOMB1 = 0x1C6 / 2, vCOMB2 = 0x1C8 / 2, vCOMB3 = 0x1CA / 2, vCOMB4 = 0x1CC / 2,
    vWALL = 0x1CE / 2, vAPF1 = 0x1D0 / 2, vAPF2 = 0x1D2 / 2,
    mLSAME = 0x1D4 / 2, mRSAME = 0x1D6 / 2, mLCOMB1 = 0x1D8 / 2, mRCOMB1 = 0x1DA / 2,
    mLCOMB2 = 0x1DC / 2, mRCOMB2 = 0x1DE / 2, dLSAME = 0x1E0 / 2, dRSAME = 0x1E2 / 2,
    mLDIFF = 0x1E4 / 2, mRDIFF = 0x1E6 / 2, mLCOMB3 = 0x1E8 / 2, mRCOMB3 = 0x1EA / 2,
    mLCOMB4 = 0x1EC / 2, mRCOMB4 = 0x1EE / 2, dLDIFF = 0x1F0 / 2, dRDIFF = 0x1F2 / 2,
    mLAPF1 = 0x1F4 / 2, mRAPF1 = 0x1F6 / 2, mLAPF2 = 0x1F8 / 2, mRAPF2 = 0x1FA / 2,
    vLIN = 0x1FC / 2, vRIN = 0x1FE / 2,
};

s32 vol(u32 reg) { return (s16)spu_regs[reg]; }
s32 mul(s32 volume, s32 sample) { return (s32)(((s64)volume * sample) >> 15); }

u32 address(u16 reg, s32 disp)
{
    const s64 base = (s64)spu_regs[mBASE] * 8, size = 0x80000 - base;
    s64 t = ((s64)rev_cur - base + (s64)reg * 8 + disp) % size;
    if (t < 0)
        t += size;
    return (u32)(base + t) & 0x7FFFEu;
}

s32 rd(u32 reg, s32 disp = 0) { return rev_read(spu_regs[reg], disp); }
s32 prev(u32 reg) { return rd(reg, -2); }

// One reflection: dst := a + ((in + wall(b) - a) x vIIR), a the dst's previous sample.
void reflect(u32 dst, s32 in, s32 a, s32 b)
{
    const s32 wall = mul(vol(vWALL), b);
    rev_write(spu_regs[dst], 0, a + mul(vol(vIIR), in + wall - a));
}

s32 comb(u32 c1, u32 c2, u32 c3, u32 c4)
{
    const s32 x1 = mul(vol(vCOMB1), rd(c1));
    const s32 x2 = mul(vol(vCOMB2), rd(c2));
    const s32 x3 = mul(vol(vCOMB3), rd(c3));
    const s32 x4 = mul(vol(vCOMB4), rd(c4));
    return x1 + x2 + x3 + x4;
}

s32 all_pass(s32 x, u32 m, u32 d, u32 v, int w)
{
    const s32 disp = -(s32)spu_regs[d] * 8;
    x = x - mul(vol(v), rd(m, disp));
    if (w)
        rev_write(spu_regs[m], 0, x);
    return rd(m, disp) + mul(spu_sat16(x), vol(v));
}

} // namespace

extern "C" {

s32 rev_read(u16 reg, s32 disp)
{
    const u32 a = address(reg, disp);
    if (spu_irq_enabled())
        spu_irq_check(a, 2);
    return (s16)(u16)(spu_ram[a] | spu_ram[a + 1] << 8);
}

void rev_write(u16 reg, s32 disp, s32 value)
{
    const u32 a = address(reg, disp);
    const u16 v = (u16)spu_sat16(value);
    if (spu_irq_enabled())
        spu_irq_check(a, 2);
    spu_ram[a] = (u8)v;
    spu_ram[a + 1] = (u8)(v >> 8);
}

void reverb_step(s32 in_l, s32 in_r, int w)
{
    s32 a = prev(mLSAME), b = rd(dLSAME);
    if (w) {
        const s32 lin = mul(vol(vLIN), in_l), rin = mul(vol(vRIN), in_r);
        reflect(mLSAME, lin, a, b);
        a = prev(mRSAME);
        b = rd(dRSAME);
        reflect(mRSAME, rin, a, b);
        a = prev(mLDIFF);
        b = rd(dRDIFF);
        reflect(mLDIFF, lin, a, b);
        a = prev(mRDIFF);
        b = rd(dLDIFF);
        reflect(mRDIFF, rin, a, b);
    } else {
        // The same reads, for their IRQ effect, and nothing written.
        prev(mRSAME);
        rd(dRSAME);
        prev(mLDIFF);
        rd(dRDIFF);
        prev(mRDIFF);
        rd(dLDIFF);
    }
    s32 l = comb(mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4);
    s32 r = comb(mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4);
    l = all_pass(l, mLAPF1, dAPF1, vAPF1, w);
    r = all_pass(r, mRAPF1, dAPF1, vAPF1, w);
    l = all_pass(l, mLAPF2, dAPF2, vAPF2, w);
    r = all_pass(r, mRAPF2, dAPF2, vAPF2, w);
    rev_out_l = mul(vol(vLOUT), spu_sat16(l));
    rev_out_r = mul(vol(vROUT), spu_sat16(r));
    const u32 base = (u32)spu_regs[mBASE] * 8;
    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur < base)
        rev_cur = base;
}

void spu_reverb_sample(s32 il, s32 ir, s32* out_l, s32* out_r)
{
    if (rev_phase == 0) {
        rev_in_hold_l = il;
        rev_in_hold_r = ir;
        rev_phase = 1;
        *out_l = rev_out_l;
        *out_r = rev_out_r;
        return;
    }
    const s32 in_l = spu_sat16((s32)(((s64)il + rev_in_hold_l) >> 1));
    const s32 in_r = spu_sat16((s32)(((s64)ir + rev_in_hold_r) >> 1));
    const s32 old_l = rev_out_l, old_r = rev_out_r;
    reverb_step(in_l, in_r, (spu_regs[SPU_R_SPUCNT] >> 7) & 1);
    *out_l = (s32)(((s64)old_l + rev_out_l) >> 1);
    *out_r = (s32)(((s64)old_r + rev_out_r) >> 1);
    rev_phase = 0;
}

u32 spu_reverb_pos(void) { return rev_cur; }
void spu_reverb_set_pos(u32 pos) { rev_cur = pos; }

void spu_reverb_out(s32* l, s32* r)
{
    *l = rev_out_l;
    *r = rev_out_r;
}

} // extern "C"
