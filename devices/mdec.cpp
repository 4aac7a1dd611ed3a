// MDEC decoder. Not built yet: it reads 0 and ignores writes.

#include "devices/mdec.h"

u32 mdec_read(u32) { return 0; }
u32 mdec_peek(u32) { return 0; }
void mdec_write(u32, u32) {}

void mdec_init(void) {}
// Until the decoder exists, DMA input is taken and dropped and no output appears.
void mdec_dma_write_word(u32) {}
u32 mdec_dma_write_words(const u32*, u32 count) { return count; }
u32 mdec_dma_read_word(void) { return 0; }
bool mdec_dma_write_ready(void) { return true; }
bool mdec_dma_read_ready(void) { return false; }
void mdec_debug_dma_in_start(u32, u32) {}
void mdec_debug_dma_in_end(u32, u32) {}
void mdec_debug_dma_out_start(u32, u32) {}
void mdec_debug_dma_out_end(u32, u32) {}
