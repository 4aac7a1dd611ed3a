// The float shadow remix: the switch and its environment override, the
// verifier's windows (quiet, steady, degrade and the windows needed after),
// substitution of the first 2048 frames, the degrade message and the
// sample conversion.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu.h"
#include "devices/spu_render.h"
#include "devices/spu_shadow.h"
#include "tests/devices/spu_fixture.h"

namespace {

constexpr u32 MAIN_L = 0x1F801D80u, MAIN_R = 0x1F801D82u, KON_LO = 0x1F801D88u, SPUCNT = 0x1F801DAAu;
constexpr u32 CD_VOL_L = 0x1F801DB0u, CD_VOL_R = 0x1F801DB2u;
constexpr int k_window = 65536;

u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }

class SpuShadow : public SpuFixture {
protected:
    void TearDown() override
    {
        unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
        SpuFixture::TearDown();
    }
};

TEST_F(SpuShadow, SwitchAndEnvironmentOverride)
{
    struct Case {
        const char* env; // null: unset
        int cfg;
        int on;
    } cases[] = {{nullptr, 0, 0}, {nullptr, 1, 1}, {"1", 0, 1},    {"on", 0, 1},   {"Yes", 0, 1},
                 {"true", 0, 1},  {"oui", 0, 1},   {"off", 1, 0},  {"OFF", 1, 0},  {"Off", 0, 0},
                 {"offx", 0, 1},  {"0", 1, 0},     {"no", 1, 0},   {"false", 1, 0}, {"", 1, 0}};
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.env ? c.env : "(unset)") << " cfg " << c.cfg;
        spu_shadow_reset();
        ShadowInfo info;
        spu_shadow_get_info(&info);
        EXPECT_EQ(info.enabled, (u32)c.on);
        EXPECT_FLOAT_EQ(info.gain, 1.0f);
    }
    // The decision is cached until the switch is set again.
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    setenv("PSX_AUDIO_SHADOW", "0", 1);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    spu_shadow_get_info(nullptr);
}

// A frame's record carries the main volume its mix used, read before the
// frame steps the main sweep (as its voice entries carry their mix volumes).
TEST_F(SpuShadow, TheTapRecordsTheMainVolumeEachFrameMixesWith)
{
    spu_shadow_set_enabled(1);
    spu_write(MAIN_L, 0x2000);          // fixed: level 0x4000
    spu_write(MAIN_L, 0x8000 | 0x00);   // sweep, linear increase at rate 0: +14336 a frame
    spu_write(SPUCNT, 0xC000);
    StereoFrame out[2];
    spu_render(out, 2);
    const ShadowTapFrame* tap = spu_shadow_tap_buffer();
    ASSERT_EQ(spu_shadow_tap_count(), 2);
    EXPECT_EQ(tap[0].main_l, 0x4000 >> 1);           // frame 0 mixes with 0x4000
    EXPECT_EQ(tap[1].main_l, (0x4000 + 14336) >> 1); // frame 1 with 0x7800
}

TEST(SpuShadowSample, ConversionSaturatesAndTruncates)
{
    const struct {
        float x;
        s16 v;
    } cases[] = {{1.5f, 32767}, {-1.5f, -32768}, {0.00001f, 0}, {-0.00001f, 0}, {0.5f, 16384}, {-1.0f, -32768}};
    for (const auto& c : cases)
        EXPECT_EQ(shadow_sample_to_s16(c.x), c.v) << c.x;
}

// Feeds one window of steady levels, returning the last verdict.
int window(ShadowVerifier* v, float canon, float remix)
{
    int r = 0;
    for (int i = 0; i < k_window; i++) {
        r = shadow_verifier_judge(v, canon, -canon, remix, remix);
        if (i < k_window - 1 && r != 0)
            return -1; // a verdict before the window is full
    }
    return r;
}

