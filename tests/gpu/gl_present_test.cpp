// OpenGL presentation: the letterbox, the skip test of unchanged VRAM
// presents, the held frame, present shots, frame blending and the
// diagnostics. What reaches the window is read from the back buffer just
// before each swap (the hook the host's overlays use).

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gpu/gl/gl_interp.h"
#include "gpu/gl/gl_present.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "host/debug_present_commands.h"
#include "host/launcher.h"
#include "host/present_rings.h"
#include "tests/debug/debug_client.h"
#include "tests/gpu/gl_present_fixture.h"

namespace {

// The hooks' answers and what each swap showed.
struct Shown {
    int osd = 0, vsync = 0;
    std::vector<u32> centre; // 0xRRGGBB at the window centre, one per swap
    std::vector<u8> back;    // the last back buffer, bottom row first
} g_shown;

int osd_needs(void) { return g_shown.osd; }
int vsync_owns(void) { return g_shown.vsync; }
void before_swap(void)
{
    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(s_win, &W, &H);
    g_shown.back.assign(static_cast<size_t>(W) * H * 3, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, g_shown.back.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const u8* p = &g_shown.back[(static_cast<size_t>(H / 2) * W + W / 2) * 3];
    g_shown.centre.push_back(static_cast<u32>(p[0]) << 16 | p[1] << 8 | p[2]);
}
// Overlay images: 0 a 4 x 4 green square, 2 a 64 x 16 red panel half slid in.
u32 s_green[16], s_red[64 * 16];
int s_overlays_on;
int overlay_image(int which, void** px, int* w, int* h)
{
    if (!s_overlays_on || (which != 0 && which != 2))
        return 0;
    std::fill(std::begin(s_green), std::end(s_green), 0xFF00FF00u);
    std::fill(std::begin(s_red), std::end(s_red), 0xFFFF0000u);
    *px = which == 0 ? s_green : s_red;
    *w = which == 0 ? 4 : 64;
    *h = which == 0 ? 4 : 16;
    return 1;
}
float half_slide(void) { return 0.5f; }
const GlPresentHooks k_hooks = {osd_needs, vsync_owns, overlay_image, half_slide, before_swap};

class GlPresent : public GlPresentTest {
protected:
    GlPresent() : GlPresentTest(&k_hooks) {}
    void SetUp() override
    {
        g_shown = Shown{};
        GlPresentTest::SetUp();
    }
    void TearDown() override
    {
        gl_renderer_set_interpolation_suspended(0);
        gl_renderer_set_display_aspect(4, 3);
        GlPresentTest::TearDown();
    }
    // The pipeline at 1x on a W x H window, everything presented once unless asked not to.
    static void open(int W, int H, bool present = true)
    {
        open_gl(1, W, H);
        if (testing::Test::HasFatalFailure())
            return;
        if (present)
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        gl_renderer_present_probe_reset();
        g_shown.centre.clear();
    }
    static u32 shown_at(int W, int H, int x, int y) // y from the top
    {
        const u8* p = &g_shown.back[(static_cast<size_t>(H - 1 - y) * W + x) * 3];
        return static_cast<u32>(p[0]) << 16 | p[1] << 8 | p[2];
    }
    static void take(u64* skip, u64* swap)
    {
        gl_renderer_present_probe_take(skip, swap, nullptr, nullptr);
    }
};

TEST(GlLetterbox, WindowsAndOverlayScale)
{
    struct Case {
        int W, H, num, den;
        GlViewport want;
    } const cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1920, 1200, 4, 3, {160, 0, 1600, 1200}},
        {640, 640, 4, 3, {0, 80, 640, 480}},
        {640, 481, 4, 3, {0, 0, 640, 480}}, // an odd spare row goes below
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const GlViewport v = gl_letterbox(c.W, c.H, c.num, c.den);
        EXPECT_EQ(v.x, c.want.x) << c.W << "x" << c.H;
        EXPECT_EQ(v.y, c.want.y) << c.W << "x" << c.H;
        EXPECT_EQ(v.w, c.want.w) << c.W << "x" << c.H;
        EXPECT_EQ(v.h, c.want.h) << c.W << "x" << c.H;
    }
    EXPECT_EQ(gl_overlay_scale(479), 1);
    EXPECT_EQ(gl_overlay_scale(1080), 2); // margin 16
    EXPECT_EQ(gl_overlay_scale(4319), 8);
    EXPECT_EQ(gl_overlay_scale(6000), 8);

    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(7);
    EXPECT_EQ(s_fmv_filter_cfg, 2);
    gl_renderer_set_fmv_filter(0);
    for (const auto& a : {std::pair{0, 9}, std::pair{16, 0}}) {
        gl_renderer_set_display_aspect(a.first, a.second);
        EXPECT_EQ(s_aspect_num * 3, s_aspect_den * 4) << a.first << ":" << a.second;
    }
    const struct {
        float in, want;
    } strengths[] = {{0.25f, 0.25f}, {2.0f, 1.0f}, {-1.0f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& c : strengths) {
        float got = -1.0f;
        gl_renderer_set_scanlines(1, c.in);
        EXPECT_EQ(gl_renderer_get_scanlines(&got), 1);
        EXPECT_EQ(got, c.want) << c.in;
    }
    gl_renderer_set_scanlines(0, 0.5f);
}

// A 320 x 160 frame fills 720 of the 1080 rows, centred; the bars are black.
// From 192 rows a frame fills the whole height.
TEST_F(GlPresent, ShortCpuFramesKeepTheirShareOf240Rows)
{
    open(1440, 1080);
    std::vector<u32> frame(320 * 160, 0xFFFFFFFFu);
    gl_renderer_present(frame.data(), 320, 160, 0, 1, 0);
    for (int y : {180, 899})
        EXPECT_EQ(shown_at(1440, 1080, 720, y), 0xFFFFFFu) << y;
    for (int y : {179, 900})
        EXPECT_EQ(shown_at(1440, 1080, 720, y), 0u) << y;
    // 191 rows: 191 x 1080 / 240 = 859 rows, 110 spare below and 111 above.
    frame.assign(320 * 191, 0xFFFFFFFFu);
    gl_renderer_present(frame.data(), 320, 191, 0, 1, 0);
    for (int y : {111, 969})
        EXPECT_EQ(shown_at(1440, 1080, 720, y), 0xFFFFFFu) << y;
    for (int y : {110, 970})
        EXPECT_EQ(shown_at(1440, 1080, 720, y), 0u) << y;
    frame.assign(320 * 192, 0xFFFFFFFFu);
    gl_renderer_present(frame.data(), 320, 192, 0, 1, 0);
    for (int y : {0, 1079})
        EXPECT_EQ(shown_at(1440, 1080, 720, y), 0xFFFFFFu) << y;
}

// Cropped to its left 160 of 320 columns, a frame keeps the letterbox's left
// edge and half its width: columns 0..719 of a 4:3 window.
TEST_F(GlPresent, CroppedCpuFramesShowTheirLeftColumnsOnly)
{
    open(1440, 1080);
    std::vector<u32> frame(320 * 240, 0xFFFFFFFFu);
    for (int y = 0; y < 240; y++)
        std::fill_n(frame.begin() + y * 320 + 160, 160, 0xFFFF0000u);
    gl_renderer_present(frame.data(), 320, 240, 0, 1, 160);
    for (int x : {0, 360, 719})
        EXPECT_EQ(shown_at(1440, 1080, x, 540), 0xFFFFFFu) << x;
    for (int x : {720, 1200})
        EXPECT_EQ(shown_at(1440, 1080, x, 540), 0u) << x;
}

TEST_F(GlPresent, UnchangedVramIsSkippedUnlessSomethingNeedsTheSwap)
{
    open(160, 120);
    gr_fill_rect(0, 0, 320, 240, 0x001F); // red
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    u64 skip = 0, swap = 0;
    take(&skip, &swap);
    EXPECT_EQ(skip, 1u);
    EXPECT_EQ(swap, 1u);
    EXPECT_EQ(g_shown.centre.at(0), 0xFF0000u);

    // A change inside the rectangle, an overlay or driver vsync: drawn again.
    gr_fill_rect(300, 200, 4, 4, 0x03E0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    g_shown.osd = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    g_shown.osd = 0;
    g_shown.vsync = 1;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    g_shown.vsync = 0;
    gr_fill_rect(600, 400, 4, 4, 0x03E0); // outside: still skipped
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(320, 240, 16, 16), 1) << "the tile beside the corner was not shown";
    take(&skip, &swap);
    EXPECT_EQ(skip, 1u);
    EXPECT_EQ(swap, 3u);

    // After invalidation the next eight are drawn, the ninth is skipped.
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; i++)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    int forced = -1;
    gl_renderer_present_probe_take(&skip, &swap, nullptr, &forced);
    EXPECT_EQ(swap, 8u);
    EXPECT_EQ(skip, 1u);
    EXPECT_EQ(forced, 0);
}

