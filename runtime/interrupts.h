// Interrupt controller: I_STAT/I_MASK, the vblank event and the periodic SPU
// sample event that the device scheduler advances.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern u32 i_stat;
extern u32 i_mask;

// Recomputes Cause bit 10 from I_STAT and I_MASK.
void psx_irq_refresh_cause_ip2(void);
void interrupts_advance_cycles(u32 cycles);
void interrupts_service_scheduled_events(void);
// Cycles until the vblank; 0 when it is due or held.
u32 interrupts_cycles_to_vblank(void);
u32 psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

#ifdef __cplusplus
}
#endif
