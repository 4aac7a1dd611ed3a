// Guest traps. Not built yet: only the call-bail state exists.

#include "runtime/traps.h"

extern "C" {
int g_psx_call_bail;
u64 g_psx_bail_first;
u64 g_psx_bail_resolved;
}
