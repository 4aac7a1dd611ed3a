// The rate-adaptive buffer: configuration errors, the filter cutoff, priming
// and fades, overflow, and the fill control loop.

#include "host/audio_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

RabConfig startup_config(double out_rate = 44100.0)
{
    return RabConfig{2, 44100.0, out_rate, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
}

// 1 frame = 1 ms, so fills are exact whole milliseconds.
RabConfig ms_config(int channels = 2)
{
    RabConfig c = startup_config(1000.0);
    c.channels = channels;
    c.in_rate = 1000.0;
    return c;
}

struct Rab {
    RabState st{};
    explicit Rab(const RabConfig& c) { EXPECT_EQ(rab_init(&st, &c), 0); }
    ~Rab() { rab_free(&st); }
    void push_const(int frames, int16_t l, int16_t r)
    {
        std::vector<int16_t> v;
        for (int i = 0; i < frames; i++) {
            v.push_back(l);
            if (st.config.channels == 2)
                v.push_back(r);
        }
        rab_push(&st, v.data(), frames);
    }
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(static_cast<size_t>(frames) * st.config.channels + 1);
        rab_pull(&st, out.data(), frames);
        out.pop_back();
        return out;
    }
    double fill_frames() const { return static_cast<double>(st.write_pos) - st.read_pos; }
};

} // namespace

TEST(AudioBuffer, InitRejectsBadConfigurationsInOrder)
{
    RabState st{};
    EXPECT_EQ(rab_init(nullptr, nullptr), 1);
    struct Case {
        const char* what;
        void (*edit)(RabConfig&);
        int code;
    } cases[] = {
        {"mono is fine, 3 channels", [](RabConfig& c) { c.channels = 3; }, 2},
        {"odd taps", [](RabConfig& c) { c.taps = 31; }, 3},
        {"too few taps", [](RabConfig& c) { c.taps = 2; }, 3},
        {"few phases", [](RabConfig& c) { c.phases = 8; }, 4},
        {"zero out rate", [](RabConfig& c) { c.out_rate = 0; }, 5},
        {"negative in rate", [](RabConfig& c) { c.in_rate = -1; }, 5},
        {"channels before taps", [](RabConfig& c) { c.channels = 0, c.taps = 3; }, 2},
    };
    for (const Case& k : cases) {
        RabConfig c = startup_config();
        k.edit(c);
        EXPECT_EQ(rab_init(&st, &c), k.code) << k.what;
        EXPECT_EQ(rab_init(&st, nullptr), 1);
    }
    RabConfig d;
    rab_config_defaults(&d);
    EXPECT_EQ(d.in_rate, 48000.0);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 512);
}

TEST(AudioBuffer, StartupGeometry)
{
    Rab r(startup_config(48000.0));
    EXPECT_EQ(r.st.capacity, 12382);
    EXPECT_EQ(r.st.half_taps, 16);
    EXPECT_EQ(r.st.read_pos, 15.0);
    EXPECT_DOUBLE_EQ(r.st.step, 44100.0 / 48000.0);
    EXPECT_EQ(r.st.gain, 0.0);
    EXPECT_EQ(r.st.primed, 0);
    RabStats s{1, 1, 1, 1, 1, 1};
    rab_get_stats(&r.st, &s);
    EXPECT_EQ(s.frames_pushed, 0u);
    EXPECT_EQ(rab_fill_ms(&r.st), 0.0);
}

// The cutoff shows in phase 0: the tap one input frame from the read position
// over the centre tap is w(1/16) sinc(fc) / w(0).
TEST(AudioBuffer, CutoffFollowsTheSlowerRate)
{
    const double pi = 3.14159265358979323846;
    auto ratio_for = [&](double fc) {
        double u = 1.0 / 16.0;
        double w1 = 0.42 - 0.5 * std::cos(pi * (u + 1)) + 0.08 * std::cos(2 * pi * (u + 1));
        return w1 * std::sin(pi * fc) / (pi * fc) / 1.0;
    };
    struct Case {
        double in, out, fc;
    } cases[] = {{44100, 48000, 0.92}, {48000, 44100, 0.92 * 44100 / 48000}, {44100, 44100, 0.92}};
    for (const Case& k : cases) {
        RabConfig c = startup_config(k.out);
        c.in_rate = k.in;
        Rab r(c);
        const float* row0 = r.st.coeffs;
        double got = row0[16] / row0[15]; // x = 1 over x = 0
        EXPECT_NEAR(got, ratio_for(k.fc), 1e-5) << k.in << " -> " << k.out;
        double sum = 0;
        for (int t = 0; t < 32; t++)
            sum += r.st.coeffs[100 * 32 + t];
        EXPECT_NEAR(sum, 1.0, 1e-5);
    }
}

