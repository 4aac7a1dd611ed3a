// SPU voice synthesis. A voice decodes its ADPCM stream one 16-byte block at
// a time: the block just played decides at the next fetch whether to jump to
// the repeat address (and keep playing, or stop), and a block with the loop
// start flag moves the repeat address (also in the register the guest reads).
// The predictor state carries across blocks and loops. Resampling reads the
// current sample and the three before it (the previous block's last three
// from history) through the Gaussian weights; the 32-bit sum is shifted once.

#include "devices/spu_voice.h"

#include "devices/spu_envelope.h"
#include "devices/spu_state.h"

using namespace spu_state;

namespace {

constexpr s32 k_filter[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

u32 adsr_word(u32 v) { return (u32)spu_voice_reg(v, 0xA) << 16 | spu_voice_reg(v, 0x8); }

void fetch_block(u32 index, SpuVoice& v)
{
    if (v.flags & 0x01) {
        v.cur_addr = v.repeat_addr & 0x7FFFFu;
        if (v.flags & 0x02) {
            spu_event_record(SPU_EV_END_LOOP, (u8)index, v.repeat_addr);
        } else {
            spu_event_record(SPU_EV_END_STOP, (u8)index, v.repeat_addr & 0x7FFFFu);
            v.env_phase = 3;
            v.env_counter = 0;
            v.env = 0;
        }
    }
    const u32 a = v.cur_addr & 0x7FFFFu;
    u32 read_at = a, next = (a + 16) & 0x7FFFFu;
    if (a > 0x7FFF0u) { // a block may not straddle the end of sound RAM
        read_at = 0;
        next = 16;
    }
    if (spu_irq_enabled())
        spu_irq_check(a, 16);
    v.history[0] = v.decoded[25];
    v.history[1] = v.decoded[26];
    v.history[2] = v.decoded[27];
    spu_adpcm_decode(&spu_ram[read_at], &v.s1, &v.s2, v.decoded);
    v.cur_addr = next;
    v.flags = spu_ram[read_at + 1];
    v.sample_idx = 0;
    if (v.flags & 0x04) {
        v.repeat_addr = a;
        spu_regs[index * 8 + 7] = (u16)(a >> 3);
    }
    if (v.flags & 0x01)
        endx_latch |= 1u << index;
}

s32 interpolate(const SpuVoice& v)
{
    auto at = [&v](s32 k) -> s32 { return k >= 0 ? v.decoded[k] : v.history[3 + k]; };
    const s32 k = (s32)v.sample_idx;
    const u32 i = (v.phase >> 4) & 0xFF;
    const s32 sum = spu_gauss_table[255 - i] * at(k - 3) + spu_gauss_table[511 - i] * at(k - 2) +
                    spu_gauss_table[256 + i] * at(k - 1) + spu_gauss_table[i] * at(k);
    return (s16)(sum >> 15);
}

s32 volume(u32 v, u32 ch)
{
    const u16 reg = spu_voice_reg(v, ch * 2);
    return (reg & 0x8000) ? sweep_voice_env[v][ch].level : (s16)(u16)(reg << 1);
}

} // namespace

extern "C" {

s32 spu_adpcm_predict(u32 filter, s16 s1, s16 s2)
{
    const s32* f = k_filter[filter & 15];
    return (f[0] * s1 + f[1] * s2 + 32) >> 6;
}

void spu_adpcm_decode(const u8* block, s16* s1, s16* s2, s16* out)
{
    const u32 shift = (block[0] & 15) > 12 ? 12 : (block[0] & 15);
    for (u32 k = 0; k < 28; k++) {
        const u32 nib = (block[2 + k / 2] >> ((k & 1) * 4)) & 15;
        const s32 n = (s32)(nib << 28) >> 28;
        const s32 sample = spu_sat16(((n * 4096) >> shift) + spu_adpcm_predict(block[0] >> 4, *s1, *s2));
        out[k] = (s16)sample;
        *s2 = *s1;
        *s1 = (s16)sample;
    }
}

s32 spu_voice_output(u32 index)
{
    if (index > 23)
        return 0;
    SpuVoice& v = voices[index];
    if (!v.active)
        return 0;
    if (v.sample_idx > 27)
        fetch_block(index, v);
    const u32 noise_mask = spu_mask_reg(SPU_R_NOISE_LO);
    const s32 value = (noise_mask >> index & 1) ? (s16)noise_lfsr : interpolate(v);
    return spu_sat16((value * (s32)(u16)v.env) >> 15);
}

void spu_voice_advance(u32 index)
{
    if (index > 23)
        return;
    SpuVoice& v = voices[index];
    if (!v.active)
        return;
    spu_adsr_step(&v, adsr_word(index));
    // Every rate above 0x4000 plays as 0x4000, the fastest (four source samples a step).
    const u32 pitch = spu_voice_reg(index, 0x4);
    v.phase += pitch < 0x4000u ? pitch : 0x4000u;
    while (v.phase >= 0x1000 && v.sample_idx < 28) {
        v.phase -= 0x1000;
        v.sample_idx++;
    }
}

void spu_voice_mix(u32 index, s32 out, SpuMixSums* sums)
{
    if (out == 0 || index > 23)
        return;
    const s32 pl = (volume(index, 0) * out) >> 15, pr = (volume(index, 1) * out) >> 15;
    sums->dry_l += pl;
    sums->dry_r += pr;
    if (spu_mask_reg(SPU_R_REVERB_ON_LO) >> index & 1) {
        sums->rev_l += pl;
        sums->rev_r += pr;
    }
}

void spu_noise_step(void)
{
    const u16 cnt = spu_regs[SPU_R_SPUCNT];
    noise_timer -= (s32)((cnt >> 8) & 3) + 4;
    if (noise_timer >= 0)
        return;
    const u32 o = noise_lfsr;
    const u32 parity = ((o >> 15) ^ (o >> 12) ^ (o >> 11) ^ (o >> 10)) & 1;
    noise_lfsr = (u16)((o << 1) | (1 - parity));
    const s32 period = 0x20000 >> ((cnt >> 10) & 15);
    noise_timer += period;
    if (noise_timer < 0)
        noise_timer += period;
}

s16 spu_noise_value(void) { return (s16)noise_lfsr; }

} // extern "C"