// A verifier whose levels have already settled at 0.5, so a steady canon is steady from the first point.
ShadowVerifier* settled()
{
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    for (float& e : v.level_ema)
        e = 0.5f;
    return &v;
}

TEST(SpuShadowVerifier, QuietAudioNeverGetsAVerdict)
{
    static ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w = 0; w < 3; w++)
        EXPECT_EQ(window(&v, 0.0015f, 0.0015f), 0);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.fill, 0u);
}

TEST(SpuShadowVerifier, SteadyToneActivatesAndDegradesDoubleTheWindowsNeeded)
{
    ShadowVerifier& v = *settled();
    EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
    EXPECT_EQ(v.active, 1);
    EXPECT_FLOAT_EQ(v.last_corr, 1.0f);
    EXPECT_NEAR(v.last_ratio, 1.0f, 1e-6);

    auto degrade_by_three_bad = [&] {
        EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
        EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
        EXPECT_EQ(v.active, 1); // two bad windows are absorbed
        EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
        EXPECT_EQ(v.active, 0);
    };
    degrade_by_three_bad();
    EXPECT_EQ(v.required_windows, 2u);
    EXPECT_EQ(v.degrades, 1u);
    EXPECT_NE(std::string(v.reason).find("level ratio 0.1"), std::string::npos) << v.reason;
    EXPECT_EQ(std::string(v.reason).rfind("shadow/canon correlation 1.00,", 0), 0u) << v.reason;
    EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
    EXPECT_EQ(v.active, 1);
    degrade_by_three_bad();
    EXPECT_EQ(v.required_windows, 4u);
    for (int w = 0; w < 3; w++) {
        EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
        EXPECT_EQ(v.active, 0) << w;
    }
    // A bad window while inactive starts the count again.
    EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
    for (int w = 0; w < 4; w++) {
        EXPECT_EQ(window(&v, 0.5f, 0.5f), 1);
        EXPECT_EQ(v.active, w == 3) << w;
    }
    EXPECT_EQ(v.degrades, 2u);
    // While active each good window pays one strike back: bad, bad, good, bad is absorbed.
    for (float remix : {0.05f, 0.05f, 0.5f, 0.05f})
        window(&v, 0.5f, remix);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(window(&v, 0.5f, 0.05f), 2);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.required_windows, 8u);
}

TEST(SpuShadowVerifier, TheWindowsNeededStopAtSixteen)
{
    for (u32 before : {8u, 16u}) {
        ShadowVerifier& v = *settled();
        v.required_windows = before;
        v.active = 1;
        v.calibrated = 1;
        for (int w = 0; w < 3; w++)
            window(&v, 0.5f, 0.05f);
        EXPECT_EQ(v.active, 0) << before;
        EXPECT_EQ(v.required_windows, 16u) << before;
    }
}

TEST(SpuShadowVerifier, CalibrationSetsTheGainFromThreeCloseRatios)
{
    ShadowVerifier& v = *settled();
    for (int w = 0; w < 2; w++)
        EXPECT_EQ(window(&v, 0.5f, 1.0f), 0); // ratio 2: collected, no verdict
    EXPECT_EQ(v.calibrated, 0);
    EXPECT_EQ(window(&v, 0.5f, 1.0f), 0);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 0.5f, 1e-3);
}

// The gain 1 / ratio is kept within 0.25..4 (ratios 0.2 and 5 are the collection's limits).
TEST(SpuShadowVerifier, CalibratedGainIsClamped)
{
    const struct {
        float ratio, gain;
    } cases[] = {{4.5f, 0.25f}, {0.22f, 4.0f}, {3.2f, 0.3125f}};
    for (const auto& c : cases) {
        ShadowVerifier& v = *settled();
        v.level_ema[2] = v.level_ema[3] = 0.5f * c.ratio;
        for (int w = 0; w < 3; w++)
            EXPECT_EQ(window(&v, 0.5f, 0.5f * c.ratio), 0) << c.ratio;
        EXPECT_EQ(v.calibrated, 1) << c.ratio;
        EXPECT_NEAR(v.gain, c.gain, 1e-4) << c.ratio;
    }
}

