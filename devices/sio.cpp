// Serial port. Not built yet: nothing is ever pending and no byte moves.

#include "devices/sio.h"

u32 sio_read(u32) { return 0; }
void sio_write(u32, u32) {}
void sio_tick(int) {}
int sio_card_should_hold_imask_bit7(void) { return 0; }
void sio_card_handoff_on_imask(u32, u32) {}

void sio_olv_card_unstick_pump(void) {}
void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int sio_get_seq(void) { return 0; }
int sio_card_protocol_active(void) { return 0; }
int sio_hold_present_for_card(void) { return 0; }
