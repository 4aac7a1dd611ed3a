// CD-ROM controller.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 8-bit register selected by the address and the index register.
u32 cdrom_read(u32 address);
void cdrom_write(u32 address, u32 value);
void cdrom_advance(u32 cycles);
// Cycles until the next CD-ROM event that can raise an interrupt under imask.
u32 cdrom_cycles_to_irq(u32 imask);
// 1 while the drive reads data or a read burst ended at most 30 frames ago.
int cdrom_load_in_progress(void);

#ifdef __cplusplus
}
#endif