// A window of changing canon levels, set up point by point: canon 0.5 + 0.1 x
// with x = +1, -1, ... (period 2), remix base + 0.02 (a x + b z) with
// z = +1, +1, -1, -1 (period 4). Over any even lag x still meets x and z meets
// +-z, which is orthogonal to x, so every lag scores a / sqrt(a^2 + b^2); the
// level ratio is base / 0.5. The last call stores point 1023 and judges.
int changing_window(ShadowVerifier* v, bool calibrated, float a, float b, float base)
{
    shadow_verifier_init(v);
    v->calibrated = calibrated;
    float c = 0, s = 0;
    for (u32 j = 0; j < 1024; j++) {
        const float x = j % 2 ? -1.0f : 1.0f, z = j % 4 < 2 ? 1.0f : -1.0f;
        c = 0.5f + 0.1f * x;
        s = base + 0.02f * (a * x + b * z);
        v->canon_points[j][0] = v->canon_points[j][1] = c;
        v->remix_points[j][0] = v->remix_points[j][1] = s;
    }
    v->fill = 1023;
    v->decimation = 63;
    v->level_ema[0] = v->level_ema[1] = c;
    v->level_ema[2] = v->level_ema[3] = s;
    return shadow_verifier_judge(v, c, c, s, s);
}

TEST(SpuShadowVerifier, ChangingLevelsAreJudgedByCorrelationAndRatio)
{
    const struct {
        const char* name;
        bool calibrated;
        float a, b, base;
        int verdict;
        float corr;
        u8 low_corr;
    } cases[] = {
        {"uncalibrated, corr 0.8: the ratio 1.4 goes to calibration", false, 4, 3, 0.7f, 0, 0.8f, 0},
        {"uncalibrated, corr 0.6: judged", false, 3, 4, 0.7f, 1, 0.6f, 0},
        {"corr 0.6", true, 3, 4, 0.5f, 1, 0.6f, 0},
        {"corr 0.447: low correlation", true, 1, 2, 0.5f, 2, 0.4472136f, 1},
        {"ratio 0.5", true, 4, 3, 0.25f, 2, 0.8f, 0},
        {"ratio 0.6", true, 4, 3, 0.3f, 1, 0.8f, 0},
        {"ratio 1.5", true, 4, 3, 0.75f, 1, 0.8f, 0},
        {"ratio 1.7", true, 4, 3, 0.85f, 2, 0.8f, 0},
    };
    static ShadowVerifier v;
    for (const auto& c : cases) {
        EXPECT_EQ(changing_window(&v, c.calibrated, c.a, c.b, c.base), c.verdict) << c.name;
        EXPECT_NEAR(v.last_corr, c.corr, 1e-4) << c.name;
        EXPECT_NEAR(v.last_ratio, 2 * c.base, 1e-4) << c.name;
        EXPECT_EQ(v.last_low_corr, c.low_corr) << c.name;
        EXPECT_EQ(v.ratio_count, c.verdict == 0 ? 1u : 0u) << c.name;
    }
}

// A looping voice of one block at a pitch of one sample per frame, with CD
// audio at full volume; sample_pair is each ADPCM byte (shift 0, filter 0).
void start_looping_voice(u8 sample_pair)
{
    spu_shadow_set_enabled(1);
    spu_init();
    u8* b = spu_get_ram() + 0x1000;
    b[0] = 0x00;
    b[1] = 0x07;
    std::memset(b + 2, sample_pair, 14);
    spu_write(voice_reg(0, 0x0), 0x2000);
    spu_write(voice_reg(0, 0x2), 0x2000);
    spu_write(voice_reg(0, 0x4), 0x1000);
    spu_write(voice_reg(0, 0x6), 0x1000 / 8);
    spu_write(voice_reg(0, 0x8), 0x000F);
    spu_write(KON_LO, 1);
    spu_write(MAIN_L, 0x2000);
    spu_write(MAIN_R, 0x2000);
    spu_write(CD_VOL_L, 0x7FFF);
    spu_write(CD_VOL_R, 0x7FFF);
    spu_write(SPUCNT, 0xC001);
}

