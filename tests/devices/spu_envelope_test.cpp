// SPU envelopes: the rate rule, the ADSR machine through its four phases and
// the volume sweep, each driven step by step.

#include <gtest/gtest.h>

#include "devices/spu_envelope.h"

namespace {

// One row of the rate table. Rows whose outcome does not depend on the level pass 0 for it; only
// the exponential rows give one.
struct RateCase {
    const char* what;
    u32 rate;
    int decrease, exponential;
    s32 level;
    // Signed change for one step of the level. For exponential decreases it is already scaled by
    // the level, so 0x4000 at R 0 gives -16384 / 2 = -8192.
    s32 step;
    // Added to a counter on each sample; the level moves when the sum reaches 0x8000. So 0x8000
    // steps every sample, 0x4000 every second one, 1 every 32768th and 0 never.
    u32 inc;
};

TEST(SpuEnvelope, RateRule)
{
    // The low two bits of the rate pick the step, 7 down to 4 or -8 up to -5, and the rest is a
    // shift. Up to shift 11 the step is shifted left by 11 - shift; beyond that the increment
    // halves instead. R 43 is shift 10, pick 3: 4 << 1. R 48 is shift 12, pick 0: 7 at 0x4000. An
    // exponential increase above 0x5FFF runs at a quarter of the speed: R 40 falls from 14 every
    // sample to 7 every second one.
    const RateCase cases[] = {
        {"R 0 increase", 0, 0, 0, 0, 7 << 11, 0x8000},
        {"R 43 increase", 43, 0, 0, 0, 4 << 1, 0x8000},
        {"R 47 increase", 47, 0, 0, 0, 4, 0x8000},
        {"R 48 increase", 48, 0, 0, 0, 7, 0x4000},
        {"R 0 decrease", 0, 1, 0, 0, -8 << 11, 0x8000},
        {"R 104 (shift 26)", 104, 0, 0, 0, 7, 1},
        {"R 108 (shift 27) raised to 1", 108, 0, 0, 0, 7, 1},
        {"R 126", 126, 1, 0, 0, -6, 1},
        {"R 127 never moves", 127, 0, 0, 0, 4, 0},
        {"exp increase R 0 above 0x5FFF", 0, 0, 1, 0x6000, (7 << 11) >> 2, 0x8000},
        {"exp increase R 0 at 0x5FFF", 0, 0, 1, 0x5FFF, 7 << 11, 0x8000},
        {"exp increase R 40", 40, 0, 1, 0x6000, 7, 0x4000},
        {"exp increase R 44", 44, 0, 1, 0x6000, 7, 0x2000},
        {"exp increase R 48", 48, 0, 1, 0x6000, 7, 0x1000},
        {"exp increase R 124 after >> 2", 124, 0, 1, 0x7000, 7, 1},
        {"exp decrease scales by the level", 0, 1, 1, 0x4000, -8192, 0x8000},
        {"exp decrease at level 1", 0, 1, 1, 1, -1, 0x8000},
    };
    for (const RateCase& c : cases) {
        const SpuEnvRate r = spu_env_rate(c.rate, c.decrease, c.exponential, c.level);
        EXPECT_EQ(r.step, c.step) << c.what;
        EXPECT_EQ(r.inc, c.inc) << c.what;
    }
}

struct AdsrCase {
    const char* what;
    u32 adsr;
    // Starting phase: 0 attack, 1 decay, 2 sustain, 3 release.
    u8 phase0;
    s16 env0;
    // The 100000-sample rows must exceed 32768, the longest wait between steps, or a rate that
    // moves very slowly would pass as one that never moves.
    u32 samples;
    s16 env;
    // Phase after the last sample. Attack hands over one call late: the third step saturates at
    // 0x7FFF still in phase 0, and the fourth call already takes a decay step.
    u8 phase;
    // Drops to 0 once a release has brought the envelope to 0.
    u32 active;
};

// These helpers build the 32-bit ADSR word and do not mask their arguments, so a value that is too
// large spills into the next field: RELEASE(32) would set RELEASE_EXP. Levels and decay shifts go
// up to 15, release shifts to 31, attack and sustain rates to 127.
constexpr u32 SL(u32 x) { return x; }
constexpr u32 DECAY(u32 shift) { return shift << 4; }
constexpr u32 ATTACK(u32 r) { return r << 8; }
constexpr u32 ATTACK_EXP = 1u << 15;
constexpr u32 RELEASE(u32 shift) { return shift << 16; }
constexpr u32 RELEASE_EXP = 1u << 21;
constexpr u32 SUSTAIN(u32 r) { return r << 22; }
constexpr u32 SUSTAIN_DEC = 1u << 30;
constexpr u32 SUSTAIN_EXP = 1u << 31;

TEST(SpuEnvelope, AdsrPhases)
{
    // Decay ends only after a step that leaves the envelope below (SL + 1) x 0x800. With SL 0 and
    // shift 0 the level goes 32767, 16383, 8191, 4095, 2047, and only the fourth step is below
    // 2048.
    const AdsrCase cases[] = {
        {"attack R 0: one step", ATTACK(0), 0, 0, 1, 14336, 0, 1},
        {"attack R 0: saturates on the 3rd", ATTACK(0), 0, 0, 3, 0x7FFF, 0, 1},
        {"attack R 0: decay from the 4th", ATTACK(0), 0, 0, 4, 0x7FFF - 16384, 1, 1},
        {"attack at 0x7FFE still attacks", ATTACK(0), 0, 0x7FFE, 1, 0x7FFF, 0, 1},
        {"attack R 48: counter only", ATTACK(48), 0, 0, 1, 0, 0, 1},
        {"attack R 48: +7 every 2nd", ATTACK(48), 0, 0, 4, 14, 0, 1},
        {"attack R 127 never moves", ATTACK(127), 0, 0, 100000, 0, 0, 1},
        {"exp attack R 40 at 0x6000: one sample", ATTACK(40) | ATTACK_EXP, 0, 0x6000, 1, 0x6000, 0, 1},
        {"exp attack R 40 at 0x6000: two samples", ATTACK(40) | ATTACK_EXP, 0, 0x6000, 2, 0x6007, 0, 1},
        {"decay SL 15: sustain after one step", SL(15) | DECAY(0), 1, 0x7FFF, 1, 0x7FFF - 16384, 2, 1},
        {"decay SL 15: no step, no test", SL(15) | DECAY(15), 1, 0x7FFF, 15, 0x7FFF, 1, 1},
        {"decay SL 15: first slow step", SL(15) | DECAY(15), 1, 0x7FFF, 16, 0x7FFF - 8, 2, 1},
        {"decay SL 0 stays above 0x800", SL(0) | DECAY(0), 1, 0x7FFF, 1, 0x7FFF - 16384, 1, 1},
        {"decay: sustain once below 0x800", SL(0) | DECAY(0), 1, 0x7FFF, 4, 2047, 2, 1},
        // (0x4000 x -16384) >> 15 = -8192 lands on (3 + 1) x 0x800 exactly: not below it.
        {"decay at the sustain level exactly goes on", SL(3) | DECAY(0), 1, 0x4000, 1, 0x2000, 1, 1},
        {"sustain increase saturates", SUSTAIN(0), 2, 0x7000, 1, 0x7FFF, 2, 1},
        {"sustain decrease saturates at 0", SUSTAIN(0) | SUSTAIN_DEC, 2, 100, 1, 0, 2, 1},
        {"sustain R 127 never moves", SUSTAIN(127) | SUSTAIN_DEC, 2, 0x4000, 100000, 0x4000, 2, 1},
        // Exponential decrease R 0: (0x4000 x -16384) >> 15 = -8192; linear is -16384, down to 0.
        {"sustain exp decrease scales", SUSTAIN(0) | SUSTAIN_DEC | SUSTAIN_EXP, 2, 0x4000, 1, 0x2000, 2, 1},
        {"sustain: bit 29 is not the exponential bit", SUSTAIN(0) | SUSTAIN_DEC | (1u << 29), 2, 0x4000, 1, 0, 2, 1},
        {"release shift 31 never moves", RELEASE(31), 3, 0x4000, 100000, 0x4000, 3, 1},
        {"release shift 30: not yet", RELEASE(30), 3, 0x4000, 32767, 0x4000, 3, 1},
        {"release shift 30: every 32768", RELEASE(30), 3, 0x4000, 32768, 0x4000 - 8, 3, 1},
        {"release linear to 0 stops", RELEASE(0), 3, 100, 1, 0, 3, 0},
        {"exp release scales by the level", RELEASE(0) | RELEASE_EXP, 3, 0x4000, 1, 0x2000, 3, 1},
        {"exp release at level 1 still reaches 0", RELEASE(0) | RELEASE_EXP, 3, 1, 1, 0, 3, 0},
        {"release at 0 stops without a step", RELEASE(31), 3, 0, 1, 0, 3, 0},
        {"phase above 3 skips the step", ATTACK(0), 7, 5, 10, 5, 7, 1},
    };
    for (const AdsrCase& c : cases) {
        // A fresh zeroed voice for each row, since a rate counter left over from the row before
        // would shift the sample on which the first step falls.
        SpuVoice v{};
        v.active = 1;
        v.env_phase = c.phase0;
        v.env = c.env0;
        for (u32 i = 0; i < c.samples; i++)
            spu_adsr_step(&v, c.adsr);
        EXPECT_EQ(v.env, c.env) << c.what;
        EXPECT_EQ(v.env_phase, c.phase) << c.what;
        EXPECT_EQ(v.active, c.active) << c.what;
    }
}

struct SweepCase {
    const char* what;
    // Bit 15 selects the sweep, bit 14 exponential, bit 13 decrease, bit 12 negative phase, and
    // the low seven bits hold the rate. 0xE031 is thus an exponential decrease at R 49.
    u16 reg;
    s16 level0;
    u32 steps;
    s16 level;
};

TEST(SpuEnvelope, Sweep)
{
    // In the negative phase the level is a magnitude with its sign flipped: from -100, an increase
    // at R 0 gives -(100 + 14336) = -14436.
    const SweepCase cases[] = {
        {"negative exp decrease: magnitude halves", 0xF000, -0x4000, 1, -0x2000},
        {"negative exp decrease: again", 0xF000, -0x4000, 2, -0x1000},
        {"linear increase saturates", 0x8000, 0, 3, 0x7FFF},
        {"negative phase increase grows the magnitude", 0x9000, -100, 1, -14436},
        {"decrease clamps at 0", 0xA000, 100, 1, 0},
        {"a level of the wrong sign starts from 0", 0x8000, -500, 1, 14336},
        {"R 127 never moves", 0x807F, 0x1234, 100000, 0x1234},
        // Exponential decrease: the step times the level over 0x8000, rounded down.
        // (0x6000 x -16384) >> 15 = -12288.
        {"exp decrease scales by the level", 0xE000, 0x6000, 1, 0x3000},
        // (12345 x -16384) >> 15 = -6172.5, down to -6173.
        {"exp decrease rounds the scaled step down", 0xE000, 12345, 1, 6172},
        // R 8: -8 << 9 = -4096 first, then (28673 x -4096) >> 15 = -3584.1, down to -3585.
        {"exp decrease scales the shifted step", 0xE008, 0x7001, 1, 25088},
        {"negative exp decrease scales by the magnitude", 0xF008, -0x7001, 1, -25088},
        // A level of the wrong sign counts as 0: no step, and it stays at 0.
        {"exp decrease of a level of the wrong sign scales by 0", 0xE000, -0x4000, 1, 0},
        // R 49: step -7, a step every second sample; (28672 x -7) >> 15 = -6.1, down to -7.
        {"exp decrease R 49: the counter first", 0xE031, 0x7000, 1, 0x7000},
        {"exp decrease R 49: then the step", 0xE031, 0x7000, 2, 0x7000 - 7},
    };
    for (const SweepCase& c : cases) {
        // Starting the second member at 0 makes the R 49 rows exact: the first call only counts,
        // the second steps.
        SpuSweep s{c.level0, 0};
        for (u32 i = 0; i < c.steps; i++)
            sweep_env_step(&s, c.reg);
        EXPECT_EQ(s.level, c.level) << c.what;
    }
    // The negative-phase decrease never crosses to positive.
    SpuSweep s{-0x4000, 0};
    // Each step takes about an eighth of the magnitude, 16384 to 14336 first. Rounding down makes
    // the step at least 1, so the level reaches 0 well within 100 calls instead of stalling just
    // short of it.
    for (int i = 0; i < 100; i++) {
        sweep_env_step(&s, 0xF000 | 8);
        // Checked after every call and fatal, because a brief crossing could be hidden by the
        // final level.
        ASSERT_LE(s.level, 0);
    }
    EXPECT_EQ(s.level, 0);
}

} // namespace
