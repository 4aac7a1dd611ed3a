// Float shadow remix. The voices are re-mixed in single precision with cubic
// interpolation from the renderer's per-frame tap; there is no reverb, CD
// audio or noise in it, so a verifier compares the loudness envelopes of both
// mixes over windows of 1024 points (one per 64 frames) and withdraws the
// remix after three bad windows, doubling the good windows it needs next time.

#include "devices/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "devices/spu.h"
#include "devices/spu_render.h"

namespace {

// This must equal the first dimension of canon_points and remix_points in ShadowVerifier. At one
// point per 64 frames, a window spans 1024 * 64 = 65536 frames.
constexpr u32 k_points = 1024;
// Counted in points, so the largest lag tried is 56 * 64 = 3584 frames.
constexpr u32 k_lag_max = 56;

u32 s_cfg;
// Holds -1 until decide() settles it to 0 or 1; the setter puts -1 back so the next query decides
// again.
int s_enabled = -1;
// remix() fills these from index 0 without a bounds check, so its n must not exceed
// SPU_RENDER_MAX.
float s_shadow_l[SPU_RENDER_MAX], s_shadow_r[SPU_RENDER_MAX];
ShadowInfo s_info;
ShadowVerifier s_verifier;

bool in_band(double r) { return r >= 0.55 && r <= 1.6; }

int decide()
{
    if (s_enabled == 0 || s_enabled == 1)
        return s_enabled;
    const char* env = std::getenv("PSX_AUDIO_SHADOW");
    // A set variable wins over s_cfg in both directions. strchr also matches the terminating zero,
    // so the env[0] test is what makes an empty value count as off.
    if (env) {
        // "off" starts with o but means off.
        s_enabled = std::strchr("1OTYoty", env[0]) && env[0] && strcasecmp(env, "off") != 0 ? 1 : 0;
    } else {
        s_enabled = s_cfg != 0;
    }
    return s_enabled;
}

void degrade(ShadowVerifier* v)
{
    // Reads last_corr and last_ratio, so judge_window stores both before it calls bad_window.
    std::snprintf(v->reason, sizeof v->reason,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  (double)v->last_corr, (double)v->last_ratio);
    // The requirement goes 1, 2, 4, 8, 16 and then stays at 16. The gain and the calibrated flag
    // survive a degrade.
    v->required_windows = v->required_windows * 2 > 16 ? 16 : v->required_windows * 2;
    v->active = 0;
    v->good_windows = 0;
    v->strikes = 0;
    v->degrades++;
}

int good_window(ShadowVerifier* v)
{
    // While active, a good window takes back one strike; while inactive, it extends the run needed
    // for activation.
    if (v->active) {
        if (v->strikes > 0)
            v->strikes--;
    } else if (++v->good_windows >= v->required_windows) {
        v->active = 1;
        v->strikes = 0;
    }
    v->last_low_corr = 0;
    return 1;
}

int bad_window(ShadowVerifier* v, bool low_corr)
{
    // An inactive remix loses its whole run here, so the required good windows must come without a
    // bad one between them. An active one survives two strikes and degrades on the third.
    if (!v->active) {
        v->good_windows = 0;
    } else if (++v->strikes > 2) {
        degrade(v);
    }
    v->last_low_corr = low_corr ? 1 : 0;
    return 2;
}

// r is remix level over canon level. A ratio already near 1 counts as good without calibrating,
// and one beyond a factor of 5 is bad and never enters the history.
int calibration_step(ShadowVerifier* v, double r)
{
    if (r >= 0.85 && r <= 1.15)
        return good_window(v);
    if (r < 0.2 || r > 5.0)
        return bad_window(v, false);
    // At most six ratios are collected, the last three kept in rotation. If they never agree,
    // later windows fall through to the plain band test.
    if (v->ratio_count < 6) {
        v->ratio_hist[v->ratio_count % 3] = (float)r;
        v->ratio_count++;
        if (v->ratio_count >= 3) {
            const double w = ((double)v->ratio_hist[0] + v->ratio_hist[1] + v->ratio_hist[2]) / 3.0;
            bool close = true;
            for (float h : v->ratio_hist)
                close = close && std::fabs(h / w - 1.0) < 0.1;
            if (close) {
                // The measured remix already contains the current gain, so the correction divides
                // that gain. Ratios 2.0, 2.1 and 1.9 average 2.0 and lie within 10% of it, so a
                // gain of 1.0 becomes 0.5.
                double g = v->gain / w;
                v->gain = (float)(g < 0.25 ? 0.25 : (g > 4.0 ? 4.0 : g));
                v->calibrated = 1;
                v->strikes = 0;
            }
        }
        // Collecting gives no verdict, even on the window that sets the gain, because its points
        // were made with the old one.
        return 0;
    }
    return in_band(r) ? good_window(v) : bad_window(v, false);
}

// The best mean Pearson correlation over the lags; false when no lag had a channel to count.
bool best_correlation(const ShadowVerifier* v, double* best)
{
    bool any = false;
    for (u32 k = 0; k <= k_lag_max; k += 2) {
        double score = 0;
        int counted = 0;
        for (u32 ch = 0; ch < 2; ch++) {
            const u32 pairs = k_points - k_lag_max;
            double mc = 0, ms = 0;
            // Starting at k_lag_max keeps j - k from going below zero and gives each lag the same
            // 968 canon points. Canon point j is paired with an earlier remix point, so only a
            // canon mix that trails the remix is matched.
            for (u32 j = k_lag_max; j < k_points; j++) {
                mc += v->canon_points[j][ch];
                ms += v->remix_points[j - k][ch];
            }
            mc /= pairs;
            ms /= pairs;
            double sxy = 0, sxx = 0, syy = 0;
            for (u32 j = k_lag_max; j < k_points; j++) {
                const double x = v->canon_points[j][ch] - mc, y = v->remix_points[j - k][ch] - ms;
                sxy += x * y;
                sxx += x * x;
                syy += y * y;
            }
            // A flat channel has no defined correlation and would divide by zero, so it is left
            // out of the mean.
            if (sxx > 1e-12 && syy > 1e-12) {
                score += sxy / std::sqrt(sxx * syy);
                counted++;
            }
        }
        if (counted == 0)
            continue;
        score /= counted;
        // The first score is taken unconditionally, since every correlation may be negative.
        if (!any || score > *best)
            *best = score;
        any = true;
    }
    return any;
}

// Every path sets fill back to 0; otherwise the next point would be stored past the end of the
// arrays.
int judge_window(ShadowVerifier* v)
{
    double m[4] = {0, 0, 0, 0};
    for (u32 j = 0; j < k_points; j++) {
        m[0] += v->canon_points[j][0];
        m[1] += v->canon_points[j][1];
        m[2] += v->remix_points[j][0];
        m[3] += v->remix_points[j][1];
    }
    for (double& x : m)
        x /= k_points;
    const double mean = (m[0] + m[1]) / 2;
    // This floor also keeps the ratio below from dividing by zero.
    if (mean < 0.002) {
        v->fill = 0;
        return 0; // too quiet to judge
    }
    const float ratio = (float)(((m[2] + m[3]) / 2) / mean);
    double var = 0;
    for (u32 j = 0; j < k_points; j++) {
        const double a = v->canon_points[j][0] - m[0], b = v->canon_points[j][1] - m[1];
        var += a * a + b * b;
    }
    var /= k_points;
    // Correlation means nothing against a flat envelope, so only the level ratio is judged.
    if (var <= 1e-10) { // a steady canon level
        v->last_corr = 1.0f;
        v->last_ratio = ratio;
        v->fill = 0;
        if (!v->calibrated)
            return calibration_step(v, ratio);
        return in_band(ratio) ? good_window(v) : bad_window(v, false);
    }
    double corr = 0;
    const bool any = best_correlation(v, &corr);
    v->fill = 0;
    v->last_ratio = ratio;
    // The canon level moved but no channel could be correlated, as when the remix is silent; that
    // counts as bad whatever the ratio.
    if (!any) {
        v->last_corr = 0.0f;
        return bad_window(v, in_band(ratio));
    }
    v->last_corr = (float)corr;
    // The gain is learned only from windows whose envelopes clearly follow each other.
    if (!v->calibrated && corr >= 0.7)
        return calibration_step(v, ratio);
    if (!in_band(ratio))
        return bad_window(v, false);
    return corr >= 0.5 ? good_window(v) : bad_window(v, true);
}

void remix(const ShadowTapFrame* tap, int n, float gain)
{
    for (int i = 0; i < n; i++) {
        const ShadowTapFrame& f = tap[i];
        float left = 0, right = 0;
        if (f.spu_on) {
            for (const ShadowTapVoice& e : f.voice) {
                if (!e.active)
                    continue;
                // A Catmull-Rom cubic: t = 0 gives p1 and t = 1 would give p2, while p0 and p3
                // only shape the slopes.
                const float p0 = e.samples[0], p1 = e.samples[1], p2 = e.samples[2], p3 = e.samples[3];
                const float t = e.phase;
                const float q3 = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
                const float q2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
                const float q1 = 0.5f * p2 - 0.5f * p0;
                const float v = (((q3 * t + q2) * t + q1) * t + p1) * ((float)e.env * (1.0f / 32768.0f));
                // The tap holds volumes already halved, so 16384 stands for 1.0.
                left += v * (float)e.vol_l * (1.0f / 16384.0f);
                right += v * (float)e.vol_r * (1.0f / 16384.0f);
            }
            left *= (float)f.main_l * (1.0f / 16384.0f);
            right *= (float)f.main_r * (1.0f / 16384.0f);
        }
        // Samples are in 16-bit units here; full scale is 1.0.
        s_shadow_l[i] = left * (1.0f / 32768.0f) * gain;
        s_shadow_r[i] = right * (1.0f / 32768.0f) * gain;
    }
}

} // namespace