TEST(AudioBuffer, SilentUntilTargetThenFadesInOver3ms)
{
    Rab r(startup_config());
    for (int16_t v : r.pull(256))
        ASSERT_EQ(v, 0);
    r.push_const(7937 + 15, 16384, -16384); // 179.98 ms beyond the read position
    for (int16_t v : r.pull(64))
        ASSERT_EQ(v, 0);
    EXPECT_EQ(r.st.primed, 0);
    r.push_const(2000, 16384, -16384);
    std::vector<int16_t> out = r.pull(400);
    EXPECT_EQ(r.st.primed, 1);
    // gain rises by 1/132.3 per frame: full at the 133rd frame, never before.
    EXPECT_NEAR(out[0], 16384.0 / 132.3, 2.0);
    for (int i = 1; i < 132; i++) {
        ASSERT_GT(out[2 * i], out[2 * i - 2]) << i;
        ASSERT_LT(out[2 * i], 16384) << i;
        ASSERT_EQ(out[2 * i + 1], -out[2 * i]) << i;
    }
    for (int i = 132; i < 400; i++)
        ASSERT_NEAR(out[2 * i], 16384, 1) << i;
    EXPECT_EQ(r.st.underruns, 0u);
}

TEST(AudioBuffer, OverflowKeepsCapacityLessOneAndCountsDrops)
{
    Rab r(startup_config());
    const int n = static_cast<int>(r.st.capacity) + 100;
    r.push_const(n, 1, 1);
    EXPECT_EQ(r.fill_frames(), static_cast<double>(r.st.capacity - 1));
    // The first 15 frames sit behind the start position and cost no drop.
    EXPECT_EQ(r.st.overflow_drops, static_cast<uint64_t>(n - 15 - (r.st.capacity - 1)));
    r.push_const(10, 1, 1);
    EXPECT_EQ(r.fill_frames(), static_cast<double>(r.st.capacity - 1));
    EXPECT_EQ(r.st.frames_pushed, static_cast<uint64_t>(n + 10));
}

// After an overflow the oldest frames kept are still the filter's history:
// the newest frames must not land in the slots the taps read behind the read
// position. Every frame within 16 of it is A, the newest 20 are B, so each
// output is A times the gain, which rises by 1/144 a frame at 48 kHz.
TEST(AudioBuffer, OverflowLeavesTheTapsBehindTheReadPositionIntact)
{
    struct Case {
        const char* what;
        int channels;
        int extra; // frames pushed beyond the capacity
    } cases[] = {
        {"stereo", 2, 4000},
        {"mono", 1, 4000},
        {"taps over the ring's end", 2, 13474 + 32 + 4}, // first taps from 10 before it
        {"a stall several rings long", 1, 3 * 13474 + 777},
    };
    const int16_t a[2] = {16384, -8192}, b[2] = {-16384, 8192};
    for (const Case& k : cases) {
        RabConfig c;
        rab_config_defaults(&c);
        c.channels = k.channels;
        Rab r(c);
        ASSERT_EQ(r.st.capacity, 13474); // 280 ms + taps + 2
        // A second overflow at full gain, as at fast forward between pulls.
        for (int round = 0; round < 2; round++) {
            const int n = round == 0 ? static_cast<int>(r.st.capacity) + k.extra : 5000;
            std::vector<int16_t> v;
            for (int i = 0; i < n; i++)
                for (int ch = 0; ch < k.channels; ch++)
                    v.push_back(i < n - 20 ? a[ch] : b[ch]);
            rab_push(&r.st, v.data(), n);
            ASSERT_GE(r.fill_frames(), static_cast<double>(r.st.capacity - 1)) << k.what; // full
            std::vector<int16_t> out = r.pull(200);
            int wrong = 0, first = -1;
            for (int i = 0; i < 200; i++) {
                const double gain = round == 0 ? std::min((i + 1) / 144.0, 1.0) : 1.0;
                for (int ch = 0; ch < k.channels; ch++)
                    if (std::fabs(out[static_cast<size_t>(i) * k.channels + ch] - a[ch] * gain) > 1.0) {
                        wrong++;
                        first = first < 0 ? i : first;
                    }
            }
            EXPECT_EQ(wrong, 0) << k.what << ", round " << round << ", first at frame " << first;
        }
        EXPECT_EQ(r.st.underruns, 0u);
    }
}

// A pull of no frames runs one control step with dt = 0.1 ms and moves nothing.
TEST(AudioBuffer, DeadbandIsOpenAndDtIsClamped)
{
    struct Case {
        int fill_ms;
        int sign;
    } cases[] = {{178, -1}, {179, -1}, {180, 0}, {181, 1}, {200, 1}};
    for (const Case& k : cases) {
        Rab r(ms_config());
        r.push_const(15 + k.fill_ms, 100, 100);
        r.pull(0);
        EXPECT_EQ(r.st.fill_ms, k.fill_ms);
        double e = (k.fill_ms - 180.0) / 180.0;
        EXPECT_DOUBLE_EQ(r.st.err_smoothed, k.sign ? 0.1 / 75.1 * e : 0.0) << k.fill_ms;
    }
    struct Dt {
        int count;
        double dt_ms;
    } dts[] = {{0, 0.1}, {50, 50.0}, {100, 100.0}, {250, 100.0}};
    for (const Dt& k : dts) {
        Rab r(ms_config());
        r.push_const(15 + 270, 100, 100);
        r.pull(k.count);
        double e = 90.0 / 180.0;
        EXPECT_DOUBLE_EQ(r.st.err_smoothed, k.dt_ms / (75.0 + k.dt_ms) * e) << k.count;
    }
}