// Scale 1 below 480 rows: the notice at the 8-pixel margin, the panel
// across the width showing its top half at the bottom edge.
TEST_F(GlPresent, OverlaysAreDrawnInTheSwap)
{
    open(160, 120);
    s_overlays_on = 1;
    gl_renderer_present_blank();
    s_overlays_on = 0;
    EXPECT_EQ(shown_at(160, 120, 8, 8), 0x00FF00u);
    EXPECT_EQ(shown_at(160, 120, 11, 11), 0x00FF00u);
    EXPECT_EQ(shown_at(160, 120, 12, 8), 0u);
    EXPECT_EQ(shown_at(160, 120, 7, 8), 0u);
    EXPECT_EQ(shown_at(160, 120, 0, 112), 0xFF0000u);
    EXPECT_EQ(shown_at(160, 120, 159, 119), 0xFF0000u);
    EXPECT_EQ(shown_at(160, 120, 80, 111), 0u);
}

TEST_F(GlPresent, HeldFrameIsShownAgainAndDroppedOnInvalidation)
{
    open(160, 120, false);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing presented yet";
    gr_fill_rect(0, 0, 320, 240, 0x7C00); // blue
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    g_shown.centre.clear();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(g_shown.centre.size(), 1u);
    EXPECT_EQ(g_shown.centre[0], 0x0000FFu); // what was presented, not what VRAM holds now
    EXPECT_EQ(shown_at(160, 120, 80, 0), 0x0000FFu); // not flipped: the top row is the picture's
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

// The present shot is the back buffer as swapped, checked by zlib; a file
// that cannot be written whole leaves nothing and reports failure.
TEST_F(GlPresent, PresentShotsAreTheBackBufferOrNothing)
{
    open(96, 72);
    g_headless = 0;
    const char* name = "gl_present_test_shot.png";
    std::remove(name);
    EXPECT_EQ(present_shot_request("../gl_present_test_shot.png"), 0);
    EXPECT_EQ(present_shot_request("sub/shot.png"), 0);
    for (int i = 0; i < 4; i++)
        gr_fill_rect(i * 80, 0, 80, 240, static_cast<u16>(0x001F << (i * 5 % 15)));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1); // unchanged now: only a pending shot draws it
    ASSERT_EQ(present_shot_request(name), 1);
    const u32 seq = present_shot_seq();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1u);
    const std::string raw = "gl_present_test_shot.raw";
    const std::string cmd = "python3 -c \"import sys,zlib,struct\n"
                            "d=open(sys.argv[1],'rb').read(); i=8; z=b''\n"
                            "while i < len(d):\n"
                            "  n=struct.unpack('>I',d[i:i+4])[0]\n"
                            "  assert zlib.crc32(d[i+4:i+8+n]) == struct.unpack('>I',d[i+8+n:i+12+n])[0]\n"
                            "  z += d[i+8:i+8+n] if d[i+4:i+8]==b'IDAT' else b''; i += 12+n\n"
                            "open(sys.argv[2],'wb').write(zlib.decompress(z))\" " +
                            std::string(name) + " " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::string rows((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(rows.size(), 72u * (96 * 3 + 1));
    // Row r of the file is the back buffer's row 71 - r, after a filter byte 0.
    for (int r = 0; r < 72; r++) {
        ASSERT_EQ(rows[r * 289], 0);
        ASSERT_EQ(rows.compare(r * 289 + 1, 288,
                               reinterpret_cast<const char*>(&g_shown.back[static_cast<size_t>(71 - r) * 288]), 288),
                  0)
            << "row " << r;
    }
    std::remove(raw.c_str());
    std::remove(name);

    // A write that fails half way (a file-size limit) leaves no file.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    ASSERT_EQ(present_shot_request(name), 1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0u);
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find("gl_present_test_shot"), std::string::npos) << e.path();
}

