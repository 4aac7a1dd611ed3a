// Precise slicing. Not built yet: slicing stays off.

#include "runtime/precise_slice.h"

extern "C" {
int g_psx_precise_slice;
int g_precise_mode;
}
