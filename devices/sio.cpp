// Serial port. Not built yet: nothing is ever pending and no byte moves.

#include "devices/sio.h"

void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
