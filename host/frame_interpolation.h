// When and with what weight the interpolating presenter shows blends between
// two source frames: a fixed output grid in counter ticks, kept across frames.
#pragma once

#include "runtime/psx_runtime.h"

struct FrameInterpolationSchedule {
    double last_end, next_present, frame_start, frame_end, present_interval;
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// 1 when the new source frame is planned; 0 (schedule cleared) for unusable rates.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, u64 now, u64 ticks_per_second,
                                       double source_fps, double output_fps);
// The next present of the current source frame; 0 once the frame has no more.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, u64 now, u64* present_tick, float* blend);
u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);
