// Frame pacing on a fake counter, the cadence rule, window sizing, smooth-60,
// the present rings and shots, the PNG writer and the interpolation schedule.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/png.h"
#include "debug/latency_ring.h"
#include "devices/mdec_core.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "host/boot_settings.h"
#include "host/frame_interpolation.h"
#include "host/frame_pacer.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "host/smooth_60.h"
#include "host/window.h"

namespace {

// A 10 MHz counter that moves 0.1 ms per read and by the full length of a sleep.
u64 s_fake_now;
int s_fake_sleeps;
u64 fake_counter() { return s_fake_now += 1000; }
u64 fake_frequency() { return 10000000; }
void fake_sleep(u32 ms)
{
    ++s_fake_sleeps;
    s_fake_now += (u64)ms * 10000;
}
const FramePacerClock k_fake_clock = {fake_counter, fake_frequency, fake_sleep};

constexpr double kNtsc = 1000.0 / 59.94;

class PacerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_fake_now = 1000000;
        s_fake_sleeps = 0;
        frame_pacer_set_clock(&k_fake_clock);
    }
    void TearDown() override { frame_pacer_set_clock(nullptr); }
};

TEST_F(PacerTest, DeadlinesAreAbsoluteAndExact)
{
    FramePacer p{};
    frame_pacer_wait(&p, kNtsc);
    EXPECT_EQ(s_fake_sleeps, 0) << "the first call only sets the schedule";
    const u64 first = p.next;
    EXPECT_EQ(first, 1001000u + 166833u);
    for (int i = 0; i < 60; ++i) {
        frame_pacer_wait(&p, kNtsc);
        EXPECT_GE(s_fake_now, p.next - 166833u) << "returned before its deadline";
    }
    EXPECT_EQ(p.next - first, 60u * 166833u);
    EXPECT_GT(s_fake_sleeps, 0);
}

TEST_F(PacerTest, LateFramesCatchUpAndLongStallsRebase)
{
    FramePacer p{};
    frame_pacer_wait(&p, kNtsc);
    // Five periods late: no waiting until the schedule is met again, and no deadline moves.
    const u64 first = p.next;
    s_fake_now = first + 5 * 166833u;
    int free_calls = 0;
    for (int i = 0; i < 8; ++i) {
        const int before = s_fake_sleeps;
        frame_pacer_wait(&p, kNtsc);
        free_calls += s_fake_sleeps == before;
    }
    EXPECT_EQ(p.next, first + 8 * 166833u);
    EXPECT_GE(free_calls, 5);
    // Thirteen periods late: the schedule starts again from now.
    s_fake_now = p.next + 13 * 166833u;
    frame_pacer_wait(&p, kNtsc);
    EXPECT_EQ(p.next, s_fake_now + 166833u);
}

// A frame that ends a little before its deadline still waits for it.
TEST_F(PacerTest, FrameEndingJustEarlyWaitsForItsDeadline)
{
    for (u64 early : {2000u, 16683u, 80000u}) {
        FramePacer p{};
        frame_pacer_wait(&p, kNtsc);
        const u64 deadline = p.next;
        s_fake_now = deadline - early - 1000; // the read itself moves 1000
        frame_pacer_wait(&p, kNtsc);
        EXPECT_GE(s_fake_now, deadline) << early;
        EXPECT_EQ(p.next, deadline + 166833u) << early;
    }
}

// Twelve periods behind is the first lateness that drops the schedule.
TEST_F(PacerTest, RebaseStartsAtTwelvePeriodsBehind)
{
    struct Case {
        u64 behind; // ticks past the deadline at the pacer's read
        bool rebased;
    } cases[] = {{12 * 166833u - 1, false}, {12 * 166833u, true}, {11 * 166833u, false}};
    for (const Case& c : cases) {
        FramePacer p{};
        frame_pacer_wait(&p, kNtsc);
        const u64 deadline = p.next;
        s_fake_now = deadline + c.behind - 1000; // the read itself moves 1000
        frame_pacer_wait(&p, kNtsc);
        EXPECT_EQ(p.next, c.rebased ? deadline + c.behind + 166833u : deadline + 166833u) << c.behind;
    }
}

