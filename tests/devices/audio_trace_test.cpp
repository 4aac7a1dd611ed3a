// The audio taps, the event log's counters and the WAV export.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "devices/audio_trace.h"
#include "tests/common/scratch_dir.h"

namespace {

// Runs in a scratch folder: dumps go to the working directory.
class AudioTrace : public ::testing::Test {
protected:
    // The taps are global, so each test starts from a fresh init. A fatal failure here skips the
    // test body, which keeps dumps out of the real working directory.
    void SetUp() override
    {
        audio_trace_init();
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // Leaves the scratch folder before dir_ is destroyed. The rates are put back one by one
    // because a test sets tap 2 to 48000 and the taps outlive the fixture.
    void TearDown() override
    {
        EXPECT_EQ(chdir(old_cwd_), 0);
        audio_trace_init();
        for (u32 t = 0; t < 4; t++)
            audio_trace_set_tap_rate(t, 44100);
    }
    ScratchDir dir_;
    char old_cwd_[4096] = {};
};

// lstat looks at the name itself, so even a link whose target is missing counts as existing.
bool exists(const char* name)
{
    struct stat st;
    return lstat(name, &st) == 0;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<unsigned char> slurp(const char* name)
{
    std::ifstream f(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Frame i carries i: left the low half, right the high half.
void record_counting(u32 tap, u32 from, u32 n)
{
    std::vector<StereoFrame> chunk;
    for (u32 done = 0; done < n;) {
        // Recording in pieces of at most 1048576 frames bounds the buffer: 5000000 frames go out
        // as four full pieces and one of 805696.
        const u32 len = std::min<u32>(n - done, 1u << 20);
        chunk.resize(len);
        for (u32 i = 0; i < len; i++) {
            // Adding done keeps the count running across pieces. Value 805696 is 0xC4B40, so it is
            // stored as left 0x4B40 and right 0x000C.
            const u32 v = from + done + i;
            chunk[i] = StereoFrame{(s16)(u16)v, (s16)(u16)(v >> 16)};
        }
        audio_trace_pcm(tap, chunk.data(), (int)len);
        done += len;
    }
}

// Rebuilds the number record_counting put into frame i: it skips the 44-byte header and reads four
// little-endian bytes, left sample first. The index is not checked against the file's size.
u32 wav_frame(const std::vector<unsigned char>& wav, u32 i)
{
    const unsigned char* p = wav.data() + 44 + 4 * i;
    return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

TEST_F(AudioTrace, FrameStatistics)
{
    struct Case {
        StereoFrame f;
        u64 nonzero, audible;
        // Wider than a sample because the magnitude of -32768 is 32768, which does not fit in 16
        // bits.
        s32 peak;
    } cases[] = {
        {{-32768, 0}, 1, 1, 32768},
        {{256, -256}, 1, 0, 256},
        {{0, -257}, 1, 1, 257},
        {{0, 0}, 0, 0, 0},
    };
    // The cases pin the audible limit: a magnitude of 256 is not audible and 257 is. Both channels
    // of {256, -256} are nonzero, yet the count rises by 1, since it counts frames and not
    // samples.
    for (const Case& c : cases) {
        audio_trace_init();
        audio_trace_pcm(3, &c.f, 1);
        AudioTraceStats s;
        audio_trace_get_stats(&s);
        EXPECT_EQ(s.frames[3], 1u) << c.f.left << "," << c.f.right;
        EXPECT_EQ(s.nonzero[3], c.nonzero) << c.f.left << "," << c.f.right;
        EXPECT_EQ(s.audible[3], c.audible) << c.f.left << "," << c.f.right;
        EXPECT_EQ(s.peak[3], c.peak) << c.f.left << "," << c.f.right;
    }
    // The peak holds across recordings until the next init.
    audio_trace_init();
    const StereoFrame loud{-1000, 0}, quiet{3, 3};
    audio_trace_pcm(0, &loud, 1);
    audio_trace_pcm(0, &quiet, 1);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.peak[0], 1000);
    // Ignored recordings leave every tap untouched.
    audio_trace_init();
    const StereoFrame f{1, 1};
    // Three ways to be ignored: a tap past the last one, a null buffer and a count of zero.
    audio_trace_pcm(4, &f, 1);
    audio_trace_pcm(0, nullptr, 1);
    audio_trace_pcm(0, &f, 0);
    for (u32 t = 0; t <= 4; t++)
        EXPECT_EQ(audio_trace_tap_total(t), 0u);
}

TEST_F(AudioTrace, RingKeepsTheNewestFramesAndADumpClipsToThem)
{
    // More than the ring's 4194304 frames, so the oldest 5000000 - 4194304 = 805696 are
    // overwritten and frame 805696 is the oldest one left.
    record_counting(1, 0, 5000000);
    EXPECT_EQ(audio_trace_tap_total(1), 5000000u);
    // A first that has already been overwritten moves up to the oldest kept frame, and a count of
    // 0 means everything from there on. The return value is the number of frames written.
    ASSERT_EQ(audio_trace_dump_wav(1, "first0.wav", 0, 0), 4194304);
    const auto wav = slurp("first0.wav");
    ASSERT_EQ(wav.size(), 44u + 4u * 4194304u);
    EXPECT_EQ(wav_frame(wav, 0), 805696u);
    EXPECT_EQ(wav_frame(wav, 4194303), 4999999u);

    // A negative first with a count takes the oldest retained frames; a first
    // inside the ring starts there.
    ASSERT_EQ(audio_trace_dump_wav(1, "oldest.wav", -1, 3), 3);
    EXPECT_EQ(wav_frame(slurp("oldest.wav"), 0), 805696u);
    // 100 frames are asked for, but only 4999990 to 4999999 exist, so 10 are written.
    ASSERT_EQ(audio_trace_dump_wav(1, "tail.wav", 4999990, 100), 10);
    EXPECT_EQ(wav_frame(slurp("tail.wav"), 9), 4999999u);
}

TEST_F(AudioTrace, HostTapDumpReadsBackWithPythonWave)
{
    audio_trace_set_tap_rate(2, 48000);
    audio_trace_set_tap_rate(2, 0); // ignored
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    // A tap that does not exist reports the default rate.
    EXPECT_EQ(audio_trace_tap_rate(7), 44100);
    // Counting from 7 makes the first frame nonzero, so the check below cannot pass on silence.
    record_counting(2, 7, 1234);
    ASSERT_EQ(audio_trace_dump_wav(2, "host.wav", -1, 0), 1234);
    // An independent reader checks the header. The tuple is channels, bytes per sample, rate and
    // frames; a missing python3 also gives a nonzero result and fails the test.
    const int rc = std::system("python3 -c \"import wave,sys; w=wave.open('host.wav'); "
                               "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())"
                               " == (2, 2, 48000, 1234) else 1)\"");
    EXPECT_EQ(rc, 0);
    const auto wav = slurp("host.wav");
    EXPECT_EQ(wav_frame(wav, 0), 7u);
    // 16-bit stereo: 4 bytes a frame, 48000 * 4 bytes a second (python's reader does not check these).
    EXPECT_EQ(wav[28] | wav[29] << 8 | wav[30] << 16 | wav[31] << 24, 192000);
    EXPECT_EQ(wav[32] | wav[33] << 8, 4);
}

TEST_F(AudioTrace, RefusedDumpsWriteNothing)
{
    EXPECT_EQ(audio_trace_dump_wav(0, "empty.wav", -1, 0), -1); // nothing recorded yet
    // With ten frames recorded, valid positions are 0 to 9, and the cases below are refused for
    // their own tap, name or position instead of for an empty tap.
    record_counting(0, 0, 10);
    struct Case {
        u32 tap;
        const char* name;
        s64 first;
    } cases[] = {
        {0, "end.wav", 10}, // first equal to the total
        {0, "past.wav", 11},
        {4, "tap4.wav", -1},
        {0, "a/b", -1},
        {0, "..", -1},
        {0, ".", -1},
        {0, "a\\b", -1},
        {0, "c:x.wav", -1}, // the same plain-name rule as every outside file name
        {0, "", -1},
        {0, nullptr, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_trace_dump_wav(c.tap, c.name, c.first, 0), -1) << (c.name ? c.name : "(null)");
    EXPECT_FALSE(exists("empty.wav"));
    EXPECT_FALSE(exists("end.wav"));
    EXPECT_FALSE(exists("past.wav"));
    EXPECT_FALSE(exists("tap4.wav"));
    // The name a/b must not leave a folder behind either.
    EXPECT_FALSE(exists("a"));
}

TEST_F(AudioTrace, DumpReplacesAPlantedLinkInsteadOfFollowingIt)
{
    { std::ofstream("victim") << "keep"; }
    ASSERT_EQ(symlink("victim", "dump.wav"), 0);
    record_counting(0, 0, 4);
    ASSERT_EQ(audio_trace_dump_wav(0, "dump.wav", -1, 0), 4);
    struct stat st;
    // stat would follow a link and report a regular file either way; lstat shows whether the name
    // itself is still a link.
    ASSERT_EQ(lstat("dump.wav", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The target still has the 4 bytes of "keep"; the dump has its header plus 4 frames of 4
    // bytes.
    EXPECT_EQ(slurp("victim").size(), 4u);
    EXPECT_EQ(slurp("dump.wav").size(), 44u + 16u);
}

TEST_F(AudioTrace, EventKindsMoveTheirCounters)
{
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.queue_lowater, 0u); // never set reads 0, not 0xFFFFFFFF

    struct Case {
        u16 kind;
        u64 AudioTraceStats::*counter; // null: no counter moves
    } cases[] = {
        {2, &AudioTraceStats::pump_calls}, {3, &AudioTraceStats::pump_skips}, {4, &AudioTraceStats::underruns},
        {5, &AudioTraceStats::mutes},      {6, &AudioTraceStats::unmutes},    {1, nullptr},
        {7, nullptr},                      {8, nullptr},                      {11, nullptr},
    };
    // Every counter is checked for every kind, so an event that moves a second counter by mistake
    // fails too.
    u64 AudioTraceStats::*all[] = {&AudioTraceStats::pump_calls, &AudioTraceStats::pump_skips,
                                   &AudioTraceStats::underruns, &AudioTraceStats::mutes, &AudioTraceStats::unmutes};
    for (const Case& c : cases) {
        audio_trace_init();
        audio_trace_event(c.kind, 1, 5);
        audio_trace_get_stats(&s);
        EXPECT_EQ(s.events_total, 1u) << c.kind;
        for (auto m : all)
            EXPECT_EQ(s.*m, m == c.counter ? 1u : 0u) << c.kind;
        // Only kind 2 feeds the queue marks, and the level is the event's last argument. The first
        // level after an init sets both marks.
        EXPECT_EQ(s.queue_hiwater, c.kind == 2 ? 5u : 0u) << c.kind;
        EXPECT_EQ(s.queue_lowater, c.kind == 2 ? 5u : 0u) << c.kind;
    }

    audio_trace_init();
    // The lowest level comes in the middle, so a mark that merely kept the first or last level
    // would fail.
    for (u32 level : {7u, 3u, 9u})
        audio_trace_event(2, 128, level);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.queue_hiwater, 9u);
    EXPECT_EQ(s.queue_lowater, 3u);
}

TEST_F(AudioTrace, EventRingHandsOutTheNewestOldestFirst)
{
    AudioTraceEvent out[4];
    EXPECT_EQ(audio_trace_events_get(out, 4), 0u);
    const StereoFrame f{1, 1};
    // One recorded frame and the noted frame number come before the events, because each event is
    // stamped with both: smp 1 and frame 42.
    audio_trace_pcm(0, &f, 1);
    audio_trace_note_frame(42);
    // Two more events than the ring holds, so sequence numbers 0 and 1 are overwritten.
    for (u32 i = 0; i < AUDIO_TRACE_EVENTS + 2; i++)
        audio_trace_event(1, i, 0);
    EXPECT_EQ(audio_trace_events_total(), AUDIO_TRACE_EVENTS + 2u);
    ASSERT_EQ(audio_trace_events_get(out, 3), 3u);
    for (u32 i = 0; i < 3; i++) {
        // The last event has number AUDIO_TRACE_EVENTS + 1, so the newest three begin at
        // AUDIO_TRACE_EVENTS - 1 and rise from there.
        EXPECT_EQ(out[i].seq, AUDIO_TRACE_EVENTS - 1u + i);
        EXPECT_EQ(out[i].a, AUDIO_TRACE_EVENTS - 1u + i);
        EXPECT_EQ(out[i].smp, 1u);
        EXPECT_EQ(out[i].frame, 42u);
    }
    // Asked for more than the ring holds: the ring, from the oldest kept.
    std::vector<AudioTraceEvent> all(AUDIO_TRACE_EVENTS + 2);
    ASSERT_EQ(audio_trace_events_get(all.data(), AUDIO_TRACE_EVENTS + 2), AUDIO_TRACE_EVENTS);
    EXPECT_EQ(all[0].seq, 2u);
    EXPECT_EQ(all[AUDIO_TRACE_EVENTS - 1].seq, AUDIO_TRACE_EVENTS + 1u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 3), 0u);
    EXPECT_EQ(audio_trace_events_get(out, 0), 0u);
}

} // namespace
