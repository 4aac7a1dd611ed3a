// The capture freeze: from a chosen host frame on, the plain write trace and
// the two MMIO rings stop recording, so that what led up to that frame stays
// in them. The commands of the interpreter's freezes and watches live beside
// it (their globals belong to the interpreter).
#pragma once

#include "debug/debug_frames.h"
#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0: off; else the rings record while the frame counter is below it.
extern u32 g_capture_freeze_frame;

// 1 while the capture freeze holds the rings still.
static inline int debug_capture_frozen(void)
{
    return g_capture_freeze_frame != 0 && s_frame_count >= g_capture_freeze_frame;
}

#ifdef __cplusplus
}
#endif