TEST(FramePacing, SleepLengthRule)
{
    struct Case {
        u64 now, deadline, freq, cap;
        u32 ms;
    } cases[] = {
        {0, 166833, 10000000, 166833, 15},     // 16 ms left: sleep one short
        {0, 15000, 10000000, 166833, 0},       // 1.5 ms left: spin
        {0, 25000, 10000000, 166833, 1},       // 2.5 ms left: the shortest sleep
        {500, 400, 10000000, 166833, 0},       // past the deadline
        {0, 166833, 0, 166833, 0},             // no counter frequency
        {0, 100000000, 10000000, 166833, 15},  // capped at one period
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.ms) << c.now << " " << c.deadline;
}

class CadenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_guest_frame_period_ms = g_frame_period_ms = kNtsc;
        g_video_vsync = 1;
        g_frame_interpolation = 0;
        g_present_vsync_disabled = 0;
        g_host_refresh_hz = 0;
        g_host_refresh_display_idx = -2;
        std::fflush(stdout);
    }
};

TEST_F(CadenceTest, TwoPercentRuleChoosesPacingAndVsync)
{
    struct Case {
        double guest_ms, hz;
        int interpolation, vsync;
        double period;
        int swap;
    } cases[] = {
        {kNtsc, 60.0, 0, 1, 1000.0 / 60.0, 1}, // panel pacing, driver vsync
        {kNtsc, 120.0, 0, 1, kNtsc, 0},        // no match: guest pacing, vsync off
        {kNtsc, 75.0, 0, 1, kNtsc, 0},
        {20.0, 60.0, 0, 1, 20.0, 0},            // PAL guest on a 60 Hz panel
        {20.0, 50.5, 0, 1, 1000.0 / 50.5, 1},
        {kNtsc, 60.0, 1, 1, 1000.0 / 60.0, 0},  // interpolation: pacing follows, vsync off
        {kNtsc, 60.0, 0, -1, 1000.0 / 60.0, -1}, // adaptive passes through
        {kNtsc, 0.0, 0, 1, kNtsc, 0},           // refresh unknown
    };
    for (const Case& c : cases) {
        g_guest_frame_period_ms = c.guest_ms;
        g_frame_interpolation = c.interpolation;
        g_video_vsync = c.vsync;
        EXPECT_TRUE(present_cadence_update(0, c.hz, true));
        EXPECT_NEAR(g_frame_period_ms, c.period, 1e-9) << c.hz;
        EXPECT_EQ(present_effective_swap_interval(), c.swap) << c.guest_ms << " on " << c.hz;
        EXPECT_EQ(present_vsync_owns_cadence(), c.swap != 0);
        // The latency summary reports the interval applied, whichever presenter runs.
        char summary[1024];
        latency_ring_summary_json(summary, sizeof summary, 0);
        EXPECT_NE(std::string(summary).find("\"present_mode\":" + std::to_string(c.swap) + ","), std::string::npos)
            << summary;
    }
    EXPECT_TRUE(present_panel_matches(kNtsc, 58.75));
    EXPECT_FALSE(present_panel_matches(kNtsc, 58.74));
    EXPECT_TRUE(present_panel_matches(kNtsc, 61.13));
    EXPECT_FALSE(present_panel_matches(kNtsc, 61.14));
}

TEST_F(CadenceTest, SmallChangesAndRepeatedErrorsApplyNothing)
{
    EXPECT_TRUE(present_cadence_update(0, 60.0, false));
    EXPECT_FALSE(present_cadence_update(0, 60.05, false));
    EXPECT_TRUE(present_cadence_update(1, 60.0, false)) << "another display re-applies";
    EXPECT_TRUE(present_cadence_update(-1, 60.0, false));
    EXPECT_EQ(g_host_refresh_hz, 0.0);
    EXPECT_EQ(g_frame_period_ms, kNtsc);
    EXPECT_FALSE(present_cadence_update(-1, 0.0, false));
    EXPECT_TRUE(present_cadence_update(-1, 0.0, true));
    // A slow-present detection keeps vsync off for the run.
    present_cadence_update(0, 60.0, true);
    g_present_vsync_disabled = 1;
    EXPECT_EQ(present_effective_swap_interval(), 0);
}

// The interpolation blends frames at the rate the pacer delivers them: on a
// matching 60 Hz panel that is 60 a second, not the guest's 59.94.
TEST_F(CadenceTest, InterpolationSourceRateIsThePacedRate)
{
    g_frame_interpolation = 1;
    present_cadence_update(0, 60.0, true);
    EXPECT_NEAR(window_interpolation_source_hz(), 60.0, 1e-9);
    present_cadence_update(0, 0.0, true);
    EXPECT_NEAR(window_interpolation_source_hz(), 59.94, 1e-9);
    g_guest_frame_period_ms = 20.0;
    present_cadence_update(0, 60.0, true);
    EXPECT_NEAR(window_interpolation_source_hz(), 50.0, 1e-9);
    g_frame_period_ms = 0.0; // unpaced
    EXPECT_NEAR(window_interpolation_source_hz(), 59.94, 1e-9);
}

