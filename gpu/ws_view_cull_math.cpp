// Double precision throughout: the inputs are guest integers of at most 32
// bits, and the decisions are compared with the game's own, not bit-exact.

#include "gpu/ws_view_cull_math.h"

#include <cmath>

int psx_ws_aspect_cone_contains(s32 px, s32 pz, s32 py, s32 f0, s32 f1, s32 f2, s32 cos_q10, s32 margin)
{
    if (cos_q10 < 1 || cos_q10 > 1023 || margin < 0)
        return 0;
    const double a = f0, b = f1, c = f2, x = px, z = pz, y = py;
    // The squared horizontal length exactly, so that a point on the forward
    // vector has no vertical offset at all.
    const double l2 = a * a + b * b, l = std::sqrt(l2);
    if (l < 1.0)
        return 0;
    const double d = (a * x + b * z + c * y) / 4096.0; // distance along the forward vector
    if (d <= 0.0)
        return 0;
    const double cs = cos_q10 / 1024.0;
    const double t = std::sqrt((1.0 - cs * cs) / (cs * cs)) * d; // the cone's half-width there
    const double v = (a * c * x - l2 * y + c * b * z) / (4096.0 * l);
    if (std::fabs(v) > t)
        return 0;
    const double h = (b * x - z * a) / l;
    return std::fabs(h) <= t * (margin + 160.0) / 160.0;
}

s32 psx_ws_widen_angle_q12(s32 angle, s32 margin)
{
    if (margin <= 0 || angle == 0)
        return angle;
    if (static_cast<u32>(angle) > 1023u)
        return 1023;
    const double turn = 2.0 * M_PI / 4096.0;
    const double widened = std::atan((margin + 160.0) / 160.0 * std::tan(angle * turn)) / turn;
    const long r = std::lround(widened);
    return r < 1 ? 1 : r > 1023 ? 1023 : static_cast<s32>(r);
}