TEST(GlBlendSetUp, RatesDecideWhetherBlendingStays)
{
    struct Case {
        double host, target, source;
        int enabled;
        double want_target;
        const char* line;
    } const cases[] = {
        {144.0, 0.0, 59.94, 1, 144.0,
         "quorvalin: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {50.0, 0.0, 59.94, 1, 59.94,
         "quorvalin: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        {60.0, 0.0, 0.5, 0, 0.0, "quorvalin: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {60.0, 2000.0, 59.94, 0, 0.0, "quorvalin: GL temporal frame blending disabled (host 60.0 Hz)\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, c.host, c.target, c.source, 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        int enabled = -1;
        double target = -1.0;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled) << c.source;
        EXPECT_DOUBLE_EQ(target, c.want_target) << c.source;
    }
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 60.0, 0.0, 60.0, 1);
    testing::internal::GetCapturedStdout();
}

// 60 guest frames a second at 240 presents: four blends per frame at
// alphas 1/4, 1/2, 3/4 and 1.
TEST_F(GlPresent, BlendsMixTheLastTwoFramesByTheirTimeInTheInterval)
{
    open(64, 48);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 240.0, 240.0, 60.0, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gr_fill_rect(0, 0, 320, 240, 0x0000);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    // One frame held: previous and current are the same picture.
    ASSERT_EQ(g_shown.centre.size(), 4u);
    for (u32 c : g_shown.centre)
        EXPECT_EQ(c, 0u);
    g_shown.centre.clear();
    gr_fill_rect(0, 0, 320, 240, 0x7FFF);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(g_shown.centre.size(), 4u);
    const int want[4] = {64, 128, 191, 255};
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(static_cast<int>(g_shown.centre[i] & 0xFF), want[i], 2) << i;

    // Unchanged VRAM is still blended and swapped: the renderer owns the cadence.
    g_shown.centre.clear();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(g_shown.centre.size(), 4u);

    // Change-adaptive: black to white switches at one half. The new rule
    // starts from an empty history.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 240.0, 240.0, 60.0, 1);
    testing::internal::GetCapturedStdout();
    int valid = -1;
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    gr_fill_rect(0, 0, 320, 240, 0x0000);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    gr_fill_rect(0, 0, 320, 240, 0x7FFF);
    g_shown.centre.clear();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    ASSERT_EQ(g_shown.centre.size(), 4u);
    EXPECT_EQ(g_shown.centre[0], 0u);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(g_shown.centre[i], 0xFFFFFFu) << i;

    // Suspending and resuming drop the history: the next frame is shown alone.
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 2);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
    gr_fill_rect(0, 0, 320, 240, 0x0000);
    g_shown.centre.clear();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (u32 c : g_shown.centre)
        EXPECT_EQ(c, 0u);
    // A CPU frame breaks the history too.
    std::vector<u32> white(64 * 48, 0xFFFFFFFFu);
    gl_renderer_present(white.data(), 64, 48, 0, 1, 0);
    gl_renderer_interpolation_diag(nullptr, nullptr, &valid, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
}

