// The resampler's filter table, the ring and the fill control loop.

#include "host/audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Converts 16-bit frames from one rate to another while steering how much stays buffered. rab_init
// sizes the ring and tabulates one filter row per fractional read position; rab_push then writes
// floats at write_pos, and rab_pull interpolates at the fractional read_pos. Both positions count
// frames from the start and are reduced modulo the ring length only to index it. A pull first
// measures the fill and lets control_step adjust the step, then renders its block with that step.
static constexpr double k_pi = 3.14159265358979323846;

void rab_config_defaults(RabConfig* cfg)
{
    if (!cfg)
        return;
    *cfg = RabConfig{2, 48000.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

// The ring holds a filter's length beyond the capacity, so frames pushed past
// a full buffer never land on the taps behind the read position.
static inline int64_t ring_frames(const RabState* st)
{
    return st->capacity + st->config.taps;
}

// Row p serves a read position p/phases of the way between two frames. With 32 taps, half is 16
// and tap 15 lies on the frame at the floor of the position, so row 0 peaks there and later rows
// lean towards tap 16.
static void build_filter(RabState* st, double fc)
{
    const int taps = st->config.taps, phases = st->config.phases, half = st->half_taps;
    for (int p = 0; p < phases; p++) {
        float* row = st->coeffs + static_cast<size_t>(p) * taps;
        double frac = static_cast<double>(p) / phases, sum = 0.0;
        for (int t = 0; t < taps; t++) {
            double x = (t + 1 - half) - frac;
            double u = x / half;
            double w = (u <= -1.0 || u >= 1.0)
                           ? 0.0
                           : 0.42 - 0.5 * std::cos(k_pi * (u + 1.0)) + 0.08 * std::cos(2.0 * k_pi * (u + 1.0));
            double a = x * fc;
            double s = std::fabs(a) < 1e-9 ? fc : fc * std::sin(k_pi * a) / (k_pi * a);
            row[t] = static_cast<float>(w * s);
            sum += w * s;
        }
        // Scaling each row to a sum of 1 keeps the level of a steady signal from rippling as the
        // phase changes.
        if (sum > 1e-12) {
            float scale = static_cast<float>(1.0 / sum);
            for (int t = 0; t < taps; t++)
                row[t] *= scale;
        }
    }
}

// A rejected config leaves st untouched; a failed allocation leaves both pointers null, so a later
// rab_free has nothing to free.
int rab_init(RabState* st, const RabConfig* cfg)
{
    if (!st || !cfg)
        return 1;
    if (cfg->channels != 1 && cfg->channels != 2)
        return 2;
    if (cfg->taps < 4 || (cfg->taps & 1))
        return 3;
    if (cfg->phases < 16)
        return 4;
    if (!(cfg->in_rate > 0.0) || !(cfg->out_rate > 0.0))
        return 5;
    std::memset(static_cast<void*>(st), 0, sizeof *st);
    st->config = *cfg;
    st->half_taps = cfg->taps / 2;
    // The cutoff is relative to the input's Nyquist limit. A slower output lowers it by the rate
    // ratio to keep aliases out: 48000 to 44100 gives 0.92 * 0.91875, about 0.845.
    double fc = cfg->in_rate > cfg->out_rate ? 0.92 * cfg->out_rate / cfg->in_rate : 0.92;
    st->coeffs = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(cfg->phases) * cfg->taps));
    if (!st->coeffs)
        return 6;
    build_filter(st, fc);
    double ms = std::max(cfg->target_ms + 40.0, cfg->max_ms);
    // With 44100 Hz in, a 180 ms target and a 280 ms maximum, ms is 280 and capacity is 12348 + 32
    // + 2 = 12382 frames.
    st->capacity = static_cast<int64_t>(ms * cfg->in_rate / 1000.0) + cfg->taps + 2;
    st->ring = static_cast<float*>(std::calloc(static_cast<size_t>(ring_frames(st)) * cfg->channels, sizeof(float)));
    if (!st->ring) {
        std::free(st->coeffs);
        st->coeffs = nullptr;
        return 7;
    }
    // Puts the oldest tap of the first output on ring frame 0.
    st->read_pos = st->half_taps - 1;
    st->step = cfg->in_rate / cfg->out_rate;
    return 0;
}

void rab_free(RabState* st)
{
    if (!st)
        return;
    std::free(st->coeffs);
    std::free(st->ring);
    st->coeffs = nullptr;
    st->ring = nullptr;
}

void rab_push(RabState* st, const int16_t* frames, int count)
{
    if (count <= 0)
        return;
    const int ch = st->config.channels;
    const uint64_t len = static_cast<uint64_t>(ring_frames(st));
    for (int i = 0; i < count; i++) {
        uint64_t pos = st->write_pos + static_cast<uint64_t>(i);
        // A full buffer drops its oldest frame by moving the reader one whole frame, which keeps
        // its fraction and so its filter phase.
        if (static_cast<double>(pos) - st->read_pos >= static_cast<double>(st->capacity - 1)) {
            st->read_pos += 1.0;
            st->overflow_drops++;
        }
        float* dst = st->ring + (pos % len) * ch;
        for (int c = 0; c < ch; c++)
            dst[c] = frames[i * ch + c] * 3.0517578125e-05f;
    }
    st->write_pos += static_cast<uint64_t>(count);
    st->frames_pushed += static_cast<uint64_t>(count);
}

