// The three 16-bit root counters at 0x1F801100-0x1F80112F (IRQ 4, 5, 6).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_TIMERS_BASE 0x1F801100u
#define PSX_TIMERS_SNAPSHOT_BYTES 48u

void timers_init(void);
// Count, mode or target of counter i at base + 16i + 0, 4, 8; reading the mode clears its reached flags.
u32 timers_read(u32 address);
// Count, mode (restarts the counter) or target; other addresses are ignored.
void timers_write(u32 address, u32 value);
// Advances all three counters by that many system cycles.
void timers_advance(u32 cycles);
// Cycles until the next counter interrupt among the counters whose bit is in mask.
u32 timers_cycles_to_irq(u32 mask);
void timers_get_debug(u32 i, u16* count, u16* target, u32* mode, u64* fired);
void timers_get_snapshot(u16 count[3], u32 mode[3], u16 target[3], u32 toggle[3], u32 frac[3]);
void timers_set_snapshot(const u16 count[3], const u32 mode[3], const u16 target[3], const u32 toggle[3],
                         const u32 frac[3]);
// The savestate block: counts, modes, targets, toggles, fractions, little-endian.
u32 timers_snapshot_bytes(void);
void timers_snapshot_write(void* buf);
// 0 without any change when size is not timers_snapshot_bytes(), buf is null
// or the block holds a state the counters never reach (unknown mode bits, a
// toggle output other than 0 or 1, a remainder at or above its divider).
int timers_snapshot_read(const void* buf, u32 size);
// 1 when timers_snapshot_read would accept the block; applies nothing.
int timers_snapshot_check(const void* buf, u32 size);
// Older per-frame stepping, kept for tools.
void timers_tick(int n);

#ifdef __cplusplus
}
#endif