// A looping DC voice plus CD audio (which the remix lacks): once a window is
// steady the remix takes over, only for the first 2048 frames of a long call; then
// with the voice silenced the levels part and the canonical mix returns.
TEST_F(SpuShadow, RemixReplacesTheFirstFramesAndDegradesWithAMessage)
{
    start_looping_voice(0x88); // every sample -32768
    std::vector<StereoFrame> cd(3000, StereoFrame{-1500, -1500});
    std::vector<StereoFrame> out(3000);
    auto call = [&](int n) {
        spu_cd_audio_push(cd.data(), n);
        spu_render(out.data(), n);
    };
    // The onset window has a flat tail to correlate; the next one is steady.
    for (int k = 0; k < 2 * k_window / 2048; k++)
        call(2048);
    ShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.active, 1u) << info.corr << " " << info.ratio << " " << spu_shadow_tap_count() << " " << out[100].left;
    EXPECT_FLOAT_EQ(info.corr, 1.0f);
    call(3000);
    const StereoFrame remixed = out[0], canon = out[2999];
    EXPECT_GT(remixed.left - canon.left, 300); // the remix has no CD audio
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(out[i].left, i < 2048 ? remixed.left : canon.left) << i;

    spu_write(voice_reg(0, 0x0), 0);
    spu_write(voice_reg(0, 0x2), 0);
    testing::internal::CaptureStderr();
    for (int k = 0; k < 4 * k_window / 2048; k++)
        call(2048);
    const std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, 0u);
    EXPECT_EQ(info.degrades, 1u);
    EXPECT_EQ(err.rfind("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation ", 0), 0u)
        << err;
    EXPECT_NE(std::string(info.reason).find("level ratio 0.00"), std::string::npos) << info.reason;
    EXPECT_EQ(out[0].left, out[2047].left); // canonical: the CD audio alone
    EXPECT_NE(out[0].left, 0);
}

// At whole-sample steps the cubic passes through its sample: with samples
// -32768 and -28672 in turn, the substituted frames stay in the ratio 8 : 7 of
// the sample each frame is at.
TEST_F(SpuShadow, RemixAtWholeSamplesFollowsTheCurrentSample)
{
    start_looping_voice(0x98);
    std::vector<StereoFrame> cd(2048, StereoFrame{-1500, -1500});
    std::vector<StereoFrame> out(2048);
    ShadowInfo info{};
    for (int k = 0; k < 3 * k_window / 2048 && !info.active; k++) {
        spu_cd_audio_push(cd.data(), 2048);
        spu_render(out.data(), 2048);
        spu_shadow_get_info(&info);
    }
    ASSERT_EQ(info.active, 1u) << info.corr << " " << info.ratio;
    spu_cd_audio_push(cd.data(), 2048);
    spu_render(out.data(), 2048);
    const ShadowTapFrame* tap = spu_shadow_tap_buffer();
    int seen[2] = {0, 0};
    double at[2] = {0, 0};
    for (int i = 0; i < 2048; i++) {
        const ShadowTapVoice& e = tap[i].voice[0];
        ASSERT_EQ(e.phase, 0.0f) << i;
        const int k = e.samples[1] == -32768 ? 0 : 1;
        ASSERT_EQ(e.samples[1], k ? -28672 : -32768) << i;
        at[k] = out[i].left;
        seen[k]++;
        if (seen[0] && seen[1]) {
            EXPECT_NEAR(at[0] * 7, at[1] * 8, 16) << i;
        }
    }
    EXPECT_GT(seen[0], 1000);
    EXPECT_GT(seen[1], 1000);
}

} // namespace
