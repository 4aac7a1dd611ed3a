// BIOS HLE. Not built yet: the hook stays off.

#include "runtime/bios_hle.h"

extern "C" {
int (*g_psx_bios_hle_hook)(CPUState* cpu, u32 phys_pc);
}

void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
