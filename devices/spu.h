// Sound processing unit: the register file, sound RAM, voices, key on/off,
// the transfer FIFO and DMA path, the IRQ-address comparator (interrupt 9)
// and the SPU event log.
#pragma once

#include "devices/audio_trace.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_RAM_BYTES 0x80000u
#define SPU_EVENTS 1048576u

typedef struct SpuVoice {
    u32 active;
    u32 cur_addr;    // next 16-byte ADPCM block
    u32 repeat_addr; // loop block
    s16 decoded[28];
    s16 history[3]; // oldest first
    u32 sample_idx; // 28: fetch a block before the next sample
    u32 phase;      // 0x1000 is one source sample
    s16 s1, s2;
    u8 flags;
    s16 env; // 0..0x7FFF
    u32 env_counter;
    u8 env_phase; // 0 attack, 1 decay, 2 sustain, 3 release
} SpuVoice;

typedef struct SpuSweep {
    s16 level;
    u32 counter;
} SpuSweep;

enum { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };

typedef struct SpuEvent {
    u64 seq;
    u32 frame;
    u8 kind;
    u8 v; // 255 for IRQ
    u16 pitch;
    u32 addr;
    u16 adsr_lo, adsr_hi;
    u16 vol_l, vol_r;
} SpuEvent;

// Resets the SPU for a boot.
void spu_init(void);
// The float shadow mixer (a verified enhancement).
void spu_shadow_set_enabled(int on);
// The control register SPUCNT; bit 6 enables the SPU interrupt.
u16 spu_ctrl_read(void);
// The 16-bit register at an address in 0x1F801C00-0x1F801FFF (zero-extended).
u32 spu_read(u32 address);
// Writes the low 16 bits of value to the register at address in 0x1F801C00-0x1F801DFF.
void spu_write(u32 address, u32 value);
// Keys on / off every voice whose bit is set (bit n = voice n).
void key_on(u32 mask);
void key_off(u32 mask);
// The IRQ-address comparator over len bytes at a byte address; callers test SPUCNT bit 6 first.
void spu_irq_check(u32 address, u32 len);
void spu_event_record(u8 kind, u8 voice, u32 addr);
// DMA channel 4: one word into or out of sound RAM at the transfer address.
void spu_dma_write(u32 word);
u32 spu_dma_read(void);
int spu_dma_ready(void); // always 1
u8* spu_get_ram(void);
u8* spu_get_ram_ptr(void);
u32 spu_get_ram_bytes(void);
// Read-only view of voice v; null above 23.
const SpuVoice* spu_voice_peek(u32 v);
u64 spu_event_total(void);
// Copies the newest min(n, logged, ring size) events, oldest first; returns the count.
u32 spu_event_get(SpuEvent* out, u32 n);
// Empties the event log: no events logged, the whole ring zeroed.
void spu_event_reset(void);

// Renders frames 44.1 kHz stereo frames into out and advances the SPU by as
// many samples; nothing for a null buffer or frames <= 0. Callers pass at most 2048.
void spu_render(StereoFrame* out, int frames);
// Appends 44.1 kHz frames to the CD audio ring (the oldest are dropped when full).
void spu_cd_audio_push(const StereoFrame* frames, int count);
// Empties the CD audio ring and zeroes its counters.
void spu_cd_audio_reset(void);

#ifdef __cplusplus
}
#endif
