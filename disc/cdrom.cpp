// CD-ROM controller. Not built yet: the drive is empty and idle.

#include "disc/cdrom.h"

#include <string.h>

u32 cdrom_read(u32) { return 0; }
void cdrom_write(u32, u32) {}

void cdrom_advance(u32) {}
u32 cdrom_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress(void) { return 0; }

// Until the drive exists, mounting only checks that the image is a readable
// file; the speed settings are kept for it.
#include <cstdio>
#include <sys/stat.h>

static int s_has_disc;
static int s_game_divisor = 1;
static int s_instant_max_per_frame = 32;

void cdrom_init(const char* image_or_null)
{
    s_has_disc = 0;
    if (!image_or_null || !*image_or_null)
        return;
    struct stat st;
    if (stat(image_or_null, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (std::FILE* f = std::fopen(image_or_null, "rb")) {
        s_has_disc = 1;
        std::fclose(f);
    }
}
int cdrom_has_disc(void) { return s_has_disc; }
void cdrom_register_warm_route(u32, const u32*, size_t, u32) {}
void cdrom_set_game_speed(int divisor) { s_game_divisor = divisor; }
void cdrom_set_instant_rate(int sectors)
{
    s_instant_max_per_frame = sectors < 1 ? 1 : sectors > 4096 ? 4096 : sectors;
}
int cdrom_get_instant_rate(void) { return s_instant_max_per_frame; }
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
