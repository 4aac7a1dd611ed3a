// Serial port. Not built yet: nothing is ever pending.

#include "devices/sio.h"

void sio_advance(u32) {}
u32 sio_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
