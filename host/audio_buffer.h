// Rate-adaptive audio buffer: a float ring between the SPU's 44.1 kHz bursts
// and the device's pull, read through a polyphase windowed-sinc resampler
// whose ratio a small control loop trims to hold the fill near a target.
// No locking inside: the caller serialises push and pull.
#pragma once

#include <cstdint>

struct RabConfig {
    int32_t channels;
    double in_rate, out_rate;
    int32_t taps, phases;
    double target_ms, max_ms;
    double kp, ki, max_adjust;
    double smooth_ms, slew_pct_per_s, deadband_ms;
};

struct RabState {
    RabConfig config;
    int32_t half_taps;
    float* coeffs; // phases x taps
    float* ring;   // (capacity + taps) x channels
    int64_t capacity;
    uint64_t write_pos;
    double read_pos, step;
    double err_smoothed, adjust, integral, gain;
    int32_t primed;
    float last_left, last_right;
    uint64_t frames_pushed, frames_pulled, underruns, overflow_drops;
    double fill_ms, correction;
};

struct RabStats {
    uint64_t frames_pushed, frames_pulled, underruns, overflow_drops;
    double fill_ms, correction;
};

void rab_config_defaults(RabConfig* cfg);
// 0, or 1 null argument, 2 channels, 3 taps, 4 phases, 5 rate, 6/7 allocation.
int rab_init(RabState* st, const RabConfig* cfg);
void rab_free(RabState* st);                                     // null is ignored
void rab_push(RabState* st, const int16_t* frames, int count);   // emulation thread
void rab_pull(RabState* st, int16_t* out, int count);            // audio thread
double rab_fill_ms(const RabState* st);
void rab_get_stats(const RabState* st, RabStats* out);
