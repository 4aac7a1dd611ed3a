// The geometry behind widened view culling, as pure functions:
// whether a point lies inside a view cone widened by a margin, and a
// field-of-view half-angle widened so that its tangent grows with the picture.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the point (px, pz, py) lies inside the cone along the forward vector
// (f0, f1, f2) (length 4096 in Q12) whose half-angle has the cosine
// cos_q10 / 1024 (valid 1..1023), with its lateral half-width widened by
// (160 + margin) / 160; margin must be >= 0.
int psx_ws_aspect_cone_contains(s32 px, s32 pz, s32 py, s32 f0, s32 f1, s32 f2, s32 cos_q10, s32 margin);
// A half-angle in 4096ths of a turn whose tangent grows by (160 + margin) / 160,
// kept within 1..1023; an angle outside 0..1023 gives 1023, margin <= 0 or angle 0 the angle.
s32 psx_ws_widen_angle_q12(s32 angle, s32 margin);

#ifdef __cplusplus
}
#endif
