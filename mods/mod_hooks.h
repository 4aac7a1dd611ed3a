// Mod system hooks the runtime calls.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// Calls every function-entry plugin registered for this guest pc.
void psx_mod_function_entry(CPUState* cpu, u32 pc);
// The dispatch hook calls it first for every dispatch target (as
// dispatched): the plan's executable writes wait for the game's boot entry.
// The host's mouse controls wrap it at link time; keep its signature.
void mod_runtime_on_dispatch(u32 pc);
// Applies the active plan's disc writes and overlays that fall in this
// sector, in place: raw 0 for 2048 user-data bytes, raw 1 for a 2352-byte
// sector (whose Form 1 user data gets the user-space patches too). The disc
// reader calls it after every successful read.
void mod_runtime_patch_disc_sector(u32 lba, int raw, u8* sector, int length);
// Runs the vblank callbacks of the plugins of the plan in force.
void mod_runtime_on_vblank(void);

#ifdef __cplusplus
}
#endif
