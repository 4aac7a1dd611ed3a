// Instruction-cache model: 4 KiB, 256 lines of four words. Generated code
// calls psx_icache_fetch (declared in psx_runtime.h) once per block and per
// new 16-byte line; a miss charges the line fill.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_SLOTS 1024u

// One word per instruction slot: the exact fetch address while valid.
extern u32 g_psx_icache_tv[PSX_ICACHE_SLOTS];
// -1 until the reset or the first fetch reads PSX_ICACHE, then 0 or 1.
extern int g_psx_icache_active;
// Bumped whenever a slot changes, so that a tag test can be remembered.
extern u32 g_psx_icache_gen;

// The PSX_ICACHE switch: on unless its first character is '0'.
int psx_icache_enabled(void);
// All slots invalid; takes the switch. The launcher calls it before the guest starts.
void psx_icache_reset(void);
// The same model, for the overlay services table and after the interpreter's own hit test.
void psx_icache_fetch_fn(CPUState* cpu, u32 pc);
void psx_icache_fetch_miss(CPUState* cpu, u32 pc);

// Every slot from a saved state (PSX_ICACHE_SLOTS words, little-endian as
// stored); bumps the generation, since a remembered tag test no longer holds.
void psx_icache_restore(const u8* slots);
// Shadow swaps so that a replay sees the hits and misses of the recorded run.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

#ifdef __cplusplus
}
#endif
