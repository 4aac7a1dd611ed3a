// The picture commands on a fake display: files decoded with zlib and
// compared with the VRAM they show, refused names and failed encodes leave
// no file behind.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/png.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/widescreen.h"
#include "host/debug_present_commands.h"
#include "host/launch_settings.h"
#include "host/launcher.h"
#include "host/picture_commands.h"
#include "host/present_rings.h"
#include "debug/debug_frames.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "gpu/gl/gl_internal.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Sends debug commands that shoot, dump or list picture data and checks both the reply text and,
// for pictures, the decoded file. The fixture fills VRAM with a colour computed from x and y, so a
// test can work out the expected value of a pixel again instead of storing a reference image. A
// typical case goes from GP0 and GP1 writes through a request to decode() and a few sampled
// pixels. Renderer scale, widescreen setup, encoder hook and ring counters are global, so tests
// put back what they change or run in a process of their own.
u16 pattern(int x, int y) { return static_cast<u16>((x * 7 + y * 13) & 0x7FFF); }
// Widens a 5-bit channel to 8 bits by repeating its top bits at the bottom, so 31 gives 255 and 20
// gives 160 | 5 = 165. The argument must already be masked to 0..31.
u8 expand(u32 c) { return static_cast<u8>(c << 3 | c >> 2); }

// A 320 x 240 display at (0, 0) holding the pattern, uploaded through GP0.
void build_display()
{
    // The display range is in video clock ticks: 0xC60 - 0x260 = 2560 ticks, and at 8 ticks a
    // pixel in this mode that is 320 columns. The reset on the next line turns the display off, so
    // it has to be switched on again afterwards.
    gpu_init();
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u); // 320 wide, NTSC, 15-bit
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u); // 240 rows
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u); // display on
    // Starts a CPU to VRAM copy at (0, 0). The GPU then takes 320 * 512 / 2 = 81920 words as
    // pixels, the left one in the low half. The loops must send exactly that many, or the next GP0
    // command would be swallowed as picture data.
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(512u << 16 | 320u); // every row, so that dump_buffer sees wrapped ones
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 320; x += 2)
            gpu_write_gp0(static_cast<u32>(pattern(x, y)) | static_cast<u32>(pattern(x + 1, y)) << 16);
}

// A decoded picture, three bytes a pixel, rows packed from the top without the PNG filter bytes. A
// size of 0 x 0 means the file was missing or too short, so callers check the size before they
// index rgb.
struct Picture {
    u32 w = 0, h = 0;
    std::vector<u8> rgb;
};

// PNG stores its numbers with the high byte first: 00 00 01 40 reads as 320. The bytes are widened
// to u32 before the shift so that a top byte of 0x80 or more does not run into the sign of an int.
u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// Reads the file back through zlib: the stream must inflate whole.
Picture decode(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    const std::vector<u8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture p;
    // 57 bytes is the least this layout can take: 8 of signature, 25 of IHDR chunk, 12 around the
    // IDAT data and 12 of IEND.
    if (f.size() < 57)
        return p;
    p.w = be32(&f[16]);
    p.h = be32(&f[20]);
    // The offsets hold for a file whose single IDAT chunk follows IHDR directly: its length is at
    // 33, its type at 37 and its data at 41.
    const u32 zlen = be32(&f[33]);
    // Each row is one filter byte and then w * 3 bytes of colour, 961 bytes for a width of 320.
    // The loop below skips the filter byte without undoing a filter, so the pixels are right for
    // rows stored with filter 0.
    std::vector<u8> raw(static_cast<size_t>(p.h) * (p.w * 3 + 1));
    uLongf n = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &n, &f[41], zlen), Z_OK);
    // A stream that ends early but cleanly still returns Z_OK with a smaller n, so the length
    // needs a check of its own.
    EXPECT_EQ(n, raw.size());
    for (u32 y = 0; y < p.h; y++)
        p.rgb.insert(p.rgb.end(), raw.begin() + y * (p.w * 3 + 1) + 1, raw.begin() + (y + 1) * (p.w * 3 + 1));
    return p;
}

bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

std::string rq(const std::string& keys) { return request_keys(keys); }

struct PictureCommands : ::testing::Test {
    void SetUp() override
    {
        debug_present_commands_install();
        build_display();
    }
    // Runs after a failed ASSERT too, so the host family is cleared whichever way the case ended.
    void TearDown() override { debug_commands_set_host_family(nullptr); }
};

// Samples three corners and one inner pixel, which catches a wrong row length or a swapped
// channel. Pixel (5, 117) holds 35 + 1521 = 1556, that is red 20, green 16 and blue 1.
TEST_F(PictureCommands, ScreenshotFileShowsTheDisplayedVram)
{
    const char* name = "qv_pic_shot.png";
    EXPECT_EQ(rq("\"cmd\":\"screenshot_file\",\"path\":\"qv_pic_shot.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_pic_shot.png\",\"width\":320,\"height\":240}\n");
    const Picture p = decode(name);
    ASSERT_EQ(p.w, 320u);
    ASSERT_EQ(p.h, 240u);
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {5, 117}, {319, 239}}) {
        const u16 v = pattern(x, y);
        const u8* px = &p.rgb[(static_cast<size_t>(y) * 320 + x) * 3];
        EXPECT_EQ(px[0], expand(v & 31)) << x << "," << y;
        EXPECT_EQ(px[1], expand(v >> 5 & 31)) << x << "," << y;
        EXPECT_EQ(px[2], expand(v >> 10 & 31)) << x << "," << y;
    }
    std::remove(name);

    // A 704-wide interlaced range shows at most 640 columns, all 480 rows.
    gpu_write_gp1(0x08000027u); // 640 wide, 480 lines, interlaced
    // At 640 wide a pixel takes 4 ticks, so 704 * 4 ticks ask for 704 columns. The vertical range
    // is still the 240 lines of build_display(), doubled to 480 by interlace.
    gpu_write_gp1(0x06000000u | (0x200u + 704u * 4u) << 12 | 0x200u);
    EXPECT_EQ(rq("\"cmd\":\"screenshot_file\",\"path\":\"qv_pic_shot.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_pic_shot.png\",\"width\":640,\"height\":480}\n");
    // Just the size is compared, as the upload filled no more than the first 320 columns.
    EXPECT_EQ(decode(name).rgb.size(), 640u * 480u * 3u);
    // PAL interlaced lines 20-308 are 576 rows: the shot keeps 512.
    gpu_write_gp1(0x0800002Fu);
    gpu_write_gp1(0x07000000u | 308u << 10 | 20u);
    EXPECT_EQ(rq("\"cmd\":\"screenshot_file\",\"path\":\"qv_pic_shot.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_pic_shot.png\",\"width\":640,\"height\":512}\n");
    std::remove(name);
}

TEST_F(PictureCommands, DumpBufferRowsWrapAtTheBottomOfVram)
{
    EXPECT_EQ(rq("\"cmd\":\"dump_buffer\",\"y\":400,\"path\":\"qv_pic_buf.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_pic_buf.png\",\"y\":400}\n");
    const Picture p = decode("qv_pic_buf.png");
    ASSERT_EQ(p.w, 512u);
    ASSERT_EQ(p.h, 240u);
    for (auto [row, vram_y] : {std::pair{0, 400}, {111, 511}, {112, 0}, {239, 127}}) {
        const u16 v = pattern(3, vram_y);
        EXPECT_EQ(p.rgb[(static_cast<size_t>(row) * 512 + 3) * 3], expand(v & 31)) << row;
        EXPECT_EQ(p.rgb[(static_cast<size_t>(row) * 512 + 3) * 3 + 2], expand(v >> 10 & 31)) << row;
    }
    std::remove("qv_pic_buf.png");
}

TEST_F(PictureCommands, HiresScalesTheDisplayAndRefuses24BitScanout)
{
    gr_set_scale(2);
    build_display(); // uploaded again into the scaled surface
    EXPECT_EQ(rq("\"cmd\":\"screenshot_hires\",\"path\":\"qv_pic_hi.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_pic_hi.png\",\"width\":640,\"height\":480,\"scale\":2}\n");
    const Picture p = decode("qv_pic_hi.png");
    // Width and height are packed into one number, so a failure prints both: 640 * 1000 + 480 =
    // 640480.
    EXPECT_EQ(p.w * 1000 + p.h, 640480u);
    // A plain if, not an ASSERT: leaving the test here would skip the reset to scale 1 and later
    // cases would run scaled.
    if (p.rgb.size() == 640u * 480u * 3u) { // display pixel (5, 7) covers picture pixels (10..11, 14..15)
        const u16 v = pattern(5, 7);
        // Dropping the low three bits gives back the 5-bit channel, however they were filled. The
        // two samples are opposite corners of the 2 x 2 block.
        EXPECT_EQ(p.rgb[(15u * 640u + 11u) * 3u] >> 3, v & 31);
        EXPECT_EQ(p.rgb[(14u * 640u + 10u) * 3u + 2u] >> 3, v >> 10 & 31);
    }
    gr_set_scale(1);
    std::remove("qv_pic_hi.png");

    gpu_write_gp1(0x08000011u); // 320 wide, 24-bit
    EXPECT_EQ(rq("\"cmd\":\"screenshot_hires\",\"path\":\"qv_pic_hi.png\""), error_reply("24bpp scanout (unsupported)"));
    EXPECT_FALSE(exists("qv_pic_hi.png"));
    // The plain screenshot accepts the 24-bit mode that the scaled one refuses. rfind with
    // position 0 tests how the reply starts, which leaves the width itself open.
    const std::string shot = rq("\"cmd\":\"screenshot_file\",\"path\":\"qv_pic_24.png\"");
    EXPECT_EQ(shot.rfind("{\"id\":1,\"ok\":true,\"path\":\"qv_pic_24.png\",\"width\":", 0), 0u) << shot;
    EXPECT_TRUE(exists("qv_pic_24.png"));
    std::remove("qv_pic_24.png");
    EXPECT_EQ(rq("\"cmd\":\"wide_full\",\"path\":\"qv_pic_wf.png\""),
              error_reply("no wide surface (SW backend? native-wide engaged?)"));
    EXPECT_EQ(rq("\"cmd\":\"wide_shot\""), error_reply("native-wide not engaged (extra=0; need a wide game frame)"));
}

TEST_F(PictureCommands, ScreenshotTakesTheWideSurfaceWhileNativeWideIsEngaged)
{
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2); // a 53-column margin each side of 320
    // Fill colours have red in the low byte: 0xF8 becomes 31 in VRAM and 255 in the picture, hence
    // the 0xFF0000 expected below.
    gpu_write_gp0(0x020000F8u);       // a red fill of the displayed area reaches the wide surface
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(240u << 16 | 320u);
    // Without a path the command picks the name itself, and the name tells which source was used:
    // psx_wide.png here, psx_screenshot.png once the wide setup is gone.
    EXPECT_EQ(rq("\"cmd\":\"screenshot\""),
              "{\"id\":1,\"ok\":true,\"path\":\"psx_wide.png\",\"width\":426,\"height\":240}\n");
    const Picture p = decode("psx_wide.png");
    ASSERT_EQ(p.w * 1000 + p.h, 426240u);
    // The picture starts after the 53 margin columns and ends at 53 + 319 = 372.
    for (u32 x : {53u, 372u}) { // the picture's first and last columns, right of the left margin
        const u8* px = &p.rgb[(117u * 426u + x) * 3u];
        EXPECT_EQ(px[0] * 0x10000 + px[1] * 0x100 + px[2], 0xFF0000) << x;
    }
    std::remove("psx_wide.png");
    // Both the widescreen state and the renderer's wide surface are cleared before the same
    // command is sent again, which must now give the plain 320 columns.
    gpu_ws_reset_for_tests();
    sw_wide_configure(0, 0);
    EXPECT_EQ(rq("\"cmd\":\"screenshot\""),
              "{\"id\":1,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
    std::remove("psx_screenshot.png");
}

// The display narrows to 256 after the surface was set for 320: the shot is
// as wide as the picture the presenter now shows, 256 and 43 each side (a
// 16:9 view of 256 is 341.3 columns: a sixth of 256 each side, rounded), and
// no row runs past the buffer.
TEST_F(PictureCommands, WideShotFollowsADisplayThatNarrowed)
{
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_write_gp0(0x020000F8u);
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(240u << 16 | 320u);
    EXPECT_EQ(rq("\"cmd\":\"wide_shot\",\"path\":\"qv_narrowed.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_narrowed.png\",\"width\":426,\"height\":240}\n");
    // The display range stays at 2560 ticks. At 256 wide a pixel takes 10 ticks, so the same range
    // now holds 256 columns.
    gpu_write_gp1(0x08000000u); // 256 wide
    EXPECT_EQ(rq("\"cmd\":\"wide_shot\",\"path\":\"qv_narrowed.png\""),
              "{\"id\":1,\"ok\":true,\"path\":\"qv_narrowed.png\",\"width\":342,\"height\":240}\n");
    const Picture p = decode("qv_narrowed.png");
    ASSERT_EQ(p.w * 1000 + p.h, 342240u);
    // Set up again for 256, the surface is empty until the game draws into it;
    // the 320 one read at the narrower pitch would show red up to the edge.
    for (u32 x : {53u, 200u, 341u}) {
        // The row length is now 342. Columns 53 and 200 lie inside the picture, which spans 43 to
        // 298, and 341 is the last column of the right margin.
        const u8* px = &p.rgb[(117u * 342u + x) * 3u];
        EXPECT_EQ(px[0] * 0x10000 + px[1] * 0x100 + px[2], 0) << x;
    }
    std::remove("qv_narrowed.png");
    gpu_ws_reset_for_tests();
    sw_wide_configure(0, 0);
}

// Stands in for the PNG encoder; a return of 0 reports failure. It writes first, so the command
// has a non-empty file to remove.
int failing_encode(std::FILE* f, const u8*, u32, u32)
{
    std::fputs("\x89PNG", f); // a partial picture, then the failure
    return 0;
}

TEST_F(PictureCommands, RefusedNamesAndFailedEncodesLeaveNoFile)
{
    for (const char* bad : {"a/b.png", "../b.png", ".."})
        EXPECT_EQ(rq(std::string("\"cmd\":\"screenshot_file\",\"path\":\"") + bad + "\""),
                  error_reply("cannot open file"))
            << bad;
    EXPECT_FALSE(exists("../b.png"));
    // The hook is global and stays set until it is given null again. The checks in between are
    // EXPECTs, so a failing one does not skip that step.
    picture_set_encoder_for_tests(failing_encode);
    EXPECT_EQ(rq("\"cmd\":\"screenshot_file\",\"path\":\"qv_pic_fail.png\""), error_reply("png encode failed"));
    EXPECT_EQ(rq("\"cmd\":\"dump_buffer\",\"path\":\"qv_pic_fail.png\""), error_reply("png encode failed"));
    picture_set_encoder_for_tests(nullptr);
    EXPECT_FALSE(exists("qv_pic_fail.png"));

    gpu_write_gp1(0x03000001u); // display off
    EXPECT_EQ(rq("\"cmd\":\"screenshot_file\""), error_reply("display disabled"));
    EXPECT_EQ(rq("\"cmd\":\"screenshot_hires\""), error_reply("display disabled"));
}

// Relies on no frame having been recorded in this process, which is why the tests that fill the
// display ring run in their own. The missing argument is reported even though the ring is not
// started, so arguments are checked first.
TEST_F(PictureCommands, DisplayRingAndPresentShotWithoutTheirSources)
{
    EXPECT_EQ(rq("\"cmd\":\"display_ring_stats\""),
              "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
    EXPECT_EQ(rq("\"cmd\":\"display_ring_get\",\"path\":\"x.png\""), error_reply("missing frame"));
    EXPECT_EQ(rq("\"cmd\":\"display_ring_get\",\"frame\":3"), error_reply("missing path"));
    EXPECT_EQ(rq("\"cmd\":\"display_ring_aux\",\"frame\":3,\"path\":\"x.raw\""),
              error_reply("display ring not started"));
    // present_shot is refused when headless; the old value is put back for later cases.
    const int headless = g_headless;
    g_headless = 1;
    EXPECT_EQ(rq("\"cmd\":\"present_shot\""),
              error_reply("present_shot unavailable (headless, or the Vulkan backend which has no present readback)"));
    g_headless = headless;
    // The sequence number depends on what ran before, so only the start of the reply is compared.
    const std::string seq = rq("\"cmd\":\"present_shot_seq\"");
    EXPECT_EQ(seq.rfind("{\"id\":1,\"ok\":true,\"seq\":", 0), 0u) << seq;
}

// Frames 0..count-1 recorded over the fake display (the ring lasts the process).
void record_frames(int ring, int count)
{
    // Static because the debug server is given its address, which must stay valid after this
    // function returns.
    static CPUState cpu;
    debug_display_ring_set_enabled(ring);
    // Counting from 0 makes the frame numbers known: a count of 65 gives frames 0 to 64.
    s_frame_count = 0;
    EXPECT_TRUE(debug_frames_init());
    debug_server_set_cpu(&cpu);
    for (int i = 0; i < count; i++)
        debug_server_record_frame();
}

TEST_F(PictureCommands, DisplayRingHoldsTheLast64FramesOrNothingWhenOff)
{
    // The ring has 64 slots, so frame 64 goes into slot 0 over frame 0. Asking for frame 0 must be
    // refused rather than answered with frame 64's picture.
    expect_in_own_process([] {
        record_frames(1, 65);
        EXPECT_EQ(rq("\"cmd\":\"display_ring_stats\""),
                  "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":64,\"oldest_frame\":1,\"newest_frame\":64}\n");
        EXPECT_EQ(rq("\"cmd\":\"display_ring_get\",\"frame\":0,\"path\":\"qv_ring.png\""),
                  error_reply("frame not in display ring"))
            << "64 frames back shares frame 64's slot";
        EXPECT_FALSE(exists("qv_ring.png"));
        EXPECT_EQ(rq("\"cmd\":\"display_ring_get\",\"frame\":64,\"path\":\"qv_ring.png\""),
                  "{\"id\":1,\"ok\":true,\"frame\":64,\"path\":\"qv_ring.png\",\"width\":320,\"height\":240}\n");
        const Picture p = decode("qv_ring.png");
        std::remove("qv_ring.png");
        ASSERT_EQ(p.rgb.size(), 320u * 240u * 3u);
        const u16 v = pattern(7, 200);
        // Ring pictures leave the low three bits at zero, unlike the screenshots. Pixel (7, 200)
        // holds 2649, red 25, so 200 is expected here where expand() would give 206.
        EXPECT_EQ(p.rgb[(200u * 320u + 7u) * 3u], (v & 31) << 3);
        EXPECT_EQ(p.rgb[(200u * 320u + 7u) * 3u + 2u], (v >> 10 & 31) << 3);
    });
    // With the ring off, the statistics still answer with zeros, while a fetch reports that the
    // ring was not started.
    expect_in_own_process([] {
        record_frames(0, 3);
        EXPECT_EQ(rq("\"cmd\":\"display_ring_stats\""),
                  "{\"id\":1,\"ok\":true,\"capacity\":64,\"valid\":0,\"oldest_frame\":0,\"newest_frame\":0}\n");
        EXPECT_EQ(rq("\"cmd\":\"display_ring_get\",\"frame\":1,\"path\":\"qv_ring.png\""),
                  error_reply("display ring not started"));
    });
}

TEST_F(PictureCommands, PresentRingListsTheNewestRecordsWithinItsCapacity)
{
    // Clearing the total makes a record's number equal to its loop index. Of 4100 records the ring
    // keeps 4096, so the oldest one held is 4100 - 4096 = 4.
    present_rings_reset_for_tests();
    for (u32 i = 0; i < 4100; i++)
        present_ring_commit(static_cast<u8>(i % 5), static_cast<u16>(i), 240, 7);
    // A count of 0 is raised to one record, and 10000 further down is cut to the capacity.
    const std::string one = rq("\"cmd\":\"present_ring\",\"n\":0");
    // Record 4099: kind 4 lists as "?", g3 (staged width 7) before g1 and g2.
    EXPECT_NE(one.find("\"total\":4100,\"events\":[[4099,"), std::string::npos) << one;
    EXPECT_NE(one.find(",\"?\",7,4099,240,"), std::string::npos) << one;
    EXPECT_EQ(one.find("],["), std::string::npos) << "one record only: " << one;
    const std::string all = rq("\"cmd\":\"present_ring\",\"n\":10000");
    EXPECT_NE(all.find("\"events\":[[4,"), std::string::npos) << "starts at the oldest record held";
    // The search starts after the 10 characters of the events key, at the first record's bracket;
    // every later record is found by the comma before its bracket.
    size_t records = 0;
    for (size_t at = all.find("[", all.find("\"events\":[") + 10); at != std::string::npos; at = all.find(",[", at + 1))
        records++;
    EXPECT_EQ(records, 4096u);
    EXPECT_EQ(rq("\"cmd\":\"gl_coh_ring\",\"frame_min\":100000"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"events\":[]}\n");
    // frame_min keeps the records of that frame and later.
    expect_in_own_process([] {
        for (u64 f : {7u, 8u, 9u}) {
            s_frame_count = f;
            gl_coh_record(GL_COH_PEEK, 0, 0, 15, 15);
        }
        // The filter drops record 0 of frame 7 from the list but not from the total, and the
        // others keep their numbers.
        EXPECT_EQ(rq("\"cmd\":\"gl_coh_ring\",\"frame_min\":8"),
                  "{\"id\":1,\"ok\":true,\"total\":3,\"events\":[[1,8,\"peek\",0,0,15,15],"
                  "[2,9,\"peek\",0,0,15,15]]}\n");
    });
    present_rings_reset_for_tests();
}

TEST_F(PictureCommands, DispatchRingListsTheNewestRecordsAndGlRingsAnswerWithoutAPipeline)
{
    // The dispatch counter is saved and put back at the end of this part; the ring entries
    // themselves stay overwritten.
    const u64 seq = g_disp_tail_seq;
    g_disp_tail_seq = 0;
    EXPECT_EQ(rq("\"cmd\":\"disp_ring\""), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    for (u32 i = 0; i < 130; i++) // 130 dispatches: records 0 and 1 are overwritten
        g_disp_tail[i & (FNTRACE_DISP_TAIL - 1)] = {1000u + i, 0x80010000u + i * 4, 0x80020000u + i, 0x801FFF00u};
    // The command works from this counter. Record 128 sits in slot 0 and has target 0x80010000 +
    // 128 * 4 = 0x80010200.
    g_disp_tail_seq = 130;
    EXPECT_EQ(rq("\"cmd\":\"disp_ring\",\"count\":2"),
              "{\"id\":1,\"ok\":true,\"total\":130,\"entries\":["
              "{\"seq\":128,\"cycle\":1128,\"target\":\"0x80010200\",\"ra\":\"0x80020080\",\"sp\":\"0x801FFF00\"},"
              "{\"seq\":129,\"cycle\":1129,\"target\":\"0x80010204\",\"ra\":\"0x80020081\",\"sp\":\"0x801FFF00\"}]}\n");
    const std::string all = rq("\"cmd\":\"disp_ring\",\"count\":1000");
    EXPECT_NE(all.find("\"entries\":[{\"seq\":2,\"cycle\":1002,"), std::string::npos) << "128 at most, oldest first";
    EXPECT_NE(all.find("{\"seq\":129,"), std::string::npos) << all;
    // An entry does not hold its number; it comes from the counter. Slot 0 is therefore listed as
    // record 0 now, though it was written as 128.
    g_disp_tail_seq = 3; // fewer records than asked for: all of them
    const std::string three = rq("\"cmd\":\"disp_ring\"");
    EXPECT_EQ(count_of(three, "{\"seq\":"), 3u) << three;
    EXPECT_NE(three.find("\"entries\":[{\"seq\":0,"), std::string::npos) << three;
    g_disp_tail_seq = seq;

    const std::string gl = rq("\"cmd\":\"gl_present_ring\",\"n\":0");
    // now_ms changes from run to run, so the text before and after it is checked separately.
    EXPECT_EQ(gl.rfind("{\"id\":1,\"ok\":true,\"total\":0,\"now_ms\":", 0), 0u) << gl;
    EXPECT_NE(gl.find(",\"events\":[]}"), std::string::npos) << gl;
    EXPECT_EQ(rq("\"cmd\":\"frame_perf\""),
              error_reply("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"));
}

TEST_F(PictureCommands, LauncherSwitchesIgnoreOutOfRangeValuesAndTransitionsListTheNewest)
{
    // Starts from 1 so that an ignored 2 can be told from a switch that was turned off.
    g_turbo_loads_enabled = 1;
    const std::string kept = rq("\"cmd\":\"turbo_loads\",\"n\":2");
    EXPECT_NE(kept.find("\"enabled\":1,"), std::string::npos) << kept;
    EXPECT_NE(rq("\"cmd\":\"turbo_loads\",\"n\":0").find("\"enabled\":0,"), std::string::npos);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    g_turbo_audio_sink_enabled = 0;
    EXPECT_NE(rq("\"cmd\":\"turbo_audio_sink\",\"n\":1").find("\"enabled\":1,"), std::string::npos);
    // A negative value is ignored, not taken as on or off: the 1 set just before remains.
    EXPECT_NE(rq("\"cmd\":\"turbo_audio_sink\",\"n\":-5").find("\"enabled\":1,"), std::string::npos);
    g_turbo_audio_sink_enabled = 0;
    present_rings_reset_for_tests();
    for (u32 i = 0; i < 5; i++)
        load_transition_commit(1000 + i, i, 1, i & 1, 0);
    // Not const, because the line breaks are removed from it before the searches that could span
    // two pieces.
    std::string two = rq("\"cmd\":\"load_transitions\",\"count\":2");
    std::erase(two, '\n'); // sent in pieces, one line each
    EXPECT_NE(two.find("\"total\":5,\"edges\":[{\"seq\":3,"), std::string::npos) << two;
    EXPECT_NE(two.find("{\"seq\":4,"), std::string::npos) << two;
    EXPECT_EQ(two.find("{\"seq\":2,"), std::string::npos) << two;
    const std::string five = request_keys_joined("\"cmd\":\"load_transitions\""); // fewer than the default 128
    EXPECT_EQ(count_of(five, "{\"seq\":"), 5u) << five;
    EXPECT_NE(five.find("\"edges\":[{\"seq\":0,"), std::string::npos) << five;
    present_rings_reset_for_tests();
    // Scanline strength moves only within 0..100 percent.
    rq("\"cmd\":\"scanline\",\"on\":1,\"pct\":40");
    // 250 is dropped rather than cut to 100, so 40 remains. The limit 100 itself is accepted
    // below, and setting the strength leaves the switch as it was.
    EXPECT_EQ(rq("\"cmd\":\"scanline\",\"pct\":250"), "{\"id\":1,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
    EXPECT_EQ(rq("\"cmd\":\"scanline\",\"on\":0"), "{\"id\":1,\"ok\":true,\"scanlines\":0,\"strength_pct\":40}\n");
    EXPECT_EQ(rq("\"cmd\":\"scanline\",\"pct\":100"), "{\"id\":1,\"ok\":true,\"scanlines\":0,\"strength_pct\":100}\n");
    const std::string fmv = rq("\"cmd\":\"fmv_state\"");
    // With no config path set, the reply carries the text (null) instead of failing.
    EXPECT_NE(fmv.find("\"config_path\":\"(null)\""), std::string::npos) << fmv;
}

} // namespace
