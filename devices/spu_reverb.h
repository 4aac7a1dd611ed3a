// SPU reverb: delay lines in the work area from mBASE to the end of sound
// RAM, one step per pair of output samples (22.05 kHz).
#pragma once

#include "devices/spu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The work-area sample at address register value reg (units of 8 bytes) plus
// a signed byte displacement from the current position; each access runs the
// IRQ comparator over its 2 bytes while SPUCNT bit 6 is set.
s32 rev_read(u16 reg, s32 disp);
// Stores value saturated to 16 bits at the same place.
void rev_write(u16 reg, s32 disp, s32 value);
// One reverb step on the averaged input; w = writes enabled (SPUCNT bit 7).
void reverb_step(s32 in_l, s32 in_r, int w);
// The half-rate schedule for one output sample with its reverb-input sums;
// gives this sample's reverb output.
void spu_reverb_sample(s32 il, s32 ir, s32* out_l, s32* out_r);
// The current work-area position and the latest step output.
u32 spu_reverb_pos(void);
void spu_reverb_set_pos(u32 pos); // for snapshot restore
void spu_reverb_out(s32* l, s32* r);

#ifdef __cplusplus
}
#endif
