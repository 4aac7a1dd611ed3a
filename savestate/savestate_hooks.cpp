// Savestates and rewind. Not built yet: nothing is ever pending.

#include "savestate/savestate_hooks.h"

void savestate_poll(CPUState*, u32) {}
void psx_rewind_poll(CPUState*, u32) {}
