// Smooth-60: a 30 fps game's new picture after a repeat is shown as the
// average of the old and the new one, on the software presenter only.
#pragma once

#include "runtime/psx_runtime.h"

// Called once per presenting vblank with the staged picture (modified in
// place when blended), or (null, 0, 0, false) for a blank frame.
void smooth_60_present(u32* px, u32 w, u32 h, bool eligible);
void smooth_60_reset(void);