TEST(WindowSize, FromUsableAreaAndConfiguredWidth)
{
    struct Case {
        bool bounds;
        int uw, uh, win_w, num, den, fullscreen;
        int w, h;
        bool maximise;
    } cases[] = {
        {true, 1920, 1040, 0, 4, 3, 0, 1386, 1039, true},
        {true, 1920, 1040, 500, 4, 3, 0, 640, 480, false},
        {true, 1024, 1040, 3000, 4, 3, 0, 1024, 768, false},
        {true, 1920, 1040, 0, 16, 9, 0, 1848, 1039, true},
        {false, 0, 0, 0, 4, 3, 0, 1280, 960, true},
        {false, 0, 0, 800, 4, 3, 0, 800, 600, false},
        {true, 1920, 1040, 0, 4, 3, 1, 1386, 1039, false},
        {true, 1280, 959, 0, 4, 3, 0, 1278, 958, true}, // 960 rows would be one too many
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        bool maximise = !c.maximise;
        window_initial_size(c.bounds, c.uw, c.uh, c.win_w, c.num, c.den, c.fullscreen, &w, &h, &maximise);
        EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh << " width " << c.win_w;
        EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh << " width " << c.win_w;
        EXPECT_EQ(maximise, c.maximise) << c.uw << "x" << c.uh << " width " << c.win_w;
    }
    EXPECT_EQ(present_staging_capacity(4) * 4, 16u * 1474560u);
    const int saved = g_video_scale;
    for (auto [asked, scale] : {std::pair{0, 1}, {1, 1}, {3, 3}, {4, 4}, {5, 4}}) {
        g_video_scale = asked;
        EXPECT_EQ(window_scale(), scale) << asked;
    }
    g_video_scale = saved;
}

class Smooth60Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_smooth_60fps = 1;
        smooth_60_reset();
    }
    void TearDown() override
    {
        g_smooth_60fps = 0;
        smooth_60_reset();
    }
    // Presents a copy of a w x h picture of one colour and returns what is shown.
    static std::vector<u32> show(u32 colour, u32 w = 80, u32 h = 60, bool eligible = true)
    {
        std::vector<u32> px(w * h, colour);
        px[0] = colour ^ 0x10; // not flat: the hash sees more than one value
        smooth_60_present(px.data(), w, h, eligible);
        return px;
    }
};

TEST_F(Smooth60Test, BlendsTheNewPictureAfterARepeatOnly)
{
    const u32 a = 0xFF204060, b = 0xFF40A0C0, c = 0xFF60C0E0;
    EXPECT_EQ(show(a)[5], a);
    EXPECT_EQ(show(a)[5], a);
    const u32 mid_ab = (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)) | 0xFF000000u;
    EXPECT_EQ(show(b)[5], mid_ab) << "first showing after a repeat is the average";
    EXPECT_EQ(show(b)[5], b) << "its repeat is shown as is";
    EXPECT_EQ(show(c)[5], (((b >> 1) & 0x7F7F7F) + ((c >> 1) & 0x7F7F7F)) | 0xFF000000u);
    // Every vblank new (a 60 fps game): never blended.
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(show(0xFF000000u + i * 0x030303)[5], 0xFF000000u + i * 0x030303);
}

TEST_F(Smooth60Test, SizeChangeCutAndIneligibleFramesStartOver)
{
    show(0xFF202020);
    show(0xFF202020);
    EXPECT_EQ(show(0xFF303030, 64, 64)[5], 0xFF303030u) << "a new size is not blended";
    show(0xFF303030, 64, 64);
    EXPECT_EQ(show(0xFF404040, 64, 48)[5], 0xFF404040u) << "nor a new height alone";
    show(0xFF000000, 64, 64);
    show(0xFF000000, 64, 64);
    EXPECT_EQ(show(0xFFFFFFFF, 64, 64)[5], 0xFFFFFFFFu) << "a hard cut is not blended";
    show(0xFF101010);
    show(0xFF101010);
    show(0xFF101010, 80, 60, false);
    EXPECT_EQ(show(0xFF505050)[5], 0xFF505050u) << "an ineligible frame resets the history";
}

