// Coherency of the OpenGL renderer's three VRAM copies: the upload list, the
// readback rule, fills and copies on the GPU, the 24-bit policy, restaging,
// and fixtures of VRAM operations that must leave the software renderer's
// VRAM exactly.

#include <algorithm>
#include <cstring>
#include <vector>

#include "tests/gpu/gl_fixture.h"

namespace {

u16 s_pixels[1024 * 512];

void transfer(int x, int y, int w, int h) { gr_vram_transfer_in(x, y, w, h, s_pixels); }

u32 xy(int x, int y) { return static_cast<u32>(y) << 16 | static_cast<u32>(x); }

// One pixel of the hi-res target as RGBA bytes.
u32 hr_pixel(int x, int y)
{
    u32 p = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(x * s_scale, y * s_scale, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return p;
}

using GlVram = GlTest;

TEST_F(GlVram, WithoutAPipelineTheListOnlyCoversWhatWasWritten)
{
    g_b = &GL_BACKEND;
    gpu_init();
    s_up_nrects = 0;
    for (int i = 0; i < 17; i++)
        transfer(i * 10, 300 + i, 5, 1);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].x0, 0);
    EXPECT_EQ(s_up_rects[0].y0, 300);
    EXPECT_EQ(s_up_rects[0].x1, 164);
    EXPECT_EQ(s_up_rects[0].y1, 316);
}

