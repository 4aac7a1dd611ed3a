// The audio pump with a fake SPU renderer and a hand-driven cycle counter:
// frames due, the backlog cut, the path choice, volume, fades, mute, the
// savestate resync and the legacy queue's underrun and skip rules.

#include "host/audio_out.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "devices/spu.h"
#include "host/host_volume.h"
#include "host/psx_sdl_audio.h"
#include "runtime/interrupts.h"

namespace {

std::vector<int> s_renders;
s16 s_level = 10001;

void fake_render(StereoFrame* out, int frames)
{
    s_renders.push_back(frames);
    for (int i = 0; i < frames; i++)
        out[i] = StereoFrame{s_level, static_cast<s16>(-s_level)};
}

int rendered()
{
    int n = 0;
    for (int r : s_renders)
        n += r;
    return n;
}

class AudioPump : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("QUORVALIN_AUDIO_LEGACY");
        sdl_audio_reset_for_test();
        sdl_audio_set_render_for_test(fake_render);
        audio_trace_init();
        host_volume_set(100);
        s_renders.clear();
        s_level = 10001;
        psx_cycle_count = 1000;
    }
    void TearDown() override
    {
        psx_audio_out_close();
        sdl_audio_set_render_for_test(nullptr);
        unsetenv("QUORVALIN_AUDIO_LEGACY");
        host_volume_set(100);
    }
    // A device that does not play, so queue and buffer stay as the test leaves them.
    void open_paused(bool legacy)
    {
        if (legacy)
            setenv("QUORVALIN_AUDIO_LEGACY", "1", 1);
        psx_audio_out_open(44100);
        ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
        SDL_PauseAudioDevice(sdl_audio_device, 1);
        sdl_audio_pump(false); // the first pump only records the clock
    }
    void pump_frames(u64 frames, u64 extra_cycles = 0)
    {
        psx_cycle_count += frames * 768 + extra_cycles;
        sdl_audio_pump(false);
    }
};

} // namespace

TEST_F(AudioPump, FramesFollowTheCycleCount)
{
    sdl_audio_pump(false);
    EXPECT_TRUE(s_renders.empty()) << "the first pump has no previous count";
    pump_frames(735);
    EXPECT_EQ(s_renders, std::vector<int>{735});
    pump_frames(0, 767);
    EXPECT_EQ(s_renders.size(), 1u) << "767 cycles are no frame yet";
    pump_frames(0, 1);
    EXPECT_EQ(s_renders, (std::vector<int>{735, 1})) << "the carry of 767 is kept";
    // Without a device every frame is still rendered (and discarded).
    EXPECT_EQ(sdl_audio_device, 0u);
}

TEST_F(AudioPump, BacklogIsCutTo2048AndDropsTheCarry)
{
    sdl_audio_pump(false);
    pump_frames(5000, 500);
    EXPECT_EQ(s_renders, std::vector<int>{2048});
    pump_frames(0, 300);
    EXPECT_EQ(s_renders.size(), 1u) << "the 500-cycle carry was dropped";
    pump_frames(0, 468);
    EXPECT_EQ(s_renders.size(), 2u);
    // Exactly 2048 frames due is no backlog: the carry stays.
    pump_frames(2048, 500);
    pump_frames(0, 268);
    EXPECT_EQ(s_renders, (std::vector<int>{2048, 1, 2048, 1}));
}

TEST_F(AudioPump, LegacyEnvironmentPicksThePath)
{
    struct Case {
        const char* value;
        bool legacy;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x", false}, {"1", true}, {"yes", true}};
    for (const Case& k : cases) {
        sdl_audio_reset_for_test();
        if (k.value)
            setenv("QUORVALIN_AUDIO_LEGACY", k.value, 1);
        else
            unsetenv("QUORVALIN_AUDIO_LEGACY");
        EXPECT_EQ(audio_legacy_mode(), k.legacy) << (k.value ? k.value : "(unset)");
        setenv("QUORVALIN_AUDIO_LEGACY", k.legacy ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), k.legacy) << "read once";
    }
}

TEST_F(AudioPump, VolumeScalesWithTruncation)
{
    open_paused(true);
    struct Case {
        int volume;
        s16 left;
    } cases[] = {{100, 10001}, {50, 5000}, {0, 0}, {33, 3300}};
    for (const Case& k : cases) {
        host_volume_set(k.volume);
        psx_sdl_audio_clear(sdl_audio_device);
        pump_frames(16);
        const StereoFrame* b = sdl_audio_buffer_for_test();
        EXPECT_EQ(b[5].left, k.left) << k.volume;
        EXPECT_EQ(b[5].right, -k.left) << k.volume;
    }
}

