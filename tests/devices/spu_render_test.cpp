// The SPU frame renderer: the disabled SPU, the CD ring and its counters,
// CD input and captures, the output multiply, the taps, the capture IRQ, the
// high-quality tap records and the fast path against the general one.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
#include "runtime/interrupts.h"
#include "tests/devices/spu_adpcm_encoder.h"
#include "tests/devices/spu_fixture.h"

namespace {

constexpr u32 MAIN_L = 0x1F801D80u, MAIN_R = 0x1F801D82u, KON_LO = 0x1F801D88u, REVERB_ON_LO = 0x1F801D98u;
constexpr u32 MBASE = 0x1F801DA2u, IRQ_ADDR = 0x1F801DA4u, SPUCNT = 0x1F801DAAu;
constexpr u32 CD_VOL_L = 0x1F801DB0u, CD_VOL_R = 0x1F801DB2u;

u32 voice_reg(u32 v, u32 offset) { return 0x1F801C00u + 16 * v + offset; }
s16 ram16(u32 a) { return (s16)(spu_get_ram()[a] | spu_get_ram()[a + 1] << 8); }

SpuRenderStats stats()
{
    SpuRenderStats s;
    spu_render_get_stats(&s);
    return s;
}

AudioTraceStats trace()
{
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
}

std::vector<StereoFrame> ramp(u32 n, s32 base)
{
    std::vector<StereoFrame> f(n);
    for (u32 i = 0; i < n; i++)
        f[i] = StereoFrame{(s16)(base + (s32)i), (s16)(-base - (s32)i)};
    return f;
}

// A loud looping block at addr: every decoded sample -32768.
void put_low_loop(u32 addr)
{
    u8* b = spu_get_ram() + addr;
    b[0] = 0x00; // filter 0, shift 0
    b[1] = 0x07; // loop start, loop end, repeat
    std::memset(b + 2, 0x88, 14);
}

// Voice v playing from addr at pitch 0x1000 with the fastest attack and a full sustain.
void start_voice(u32 v, u32 addr, u16 vol)
{
    spu_write(voice_reg(v, 0x0), vol);
    spu_write(voice_reg(v, 0x2), vol);
    spu_write(voice_reg(v, 0x4), 0x1000);
    spu_write(voice_reg(v, 0x6), addr / 8);
    spu_write(voice_reg(v, 0x8), 0x000F);
    spu_write(voice_reg(v, 0xA), 0x0000);
    spu_write(KON_LO, 1u << v);
}

using SpuRender = SpuFixture;

TEST_F(SpuRender, NullOrEmptyCallsDoNothing)
{
    spu_write(SPUCNT, 0xC000);
    StereoFrame out[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
    spu_render(nullptr, 4);
    spu_render(out, 0);
    spu_render(out, -3);
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(out, 0);
    EXPECT_EQ(out[0].left, 7);
    EXPECT_EQ(stats().render_frames, 0u);
    EXPECT_EQ(stats().capture_pos, 0u);
    EXPECT_EQ(stats().cd_push_frames, 0u);
    EXPECT_EQ(audio_trace_tap_total(0), 0u);
}

TEST_F(SpuRender, DisabledSpuIsSilentAndMovesNothing)
{
    start_voice(0, 0x1000, 0x3FFF);
    put_low_loop(0x1000);
    spu_write(MAIN_L, 0x3FFF);
    spu_write(SPUCNT, 0x0001); // CD audio on, SPU off
    const auto cd = ramp(100, 1000);
    spu_cd_audio_push(cd.data(), 100);
    std::vector<StereoFrame> out(300, StereoFrame{5, 5});
    spu_render(out.data(), 300);
    for (const StereoFrame& f : out)
        ASSERT_TRUE(f.left == 0 && f.right == 0);
    const SpuRenderStats s = stats();
    EXPECT_EQ(s.capture_pos, 0u);
    EXPECT_EQ(s.cd_frame_count, 100u); // not drained
    EXPECT_EQ(s.cd_underflow_frames, 0u);
    EXPECT_EQ(s.render_frames, 300u);
    EXPECT_EQ(spu_voice_peek(0)->env, 0);
    EXPECT_EQ(audio_trace_tap_total(3), 0u);
    EXPECT_EQ(audio_trace_tap_total(0), 300u);
    // So the ring fills and counts what it drops.
    const auto more = ramp(SPU_CD_RING_FRAMES, 0);
    spu_cd_audio_push(more.data(), (int)more.size());
    EXPECT_EQ(stats().cd_overflow_frames, 100u);
    EXPECT_EQ(stats().cd_frame_count, SPU_CD_RING_FRAMES);
}

TEST_F(SpuRender, RingKeepsTheNewestFramesAndCountsTheRest)
{
    const auto first = ramp(1000, -20000);
    spu_cd_audio_push(first.data(), 1000);
    std::vector<StereoFrame> big(400000);
    for (u32 i = 0; i < big.size(); i++)
        big[i] = StereoFrame{(s16)(i & 0x7FFF), (s16)(i >> 15)};
    spu_cd_audio_push(big.data(), (int)big.size());
    SpuRenderStats s = stats();
    EXPECT_EQ(s.cd_frame_count, SPU_CD_RING_FRAMES);
    EXPECT_EQ(s.cd_overflow_frames, 48200u);
    EXPECT_EQ(s.cd_push_frames, 1000u + SPU_CD_RING_FRAMES);
    for (u32 k : {0u, 1u, 123456u, SPU_CD_RING_FRAMES - 1}) {
        const u32 i = 400000 - SPU_CD_RING_FRAMES + k;
        EXPECT_EQ(spu_cd_ring_peek(k).left, (s16)(i & 0x7FFF)) << k;
        EXPECT_EQ(spu_cd_ring_peek(k).right, (s16)(i >> 15)) << k;
    }
    // A push onto a full ring drops from the oldest end, wrapping the positions.
    const auto tail = ramp(10, 7);
    spu_cd_audio_push(tail.data(), 10);
    s = stats();
    EXPECT_EQ(s.cd_overflow_frames, 48210u);
    EXPECT_EQ(spu_cd_ring_peek(SPU_CD_RING_FRAMES - 1).left, 16);
    EXPECT_EQ(s.cd_read_pos, s.cd_write_pos);
    EXPECT_EQ(trace().frames[1], 1000u + SPU_CD_RING_FRAMES + 10);

    spu_cd_audio_reset();
    s = stats();
    EXPECT_EQ(s.cd_frame_count + s.cd_read_pos + s.cd_write_pos, 0u);
    EXPECT_EQ(s.cd_push_frames + s.cd_overflow_frames + s.cd_underflow_frames, 0u);
    EXPECT_EQ(spu_cd_ring_peek(5).left, 0);
}

TEST_F(SpuRender, CdInputDrainsCapturesAndMixes)
{
    struct Case {
        u16 cnt;
        bool heard;
    } cases[] = {{0x8000, false}, {0x8001, true}, {0x8005, true}};
    for (const Case& c : cases) {
        spu_init();
        spu_write(MAIN_L, 0x3FFF);
        spu_write(MAIN_R, 0x3FFF);
        spu_write(CD_VOL_L, 0x7FFF);
        spu_write(CD_VOL_R, 0x4000);
        spu_write(SPUCNT, c.cnt);
        const auto cd = ramp(10, 1000);
        spu_cd_audio_push(cd.data(), 10);
        StereoFrame out[16];
        spu_render(out, 16);
        const SpuRenderStats s = stats();
        EXPECT_EQ(s.cd_frame_count, 0u) << c.cnt;
        EXPECT_EQ(s.capture_pos, 32u);
        EXPECT_EQ(s.cd_underflow_frames, c.cnt & 1 ? 6u : 0u) << c.cnt;
        for (u32 i = 0; i < 10; i++) {
            EXPECT_EQ(ram16(2 * i), 1000 + (s32)i) << c.cnt; // raw, before the CD volume
            EXPECT_EQ(ram16(0x400 + 2 * i), -1000 - (s32)i);
        }
        EXPECT_EQ(ram16(2 * 12), 0); // an empty ring captures 0
        if (c.heard) {
            // (1000 * 0x7FFF >> 15) = 999, then * 0x7FFE >> 15 = 998.
            EXPECT_EQ(out[0].left, 998) << c.cnt;
            EXPECT_EQ(out[0].right, (((-1000 * 0x4000) >> 15) * 0x7FFE) >> 15);
        } else {
            EXPECT_EQ(out[0].left, 0);
            EXPECT_EQ(s.nonzero_frames, 0u);
        }
    }
}

// SPUCNT bit 14 clear mutes the voices; the CD input is still heard, and
// the voices, their captures and the ring run on exactly as when unmuted.
TEST_F(SpuRender, MuteSilencesTheVoicesButNotTheCdInputAndStopsNothing)
{
    struct Run {
        std::vector<StereoFrame> out;
        u16 env;
        u32 sample_idx;
        std::vector<s16> capture;
        u32 cd_left;
    };
    const auto run = [](u16 cnt) {
        spu_init();
        put_low_loop(0x1000);
        start_voice(1, 0x1000, 0x3FFF);
        spu_write(MAIN_L, 0x3FFF);
        spu_write(MAIN_R, 0x3FFF);
        spu_write(CD_VOL_L, 0x7FFF);
        spu_write(CD_VOL_R, 0x4000);
        spu_write(SPUCNT, cnt);
        const auto cd = ramp(10, 1000);
        spu_cd_audio_push(cd.data(), 10);
        Run r;
        r.out.resize(64);
        spu_render(r.out.data(), 64);
        r.env = spu_voice_peek(1)->env;
        r.sample_idx = spu_voice_peek(1)->sample_idx;
        for (u32 i = 0; i < 64; i++)
            r.capture.push_back(ram16(0x800 + 2 * i));
        r.cd_left = stats().cd_frame_count;
        return r;
    };
    const Run heard = run(0xC001), muted = run(0x8001);
    // As for the CD input alone: (1000 * 0x7FFF >> 15) * 0x7FFE >> 15 = 998.
    EXPECT_EQ(muted.out[0].left, 998);
    EXPECT_EQ(muted.out[0].right, (((-1000 * 0x4000) >> 15) * 0x7FFE) >> 15);
    for (u32 i = 10; i < 64; i++)
        ASSERT_EQ(muted.out[i].left | muted.out[i].right, 0) << i; // only the voice is left, muted
    EXPECT_NE(heard.out[63].left, 0);
    EXPECT_NE(heard.out[9].left, muted.out[9].left);
    EXPECT_EQ(muted.env, heard.env);
    EXPECT_GT(muted.env, 0);
    EXPECT_EQ(muted.sample_idx, heard.sample_idx);
    EXPECT_EQ(muted.capture, heard.capture);
    EXPECT_NE(muted.capture[63], 0);
    EXPECT_EQ(muted.cd_left, 0u);
}

// A frame takes the main volume as it was before that frame's sweep step.
TEST_F(SpuRender, MainVolumeIsReadBeforeItsSweepSteps)
{
    for (u32 main : {MAIN_L, MAIN_R}) {
        spu_write(main, 0x2000);     // fixed: level 0x4000
        spu_write(main, 0x8000 | 0); // sweep from there, linear increase R 0: +14336 a frame
    }
    spu_write(CD_VOL_L, 0x7FFF);
    spu_write(CD_VOL_R, 0x7FFF);
    spu_write(SPUCNT, 0x8001);
    const std::vector<StereoFrame> cd(3, StereoFrame{10000, 10000});
    spu_cd_audio_push(cd.data(), 3);
    StereoFrame out[3];
    spu_render(out, 3);
    // CD in: 10000 x 0x7FFF >> 15 = 9999; then x 0x4000, x 0x7800 (0x4000 + 14336), x 0x7FFF (saturated).
    const s16 want[3] = {4999, 9374, 9998};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(out[i].left, want[i]) << i;
        EXPECT_EQ(out[i].right, want[i]) << i;
    }
}

// The noise generator steps after the voices: a noise voice plays the value
// of before this frame's step. Voice 1's capture shows its output as it is.
TEST_F(SpuRender, NoiseVoicePlaysTheValueOfBeforeThisFramesStep)
{
    spu_write(voice_reg(1, 0x4), 0x1000);
    spu_write(voice_reg(1, 0x6), 0x1000 / 8);
    spu_write(voice_reg(1, 0x8), 0x00FF); // attack R 0, slow decay from sustain level 15
    spu_write(0x1F801D94, 1u << 1);       // voice 1 plays noise
    spu_write(SPUCNT, 0x8000 | 0x3F00);   // noise shift 15, step 3: a new value every frame
    spu_write(KON_LO, 1u << 1);
    StereoFrame out[17];
    spu_render(out, 17);
    // The generator from its documented rule (level 2 x level + (bits 15, 12,
    // 11, 10 xor 1)): 0, 1, 3, ... 0x7FF, 0xFFE, 0x1FFD, 0x3FFA, 0x7FF4, 0xFFE8,
    // times the envelope 0, 14336, 28672, then 0x7FFF, over 0x8000.
    const s16 want[17] = {0,   0,    2,    6,    14,   30,    62,    126,  254,
                          510, 1022, 2046, 4093, 8188, 16377, 32755, -24};
    for (int i = 0; i < 17; i++)
        EXPECT_EQ(ram16(0x800 + 2 * (u32)i), want[i]) << "frame " << i;
}

TEST_F(SpuRender, FullNegativeMixTimesFullNegativeVolumeSaturates)
{
    put_low_loop(0x1000);
    start_voice(0, 0x1000, 0x3FFF);
    start_voice(1, 0x1000, 0x3FFF);
    spu_write(MAIN_L, 0x4000); // level -32768
    spu_write(MAIN_R, 0x4000);
    spu_write(SPUCNT, 0xC000);
    std::vector<StereoFrame> out(2000);
    spu_render(out.data(), 2000);
    EXPECT_EQ(out.back().left, 32767);
    EXPECT_EQ(out.back().right, 32767);
    EXPECT_EQ(stats().last_peak, 32767);
    EXPECT_EQ(stats().peak, 32767);
    StereoFrame quiet[4];
    spu_write(MAIN_L, 0);
    spu_write(MAIN_R, 0);
    spu_render(quiet, 4);
    EXPECT_EQ(stats().last_peak, 0);
    EXPECT_EQ(stats().peak, 32767);
}

// The voice sum saturates to 16 bits before the main volume: two full
// negative voices give -32768, times 0x7FFE over 0x8000 = -32766.
TEST_F(SpuRender, VoiceSumSaturatesBeforeThePositiveMainVolume)
{
    put_low_loop(0x1000);
    start_voice(0, 0x1000, 0x3FFF);
    start_voice(1, 0x1000, 0x3FFF);
    spu_write(MAIN_L, 0x3FFF);
    spu_write(MAIN_R, 0x3FFF);
    spu_write(SPUCNT, 0xC000);
    std::vector<StereoFrame> out(2000);
    spu_render(out.data(), 2000);
    EXPECT_EQ(out.back().left, -32766);
    EXPECT_EQ(out.back().right, -32766);
}

// Voice 3 fills its own area at 0xC00; voice 1's stays silent when it does
// not play. SPUSTAT bit 11 says the captures write the second half
// (position 0x200..0x3FE).
TEST_F(SpuRender, VoiceThreeCaptureAndTheHalfFlag)
{
    put_low_loop(0x1000);
    start_voice(3, 0x1000, 0x3FFF);
    spu_write(SPUCNT, 0xC000);
    const auto half = [] { return spu_read(0x1F801DAEu) & 0x800; };
    StereoFrame out[256];
    spu_render(out, 64);
    EXPECT_LT(ram16(0xC00 + 2 * 63), 0);
    EXPECT_EQ(ram16(0x800 + 2 * 63), 0);
    struct Step {
        int frames;
        u32 pos;
        bool second;
    } steps[] = {{191, 0x1FE, false}, {1, 0x200, true}, {255, 0x3FE, true}, {1, 0, false}};
    for (const Step& s : steps) {
        spu_render(out, s.frames);
        EXPECT_EQ(stats().capture_pos, s.pos);
        EXPECT_EQ(half() != 0, s.second) << s.pos;
    }
}

// The CD volume is signed, and SPUCNT bit 2 sends the CD input after that
// volume into the reverb: without the bit, or at volume 0, a reverb that is
// on hears nothing and the output is the CD input alone.
TEST_F(SpuRender, CdReachesTheReverbAfterItsSignedVolumeOnlyWithItsBit)
{
    struct Case {
        u16 cnt, vol;
        s16 dry; // 10000 x vol >> 15, then x 0x7FFE >> 15
        bool reverb;
    } cases[] = {{0xC081, 0x7FFF, 9998, false},
                 {0xC085, 0x7FFF, 9998, true},
                 {0xC085, 0x0000, 0, false},
                 {0xC081, 0x8000, -10000, false}};
    for (const Case& c : cases) {
        spu_init();
        spu_write(MBASE, 0x70000 / 8);
        const u32 rev[][2] = {{0x1F801D84, 0x6000}, {0x1F801D86, 0x6000}, {0x1F801DC4, 0x5000},
                              {0x1F801DC6, 0x4000}, {0x1F801DD4, 0x100},  {0x1F801DD6, 0x180},
                              {0x1F801DD8, 0x80},   {0x1F801DDA, 0xC0},   {0x1F801DFC, 0x7000},
                              {0x1F801DFE, 0x7000}, {0x1F801DC0, 0x20},   {0x1F801DF4, 0x200}, {0x1F801DF6, 0x280}};
        for (const auto& r : rev)
            spu_write(r[0], r[1]);
        spu_write(MAIN_L, 0x3FFF);
        spu_write(MAIN_R, 0x3FFF);
        spu_write(CD_VOL_L, c.vol);
        spu_write(CD_VOL_R, c.vol);
        spu_write(SPUCNT, c.cnt);
        const std::vector<StereoFrame> cd(2048, StereoFrame{10000, 10000});
        spu_cd_audio_push(cd.data(), 2048);
        std::vector<StereoFrame> out(2048);
        spu_render(out.data(), 2048);
        u32 other_l = 0, other_r = 0;
        for (const StereoFrame& f : out) {
            other_l += f.left != c.dry;
            other_r += f.right != c.dry;
        }
        EXPECT_EQ(other_l > 0, c.reverb) << c.cnt << " " << c.vol;
        EXPECT_EQ(other_r > 0, c.reverb) << c.cnt << " " << c.vol;
    }
}

TEST_F(SpuRender, LongCallTapsTheMixOnlyForItsFirst2048Frames)
{
    put_low_loop(0x1000);
    start_voice(0, 0x1000, 0x3FFF);
    spu_write(MAIN_L, 0x3FFF);
    spu_write(MAIN_R, 0x3FFF);
    spu_write(SPUCNT, 0xC000);
    std::vector<StereoFrame> out(3000);
    spu_render(out.data(), 3000);
    const AudioTraceStats t = trace();
    EXPECT_EQ(t.frames[3], 3000u);
    EXPECT_LE(t.nonzero[3], 2048u);
    EXPECT_GE(t.nonzero[3], 2040u); // the attack starts from 0
    EXPECT_EQ(t.frames[0], 3000u);
    EXPECT_GT(t.nonzero[0], 2900u);
    EXPECT_EQ(stats().render_frames, 3000u);
    EXPECT_NE(out[2999].left, 0);
}

TEST_F(SpuRender, VoiceOneCaptureRaisesTheIrqWhenThePositionWraps)
{
    spu_write(SPUCNT, 0xC000);
    StereoFrame out[512];
    spu_render(out, 4); // capture_pos 8, past the unit at 0x800..0x807
    spu_write(IRQ_ADDR, 0x100); // byte 0x800: voice 1's area at offset 0
    spu_write(SPUCNT, 0xC040);
    spu_render(out, 508); // captures at 8..0x3FE
    EXPECT_EQ(stats().capture_pos, 0u);
    EXPECT_EQ(i_stat & (1u << 9), 0u);
    spu_render(out, 1);
    EXPECT_NE(i_stat & (1u << 9), 0u);
    SpuEvent e;
    ASSERT_EQ(spu_event_get(&e, 1), 1u);
    EXPECT_EQ(e.kind, SPU_EV_IRQ);
    EXPECT_EQ(e.addr, 0x800u);
}

TEST_F(SpuRender, TapRecordsFollowTheVoices)
{
    spu_shadow_set_enabled(1);
    put_low_loop(0x1000);
    start_voice(2, 0x1000, 0x2000);
    spu_write(voice_reg(5, 0x0), 0x1000); // inactive: only its volumes are recorded
    spu_write(MAIN_L, 0x3FFF);
    spu_write(SPUCNT, 0xC000);
    std::vector<StereoFrame> out(2100);
    spu_render(out.data(), 2100);
    ASSERT_EQ(spu_shadow_tap_count(), 2048);
    const ShadowTapFrame* tap = spu_shadow_tap_buffer();
    EXPECT_EQ(tap[0].voice[2].active, 1);
    EXPECT_EQ(tap[0].voice[2].env, 0); // before the first envelope step
    EXPECT_EQ(tap[0].voice[2].samples[1], -32768);
    EXPECT_FLOAT_EQ(tap[0].voice[2].phase, 0.0f);
    EXPECT_GT(tap[100].voice[2].env, 0);
    EXPECT_EQ(tap[0].voice[2].vol_l, 0x2000);
    EXPECT_EQ(tap[0].voice[5].active, 0);
    EXPECT_EQ(tap[0].voice[5].vol_l, 0x1000);
    EXPECT_EQ(tap[0].voice[5].env, 0);
    EXPECT_EQ(tap[2047].main_l, 0x3FFF);
    EXPECT_EQ(tap[2047].main_r, 0);
    EXPECT_EQ(tap[2047].spu_on, 1u);
    spu_write(SPUCNT, 0); // the disabled SPU still records the tail
    spu_render(out.data(), 8);
    EXPECT_EQ(spu_shadow_tap_count(), 8);
    EXPECT_EQ(tap[0].spu_on, 0u);
    EXPECT_EQ(tap[0].voice[2].active, 0);
    spu_shadow_set_enabled(0);
}

// No voice, CD audio into reverb, a main sweep: the fast path (remix off)
// and the general path (remix on) give the same frames and the same RAM.
TEST_F(SpuRender, FastPathMatchesTheGeneralPath)
{
    auto run = [](int shadow) {
        spu_init();
        spu_shadow_set_enabled(shadow);
        spu_write(MBASE, 0x70000 / 8);
        const u32 rev[][2] = {{0x1F801D84, 0x6000}, {0x1F801D86, 0x6000}, {0x1F801DC4, 0x5000},
                              {0x1F801DC6, 0x4000}, {0x1F801DD4, 0x100},  {0x1F801DD6, 0x180},
                              {0x1F801DD8, 0x80},   {0x1F801DDA, 0xC0},   {0x1F801DFC, 0x7000},
                              {0x1F801DFE, 0x7000}, {0x1F801DC0, 0x20},   {0x1F801DF4, 0x200}};
        for (const auto& r : rev)
            spu_write(r[0], r[1]);
        spu_write(MAIN_L, 0x8000 | 0x20); // linear increase sweep
        spu_write(MAIN_R, 0x3000);
        spu_write(voice_reg(4, 0x0), 0x8000 | 0x10); // a voice sweep that must not move
        spu_write(CD_VOL_L, 0x7000);
        spu_write(CD_VOL_R, 0x6000);
        spu_write(SPUCNT, 0xC085 | 0x0300); // reverb writes, CD into reverb, a noise clock
        std::vector<StereoFrame> cd(3000);
        for (u32 i = 0; i < cd.size(); i++)
            cd[i] = StereoFrame{(s16)((i * 7919) & 0x3FFF), (s16)(((i * 104729) & 0x3FFF) - 8192)};
        spu_cd_audio_push(cd.data(), (int)cd.size());
        std::vector<StereoFrame> out(4096);
        spu_render(out.data(), 2048);
        spu_render(out.data() + 2048, 2048);
        std::vector<u8> ram(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
        EXPECT_EQ(spu_read(voice_reg(4, 0x0)), 0u);
        return std::make_pair(out, ram);
    };
    const auto fast = run(0);
    const SpuRenderStats fs = stats();
    const AudioTraceStats ft = trace();
    audio_trace_init();
    const auto general = run(1);
    spu_shadow_set_enabled(0);
    const SpuRenderStats gs = stats();
    ASSERT_EQ(fast.first.size(), general.first.size());
    u32 nonzero = 0;
    for (size_t i = 0; i < fast.first.size(); i++) {
        ASSERT_EQ(fast.first[i].left, general.first[i].left) << i;
        ASSERT_EQ(fast.first[i].right, general.first[i].right) << i;
        nonzero += fast.first[i].left != 0;
    }
    EXPECT_GT(nonzero, 3000u);
    EXPECT_TRUE(fast.second == general.second);
    EXPECT_EQ(fs.nonzero_frames, gs.nonzero_frames);
    EXPECT_EQ(fs.peak, gs.peak);
    EXPECT_EQ(fs.cd_underflow_frames, 1096u);
    EXPECT_EQ(ft.frames[3], 4096u);
    EXPECT_EQ(ft.nonzero[3], 0u);
}

} // namespace
