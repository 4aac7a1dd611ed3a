// Serial port with pads and memory cards.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

u32 sio_read(u32 address);
void sio_write(u32 address, u32 value);
// With 0: counts a pending delayed interrupt down one step (before every I_STAT read).
void sio_tick(int cycles);
// Nonzero when an I_MASK write clearing bit 7 must leave it set (card hand-off).
int sio_card_should_hold_imask_bit7(void);
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);
// Runs a pending title-specific card unstick when no card transaction is open.
void sio_olv_card_unstick_pump(void);
void sio_advance(u32 cycles);
// Cycles until the next interrupt-raising event; 0xFFFFFFFF unless imask bit 7 is set.
u32 sio_cycles_to_irq(u32 imask);
// Sequence number of the byte trace; changes with every byte exchanged.
int sio_get_seq(void);
// 1 while a memory-card exchange is in progress.
int sio_card_protocol_active(void);
// 1 when netplay presentation must wait for a memory-card exchange.
int sio_hold_present_for_card(void);

#ifdef __cplusplus
}
#endif