TEST_F(AudioPump, FadeInSpans1764FramesOverPumps)
{
    open_paused(true);
    sdl_audio_fadein_left = 1764;
    s_level = 20000;
    const int left_after[] = {1029, 294, 0};
    for (int p = 0; p < 3; p++) {
        psx_sdl_audio_clear(sdl_audio_device);
        pump_frames(735);
        EXPECT_EQ(sdl_audio_fadein_left, left_after[p]) << p;
        const StereoFrame* b = sdl_audio_buffer_for_test();
        if (p == 0) {
            EXPECT_EQ(b[0].left, 0);
            EXPECT_NEAR(b[734].left, 20000 * 735 / 1764, 15);
        }
        if (p == 2) {
            EXPECT_NEAR(b[293].left, 20000, 15);
            EXPECT_EQ(b[294].left, 20000);
            EXPECT_EQ(b[734].left, 20000);
        }
        for (int i = 1; i < 735; i++)
            ASSERT_GE(b[i].left, b[i - 1].left) << p << " " << i;
    }
}

// Muted, the SPU keeps running on guest time: the pumps render the frames
// due, less the fade-out rendered ahead, and nothing reaches the device.
TEST_F(AudioPump, MuteKeepsTheSpuRunningSilentlyAndUnmuteWaits8Vblanks)
{
    open_paused(true);
    sdl_audio_update(1, 0);
    EXPECT_EQ(s_renders, std::vector<int>{1764}) << "the fade-out";
    const u32 faded = psx_sdl_audio_queued_size(sdl_audio_device);
    EXPECT_EQ(faded, 1764u * 4);
    psx_cycle_count += 768 * 100;
    sdl_audio_pump_midframe();
    sdl_audio_update(1, 0);
    for (int i = 0; i < 8; i++) {
        psx_cycle_count += 768 * 735;
        sdl_audio_update(0, 0);
        sdl_audio_pump_midframe();
    }
    // 100 + 8 x 735 frames of guest time, 1764 of them rendered by the fade-out.
    EXPECT_EQ(s_renders, (std::vector<int>{1764, 541, 735, 735, 735, 735, 735}));
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), faded) << "nothing is played while muted";
    psx_cycle_count += 768 * 735;
    sdl_audio_update(0, 0);
    EXPECT_EQ(s_renders.back(), 735) << "no gap to cut: the SPU never stopped";
    EXPECT_EQ(rendered(), 100 + 9 * 735);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), faded + 735u * 4);
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 735);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.mutes, 1u);
    EXPECT_EQ(st.unmutes, 1u);
}

// The fade-out starts from the gain that was playing: the host volume times
// a fade-in still under way, so entering the mute never jumps up.
TEST_F(AudioPump, MuteFadeOutStartsAtThePlayingGain)
{
    struct Case {
        int volume, fadein_left;
        s16 first;
    } cases[] = {{100, 0, 10001}, {50, 0, 5000}, {100, 882, 5000}, {50, 882, 2500}, {100, 1764, 0}};
    for (const Case& k : cases) {
        sdl_audio_reset_for_test();
        host_volume_set(k.volume);
        sdl_audio_pump(false);
        sdl_audio_fadein_left = k.fadein_left;
        sdl_audio_update(1, 0); // no guest time passed: the buffer holds the fade-out
        const StereoFrame* b = sdl_audio_buffer_for_test();
        EXPECT_EQ(b[0].left, k.first) << k.volume << " " << k.fadein_left;
        EXPECT_EQ(b[0].right, -k.first) << k.volume << " " << k.fadein_left;
        EXPECT_LE(b[1763].left, 6) << "down to 1/1764 of 10001";
        for (int i = 1; i < 1764; i++)
            ASSERT_LE(b[i].left, b[i - 1].left) << i;
        EXPECT_EQ(sdl_audio_fadein_left, 0);
    }
}

// The real SPU behind a mute: an interrupt the guest waits for still comes.
TEST_F(AudioPump, MutedSpuStillRaisesItsInterrupt)
{
    sdl_audio_set_render_for_test(nullptr);
    spu_init();
    i_stat = 0;
    spu_write(0x1F801DA4u, 0x100);  // IRQ address: byte 0x800, voice 1's capture area at position 0
    spu_write(0x1F801DAAu, 0xC040); // on, unmuted, interrupt enabled
    sdl_audio_pump(false);
    psx_cycle_count += 768 * 4; // capture position 8: past the address
    sdl_audio_pump(false);
    sdl_audio_update(1, 0); // the fade-out renders 1764 frames: the position wraps past it
    i_stat = 0;
    spu_write(0x1F801DAAu, 0x8000); // acknowledged, and the SPU itself muted too
    spu_write(0x1F801DAAu, 0xC040);
    for (int i = 0; i < 8 && !(i_stat & (1u << 9)); i++) {
        psx_cycle_count += 768 * 735;
        sdl_audio_update(1, 0);
    }
    EXPECT_NE(i_stat & (1u << 9), 0u) << "interrupt 9 while the host audio is muted";
}

