/*
 * Plans presents between source frames as absolute tick positions kept in doubles. A begin call
 * lays the new frame's span behind the previous one, next calls hand out grid points up to the
 * span's end with their blend weight, and end gives the rounded finish tick. The pending present
 * carries over between frames, so begin runs once per source frame, before next is polled.
 */
#include "host/frame_interpolation.h"

#include <cmath>

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s)
{
    if (s)
        *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, u64 now, u64 tps, double src_fps,
                                       double out_fps)
{
    if (!s)
        return 0;
    const bool usable = tps != 0 && std::isfinite(src_fps) && std::isfinite(out_fps) && src_fps >= 1.0 &&
                        src_fps <= out_fps && src_fps <= 1000.0 && out_fps <= 1000.0 &&
                        (double)tps / src_fps >= 1.0 && (double)tps / out_fps >= 1.0;
    if (!usable) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double src = (double)tps / src_fps;
    const double out = (double)tps / out_fps;
    const double t = (double)now;
    double start;
    // The grid continues unless the previous frame ended far in the past or future.
    if (s->last_end > 0.0 && s->last_end <= t + src && t <= s->last_end + 4.0 * src) {
        start = s->last_end;
    } else {
        start = t;
        s->next_present = t + out;
    }
    s->frame_start = start;
    s->frame_end = s->last_end = start + src;
    s->present_interval = out;
    // Whole missed intervals are dropped instead of presented in a burst, and the grid keeps its
    // phase: with an interval of 10, next at 1010 and now 1035, it moves to 1030.
    if (t >= s->next_present + out)
        s->next_present += std::floor((t - s->next_present) / out) * out;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, u64 now, u64* present_tick, float* blend)
{
    // The half tick of slack keeps a present that rounding pushed just past the frame's end.
    if (!s || s->present_interval <= 0.0 || s->next_present > s->frame_end + 0.5)
        return 0;
    const double p = s->next_present;
    s->next_present += s->present_interval;
    double at = p < (double)now ? (double)now : p;
    if (at > s->frame_end)
        at = s->frame_end;
    const double len = s->frame_end - s->frame_start;
    double b = len > 0.0 ? (at - s->frame_start) / len : 1.0;
    b = b < 0.0 ? 0.0 : b > 1.0 ? 1.0 : b;
    if (present_tick)
        *present_tick = (u64)(at + 0.5);
    if (blend)
        *blend = (float)b;
    return 1;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule* s)
{
    if (!s || s->frame_end <= 0.0)
        return 0;
    return (u64)(s->frame_end + 0.5);
}
