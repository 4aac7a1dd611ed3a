// Mod system hooks of the guest. Not built yet: no function-entry plugin
// exists.

#include "mods/mod_hooks.h"

void psx_mod_function_entry(CPUState*, u32) {}