TEST(AudioBuffer, SurplusSaturatesTheCorrectionAtTheSlewRate)
{
    Rab r(ms_config());
    r.push_const(15 + 270, 100, 100);
    double prev = 0, secs = 0;
    int reached = -1;
    for (int i = 0; i < 40; i++) {
        r.pull(100);
        r.push_const(static_cast<int>(std::lround(100 * r.st.step)), 100, 100);
        secs += 0.1;
        EXPECT_LE(r.st.adjust - prev, 0.0075 * 0.1 + 1e-12) << i;
        EXPECT_LE(r.st.adjust, 0.005);
        EXPECT_EQ(r.st.correction, r.st.adjust);
        prev = r.st.adjust;
        if (reached < 0 && r.st.adjust >= 0.005 - 1e-12)
            reached = i;
    }
    EXPECT_EQ(r.st.adjust, 0.005);
    EXPECT_GE(reached, 6); // 0.005 / 0.00075 = 6.7 pulls of 0.1 s
    EXPECT_DOUBLE_EQ(r.st.step, 1.005);
}

TEST(AudioBuffer, UnderrunHoldsTheLastSampleWithFallingGain)
{
    for (int ch : {2, 1}) {
        RabConfig c = startup_config();
        c.channels = ch;
        Rab r(c);
        r.push_const(15 + 8000, 12000, -6000);
        r.pull(8000 - 16 - 200); // nearly drained, full gain
        ASSERT_EQ(r.st.underruns, 0u);
        std::vector<int16_t> out = r.pull(400);
        EXPECT_GT(r.st.underruns, 0u);
        int16_t prev = 32767;
        for (int i = 200; i < 400; i++) {
            int16_t l = out[static_cast<size_t>(i) * ch];
            ASSERT_GE(l, 0);
            ASSERT_LE(l, prev) << i;
            if (ch == 2) {
                ASSERT_NEAR(out[static_cast<size_t>(i) * 2 + 1], -l / 2, 1) << i;
            }
            prev = l;
        }
        EXPECT_EQ(out[static_cast<size_t>(399) * ch], 0);
        EXPECT_NEAR(r.st.last_left * 32768.0f, 12000.0f, 2.0f);
        // Data returns: the sound fades back in.
        r.push_const(1000, 12000, -6000);
        std::vector<int16_t> back = r.pull(300);
        EXPECT_NEAR(back[static_cast<size_t>(299) * ch], 12000, 2);
    }
}

// Output frame j is centred on input frame 15 + j x step, the start position
// being half the taps less one. A ramp through a unity-gain filter whose rows
// are symmetric (phases 0 and 1/2) comes out as the ramp at that position:
// at half steps the odd frames lie between two inputs. The fill is exactly
// the target: the buffer primes and the correction stays 0.
TEST(AudioBuffer, RampComesOutAtTheFractionalReadPosition)
{
    RabConfig c = startup_config(2000.0);
    c.in_rate = 1000.0;
    Rab r(c);
    std::vector<int16_t> ramp;
    for (int n = 0; n < 15 + 180; n++) {
        ramp.push_back(static_cast<int16_t>(100 * n));
        ramp.push_back(static_cast<int16_t>(-100 * n));
    }
    rab_push(&r.st, ramp.data(), 15 + 180);
    std::vector<int16_t> out = r.pull(40);
    EXPECT_EQ(r.st.primed, 1) << "a fill equal to the target primes";
    EXPECT_EQ(r.st.adjust, 0.0);
    for (int j = 8; j < 40; j++) { // the 3 ms fade-in is 6 frames at 2 kHz
        const double want = 100.0 * (15.0 + j / 2.0);
        ASSERT_NEAR(out[2 * j], want, 1.0) << j;
        ASSERT_NEAR(out[2 * j + 1], -want, 1.0) << j;
    }
}

// The filter rings past a full-scale step; the peaks saturate at the 16-bit
// limits instead of wrapping to the other sign.
TEST(AudioBuffer, AFullScaleStepSaturatesInsteadOfWrapping)
{
    Rab r(ms_config());
    r.push_const(100, -32768, 32767);
    r.push_const(95, 32767, -32768);
    std::vector<int16_t> out = r.pull(150); // frame j centred on input 15 + j: the step at j = 85
    int lo = 0, hi = 0;
    for (int j = 5; j < 150; j++) {
        const int16_t left = out[2 * j], right = out[2 * j + 1];
        if (j < 85) {
            ASSERT_LT(left, 0) << j;
            ASSERT_GT(right, 0) << j;
        } else {
            ASSERT_GT(left, 0) << j;
            ASSERT_LT(right, 0) << j;
        }
        lo = std::min<int>(lo, left);
        hi = std::max<int>(hi, left);
    }
    EXPECT_EQ(lo, -32768);
    EXPECT_EQ(hi, 32767);
}