TEST_F(GlVram, UploadListMerging)
{
    start(1);
    const struct {
        const char* what;
        void (*run)();
        GlRect want[4];
        int n;
    } cases[] = {
        {"adjacent on the same rows", [] { transfer(0, 10, 100, 10), transfer(100, 10, 100, 10); },
         {{0, 10, 199, 19}}, 1},
        {"adjacent on the same columns", [] { transfer(0, 0, 10, 5), transfer(0, 5, 10, 5); }, {{0, 0, 9, 9}}, 1},
        {"inside a queued one", [] { transfer(0, 0, 50, 50), transfer(10, 10, 5, 5); }, {{0, 0, 49, 49}}, 1},
        {"containing a queued one", [] { transfer(10, 10, 5, 5), transfer(0, 0, 50, 50); }, {{0, 0, 49, 49}}, 1},
        {"a gap of one column stays apart", [] { transfer(0, 0, 10, 1), transfer(11, 0, 10, 1); },
         {{0, 0, 9, 0}, {11, 0, 20, 0}}, 2},
        {"wrapping right", [] { transfer(1000, 30, 100, 2); }, {{1000, 30, 1023, 31}, {0, 30, 75, 31}}, 2},
        {"wrapping both ways", [] { transfer(1020, 510, 8, 4); },
         {{1020, 510, 1023, 511}, {0, 510, 3, 511}, {1020, 0, 1023, 1}, {0, 0, 3, 1}}, 4},
        {"a 17th disjoint rectangle uploads the first 16",
         [] {
             for (int i = 0; i < 17; i++)
                 transfer(i * 10, 300, 5, 1);
         },
         {{160, 300, 164, 300}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gl_renderer_flush_cpu_uploads();
        const u64 seq = gl_renderer_coh_total();
        c.run();
        ASSERT_EQ(s_up_nrects, c.n);
        for (int i = 0; i < c.n; i++) {
            EXPECT_EQ(s_up_rects[i].x0, c.want[i].x0) << i;
            EXPECT_EQ(s_up_rects[i].y0, c.want[i].y0) << i;
            EXPECT_EQ(s_up_rects[i].x1, c.want[i].x1) << i;
            EXPECT_EQ(s_up_rects[i].y1, c.want[i].y1) << i;
        }
        EXPECT_EQ(count_coh(GL_COH_UPLOAD, seq), c.n == 1 && c.want[0].x0 == 160 ? 16u : 0u);
    }
}

TEST_F(GlVram, ReadbackOnlyWhenGlDrewAndNeverUnderDualAuthority)
{
    start(1);
    const struct {
        const char* what;
        int dual;
        bool fill;
        u64 readbacks;
    } cases[] = {
        {"a read after a GL fill reads back once", 0, true, 1},
        {"nothing drawn, nothing read back", 0, false, 0},
        {"dual authority never reads back", 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gl_renderer_set_cpu_auth_dual(c.dual);
        gr_fill_rect(0, 0, 16, 16, 0x1111); // a known starting colour in every copy
        gl_renderer_sync_cpu();
        const u64 seq = gl_renderer_coh_total();
        if (c.fill)
            gr_fill_rect(0, 0, 16, 16, 0x2222);
        EXPECT_EQ(gr_vram_read(5, 5), c.fill ? 0x2222 : 0x1111);
        EXPECT_EQ(gr_vram_read(6, 5), c.fill ? 0x2222 : 0x1111);
        gl_renderer_sync_cpu();
        EXPECT_EQ(count_coh(GL_COH_READBACK, seq), c.readbacks);
        int dirty = -1;
        gl_renderer_diag(&dirty, nullptr, nullptr);
        EXPECT_EQ(dirty, 0);
    }
}

// A readback in the middle of an upload fed word by word (a savestate or
// screenshot at a vblank) keeps the pixels that already arrived: they reach
// GL only at the upload's end, from CPU VRAM. A second row checks the wrap of
// the rows already done.
TEST_F(GlVram, AReadbackInTheMiddleOfAnUploadKeepsThePixelsThatArrived)
{
    start(1);
    gr_fill_rect(0, 0, 16, 16, 0x1111);
    gl_renderer_sync_cpu();
    gr_fill_rect(0, 0, 16, 16, 0x2222); // GL holds drawing CPU VRAM lacks
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0u);          // at (0, 0)
    gpu_write_gp0(0x00020004u); // 4 x 2
    gpu_write_gp0(0x00020001u); // row 0: pixels 1, 2
    gpu_write_gp0(0x00040003u); //        3, 4
    gpu_write_gp0(0x00060005u); // row 1: 5, 6
    static u16 whole[1024 * 512];
    gr_vram_transfer_out(0, 0, 1024, 512, whole); // what the savestate writer reads
    EXPECT_EQ(whole[0], 1);
    EXPECT_EQ(whole[1024 + 2], 0x2222) << "not arrived yet: GL's picture";
    gpu_write_gp0(0x00080007u); // 7, 8: the upload commits
    const std::vector<u16> v = synced_vram();
    const std::vector<u16> want = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::vector<u16>({v[0], v[1], v[2], v[3], v[1024], v[1025], v[1026], v[1027]}), want);
    EXPECT_EQ(v[4], 0x2222);
    gl_renderer_flush_cpu_uploads();
    const std::vector<u16> gl = raw_mirror();
    EXPECT_EQ(std::vector<u16>({gl[0], gl[1], gl[2], gl[3], gl[1024], gl[1025], gl[1026], gl[1027]}), want);
}

// Uploads widen 5-bit channels as the display does: an uploaded white is the
// white a fill gives, and the pack still returns every value exactly.
TEST_F(GlVram, UploadsWidenChannelsAsTheDisplayDoes)
{
    start(2);
    const u16 px[3] = {0x7FFF, 0x4210, 0x8C63};
    gr_vram_transfer_in(0, 0, 3, 1, px);
    gr_fill_rect(16, 0, 16, 1, 0x7FFF);
    EXPECT_EQ(hr_pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(hr_pixel(16, 0), 0x00FFFFFFu);
    EXPECT_EQ(hr_pixel(1, 0), 0x00848484u); // 16 << 3 | 16 >> 2
    EXPECT_EQ(hr_pixel(2, 0), 0xFF181818u); // 3 << 3 | 3 >> 2, and the mask bit in alpha
    gl_mark_drawn(0, 0, 2, 0);
    const std::vector<u16> v = synced_vram();
    EXPECT_EQ(v[0], 0x7FFF);
    EXPECT_EQ(v[1], 0x4210);
    EXPECT_EQ(v[2], 0x8C63);
}

TEST_F(GlVram, FillClearsTheMaskBitAndTheStencil)
{
    start(2);
    const u16 masked[4] = {0x801F, 0x801F, 0x801F, 0x801F};
    gr_vram_transfer_in(500, 100, 4, 1, masked);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(stencil_at(stencil(), 501, 100), 1);
    gr_fill_rect(500, 100, 4, 1, 0x83E0);
    EXPECT_EQ(stencil_at(stencil(), 501, 100), 0);
    EXPECT_EQ(synced_vram()[100 * 1024 + 501], 0x03E0);
}

// Copies are clipped at the VRAM edge and read a snapshot of the source,
// where the software renderer wraps and copies row by row.
TEST_F(GlVram, CopiesClipAtTheEdgeAndMoveTheSourceAsItWas)
{
    start(1);
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 4; i++)
            s_pixels[r * 4 + i] = static_cast<u16>(r + 1);
    transfer(0, 100, 4, 3);
    gr_copy_rect(0, 100, 0, 101, 4, 3);
    for (int i = 0; i < 40; i++)
        s_pixels[i] = 7;
    transfer(980, 200, 40, 1);
    gr_copy_rect(980, 200, 1000, 210, 40, 1);
    for (int r = 0; r < 10; r++)
        s_pixels[r] = static_cast<u16>(20 + r);
    transfer(0, 500, 1, 10);
    gr_copy_rect(0, 500, 8, 505, 1, 10); // rows 505..511 take source rows 500..506
    std::memset(s_pixels, 0, sizeof s_pixels);
    const std::vector<u16> v = synced_vram();
    const u16 rows[4] = {1, 1, 2, 3};
    for (int r = 0; r < 4; r++)
        EXPECT_EQ(v[(100 + r) * 1024 + 2], rows[r]) << "row " << 100 + r;
    EXPECT_EQ(v[210 * 1024 + 1023], 7);
    EXPECT_EQ(v[210 * 1024 + 0], 0) << "no wrap to column 0";
    EXPECT_EQ(v[210 * 1024 + 999], 0);
    EXPECT_EQ(v[505 * 1024 + 8], 20);
    EXPECT_EQ(v[511 * 1024 + 8], 26) << "the last row";
    EXPECT_EQ(v[0 * 1024 + 8], 0) << "no wrap to row 0";
}

TEST_F(GlVram, Depth24FramesStayOnTheCpuSideAndLeaveNothingBehind)
{
    start(1);
    gr_fill_rect(0, 0, 1024, 256, 0x0C63); // what the GL copies hold before the movie
    gl_renderer_sync_cpu();
    const u16 before[4] = {0x5555, 0x5555, 0x5555, 0x5555};
    gr_vram_transfer_in(700, 400, 4, 1, before); // still queued when the movie starts
    gpu_write_gp1(0x05000000);              // display start 0, 0
    gpu_write_gp1(0x07000000 | 256 << 10 | 16);
    gpu_write_gp1(0x08000011); // 320 wide, 24-bit
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    for (int i = 0; i < 480 * 240; i++)
        s_pixels[i] = 0x1234;
    u64 seq = gl_renderer_coh_total();
    transfer(0, 0, 480, 240); // one frame over the scanout band
    EXPECT_EQ(s_up_nrects, 0) << "not queued";
    EXPECT_EQ(count_coh(GL_COH_TRANSFER, seq), 1u);
    EXPECT_EQ(cpu(100, 100), 0x1234);
    EXPECT_EQ(raw_mirror()[100 * 1024 + 100], 0x0C63);
    EXPECT_EQ(raw_mirror()[400 * 1024 + 702], 0x5555) << "what was queued before is carried over";
    transfer(0, 0, 256, 256); // frame-sized but not above 256 either way: queued
    EXPECT_EQ(s_up_nrects, 1);
    gl_renderer_flush_cpu_uploads();
    // GL drawing elsewhere and a readback keep the frame in CPU VRAM, also
    // where the area read back spans the band (its first and last columns).
    gr_fill_rect(600, 100, 16, 16, 0x7FFF);
    gr_fill_rect(0, 300, 16, 16, 0x7FFF);
    const std::vector<u16> kept = synced_vram();
    for (int x : {0, 100, 479})
        EXPECT_EQ(kept[100 * 1024 + x], 0x1234) << x;
    EXPECT_EQ(kept[239 * 1024 + 300], 0x1234) << "the band's last row";
    EXPECT_EQ(cpu(605, 105), 0x7FFF);
    EXPECT_EQ(cpu(5, 305), 0x7FFF);
    transfer(0, 0, 1024, 512); // a whole-VRAM write is queued all the same
    EXPECT_EQ(s_up_nrects, 1);
    gl_renderer_flush_cpu_uploads();

    transfer(0, 0, 480, 240);
    gpu_write_gp1(0x08000001); // 15-bit again
    seq = gl_renderer_coh_total();
    gr_vram_write(1000, 500, 1); // the next CPU write applies the change
    EXPECT_EQ(raw_mirror()[100 * 1024 + 100], 0) << "the band is cleared in the native mirror";
    EXPECT_EQ(hr_pixel(100, 100), 0u) << "and in the hi-res target";
    EXPECT_EQ(hr_pixel(479, 239), 0u);
    EXPECT_NE(hr_pixel(480, 100), 0u) << "beside the band";
    EXPECT_EQ(synced_vram()[100 * 1024 + 100], 0) << "CPU VRAM follows the GL copies";

    // Entering 24-bit mode with GL drawing pending reads it back before the write lands.
    gr_fill_rect(880, 448, 32, 8, 0x2222);
    gpu_write_gp1(0x08000011);
    seq = gl_renderer_coh_total();
    const u16 written = 0x4444;
    gr_vram_transfer_in(900, 450, 1, 1, &written);
    EXPECT_EQ(count_coh(GL_COH_READBACK, seq), 1u);
    EXPECT_EQ(cpu(900, 450), 0x4444);
    EXPECT_EQ(cpu(901, 450), 0x2222);
}

// A debug peek or diff comes between the renderer's calls, with primitives
// still batched: they are drawn before the mirror is packed, so neither the
// mirror, nor CPU VRAM read back from it, nor a sprite sampling it, keeps the
// pixels from before them.
TEST_F(GlVram, APeekOrDiffWithPrimitivesBatchedKeepsTheCopiesTogether)
{
    const struct {
        const char* what;
        int (*look)();
    } looks[] = {
        {"peek", [] {
             u16 px = 0;
             return gl_renderer_fbo_peek(3, 3, 1, 1, &px) == 1 && px == 0x001F ? 1 : 0;
         }},
        {"diff", [] {
             u32 count = 0;
             int box[4], pts[16];
             u32 vals[8];
             return gl_renderer_vram_diff(&count, box, pts, vals) >= 1 ? 1 : 0;
         }},
    };
    for (const auto& l : looks) {
        SCOPED_TRACE(l.what);
        start(1);
        gr_fill_rect(0, 0, 64, 64, 0x1111);
        gl_renderer_sync_cpu();
        gl_renderer_flush_cpu_uploads();
        gr_draw_flat_rect(2, 2, 4, 4, 0x001F);
        ASSERT_GT(s_fb_n, 0) << "the rectangle waits in the flat batch";
        EXPECT_EQ(l.look(), 1);
        EXPECT_EQ(raw_mirror()[3 * 1024 + 3], 0x001F);
        gr_set_color_modulation(128, 128, 128, 1);
        gr_draw_textured_rect(200, 200, 4, 4, 2, 2, 0, 0, 2 << 7); // 15-bit page 0
        EXPECT_EQ(gr_vram_read(3, 3), 0x001F);
        EXPECT_EQ(gr_vram_read(201, 201), 0x001F);
        gpu_replay_close_gl();
    }
}

TEST_F(GlVram, RestageCarriesReplacedVramToBothCopies)
{
    start(2);
    gr_fill_rect(0, 0, 64, 64, 0x1111);
    u16* vram = gpu_get_vram();
    vram[10 * 1024 + 10] = 0x8765; // a loader replaced CPU VRAM
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(raw_mirror()[10 * 1024 + 10], 0x8765);
    EXPECT_EQ(stencil_at(stencil(), 10, 10), 1);
}

class GlVramFixture : public GlTest, public testing::WithParamInterface<int> {
protected:
    // The fixture, then a VRAM-to-CPU read across both edges through GPUREAD.
    static std::vector<u32> replay_and_read()
    {
        EXPECT_TRUE(replay("vram_ops.gp0"));
        gpu_write_gp0(0xC0000000);
        gpu_write_gp0(xy(1016, 504));
        gpu_write_gp0(xy(16, 16));
        std::vector<u32> words(128);
        for (u32& w : words)
            w = gpu_read_gpuread();
        return words;
    }
};

TEST_P(GlVramFixture, VramEqualsTheSoftwareRenderers)
{
    const int scale = GetParam();
    g_b = &SW_BACKEND;
    gpu_init();
    const std::vector<u32> sw_read = replay_and_read();
    const std::vector<u16> sw(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    start(scale);
    const std::vector<u32> gl_read = replay_and_read();
    const std::vector<u16> gl = synced_vram();
    int differ = 0, first = -1;
    for (int i = 0; i < 1024 * 512; i++)
        if (sw[i] != gl[i] && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0) << "first at " << first % 1024 << "," << first / 1024 << ": " << std::hex << sw[first]
                         << " vs " << gl[first];
    EXPECT_EQ(gl_read, sw_read);
    EXPECT_NE(std::count(sw.begin(), sw.end(), 0x801F), 0) << "the fixture reaches masked pixels";
    // Every hi-res pixel's stencil is the mask bit of its VRAM pixel.
    const std::vector<u8> st = stencil();
    int wrong = 0;
    for (int y = 0; y < 512 * scale; y++)
        for (int x = 0; x < 1024 * scale; x++)
            wrong += st[static_cast<size_t>(y) * 1024 * scale + x] != (gl[(y / scale) * 1024 + x / scale] >> 15);
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlVramFixture, testing::Values(1, 2));

} // namespace
