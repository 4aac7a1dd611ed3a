// freeze_check: one line of the interrupt, interpreter, serial-port and
// dispatch counters, and the functions most often entered recently.
#pragma once

#include "runtime/psx_runtime.h"

struct FreezeFuncCount {
    u32 func, count;
};

// Counts funcs (oldest first) in a table of at most 16 pairs: a new function
// replaces the first pair of the smallest count only when that count is 1,
// otherwise it is not counted. Sorted by count, largest first, stable.
int freeze_check_count_funcs(const u32* funcs, int n, FreezeFuncCount out[16]);
