// Mod system hooks of the guest. Not built yet: no function-entry plugin
// exists.

#include "mods/mod_hooks.h"

#include "runtime/memory.h"

void psx_mod_function_entry(CPUState*, u32) {}

// Reads skip the bus's logging hooks: a host-side look at guest code must not
// show up in the lockstep or store records.
u32 psx_mod_read_word(u32 address) { return psx_read_word_raw(address); }
void psx_mod_write_half(u32 address, u32 value) { psx_write_half(address, value); }
void mod_runtime_on_dispatch(u32) {}