// A cut needs both: more than three quarters of the samples changed by more
// than 320 and a mean change above 360 (R + G + B differences). From black,
// 0x64 grey is a change of 300, 0x6E grey 330 and white 765; every fifth
// pixel is white in the mixed pictures. 80 x 60 is sampled at every pixel.
TEST_F(Smooth60Test, SceneCutNeedsMostSamplesAndTheMeanChangedStrongly)
{
    struct Case {
        const char* what;
        u32 rest, fifth;
        bool blended;
    } cases[] = {
        {"all change by 330: mean below 360", 0xFF6E6E6E, 0xFF6E6E6E, true},
        {"a fifth change fully: mean 393, few strong", 0xFF646464, 0xFFFFFFFF, true},
        {"all strong, mean 417", 0xFF6E6E6E, 0xFFFFFFFF, false},
    };
    for (const Case& k : cases) {
        smooth_60_reset();
        std::vector<u32> black(80 * 60, 0xFF000000);
        for (int i = 0; i < 2; i++) {
            std::vector<u32> px = black;
            smooth_60_present(px.data(), 80, 60, true);
        }
        std::vector<u32> next(80 * 60, k.rest);
        for (size_t i = 0; i < next.size(); i += 5)
            next[i] = k.fifth;
        smooth_60_present(next.data(), 80, 60, true);
        const u32 half = ((k.rest >> 1) & 0x7F7F7F) | 0xFF000000u;
        EXPECT_EQ(next[1], k.blended ? half : k.rest) << k.what;
    }
}

TEST(FrameBlend, AveragesWithThePreviousFrameOfTheSameSize)
{
    present_reset_caches();
    std::vector<u32> a(320 * 240, 0xFF204060), b(320 * 240, 0xFF40A0C0), c(300 * 240, 0xFF40A0C0);
    present_frame_blend(a.data(), (u32)a.size());
    EXPECT_EQ(a[7], 0xFF204060u) << "the first frame is only remembered";
    present_frame_blend(b.data(), (u32)b.size());
    EXPECT_EQ(b[7], 0xFF307090u);
    present_frame_blend(c.data(), (u32)c.size());
    EXPECT_EQ(c[7], 0xFF40A0C0u) << "a new size is not blended";
    std::vector<u32> big(0x50001, 0xFF000000);
    present_frame_blend(big.data(), (u32)big.size());
    EXPECT_EQ(big[0], 0xFF000000u);
    present_reset_caches();
}

TEST(FrameBlend, ARollbackReloadKeepsTheHistory)
{
    present_reset_caches();
    std::vector<u32> a(320 * 240, 0xFF204060), b(320 * 240, 0xFF40A0C0);
    present_frame_blend(a.data(), (u32)a.size());
    present_resume_after_rollback(true);
    present_frame_blend(b.data(), (u32)b.size());
    EXPECT_EQ(b[7], 0xFF307090u);
    present_reset_caches();
}

// With the OpenGL renderer active (no context here, so nothing is drawn) the
// layout decides whether its frame blending pauses: 4:3 frames always, the
// engaged canonical picture, stretched or not, while a movie decodes.
TEST(PresentLayout, GlBlendingPausesFor43FramesAndForMoviesOnly)
{
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 wide, NTSC, 15-bit
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x03000000u); // display on
    g_gl_active = 1;
    g_gl_fbo_present = 1;
    const struct {
        int engaged, native_wide;
        bool movie;
        int suspended;
    } cases[] = {
        {0, 0, false, 1}, {1, 0, false, 0}, {1, 0, true, 1}, {1, 1, false, 0}, {1, 1, true, 1},
    };
    for (const auto& c : cases) {
        g_ws_engaged = c.engaged;
        g_ws_native_wide = c.native_wide;
        psx_cycle_count = 10000000;
        mdec_last_color_decode_cycle = c.movie ? psx_cycle_count : MDEC_NEVER;
        present_display_frame();
        int suspended = -1;
        gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(suspended, c.suspended) << c.engaged << c.native_wide << c.movie;
    }
    g_gl_active = 0;
    g_ws_engaged = 0;
    g_ws_native_wide = 0;
    mdec_last_color_decode_cycle = MDEC_NEVER;
    gl_renderer_set_interpolation_suspended(0);
    present_reset_caches();
}

class RingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        present_rings_reset_for_tests();
        g_headless = 0;
    }
    void TearDown() override { present_rings_reset_for_tests(); }
};

TEST_F(RingsTest, RingsKeepTheLastEntries)
{
    for (u32 i = 0; i <= kPresentRingSize; ++i)
        present_ring_commit(1, (u16)i, 240, (u16)i);
    PresentRingEntry e{};
    EXPECT_EQ(present_ring_total(), kPresentRingSize + 1u);
    EXPECT_EQ(present_ring_get(0, &e), 0) << "overwritten";
    ASSERT_EQ(present_ring_get(1, &e), 1);
    EXPECT_EQ(e.width, 1);
    ASSERT_EQ(present_ring_get(kPresentRingSize, &e), 1);
    EXPECT_EQ(e.width, (u16)kPresentRingSize);
    EXPECT_EQ(present_ring_get(kPresentRingSize + 1, &e), 0);
    EXPECT_STREQ(present_kind_name(3), "canonical");
    EXPECT_STREQ(present_kind_name(4), "?");

    load_transition_commit(1234, 70000, 1, 0, 2);
    LoadTransitionEntry t{};
    ASSERT_EQ(load_transition_get(0, &t), 1);
    EXPECT_EQ(t.load_run, 0xFFFF);
    EXPECT_EQ(t.read, 1);
    EXPECT_EQ(t.turbo, 1);
    EXPECT_EQ(load_transition_get(1, &t), 0);
}

TEST_F(RingsTest, PresentShotTakesPlainFileNamesOnly)
{
    for (const char* bad : {"", "../shot.png", "a/b.png", "/tmp/shot.png", "..", ".", "a\\b.png", "c:x.png"})
        EXPECT_EQ(present_shot_request(bad), 0) << bad;
    EXPECT_EQ(present_shot_request(nullptr), 0);
    char buf[8];
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0) << "nothing queued by the refusals";
    EXPECT_EQ(present_shot_request("first.png"), 1);
    EXPECT_EQ(present_shot_request("second.png"), 1) << "a new request replaces the pending one";
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "second.");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
    g_headless = 1;
    EXPECT_EQ(present_shot_request("shot.png"), 0);
    g_headless = 0;
    const u32 seq = present_shot_seq();
    present_shot_done(7);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
}

// A link planted at the shot's name is replaced by the picture; what it
// pointed at stays as it was.
TEST(PresentShot, WritesWholeFilesAndFollowsNoLink)
{
    std::vector<u8> rgb(64 * 64 * 3, 0x80);
    EXPECT_EQ(present_shot_write_png("no_such_dir_q25/x.png", rgb.data(), 64, 64), 0);
    const char* name = "present_test_shot.png";
    const char* victim = "present_test_victim.txt";
    std::remove(name);
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim, name), 0);
    EXPECT_EQ(present_shot_write_png(name, rgb.data(), 64, 64), 1);
    struct stat st{};
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
    std::ifstream in(name, std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(png.size(), 64u * 64 * 3);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(png.size() - 8), std::string("IEND\xAE\x42\x60\x82", 8));
    std::remove(name);
    std::remove(victim);
}

static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

TEST(PngWriter, StoredBlocksDecodeWithZlib)
{
    const u32 w = 640, h = 480;
    std::vector<u8> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (u8)(i * 7 + i / 1921);
    const std::string png = "png_writer_640x480.png", raw = "png_writer_640x480.raw";
    std::FILE* f = std::fopen(png.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
    ASSERT_EQ(std::fclose(f), 0);

    std::ifstream in(png, std::ios::binary);
    std::vector<u8> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 33u + 12u);
    const u8* idat = nullptr;
    u32 idat_len = 0;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const u32 len = be32(&file[at]);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            idat = &file[at + 8];
            idat_len = len;
        }
        at += 12 + len;
    }
    ASSERT_NE(idat, nullptr);
    // Walk the stored blocks: header, length, its complement, the bytes.
    int blocks = 0;
    u32 at = 2;
    bool last = false;
    while (!last && at + 5 <= idat_len) {
        last = idat[at] & 1;
        const u32 n = idat[at + 1] | idat[at + 2] << 8;
        EXPECT_EQ((u16)~n, (u16)(idat[at + 3] | idat[at + 4] << 8));
        at += 5 + n;
        ++blocks;
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(blocks, 15);
    EXPECT_EQ(at + 4, idat_len);

    // zlib itself must accept the stream and give back the filtered rows.
    std::ofstream out(raw, std::ios::binary);
    for (u32 y = 0; y < h; ++y) {
        out.put(0);
        out.write((const char*)&rgb[y * w * 3], w * 3);
    }
    out.close();
    const std::string cmd = "python3 -c \"import sys,zlib,struct\n"
                            "d=open(sys.argv[1],'rb').read(); i=8; z=b''\n"
                            "while i < len(d):\n"
                            "  n=struct.unpack('>I',d[i:i+4])[0]; t=d[i+4:i+8]\n"
                            "  assert zlib.crc32(d[i+4:i+8+n]) == struct.unpack('>I',d[i+8+n:i+12+n])[0]\n"
                            "  z += d[i+8:i+8+n] if t==b'IDAT' else b''; i += 12+n\n"
                            "sys.exit(0 if zlib.decompress(z)==open(sys.argv[2],'rb').read() else 1)\" " +
                            png + " " + raw;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::remove(png.c_str());
    std::remove(raw.c_str());
}

