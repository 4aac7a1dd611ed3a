// Diagnostics. Not built yet: the watchdog never fires, the self-check is off
// and the device trace is never armed.

#include "debug/diagnostics.h"

extern "C" {
u32 g_debug_last_store_pc;
}

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
int psx_selfcheck_enabled(void) { return 0; }
void device_trace_note(int, int) {}
