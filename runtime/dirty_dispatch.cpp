// Dirty-RAM dispatcher. Not built yet: it handles nothing and keeps no state.

#include "runtime/dirty_dispatch.h"

extern "C" {
int g_exec_phase;
}

int dirty_ram_dispatch(CPUState*, u32, u32) { return 0; }
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
