// Root counters. Not built yet: they never count and raise nothing.

#include "runtime/root_counters.h"

u32 timers_read(u32) { return 0; }
void timers_write(u32, u32) {}
void timers_advance(u32) {}
u32 timers_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
