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

// Records a call bail in the ledger (the four words identify where and why).
void psx_bail_record(u32 site, u32 site_sp, u32 target, u32 guest_sp);

#ifdef __cplusplus
}
#endif
