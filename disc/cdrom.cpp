// CD-ROM controller. Not built yet: the drive is empty and idle.

#include "disc/cdrom.h"

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}

void cdrom_advance(u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress(void) { return 0; }
