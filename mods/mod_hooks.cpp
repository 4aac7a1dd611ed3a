// Mod system. Not built yet: no plugin is registered.

#include "mods/mod_hooks.h"

void psx_mod_function_entry(CPUState*, u32) {}
void mod_runtime_on_vblank(void) {}
