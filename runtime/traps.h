// Guest traps and the call bail that compiled code, dispatchers and the interpreter test.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_call_bail;
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
extern u64 g_psx_bail_flattened; // bails dissolved at the outermost dispatch

#ifdef __cplusplus
}
#endif