TEST(InterpolationSchedule, GridContinuesAcrossSourceFrames)
{
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, 1000000, 60.0, 120.0), 1);
    EXPECT_NEAR(s.frame_end, 16666.67, 0.01);
    u64 tick = 0;
    float blend = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, &tick, &blend), 1);
    EXPECT_EQ(tick, 8333u);
    EXPECT_FLOAT_EQ(blend, 0.5f);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 0, &tick, &blend), 1);
    EXPECT_EQ(tick, 16667u);
    EXPECT_FLOAT_EQ(blend, 1.0f);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 0, &tick, &blend), 0);

    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 16700, 1000000, 60.0, 120.0), 1);
    EXPECT_NEAR(s.frame_start, 16666.67, 0.01);
    EXPECT_NEAR(s.next_present, 25000.0, 0.01);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 33333u);
    // A grid point already past is shown at now, never earlier and never after the frame's end.
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 30000, &tick, &blend), 1);
    EXPECT_EQ(tick, 30000u);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 40000, &tick, nullptr), 1);
    EXPECT_EQ(tick, 33333u);

    // Far past the previous end: the grid restarts at now.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 200000, 1000000, 60.0, 120.0), 1);
    EXPECT_EQ(s.frame_start, 200000.0);
    EXPECT_NEAR(s.next_present, 208333.33, 0.01);
}

// After a first frame 0 .. 16666.67 whose two presents were shown (the grid
// at 25000 next), the next frame's begin: it continues from the previous end
// when that lies at most one period ahead of now and at most four behind;
// a late begin moves the grid to its last point not after now.
TEST(InterpolationSchedule, WhenTheGridContinuesAndHowItCatchesUp)
{
    struct Case {
        const char* what;
        u64 now;
        double start, next;
    } cases[] = {
        {"early: the previous end is ahead", 10000, 16666.67, 25000.0},
        {"on time", 17000, 16666.67, 25000.0},
        {"3.8 periods late: 6 grid points passed", 80000, 16666.67, 75000.0},
        {"over 4 periods late: restarts at now", 84000, 84000.0, 92333.33},
    };
    for (const Case& k : cases) {
        FrameInterpolationSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, 1000000, 60.0, 120.0), 1);
        while (frame_interpolation_schedule_next(&s, 0, nullptr, nullptr)) {
        }
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, k.now, 1000000, 60.0, 120.0), 1);
        EXPECT_NEAR(s.frame_start, k.start, 0.01) << k.what;
        EXPECT_NEAR(s.frame_end, k.start + 16666.67, 0.01) << k.what;
        EXPECT_NEAR(s.next_present, k.next, 0.01) << k.what;
    }
}

TEST(InterpolationSchedule, UnusableRatesClearTheSchedule)
{
    struct Case {
        u64 tps;
        double src, out;
    } cases[] = {{1000000, 0.5, 120}, {1000000, 121, 120}, {1000000, 60, 1001}, {0, 60, 120}, {100, 60, 120}};
    for (const Case& c : cases) {
        FrameInterpolationSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, 1000000, 60, 120), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 10, c.tps, c.src, c.out), 0) << c.src << " " << c.out;
        EXPECT_EQ(s.present_interval, 0.0);
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 10, nullptr, nullptr), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, 1000000, 60, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    frame_interpolation_schedule_reset(nullptr);
}

} // namespace