extern "C" {

s16 shadow_sample_to_s16(float x)
{
    x *= 32768.0f;
    // Clamping comes before the cast because converting an out-of-range float to s16 is undefined;
    // 1.0 scales to 32768 and gives 32767.
    if (x > 32767.0f)
        return 32767;
    return (s16)(x < -32768.0f ? -32768.0f : x);
}

void shadow_verifier_init(ShadowVerifier* v)
{
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_windows = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr)
{
    // The averages move on every frame, with a time constant of about 1 / 0.0075 = 133 frames,
    // although only each 64th value is stored.
    const float x[4] = {cl, cr, sl, sr};
    for (u32 k = 0; k < 4; k++)
        v->level_ema[k] += (std::fabs(x[k]) - v->level_ema[k]) * 0.0075f;
    if (++v->decimation <= 63)
        return 0;
    v->decimation = 0;
    v->canon_points[v->fill][0] = v->level_ema[0];
    v->canon_points[v->fill][1] = v->level_ema[1];
    v->remix_points[v->fill][0] = v->level_ema[2];
    v->remix_points[v->fill][1] = v->level_ema[3];
    if (++v->fill < k_points)
        return 0;
    return judge_window(v);
}

void spu_shadow_set_enabled(int on)
{
    s_cfg = on != 0;
    s_enabled = -1;
}

int spu_shadow_enabled(void) { return decide(); }

void spu_shadow_reset(void)
{
    // Must run before the first process call: a zeroed verifier has gain 0, which would mute the
    // remix.
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.enabled = (u32)decide();
    s_info.gain = 1.0f;
}

void spu_shadow_process(StereoFrame* out, int count)
{
    if (!decide() || !out || count <= 0 || spu_shadow_tap_count() <= 0)
        return;
    // Frames beyond the tap records keep the canon mix.
    const int n = count < spu_shadow_tap_count() ? count : spu_shadow_tap_count();
    remix(spu_shadow_tap_buffer(), n, s_verifier.gain);
    // Judging reads the canon samples in out, so it has to finish before they are replaced below.
    // A verdict reached mid-buffer applies to the whole buffer, while a new gain takes effect from
    // the next call.
    const bool was_active = s_verifier.active != 0;
    for (int i = 0; i < n; i++)
        shadow_verifier_judge(&s_verifier, out[i].left / 32768.0f, out[i].right / 32768.0f, s_shadow_l[i],
                              s_shadow_r[i]);
    s_info.enabled = 1;
    s_info.active = s_verifier.active;
    s_info.degrades = s_verifier.degrades;
    s_info.corr = s_verifier.last_corr;
    s_info.ratio = s_verifier.last_ratio;
    s_info.gain = s_verifier.gain;
    if (was_active && !s_verifier.active && s_verifier.reason[0]) {
        std::memcpy(s_info.reason, s_verifier.reason, sizeof s_info.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.reason);
        // Cleared so that each degrade is reported once; the copy in s_info stays readable.
        s_verifier.reason[0] = 0;
    }
    if (s_verifier.active)
        for (int i = 0; i < n; i++)
            out[i] = StereoFrame{shadow_sample_to_s16(s_shadow_l[i]), shadow_sample_to_s16(s_shadow_r[i])};
}

void spu_shadow_get_info(ShadowInfo* out)
{
    if (out)
        std::memcpy(out, &s_info, sizeof s_info);
}

} // extern "C"

// The fields take 188 bytes, and the u64 alignment pads them to 192.
static_assert(sizeof(ShadowInfo) == 192, "ShadowInfo layout");
static_assert(sizeof(ShadowVerifier) == 16632, "ShadowVerifier layout");
