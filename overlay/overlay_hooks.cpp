// Native overlay system. Not built yet: no capture records and no module runs.

#include "overlay/overlay_hooks.h"

extern "C" {
int g_ds_recording;
void (*g_overlay_flush_pending_cycles)(void);
}

void ds_note_read(u32, u32) {}
void ds_note_write(u32, u32) {}
void ds_note_dma_write(void) {}
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}
