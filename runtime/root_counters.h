// The three root counters.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

u32 timers_read(u32 address);
void timers_write(u32 address, u32 value);
// Advances all three counters by that many system cycles.
void timers_advance(u32 cycles);
// Cycles until the next counter interrupt among the counters whose bit is in mask.
u32 timers_cycles_to_irq(u32 mask);

#ifdef __cplusplus
}
#endif
