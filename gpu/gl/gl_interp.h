// Frame blending's test seam: the clock its present loop waits on.
#pragma once

#include "host/frame_pacer.h"

// Null restores the host's counter and sleep.
void gl_interp_set_clock(const FramePacerClock* clock);
u64 gl_interp_captures(void);
