// MDEC decoder core: the state record, commands and their parameters, table
// uploads, run-length decode, the inverse DCT and colour conversion. Only the
// MDEC's own modules, its tests and its bench include this header.
#pragma once

#include "runtime/psx_runtime.h"

struct MdecState {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    s16* input;
    u32 input_capacity;
    u8* output;
    u32 output_size;
    u32 output_pos;
    u32 output_capacity;
    u8 quant_luma[64];   // zigzag order
    u8 quant_chroma[64];
    s16 scale[64];       // stored form: transposed, divided by 8
    u8 output_bit15;
    u8 output_signed;
    u8 output_depth;     // 0/1 monochrome, 2 24-bit, 3 15-bit
    u8 current_block;
    u8 busy;
    u8 input_full;
    u8 enable_dma_in;
    u8 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
};

extern MdecState mdec;
extern u32 g_mdec_decode_count;
// Guest cycle of the last colour decode; MDEC_NEVER before the first.
extern u64 mdec_last_color_decode_cycle;
constexpr u64 MDEC_NEVER = ~u64{0} - 999; // -1000 as a u64
extern const u8 zigzag_to_linear[64];

// Parameter halfwords a command word takes.
u32 mdec_params_of(u32 word);
// One word written to the command/data port.
void write_data(u32 word);
// Runs the current command once its parameters are complete.
void execute_command();
// Decodes every macroblock of the parameter buffer into the output buffer.
void execute_decode();
// Decodes one 8x8 block at *p (block zeroed by the caller) and runs its inverse DCT.
void decode_rle_block(s16 block[64], const u8* q, u32* p, u32 n);
// Two-pass inverse DCT in place with the current scale table (vector code).
void idct_block_sse2(s16 block[64]);
// The same result for a block whose coefficients 1-63 are zero.
void idct_block_dc_only(s16 block[64]);
// The plain two passes the vector code is held to.
void mdec_idct_reference(s16 block[64]);
// Converts one pixel and stores it in the current depth (2 or 3); returns the next out.
u8* emit_rgb_pixel(u8* out, s32 y, s32 cr, s32 cb);
// 8 pixels of 24-bit output from 8 Y and the 4 Cr and Cb that cover them; sign_mask
// (0 or 0x80) is XORed into every byte.
void mdec_encode_row24_sse2(const s16* y, const s16* cr, const s16* cb, u32 sign_mask, u8* out);
// Capacity after growing by doubling (from first when empty, at least one doubling
// otherwise) until need fits; 0 when that passes 2^31.
u32 mdec_grown_capacity(u32 capacity, u32 first, u32 need);

// Appends a trace record unless the debug server mutes tracing (mdec.cpp).
void mdec_trace_note(u32 kind, u32 value);
