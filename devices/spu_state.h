// The SPU's state, shared by its own modules only (registers, voices, sweeps,
// synthesis, envelopes, reverb); everything else reaches the SPU through
// devices/spu.h. Defined and zeroed in spu.cpp.
#pragma once

#include "devices/spu.h"

namespace spu_state {

extern u8 spu_ram[SPU_RAM_BYTES];
extern u16 spu_regs[256];
extern SpuVoice voices[24];
extern SpuSweep sweep_voice_env[24][2];
extern SpuSweep sweep_main_env[2];
extern u32 endx_latch;
extern u32 kon_latch, koff_latch;
// Byte address of the next FIFO or DMA halfword, 0..0x7FFFF.
extern u32 transfer_addr;
extern u8 irq_flag;
extern u32 key_on_count;
// Byte offset 0..0x3FE common to the four capture areas.
extern u32 capture_pos;
// Zeroes the renderer's ring, counters and statistics (spu_init).
void render_reset();

// Noise generator.
extern s32 noise_timer;
extern u16 noise_lfsr;

// Reverb: position in the work area, half-rate phase, held input, last output.
extern u32 rev_cur;
extern u8 rev_phase;
extern s32 rev_in_hold_l, rev_in_hold_r;
extern s32 rev_out_l, rev_out_r;

// Register indices (address - 0x1F801C00) / 2 used across the modules.
enum : u32 {
    SPU_R_NOISE_LO = 0x194 / 2,
    SPU_R_NOISE_HI = 0x196 / 2,
    SPU_R_REVERB_ON_LO = 0x198 / 2,
    SPU_R_REVERB_ON_HI = 0x19A / 2,
    SPU_R_SPUCNT = 0x1AA / 2,
    SPU_R_MAIN_VOL_L = 0x180 / 2,
    SPU_R_MAIN_VOL_R = 0x182 / 2,
    SPU_R_PMON_LO = 0x190 / 2,
    SPU_R_REVERB_BASE = 0x1A2 / 2,
    SPU_R_IRQ_ADDR = 0x1A4 / 2,
    SPU_R_CD_VOL_L = 0x1B0 / 2,
    SPU_R_CD_VOL_R = 0x1B2 / 2,
};

inline u16 spu_voice_reg(u32 v, u32 offset) { return spu_regs[v * 8 + offset / 2]; }
inline u32 spu_mask_reg(u32 lo) { return spu_regs[lo] | (u32)spu_regs[lo + 1] << 16; }
inline s32 spu_sat16(s32 x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
// The volume a mix uses: the sweep level in sweep mode, else the register doubled.
inline s16 spu_effective_volume(const SpuSweep& sweep, u16 reg)
{
    return (reg & 0x8000) ? sweep.level : (s16)(u16)(reg << 1);
}
inline bool spu_irq_enabled() { return (spu_regs[SPU_R_SPUCNT] & 0x40) != 0; }

} // namespace spu_state
