// Mod system hooks of the guest and the disc reader. Not built yet: no
// function-entry plugin exists and no disc plan is applied.

#include "mods/mod_hooks.h"

void psx_mod_function_entry(CPUState*, u32) {}

// No disc plan exists until the mod runtime is built: nothing to apply.
int mod_runtime_patch_disc_sector(u32, int, u8*, int)
{
    return 0;
}
