// Diagnostics. Not built yet: the watchdog never fires and the self-check is off.

#include "debug/diagnostics.h"

extern "C" {
u32 g_debug_last_store_pc;
}

void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
int psx_selfcheck_enabled(void) { return 0; }
