// SPU envelopes. Both machines share one rate rule: a step added to the level
// and an increment added to a counter; the level moves only when the counter
// reaches bit 15. The ADSR machine runs attack, decay, sustain and release on
// the voice's `env`; the sweep drives a volume register written in sweep mode.
// All arithmetic is 32-bit signed with arithmetic shifts.

#include "devices/spu_envelope.h"

namespace {

// Adds the increment; true (and counter cleared) when the level is to move.
bool counter_fires(u32& counter, u32 inc)
{
    counter += inc;
    if (!(counter & 0x8000u))
        return false;
    counter = 0;
    return true;
}

s32 clamp15(s32 x) { return x < 0 ? 0 : (x > 0x7FFF ? 0x7FFF : x); }

// A rising 16-bit sum with bit 15 set saturates at 0x7FFF.
s16 rise(s16 env, s32 step)
{
    const u16 sum = (u16)((u16)env + step);
    return (sum & 0x8000u) ? (s16)0x7FFF : (s16)sum;
}

s16 fall(s16 env, s32 step)
{
    const s32 sum = (s32)(s16)env + step;
    return sum < 0 ? (s16)0 : (s16)sum;
}

} // namespace

extern "C" {

SpuEnvRate spu_env_rate(u32 rate, int decrease, int exponential, s32 level)
{
    rate &= 0x7F;
    const u32 shift = rate >> 2, s = rate & 3;
    const s32 base = decrease ? (s32)s - 8 : 7 - (s32)s;
    SpuEnvRate r;
    if (rate < 44) {
        r.step = base * (1 << (11 - shift));
        r.inc = 0x8000;
    } else if (rate < 48) {
        r.step = base;
        r.inc = 0x8000;
    } else {
        r.step = base;
        r.inc = 0x8000u >> (shift - 11);
    }
    if (exponential && !decrease && level > 0x5FFF) {
        if (rate < 40) {
            r.step >>= 2;
        } else if (rate < 44) {
            r.step >>= 1;
            r.inc = 0x4000;
        } else if (rate < 48) {
            r.inc = 0x2000;
        } else {
            r.inc >>= 2;
        }
    }
    if (exponential && decrease)
        r.step = (level * r.step) >> 15;
    if (rate >= 48 && r.inc == 0 && rate != 127)
        r.inc = 1;
    return r;
}

void spu_adsr_step(SpuVoice* v, u32 a)
{
    if (v->env_phase > 3)
        return; // only a restored snapshot gets here
    if (v->env_phase == 0 && v->env == 0x7FFF)
        v->env_phase = 1;
    switch (v->env_phase) {
    case 0: {
        const SpuEnvRate r = spu_env_rate((a >> 8) & 0x7F, 0, (a >> 15) & 1, v->env & 0x7FFF);
        if (counter_fires(v->env_counter, r.inc))
            v->env = rise(v->env, r.step);
        break;
    }
    case 1: {
        const SpuEnvRate r = spu_env_rate(((a >> 4) & 15) * 4, 1, 1, v->env);
        if (counter_fires(v->env_counter, r.inc)) {
            v->env = fall(v->env, r.step);
            if ((u32)(u16)v->env < ((a & 15) + 1) * 0x800u)
                v->env_phase = 2;
        }
        break;
    }
    case 2: {
        const int dec = (a >> 30) & 1;
        const SpuEnvRate r = spu_env_rate((a >> 22) & 0x7F, dec, (a >> 31) & 1, dec ? v->env : v->env & 0x7FFF);
        if (counter_fires(v->env_counter, r.inc))
            v->env = dec ? fall(v->env, r.step) : rise(v->env, r.step);
        break;
    }
    default: {
        const u32 shift = (a >> 16) & 31;
        SpuEnvRate r = spu_env_rate(shift * 4, 1, (a >> 21) & 1, v->env);
        if (shift == 31)
            r.inc = 0; // release's frozen rate is shift 31, not R = 127
        if (counter_fires(v->env_counter, r.inc))
            v->env = fall(v->env, r.step);
        if (v->env == 0)
            v->active = 0;
        break;
    }
    }
}

void sweep_env_step(SpuSweep* sw, u16 reg)
{
    const bool negative = (reg & 0x1000) != 0;
    const int dec = (reg >> 13) & 1;
    const s32 p = negative ? -(s32)sw->level : sw->level;
    const s32 m = clamp15(p);
    const SpuEnvRate r = spu_env_rate(reg & 0x7F, dec, (reg >> 14) & 1, dec ? m : p);
    sw->counter += r.inc;
    if (!(sw->counter & 0x8000u))
        return;
    const s32 level = clamp15(m + r.step);
    sw->level = (s16)(negative ? -level : level);
    sw->counter = 0;
}

} // extern "C"
