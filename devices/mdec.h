// MDEC decoder.
#pragma once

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

#ifdef __cplusplus
}
#endif
