// Interrupt controller. Not built yet: no vblank and no sample event are
// pending, and advancing does nothing.

#include "runtime/interrupts.h"

extern "C" {
u32 i_stat;
u32 i_mask;
}

void psx_irq_refresh_cause_ip2(void) {}
void interrupts_advance_cycles(u32) {}
void interrupts_service_scheduled_events(void) {}
u32 interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
u32 psx_spu_sample_event_cycles_to_next(void) { return 0xFFFFFFFFu; }
void psx_spu_sample_event_service(void) {}
