// CD-ROM controller. Not built yet: the drive is empty and idle.

#include "disc/cdrom.h"

#include <string.h>

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}

void cdrom_advance(u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress(void) { return 0; }

// No sector is ever buffered: DMA waits, and the block size is that of an empty 2048-byte read.
int cdrom_dma_ready(void) { return 0; }
u32 cdrom_dma_read(void) { return 0; }
u32 cdrom_dma_sector_word_count(void) { return 512; }
s32 cdrom_get_setloc_lba(void) { return -1; }

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out)
{
    if (out)
        memset(out, 0, sizeof *out);
    return out;
}
