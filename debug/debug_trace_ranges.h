// Half-open physical address ranges, the element of the write-trace,
// boot, transition and MMIO-read range tables, and the parser of a text
// list of them.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// [lo, hi) of physical addresses; a start address matches when lo <= a < hi.
typedef struct TraceRange {
    u32 lo, hi;
} TraceRange;

// Parses "lo,hi;lo,hi;..." (blanks around every token; numbers in C
// notation: 0x hexadecimal, leading 0 octal, else decimal; both bounds
// masked to physical, lo below hi) into out[0..max). The number of ranges,
// 0 for an empty or blank text, -1 for a null argument, a negative max or
// any malformed list, -2 when a further valid range would pass max (those
// before it are stored).
int psx_debug_parse_trace_ranges(const char* text, TraceRange* out, int max);

#ifdef __cplusplus
}
#endif
