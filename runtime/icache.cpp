// Instruction cache. Not built yet: every fetch hits.

#include "runtime/psx_runtime.h"

void psx_icache_fetch(CPUState*, u32) {}