TEST_F(GlPresent, PresentRingKeepsTheLast4096)
{
    open(16, 12);
    const u64 base = gl_renderer_pres_total();
    for (int i = 0; i < 4097; i++)
        gl_renderer_present_blank();
    const u64 total = gl_renderer_pres_total();
    ASSERT_EQ(total, base + 4097);
    GlPresEntry e{};
    EXPECT_EQ(gl_renderer_pres_get(total - 4097, &e), 0);
    EXPECT_EQ(gl_renderer_pres_get(total - 4096, &e), 1);
    EXPECT_EQ(gl_renderer_pres_get(total, &e), 0);
    ASSERT_EQ(gl_renderer_pres_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, GL_PRES_BLANK);
    EXPECT_EQ(e.view[2], 16);
    EXPECT_EQ(e.view[3], 12);
}

// Counts the queries the frame timers make through the renderer's lookup;
// plays a driver without glQueryCounter when asked.
int s_gen_queries, s_no_query_counter;
PFNGLGENQUERIESPROC s_real_gen_queries;
void APIENTRY counting_gen_queries(GLsizei n, GLuint* ids)
{
    s_gen_queries += n;
    s_real_gen_queries(n, ids);
}
void* counting_lookup(const char* name)
{
    if (s_no_query_counter && std::string(name) == "glQueryCounter")
        return nullptr;
    if (std::string(name) == "glGenQueries") {
        s_real_gen_queries = reinterpret_cast<PFNGLGENQUERIESPROC>(SDL_GL_GetProcAddress(name));
        return reinterpret_cast<void*>(counting_gen_queries);
    }
    return SDL_GL_GetProcAddress(name);
}

