// Mod system hooks the runtime calls.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls every function-entry plugin registered for this guest pc.
void psx_mod_function_entry(CPUState* cpu, u32 pc);
// Applies the active plan's disc writes and overlays that fall in this
// sector, in place: raw 0 for 2048 user-data bytes, raw 1 for a 2352-byte
// sector (whose Form 1 user data gets the user-space patches too). The disc
// reader calls it after every successful read.
void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* sector, int length);
// Runs the vblank callbacks of the plugins of the plan in force.
void mod_runtime_on_vblank(void);
// The mod runtime's hook at every guest dispatch (the function tracer calls it
// first; nothing to do until the plan's executable writes exist).
void mod_runtime_on_dispatch(u32 pc);
// Guest loads and stores of the low half for mods, through the memory map (any segment).
u32 psx_mod_read_word(u32 address);
void psx_mod_write_half(u32 address, u32 value);

#ifdef __cplusplus
}
#endif
