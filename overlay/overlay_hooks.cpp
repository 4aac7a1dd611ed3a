// Native overlay system: placeholders of capture that the runtime calls. No
// capture is recorded yet.

#include "overlay/overlay_hooks.h"

void overlay_autocapture_shutdown(void) {}
void overlay_capture_wait_pending(void) {}
// No capture store yet: DMA-loaded code is not captured.
void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8*) {}
