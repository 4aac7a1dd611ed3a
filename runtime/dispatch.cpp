// Central dispatch. Not built yet: only its nesting depth exists.

#include "runtime/dispatch.h"

extern "C" {
int g_psx_dispatch_depth;
}
