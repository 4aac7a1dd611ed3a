// Dirty-RAM dispatcher. Not built yet: it keeps no state to resync.

#include "runtime/dirty_dispatch.h"

void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
