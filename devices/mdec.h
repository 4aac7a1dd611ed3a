// MDEC: the motion decoder's ports, its DMA word interface, FMV activity,
// the savestate block and the trace ring. The decoder core is mdec_core.h.
#pragma once

#include <stdbool.h>

#include "runtime/psx_runtime.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One trace record; the state fields are sampled when it is written.
typedef struct MdecTraceEvent {
    u64 seq;
    u32 frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos;
    u32 macroblocks, blocks, stop_reason, underruns;
} MdecTraceEvent;

// Trace kinds.
enum {
    MDEC_TRACE_RESET = 1,
    MDEC_TRACE_CTRL_WRITE = 2,
    MDEC_TRACE_CMD_BEGIN = 3,
    MDEC_TRACE_CMD_DONE = 4,
    MDEC_TRACE_DECODE_DONE = 5,
    MDEC_TRACE_DMA_IN_START = 6,
    MDEC_TRACE_DMA_IN_END = 7,
    MDEC_TRACE_DMA_OUT_START = 8,
    MDEC_TRACE_DMA_OUT_END = 9,
    MDEC_TRACE_OUTPUT_DRAINED = 10,
    MDEC_TRACE_READ_UNDERFLOW = 11,
};
#define MDEC_TRACE_RING_SIZE 4096u

typedef struct MdecDebugState {
    u32 command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed;
    u32 output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks;
    u32 decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words;
    u32 dma_read_underflows;
} MdecDebugState;

// Resets the decoder for a boot and checks the vector paths against the plain ones.
void mdec_init(void);
// Data (0x1F801820) or status (0x1F801824); reading the data port consumes output.
u32 mdec_read(u32 address);
// What mdec_read would return, without consuming anything (narrow store merges).
u32 mdec_peek(u32 address);
// Command/data port (address bits 0-2 clear) or control register (any other).
void mdec_write(u32 address, u32 value);

// One input word from DMA channel 0, handled as a CPU data-port write.
void mdec_dma_write_word(u32 word);
// A run of input words from DMA channel 0; returns the words taken.
u32 mdec_dma_write_words(const u32* words, u32 count);
// One output word for DMA channel 1 (or the data port); 0 and counted when there is none.
u32 mdec_dma_read_word(void);
// Up to count output words, never past the end of the output; returns the words stored.
u32 mdec_dma_read_words(u32* out, u32 count);
// Input is accepted now.
bool mdec_dma_write_ready(void);
// Output is available.
bool mdec_dma_read_ready(void);
// A colour macroblock was decoded within the last n x 338688 + 169344 cycles.
bool mdec_recently_active(u32 n);
// Cycles since the last colour decode; -1 if none or if it lies in the future.
s64 mdec_color_age_cycles(void);
// Decode commands executed since start.
u32 mdec_get_decode_count(void);

// Size of the savestate block; 0 if it would not fit in 32 bits.
u32 mdec_snapshot_bytes(void);
// Writes mdec_snapshot_bytes() bytes; nothing for a null buffer.
void mdec_snapshot_write(void* buf);
// 1 on success; 0 on a bad block, with the state unchanged.
int mdec_snapshot_read(const void* buf, u32 size);
// 1 when the block is well formed for mdec_snapshot_read (which can still
// refuse it when its buffers cannot grow); applies nothing.
int mdec_snapshot_check(const void* buf, u32 size);

// Fills the debug record; null is ignored.
void mdec_debug_get_state(MdecDebugState* out);
// Trace records ever written.
u64 mdec_debug_get_event_total(void);
// Copies the records numbered [first, end) still in the ring, at most max; returns the count.
u32 mdec_debug_copy_events(u64 first, u64 end, MdecTraceEvent* out, u32 max);
// Empties the trace ring.
void mdec_debug_clear(void);
// DMA transfer events from the DMA controller; the address is ignored.
void mdec_debug_dma_in_start(u32 address, u32 words);
void mdec_debug_dma_in_end(u32 address, u32 words);
void mdec_debug_dma_out_start(u32 address, u32 words);
void mdec_debug_dma_out_end(u32 address, u32 words);

#ifdef __cplusplus
}
#endif
