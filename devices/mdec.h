// MDEC decoder.
#pragma once

#include <stdbool.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the decoder for a boot.
void mdec_init(void);
// Data (0x1F801820) or status (0x1F801824); reading the data port consumes output.
u32 mdec_read(u32 address);
// What mdec_read would return, without consuming anything (narrow store merges).
u32 mdec_peek(u32 address);
void mdec_write(u32 address, u32 value);

// DMA word interface (channel 0 in, channel 1 out) and its transfer events.
void mdec_dma_write_word(u32 word);
u32 mdec_dma_write_words(const u32* words, u32 count); // returns the words taken
u32 mdec_dma_read_word(void);
bool mdec_dma_write_ready(void);
bool mdec_dma_read_ready(void);
void mdec_debug_dma_in_start(u32 address, u32 words);
void mdec_debug_dma_in_end(u32 address, u32 words);
void mdec_debug_dma_out_start(u32 address, u32 words);
void mdec_debug_dma_out_end(u32 address, u32 words);

#ifdef __cplusplus
}
#endif
