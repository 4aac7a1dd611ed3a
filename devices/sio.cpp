// Serial port. Not built yet: nothing is ever pending.

#include "devices/sio.h"

u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
int sio_card_should_hold_imask_bit7(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}

void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