TEST_F(GlPresent, FrameTimersRecordFromTheFifthPresentAndStayOffWhenAsked)
{
    double agg[18];
    for (const char* perf : {"0", "1", "no timestamps"}) {
        SCOPED_TRACE(perf);
        setenv("PSX_GL_PERF", perf, 1);
        s_no_query_counter = perf[0] == 'n';
        gl_set_proc_lookup(counting_lookup);
        s_gen_queries = 0;
        open(32, 24);
        for (int i = 0; i < 3; i++)
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const int after_four = gl_renderer_perf_aggregate(-1, agg);
        for (int i = 0; i < 4; i++)
            gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const int after_eight = gl_renderer_perf_aggregate(-1, agg);
        if (perf[0] == '0') {
            EXPECT_EQ(s_gen_queries, 0);
            EXPECT_EQ(after_eight, 0);
            for (double v : agg)
                EXPECT_EQ(v, 0.0);
        } else if (s_no_query_counter) {
            EXPECT_EQ(s_gen_queries, 4 * 2); // the scene and present timers alone
            EXPECT_GT(after_eight, 0);
        } else {
            EXPECT_EQ(s_gen_queries, 4 * (2 + 2048)); // per slot: scene, present, 1,024 timestamp pairs
            EXPECT_EQ(after_four, 0);
            EXPECT_GT(after_eight, 0);
            EXPECT_EQ(agg[0], after_eight);
            EXPECT_EQ(gl_renderer_perf_aggregate(1, agg), 0); // no native-wide presents
        }
        gpu_replay_close_gl();
        gl_set_proc_lookup(nullptr);
    }
    s_no_query_counter = 0;
    unsetenv("PSX_GL_PERF");
}