TEST_F(AudioPump, SinkRendersAndDiscards)
{
    sdl_audio_pump(false);
    psx_cycle_count += 768 * 735;
    sdl_audio_update(0, 1);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 735u);
    psx_cycle_count += 768 * 10;
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 745u);
    psx_cycle_count += 768 * 735;
    sdl_audio_update(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(g_turbo_audio_sink_frames, 745u);
    EXPECT_EQ(rendered(), 735 + 10 + 735);
    EXPECT_EQ(sdl_audio_fadein_left, 1764);
}

TEST_F(AudioPump, ResyncRendersNothingAndHidesUnderruns)
{
    open_paused(false);
    for (int i = 0; i < 4; i++)
        pump_frames(2048);
    std::vector<u8> out(4 * 12000);
    auto pull = [&] {
        psx_sdl_audio_lock(sdl_audio_device);
        sdl_drc_callback(nullptr, out.data(), static_cast<int>(out.size()));
        psx_sdl_audio_unlock(sdl_audio_device);
    };
    pull(); // primes, drains and underruns
    double fill, target, corr;
    u64 under, drops;
    int legacy, rate;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
    EXPECT_GT(under, 0u);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);

    size_t renders = s_renders.size();
    g_audio_cycle_resync = 1;
    psx_cycle_count += 768 * 100000;
    sdl_audio_pump(false);
    EXPECT_EQ(s_renders.size(), renders) << "the jump renders nothing";
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    const u64 reported = st.underruns; // the resync pump still reports what came before it
    pull();
    pump_frames(735);
    EXPECT_EQ(s_renders.size(), renders + 1);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.underruns, reported) << "underruns across the load are not reported";
    pull();
    pump_frames(735);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.underruns, reported + 1) << "later ones are";
}

// A load in the vblanks after a mute began, while the fade-out's frames
// rendered ahead are still being caught up: the credit belongs to the old
// timeline, and every frame of guest time after the load is rendered.
TEST_F(AudioPump, ALoadAfterAMuteRendersEveryFrameOfGuestTimeAfterIt)
{
    sdl_audio_pump(false); // records the clock
    psx_cycle_count += 768 * 735;
    sdl_audio_update(1, 0); // the mute: 1,764 frames faded out, 735 of them due
    g_audio_cycle_resync = 1; // a load at the next vblank
    psx_cycle_count = 5000000;
    sdl_audio_update(1, 0); // the resync renders nothing
    s_renders.clear();
    for (int i = 0; i < 4; i++) {
        psx_cycle_count += 768 * 735;
        sdl_audio_update(1, 0);
    }
    EXPECT_EQ(rendered(), 4 * 735);
}

TEST_F(AudioPump, LegacyQueueUnderrunsAndSkips)
{
    open_paused(true);
    pump_frames(0, 5);
    EXPECT_EQ(g_legacy_underruns, 0u) << "empty before any audio is no underrun";
    pump_frames(100);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 400u);
    psx_sdl_audio_clear(sdl_audio_device);
    pump_frames(100);
    EXPECT_EQ(g_legacy_underruns, 1u);
    // Above 200 ms queued, a pump's frames are rendered and dropped.
    for (int i = 0; i < 5; i++)
        pump_frames(2048);
    u32 q = psx_sdl_audio_queued_size(sdl_audio_device);
    EXPECT_EQ(q, 400u + 5u * 8192u) << "the fifth pump found 33168 <= 35280 bytes queued";
    double fill, target, corr;
    u64 under, drops;
    int legacy, rate;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
    EXPECT_EQ(legacy, 1);
    EXPECT_DOUBLE_EQ(fill, q / 176400.0 * 1000.0);
    EXPECT_EQ(under, 1u);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_skips, 0u);
    pump_frames(2048);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), q);
    // Exactly 200 ms queued (8820 frames) is still played to.
    psx_sdl_audio_clear(sdl_audio_device);
    for (int i = 0; i < 4; i++)
        pump_frames(2048);
    pump_frames(628);
    ASSERT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 35280u);
    pump_frames(100);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 35680u);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_skips, 1u);
}