double rab_fill_ms(const RabState* st)
{
    double fill = static_cast<double>(st->write_pos) - st->read_pos;
    return std::max(fill, 0.0) * 1000.0 / st->config.in_rate;
}

// Trims the read step so the fill drifts toward the target.
static void control_step(RabState* st, int count)
{
    const RabConfig& c = st->config;
    double dt_ms = std::clamp(count * 1000.0 / c.out_rate, 0.1, 100.0);
    double dt = dt_ms / 1000.0;
    double f = st->fill_ms;
    // The error is a fraction of the target: a steady 270 ms against 180 gives 0.5, which kp 0.02
    // turns into 0.01 and the clamp below into 0.005, a 0.5% faster read.
    double err = (f > c.target_ms - c.deadband_ms && f < c.target_ms + c.deadband_ms)
                     ? 0.0
                     : (f - c.target_ms) / c.target_ms;
    st->err_smoothed += dt_ms / (c.smooth_ms + dt_ms) * (err - st->err_smoothed);
    double u = c.kp * st->err_smoothed + st->integral;
    // The integral stands still while the output is saturated, unless the error pulls it back, so
    // it cannot wind up.
    if ((u >= -c.max_adjust && u <= c.max_adjust) || (u > c.max_adjust && st->err_smoothed < 0) ||
        (u < -c.max_adjust && st->err_smoothed > 0))
        st->integral = std::clamp(st->integral + c.ki * dt * st->err_smoothed, -c.max_adjust, c.max_adjust);
    double want = std::clamp(u, -c.max_adjust, c.max_adjust);
    double slew = c.slew_pct_per_s / 100.0 * dt;
    // Limits how fast the pitch can shift: 0.75% per second over 1024 frames at 48 kHz allows a
    // change of about 0.00016 per call.
    st->adjust += std::clamp(want - st->adjust, -slew, slew);
    st->correction = st->adjust;
    st->step = c.in_rate / c.out_rate * (1.0 + st->adjust);
}

// The filter row over the taps from ring frame idx on; the taps wrap at most once.
static inline void tap_sum(const RabState* st, const float* row, int64_t idx, float acc[2])
{
    const int taps = st->config.taps, ch = st->config.channels;
    const int64_t len = ring_frames(st);
    if (ch == 2 && idx + taps <= len) {
        const float* s = st->ring + idx * 2;
        for (int t = 0; t < taps; t++) {
            acc[0] += row[t] * s[2 * t];
            acc[1] += row[t] * s[2 * t + 1];
        }
        return;
    }
    for (int t = 0; t < taps; t++, idx = idx + 1 == len ? 0 : idx + 1) {
        const float* s = st->ring + idx * ch;
        acc[0] += row[t] * s[0];
        if (ch == 2)
            acc[1] += row[t] * s[1];
    }
}

void rab_pull(RabState* st, int16_t* out, int count)
{
    const RabConfig& c = st->config;
    st->fill_ms = rab_fill_ms(st);
    // Output waits until the fill first reaches the target. Nothing here clears primed again, so
    // after an underrun playback resumes as soon as the taps are available.
    if (!st->primed && st->fill_ms >= c.target_ms)
        st->primed = 1;
    control_step(st, count);

    const int ch = c.channels, taps = c.taps, half = st->half_taps, phases = c.phases;
    const double gain_step = 1.0 / (c.out_rate * 0.003);
    const int64_t written = static_cast<int64_t>(st->write_pos);
    for (int i = 0; i < count; i++) {
        int64_t base = static_cast<int64_t>(std::floor(st->read_pos));
        float v[2];
        // The newest tap is base + half, which must already be written. The lower bound keeps base
        // - half + 1 from going negative, where % would give a negative index.
        if (st->primed && base + half < written && base - half >= -1) {
            int phase = std::min(static_cast<int>((st->read_pos - base) * phases), phases - 1);
            const float* row = st->coeffs + static_cast<size_t>(phase) * taps;
            float acc[2] = {0.0f, 0.0f};
            tap_sum(st, row, (base - half + 1) % ring_frames(st), acc);
            v[0] = st->last_left = acc[0];
            if (ch == 2)
                v[1] = st->last_right = acc[1];
            st->read_pos += st->step;
            st->gain = std::min(st->gain + gain_step, 1.0);
        } else {
            // Holds the last sample while the gain ramps to zero over 3 ms, 144 frames at 48 kHz,
            // to avoid a click. read_pos stands still, and underruns counts output frames, not
            // gaps.
            v[0] = st->last_left;
            v[1] = st->last_right;
            if (st->primed && base + half >= written)
                st->underruns++;
            st->gain = std::max(st->gain - gain_step, 0.0);
        }
        for (int k = 0; k < ch; k++) {
            double s = std::clamp(v[k] * st->gain * 32768.0, -32768.0, 32767.0);
            out[i * ch + k] = static_cast<int16_t>(std::lrint(s));
        }
    }
    st->frames_pulled += static_cast<uint64_t>(count);
}

void rab_get_stats(const RabState* st, RabStats* out)
{
    if (!st || !out)
        return;
    *out = RabStats{st->frames_pushed, st->frames_pulled, st->underruns, st->overflow_drops, st->fill_ms, st->correction};
}