// A window of the surface's own aspect shows its rows pixel for pixel: the
// centre copied from the hi-res target, the margins as drawn into the surface.
TEST_F(GlPresent, NativeWidePresentShowsTheMarginsAndIsSkippedWhenUnchanged)
{
    open(424, 240);
    gl_renderer_set_display_aspect(53, 30);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0) << "no surface yet";
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 240, 0);
    gr_draw_flat_rect(-20, 100, 10, 4, 0x03E0); // surface columns 32..41
    s_wide_count.bdg_prims = 3;
    s_wide_count.bdg_applied = 2;
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    // The frame's backdrop counters, taken for the debug server and started again.
    EXPECT_EQ(g_bdg_prims, 3u);
    EXPECT_EQ(g_bdg_applied, 2u);
    EXPECT_EQ(s_wide_count.bdg_prims, 0u);
    EXPECT_EQ(s_wide_count.bdg_applied, 0u);
    EXPECT_EQ(g_bdg_cur, 1);
    EXPECT_EQ(g_bdg_base, 0);
    EXPECT_EQ(g_bdg_w, 424);
    EXPECT_EQ(g_bdg_off, 52);
    const struct {
        int x, y;
        u32 want;
    } cases[] = {{32, 100, 0x00FF00u}, {41, 103, 0x00FF00u}, {31, 101, 0u},         {42, 101, 0u},
                 {36, 104, 0u},        {52, 0, 0xFF0000u},   {371, 239, 0xFF0000u}, {372, 0, 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(shown_at(424, 240, c.x, c.y), c.want) << c.x << "," << c.y;
    GlPresEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, GL_PRES_WIDE);
    const s16 whole[4] = {0, 0, 424, 240};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(e.src[i], whole[i]) << i;
        EXPECT_EQ(e.view[i], whole[i]) << i;
    }

    u64 skip = 0, swap = 0;
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    take(&skip, &swap);
    EXPECT_EQ(skip, 1u);
    EXPECT_EQ(swap, 0u);
    gr_fill_rect(100, 100, 4, 4, 0x03E0); // inside the rows shown
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    take(&skip, &swap);
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(swap, 1u);
    gr_draw_flat_rect(-20, 150, 10, 4, 0x03E0); // in the margin alone
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    take(&skip, &swap);
    EXPECT_EQ(swap, 1u) << "a change the present tiles do not see";
    EXPECT_EQ(shown_at(424, 240, 36, 151), 0x00FF00u);
    EXPECT_EQ(gl_renderer_present_wide_fbo(640, 0, 240, 0), 0) << "a base without a surface";
}

