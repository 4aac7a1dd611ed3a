// The shared event ring of interrupt, DMA and queue events.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Event kinds the runtime records.
enum {
    EVENT_IRQ_DELIVER = 1,
    EVENT_IRQ_GATE = 2,
    EVENT_ISTAT_RAISE = 3,
    EVENT_ISTAT_CHANGE = 4,
    EVENT_DMA_KICK = 5,
    EVENT_DMA_DONE = 6,
    EVENT_DMA_SCHED = 8,
    EVENT_ENQ = 9,
    EVENT_DEQ = 10,
};

void event_ring_record_aux(int kind, int detail, u32 aux);
void event_ring_record(int kind, int detail);

#ifdef __cplusplus
}
#endif
