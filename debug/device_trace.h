// The device trace: every interrupt request of every device (and each
// vblank) with the guest cycle and frame, in a ring of 1048576 records, so
// that device timing can be examined. Armed at start-up by PSX_DEVTRACE or
// PSX_PARITY_TRACE, or by devtrace_ctl; read through devtrace_dump.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEVICE_TRACE_RING 0x100000u

typedef struct DeviceTraceEntry {
    u64 seq;
    u64 cycle;
    u32 frame;
    s32 source; // the interrupt bit: 0 vblank, 1 gpu, 2 cdrom, 3 dma, 4-6 timers, 7-8 sio, 9 spu, 10 pio
    s32 detail; // what the raising device passes
} DeviceTraceEntry;

void device_trace_arm(int on);
int device_trace_is_armed(void);
u64 device_trace_total(void);
// Count 0 and the ring emptied.
void device_trace_reset(void);
// Appends a record while armed; psx_irq_raise and the vblank service call it.
void device_trace_note(int source, int detail);
// The newest min(n, total, ring) records, oldest first; the number copied.
unsigned device_trace_get(DeviceTraceEntry* out, unsigned n);
const char* device_source_str(int source);

#ifdef __cplusplus
}
#endif