// The bezel fills the bars beside a letterboxed VRAM picture; CPU frames
// show none, and an empty image removes it.
TEST_F(GlPresent, BezelFillsTheBarsOfVramPresentsOnly)
{
    u8 blue[2 * 2 * 4];
    for (int i = 0; i < 4; i++) {
        blue[i * 4] = blue[i * 4 + 1] = 0;
        blue[i * 4 + 2] = blue[i * 4 + 3] = 255;
    }
    EXPECT_EQ(gl_renderer_set_bezel(blue, 2, 2), 0) << "no context";
    open(160, 90); // 4:3: 120 x 90 at x 20
    ASSERT_EQ(gl_renderer_set_bezel(blue, 2, 2), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    for (int x : {0, 19, 140, 159})
        EXPECT_EQ(shown_at(160, 90, x, 45), 0x0000FFu) << x;
    for (int x : {20, 139})
        EXPECT_EQ(shown_at(160, 90, x, 45), 0xFF0000u) << x;
    std::vector<u32> white(64 * 48, 0xFFFFFFFFu);
    gl_renderer_present(white.data(), 64, 48, 0, 1, 0);
    EXPECT_EQ(shown_at(160, 90, 5, 45), 0u);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(shown_at(160, 90, 5, 45), 0u);
    EXPECT_EQ(shown_at(160, 90, 80, 45), 0xFF0000u);
}

// With the probe on, a record holds the window's pixel at the viewport's
// centre and the hi-res target's at the source's; both differ here (a
// 5:1 reduction lands beside the one green pixel at the source centre).
TEST_F(GlPresent, ProbeFieldsSampleTheWindowAndTheHiResTarget)
{
    for (const char* probe : {"1", "0"}) {
        SCOPED_TRACE(probe);
        setenv("PSX_GL_PRESENT_PROBE", probe, 1);
        open(64, 48);
        gr_fill_rect(0, 0, 320, 240, 0x001F);
        gr_fill_rect(160, 120, 1, 1, 0x03E0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        GlPresEntry e{};
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
        const bool on = probe[0] == '1';
        EXPECT_EQ(e.rgb[0], on ? 255 : 0);
        EXPECT_EQ(e.rgb[1], 0);
        EXPECT_EQ(e.hr_rgb[0], 0);
        EXPECT_EQ(e.hr_rgb[1], on ? 255 : 0);
        EXPECT_EQ(e.hr_sampled, on ? 1 : 0);
        EXPECT_EQ(e.gl_error, 0);
        // A CPU frame has no hi-res source to sample.
        std::vector<u32> white(64 * 48, 0xFFFFFFFFu);
        gl_renderer_present(white.data(), 64, 48, 0, 1, 0);
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
        EXPECT_EQ(e.kind, GL_PRES_CPU);
        EXPECT_EQ(e.rgb[1], on ? 255 : 0);
        EXPECT_EQ(e.hr_sampled, 0);
        gpu_replay_close_gl();
    }
    unsetenv("PSX_GL_PRESENT_PROBE");
}

// Each native-wide frame here clears a surface row and draws a rectangle in
// the margin: two timed pairs (the clear and the rectangle's second pass);
// the fourth clears 1,100 rows, 1,024 pairs timed and 77 lost. A present's
// record is written three presents later and none of the first four writes
// one, so after the ninth present the native-wide frames 1 to 5 are in.
TEST_F(GlPresent, FrameTimersTimeNativeWideWorkAndBatchFlushes)
{
    open(424, 240);
    gr_wide_configure(424, 52);
    for (int i = 1; i <= 8; i++) {
        gr_wide_set_target(0);
        const int clears = i == 4 ? 1100 : i <= 5 ? 1 : 0;
        for (int c = 0; c < clears; c++)
            gr_wide_clear(0, c % 240, 1, 0);
        if (i <= 5)
            gr_draw_flat_rect(-20, 100 + i, 10, 1, 0x03E0);
        ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    }
    double agg[18];
    EXPECT_EQ(gl_renderer_perf_aggregate(0, agg), 0);
    ASSERT_EQ(gl_renderer_perf_aggregate(1, agg), 5);
    EXPECT_DOUBLE_EQ(agg[12], (2 + 2 + 2 + 1101 + 2) / 5.0);
    EXPECT_DOUBLE_EQ(agg[16], 1.0); // one target change a frame
    EXPECT_DOUBLE_EQ(agg[17], 0.2); // the surface, made in the first frame
    EXPECT_EQ(agg[15], 0.0);         // no textured batch
    EXPECT_GT(agg[13], 0.0);         // the rectangles' flushes took some time
    EXPECT_GT(agg[14], 0.0);
    for (int i = 1; i < 18; i++)
        EXPECT_GE(agg[i], 0.0) << i;
    EXPECT_GE(agg[11], agg[10]);
}

TEST_F(GlPresent, VramDiffFindsWhatOnlyGlDrew)
{
    open(16, 12);
    u32 count = 99;
    int box[4], points[16];
    u32 values[8];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, points, values), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    const u16 before = cpu(100, 50);
    gr_fill_rect(100, 50, 8, 4, 0x7FFF);
    ASSERT_EQ(gl_renderer_vram_diff(&count, box, points, values), 2);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(box[0], 100);
    EXPECT_EQ(box[1], 50);
    EXPECT_EQ(box[2], 107);
    EXPECT_EQ(box[3], 53);
    EXPECT_EQ(points[0], 100);
    EXPECT_EQ(points[1], 50);
    EXPECT_EQ(values[0], static_cast<u32>(before) << 16 | 0x7FFF);
    u16 peek[8];
    ASSERT_EQ(gl_renderer_fbo_peek(104, 53, 8, 1, peek), 1);
    EXPECT_EQ(peek[0], 0x7FFF);
    EXPECT_EQ(peek[3], 0x7FFF);
    EXPECT_EQ(peek[4], cpu(108, 53));
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 8, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(1016, 511, 8, 1, peek), 1) << "the last eight of the last row";
    // A corner near the top of int: x + w would wrap below 1024.
    EXPECT_EQ(gl_renderer_fbo_peek(0x7FFFFFFF, 0, 8, 1, peek), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0x7FFFFFFF, 8, 1, peek), 0);

    // 32 + 128 x 64 = 8,224 differences: the 1st, 978th, ... 6,840th are
    // sampled, the 7,817th would be a ninth. After the 32 above, difference
    // n is at (m % 128, 100 + m / 128) with m = n - 32.
    gr_fill_rect(0, 100, 128, 64, 0x7FFF);
    ASSERT_EQ(gl_renderer_vram_diff(&count, box, points, values), 9);
    EXPECT_EQ(count, 8224u);
    const int at[8][2] = {{100, 50}, {49, 107}, {2, 115}, {83, 122}, {36, 130}, {117, 137}, {70, 145}, {23, 153}};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(points[2 * k], at[k][0]) << k;
        EXPECT_EQ(points[2 * k + 1], at[k][1]) << k;
    }
}

