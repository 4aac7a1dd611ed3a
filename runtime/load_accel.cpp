// Load accelerator. Not built yet: it never takes a call.

#include "runtime/load_accel.h"

int psx_vsync_query_hle_try(CPUState*, u32) { return 0; }
