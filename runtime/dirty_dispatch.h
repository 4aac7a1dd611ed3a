// The dirty-RAM dispatcher.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Drops the interpreter's carried load delay (after a restore).
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
