// Guest traps. Not built yet: only the call-bail state exists.

#include "runtime/traps.h"

extern "C" {
int g_psx_call_bail;
u64 g_psx_bail_first;
u64 g_psx_bail_resolved;
u64 g_psx_bail_flattened;
}

// Nothing is reported yet: the dispatcher returns to the caller.
void psx_unknown_dispatch(CPUState* cpu, u32, u32) { cpu->pc = 0; }