// The debug server's peek and diff of the GL copy, with the renderer's state
// beside them; without a pipeline both say so.
TEST_F(GlPresent, PeekAndDiffCommandsReplyWithTheRendererState)
{
    debug_present_commands_install();
    EXPECT_EQ(request_keys("\"cmd\":\"gl_vram_diff\""), error_reply("GL pipeline inactive"));
    EXPECT_EQ(request_keys("\"cmd\":\"gl_fbo_peek\""), error_reply("GL pipeline inactive or rect out of range"));
    open(16, 12);
    const u16 before = cpu(100, 50);
    gr_fill_rect(100, 50, 8, 4, 0x7FFF);
    // 32 halfwords only GL holds: the first sampled, the next sample 977 on.
    char want[160];
    std::snprintf(want, sizeof want,
                  "{\"id\":1,\"ok\":true,\"mismatches\":32,\"bbox\":[100,50,107,53],\"gpu_dirty\":1,"
                  "\"samples_xy_fbo_cpu\":[[100,50,\"0x7FFF\",\"0x%04X\"]]}\n",
                  before);
    EXPECT_EQ(request_keys("\"cmd\":\"gl_vram_diff\""), want);
    const std::string peek = request_keys("\"cmd\":\"gl_fbo_peek\",\"x\":106,\"y\":53,\"w\":2");
    EXPECT_EQ(peek.rfind("{\"id\":1,\"ok\":true,\"x\":106,\"y\":53,\"w\":2,\"h\":1,\"gpu_dirty\":1,\"pending\":[0,0,0,0,0],"
                         "\"pack\":[",
                         0),
              0u)
        << peek;
    EXPECT_NE(peek.find("],\"hex\":\"7fff7fff\"}\n"), std::string::npos) << peek;
    for (const char* keys : {"\"cmd\":\"gl_fbo_peek\",\"w\":129", "\"cmd\":\"gl_fbo_peek\",\"h\":0",
                             "\"cmd\":\"gl_fbo_peek\",\"x\":1020,\"w\":8"})
        EXPECT_EQ(request_keys(keys), error_reply("GL pipeline inactive or rect out of range")) << keys;
}

} // namespace
