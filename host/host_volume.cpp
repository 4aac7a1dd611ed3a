// The volume accessors. Callers outside this file reach host_volume_get
// through the wrapper in runtime_preferences.cpp.

#include "host/host_volume.h"

#include <algorithm>

static int s_volume = 100;

int host_volume_get(void) { return s_volume; }
void host_volume_set(int v) { s_volume = std::clamp(v, 0, 100); }
void host_volume_adjust(int delta) { s_volume = std::clamp(s_volume + delta, 0, 100); }
