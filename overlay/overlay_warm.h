// Pre-warming of module images: a low-priority thread maps the boot text's
// small modules a few seconds after start-up, so that the first real load of
// a boot overlay finds the image mapped and does not stall a frame. The
// thread and the emulation thread share only the slots' state words (changed
// by compare-and-swap) and the two counters.
#pragma once

#include <atomic>

#include "overlay/overlay_module_file.h"

enum OverlayWarmState { WARM_IDLE = 0, WARM_QUEUED = 1, WARM_LOADED = 2, WARM_CANCELLED = 3, WARM_FAILED = -1 };

extern std::atomic<int> g_overlay_image_warm_pending;
extern std::atomic<int> g_overlay_image_warm_loaded;

// At initialisation: PSX_OVERLAY_IMAGE_WARM starting with '0', 'N' or 'n'
// turns pre-warming off; the thread maps nothing before not_before_ms (on
// the monotonic clock). Waits for a thread of an earlier initialisation first.
void overlay_image_warm_configure(u64 not_before_ms);
// Queues the index entries of base 0x00010000 with 1 to 8 manifest functions
// and starts the thread.
void overlay_image_warm_seed_boot_text(void);
// One slot per index entry.
int overlay_image_warm_state(int cache_index);
// Queued -> cancelled.
void overlay_image_warm_cancel(int cache_index);
// Releases a pre-warmed image (loaded -> idle).
void overlay_image_warm_release(int cache_index);
// Once, the first time the candidate table is full: every pre-warm cancelled or released.
int overlay_image_warm_drop_all(void); // 1 when it dropped them now
// Blocks until no queued item is left (for tests and a new initialisation).
void overlay_image_warm_wait_idle(void);
// Threads started so far.
int overlay_image_warm_threads_started(void);
// Milliseconds from initialisation to the first mapping (5000; tests shorten it).
void overlay_image_warm_set_delay_ms(u32 ms);
u32 overlay_image_warm_delay_ms(void);
