// Serial port with pads and memory cards.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

void sio_advance(u32 cycles);
// Cycles until the next interrupt-raising event; 0xFFFFFFFF unless imask bit 7 is set.
u32 sio_cycles_to_irq(u32 imask);
// Sequence number of the byte trace; changes with every byte exchanged.
int sio_get_seq(void);
// 1 while a memory-card exchange is in progress.
int sio_card_protocol_active(void);

#ifdef __cplusplus
}
#endif
