// The SPU's savestate block (everything but sound RAM, which travels as its
// own 512 KiB section through spu_get_ram_ptr) and the read-only records the
// debug server prints: status, global state, one voice, a RAM peek.
#pragma once

#include "devices/spu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SPU_SNAPSHOT_BYTES 3120u

typedef struct SpuDebugInfo {
    u32 ctrl;        // SPUCNT
    u32 active_mask; // bit v: voice v active
    s16 main_l, main_r; // effective main volumes >> 1
    u16 cd_l, cd_r;     // CD volume registers
    u32 key_on_count;
    u64 render_frames;
    u64 nonzero_frames;
    s32 last_peak, peak;
    u32 cd_frames; // frames waiting in the CD ring
    u64 cd_push_frames;
    u64 cd_overflow_frames;
    u64 cd_underflow_frames;
} SpuDebugInfo;

typedef struct SpuGlobalDebugState {
    u16 ctrl;
    u16 main_l, main_r; // raw registers
    u32 kon, koff;      // latches, 24 bits
    u32 pmon, non, eon;
    u32 endx;
    u32 active_mask;
    u16 irq_flag;
    u16 reverb_on; // SPUCNT bit 7
    u32 irq_addr;     // byte address
    u32 reverb_mbase; // byte address
    u32 reverb_cur;
    u32 capture_pos;
    u16 noise_lfsr;
    u32 sweep_l_mask, sweep_r_mask; // bit v: voice v's volume register in sweep mode
    u32 sweep_main;                 // bit 0 main left, bit 1 main right
} SpuGlobalDebugState;

typedef struct SpuVoiceDebugState {
    u32 active;
    u16 vol_l, vol_r, pitch, start, adsr_lo, adsr_hi; // registers +0x0 .. +0xA
    u16 loop;                                         // register +0xE
    u32 cur_addr;
    u32 repeat_addr;
    u8 flags;
    u8 sample_idx; // low byte
    u16 phase;     // low 16 bits
    u16 env;
    u8 env_phase;
    s16 vol_cur_l, vol_cur_r; // sweep level or register << 1
} SpuVoiceDebugState;

u32 spu_snapshot_bytes(void); // SPU_SNAPSHOT_BYTES
// Serialises the block into SPU_SNAPSHOT_BYTES bytes; a null buffer writes nothing.
void spu_snapshot_write(void* buffer);
// 1 when restored; 0 for a null buffer, a wrong size or a field out of range, which changes nothing.
int spu_snapshot_read(const void* buffer, u32 size);
// 1 when spu_snapshot_read would accept the block; applies nothing.
int spu_snapshot_check(const void* buffer, u32 size);
// CRC-32s of the block's registers (bytes 0-511), voices (512-3055) and the rest (3056-3119).
void spu_snapshot_part_digests(u32 out[3]);
void spu_debug_info(SpuDebugInfo* out);            // null is ignored
void spu_get_global_state(SpuGlobalDebugState* out); // null is ignored
// Fills voice v's record (left zero above 23); gives out, null for null.
SpuVoiceDebugState* spu_get_voice_state(u32 v, SpuVoiceDebugState* out);
// Copies min(length, end of RAM - address) bytes; the count, 0 for null or an address past 0x7FFFF.
u32 spu_ram_peek(u32 address, void* dst, u32 length);

#ifdef __cplusplus
}
#endif
