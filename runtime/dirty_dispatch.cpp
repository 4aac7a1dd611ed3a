// Dirty-RAM dispatcher. Not built yet: it handles nothing and keeps no state.

#include "runtime/dirty_dispatch.h"

extern "C" {
u32 g_dirty_safe_resume_pc;
u32 g_cosim_dirty_pump_site;
int g_dirty_interp_active;
int g_exec_phase;
u64 g_sentinel_reach_traps;
u64 g_sentinel_reach_dirty;
}

int dirty_ram_dispatch(CPUState*, u32, u32) { return 0; }
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
