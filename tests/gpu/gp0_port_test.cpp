// The GP0 port: word counting and collection, CPU-to-VRAM uploads with their
// wrap and mask rules, polyline streaming and refused opcodes.

#include "gpu/vram_dirty.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

class Gp0Port : public GpuTest {};

TEST_F(Gp0Port, UploadsLandInVramAndCommitWhenTheRectangleEnds)
{
    struct Case {
        const char* what;
        u32 xy, wh;
        int words;       // data words sent
        int x0, y0;      // first pixel written
        int last_x, last_y;
        int w, h;        // rectangle as committed
    };
    const Case cases[] = {
        {"3x1 takes two words", 0x0005000Au, 0x00010003u, 2, 10, 5, 12, 5, 3, 1},
        {"x=1020 w=8 wraps to columns 0-3", 0x000003FCu, 0x00010008u, 4, 1020, 0, 3, 0, 8, 1},
        {"width 0 is 1024 columns", 0x00070000u, 0x00010000u, 512, 0, 7, 1023, 7, 1024, 1},
        {"height 0 is 512 rows", 0x00000000u, 0x00000002u, 512, 0, 0, 1, 511, 2, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_init();
        g_xlate_uploads.clear();
        g_b = &k_recording_backend;
        g_gr_calls.clear();
        gp0({0xA0000000u, c.xy, c.wh});
        EXPECT_EQ(gp0_state, 2u);
        for (int i = 0; i < c.words; i++) {
            EXPECT_EQ(gp0_state, 2u) << "word " << i;
            gpu_write_gp0(0x80008000u | (static_cast<u32>(i + 1) << 16) | static_cast<u32>(i + 1));
        }
        EXPECT_EQ(gp0_state, 0u);
        EXPECT_EQ(vram_write_remaining, 0u);
        EXPECT_EQ(px(c.x0, c.y0), 0x8001);
        EXPECT_NE(px(c.last_x, c.last_y), 0);
        ASSERT_EQ(g_gr_calls.size(), 1u);
        EXPECT_EQ(g_gr_calls[0], (GrCall{"in", {c.x0, c.y0, c.w, c.h, 0x8001}}));
        ASSERT_EQ(g_xlate_uploads.size(), 1u);
        EXPECT_EQ(g_xlate_uploads[0], (std::vector<int>{c.x0, c.y0, c.w, c.h}));
        g_b = &SW_BACKEND;
    }
}

TEST_F(Gp0Port, ThreeByOneUploadIgnoresTheLastHighHalfAndLeavesThePortIdle)
{
    gp0({0xA0000000u, 0x00000000u, 0x00010003u, 0x00220011u, 0x00440033u});
    EXPECT_EQ(px(0, 0), 0x11);
    EXPECT_EQ(px(1, 0), 0x22);
    EXPECT_EQ(px(2, 0), 0x33);
    EXPECT_EQ(px(3, 0), 0); // the high half of word 2 went nowhere
    gp0({0xE6000001u});     // the next word is a command again
    EXPECT_EQ(set_mask_bit, 1u);
}

TEST_F(Gp0Port, MaskBitsGuardAndForceUploadedPixels)
{
    gpu_get_vram()[1] = 0x8123; // protected
    gp0({0xE6000002u, 0xA0000000u, 0, 0x00010004u, 0x00020001u, 0x00040003u});
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(px(1, 0), 0x8123); // skipped, and the next half still went to column 2
    EXPECT_EQ(px(2, 0), 3);
    EXPECT_EQ(px(3, 0), 4);

    gp0({0xE6000001u, 0xA0000000u, 0x00010000u, 0x00010002u, 0x00020001u});
    EXPECT_EQ(px(0, 1), 0x8001);
    EXPECT_EQ(px(1, 1), 0x8002);
}

TEST_F(Gp0Port, ParameterWordsAreNeverTakenAsCommands)
{
    // A monochrome triangle whose parameters look like an upload, a refused opcode and a polyline.
    const u32 uploads = gp0_opcode_count[0xA0];
    gp0({0x20000000u, 0xA0000000u, 0xF5000000u});
    EXPECT_EQ(gp0_state, 1u);
    EXPECT_EQ(gp0_words_collected, 3);
    gp0({0x48000000u});
    EXPECT_EQ(gp0_state, 0u);
    EXPECT_EQ(gp0_cmd_buf[1], 0xA0000000u);
    EXPECT_EQ(gp0_opcode_count[0xA0], uploads);
}

TEST_F(Gp0Port, OneWordNoOpsAndRefusedOpcodesLeaveThePortIdle)
{
    for (u32 op : {0x00u, 0x03u, 0x1Eu, 0xE0u, 0xE7u, 0xFFu}) {
        gpu_write_gp0(op << 24);
        EXPECT_EQ(gp0_state, 0u) << std::hex << op;
    }
    // A refused opcode is logged once and ignored: the run goes on.
    testing::internal::CaptureStderr();
    gp0({0xF5000001u, 0xF5000002u, 0xF0000000u});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quorvalin: GPU GP0 unknown command 0xF5 (word 0xF5000001) ignored\n"
                   "quorvalin: GPU GP0 unknown command 0xF0 (word 0xF0000000) ignored\n");
    EXPECT_EQ(gp0_state, 0u);
    gp0({0xE6000001u});
    EXPECT_EQ(set_mask_bit, 1u);
}

TEST_F(Gp0Port, MonochromePolylineTakesTheFirstTwoWordsAsVertices)
{
    g_b = &k_recording_backend;
    gp0({0xE5000000u | (5u << 11) | 3u}); // drawing offset (3, 5)
    g_gr_calls.clear();
    // colour 0xF8F8F8 -> 0x7FFF; the first two words match the terminator pattern.
    gp0({0x4AF8F8F8u, 0x50005000u, 0x50015001u, 0x00100010u, 0x00101400u, 0x55555555u});
    EXPECT_EQ(gp0_state, 0u);
    // 0x5000 keeps 0 in its low 11 bits: vertices (3, 5), (4, 6), (19, 21), then (-1021, 21).
    const std::vector<GrCall> want = {
        {"semi", {1, 0}},
        {"line", {3, 5, 4, 6, 0x7FFF}},
        {"line", {4, 6, 19, 21, 0x7FFF}},
        // (-1021, 21): 1040 pixels from (19, 21), skipped
    };
    EXPECT_EQ(g_gr_calls, want);
    gp0({0xE6000001u});
    EXPECT_EQ(set_mask_bit, 1u) << "the terminator returned the port to commands";
}

TEST_F(Gp0Port, PolylineSegmentsOfUpTo1023By511AreDrawn)
{
    g_b = &k_recording_backend;
    gp0({0x48000008u,
         0x00000600u,   // (-512, 0)
         0x000001FFu,   // (511, 0): dx 1023, drawn
         0x000005FFu,   // (-513, 0): dx -1024, skipped
         0x000001FFu,   // (511, 0): dx 1024, skipped
         0x01FF01FFu,   // (511, 511): dy 511, drawn
         0x07FF01FFu,   // (511, -1): dy -512, skipped
         0x55555555u});
    const std::vector<GrCall> want = {
        {"semi", {0, 0}},
        {"line", {-512, 0, 511, 0, 1}},
        {"line", {511, 0, 511, 511, 1}},
    };
    EXPECT_EQ(g_gr_calls, want);
}

TEST_F(Gp0Port, ShadedPolylineTakesATerminatorInPlaceOfTheSecondColourAsAColour)
{
    g_b = &k_recording_backend;
    gp0({0x58000008u,   // vertex 0 colour 0x000008 -> 1
         0x00000000u,   // vertex 0 (0, 0)
         0x50005000u,   // second colour, though it matches the terminator
         0x00020002u,   // vertex 1 (2, 2)
         0x00000010u,   // third colour -> 2
         0x00040004u,   // vertex 2 (4, 4)
         0x50005000u}); // terminator
    EXPECT_EQ(gp0_state, 0u);
    const u16 c1 = gpu_rgb24_to_15(0x50005000u & 0xFFFFFFu);
    const std::vector<GrCall> want = {
        {"semi", {0, 0}},
        {"sline", {0, 0, 1, 2, 2, c1}},
        {"sline", {2, 2, c1, 4, 4, 2}},
    };
    EXPECT_EQ(g_gr_calls, want);
}

// Lengths by opcode group: the command word and its parameters, after which
// the port takes a command again (or, for A0h-BFh, upload data).
TEST_F(Gp0Port, EachOpcodeGroupTakesItsHardwareWordCount)
{
    struct Case {
        u32 op;
        int words;
    };
    const Case cases[] = {
        {0x02, 3},  {0x20, 4},  {0x24, 7},  {0x28, 5}, {0x2C, 9}, {0x30, 6}, {0x34, 9}, {0x38, 8},
        {0x3C, 12}, {0x40, 3},  {0x50, 4},  {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2},
        {0x74, 3},  {0x78, 2},  {0x7C, 3},  {0x7F, 3}, {0x80, 4}, {0x9F, 4}, {0xA0, 3}, {0xBF, 3},
        {0xC0, 3},  {0xDF, 3},  {0xE1, 1},
    };
    for (const Case& c : cases) {
        gpu_init();
        gpu_write_gp0(c.op << 24);
        for (int i = 1; i < c.words; i++) {
            EXPECT_EQ(gp0_state, 1u) << std::hex << c.op << " word " << i;
            gpu_write_gp0(0);
        }
        EXPECT_EQ(gp0_state, c.op >= 0xA0 && c.op < 0xC0 ? 2u : 0u) << std::hex << c.op;
    }
}

// ((0x201 - 1) & 0x1FF) + 1 = 1 row: one data word ends the upload.
TEST_F(Gp0Port, UploadHeightWrapsWithinItsNineBits)
{
    g_b = &k_recording_backend;
    gp0({0xA0000000u, 0x00030002u, 0x02010001u, 0x00001234u});
    EXPECT_EQ(gp0_state, 0u);
    EXPECT_EQ(g_gr_calls, (std::vector<GrCall>{{"in", {2, 3, 1, 1, 0x1234}}}));
}

// The savestate mirror copies only marked rows: an upload marks each row as
// its pixels land (a state may be saved before the rectangle is complete),
// wrapping at 512; a power-on clear marks them all.
TEST_F(Gp0Port, UploadsAndAClearingResetMarkTheirDirtyRows)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    const u64* mask = gpu_vram_dirty_mask();
    gp0({0xA0000000u, 511u << 16 | 7u, 0x00020002u, 0x00020001u}); // 2 x 2 at (7, 511), row 511 sent
    EXPECT_EQ(gp0_state, 2u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
    EXPECT_EQ(mask[7] >> 63, 1u);
    gpu_write_gp0(0x00040003u);
    EXPECT_EQ(gp0_state, 0u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2u);
    EXPECT_EQ(mask[0] & 1u, 1u);
    gpu_vram_dirty_clear();
    gpu_init();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_set_tracking(0);
}

// An upload in progress, as a renderer taking over VRAM sees it: the whole
// rows so far, then the started row's first pixels, in arrival order.
TEST_F(Gp0Port, ArrivedPixelsOfAnUploadInProgressAreThoseSentSoFar)
{
    gp0({0xA0000000u, 20u << 16 | 10u, 3u << 16 | 3u, 0x00020001u, 0x00040003u}); // 3 x 3, 4 pixels
    EXPECT_EQ(gpu_upload_arrived(nullptr), 4u);
    u16 got[9] = {};
    gpu_upload_arrived(got);
    EXPECT_EQ(std::vector<u16>(got, got + 5), (std::vector<u16>{1, 2, 3, 4, 0}));
}

// What arrived before the cut stays in VRAM and reaches the hi-res buffer and
// text translation like a finished upload: the complete rows, then the
// started row's first pixels.
TEST_F(Gp0Port, UploadCutShortHandsOnThePixelsThatArrived)
{
    struct Case {
        const char* what;
        u32 gp1;
        int words; // two pixels each, pixel i holds i + 1
        std::vector<std::vector<int>> handed_on;
    };
    const Case cases[] = {
        {"command buffer reset inside row 2", 0x01000000u, 2, {{10, 20, 3, 1}, {10, 21, 1, 1}}},
        {"command buffer reset after two rows", 0x01000000u, 3, {{10, 20, 3, 2}}},
        {"GPU reset before any data", 0x00000000u, 0, {}},
        {"GPU reset inside row 1", 0x00000000u, 1, {{10, 20, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpu_init();
        gr_set_scale(2);
        g_xlate_uploads.clear();
        gp0({0xA0000000u, 20u << 16 | 10u, 3u << 16 | 3u}); // 3 x 3 at (10, 20)
        for (int i = 0; i < c.words; i++)
            gpu_write_gp0(static_cast<u32>(2 * i + 1) | static_cast<u32>(2 * i + 2) << 16);
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gp0_state, 0u);
        EXPECT_EQ(g_xlate_uploads, c.handed_on);
        u32 hr[6 * 6] = {};
        ASSERT_EQ(gr_render_display_hires(hr, 6 * 4, 10, 20, 3, 3), 6 * 6);
        for (int i = 0; i < 9; i++) {
            const u16 want = i < 2 * c.words ? static_cast<u16>(i + 1) : 0;
            EXPECT_EQ(px(10 + i % 3, 20 + i / 3), want) << i;
            const u32 red = hr[(i / 3) * 2 * 6 + (i % 3) * 2] >> 16 & 0xFF; // top-left of the pixel's block
            EXPECT_EQ(red, static_cast<u32>(want << 3 | want >> 2)) << "hi-res " << i;
        }
        gp0({0xE6000001u}); // a command again, not a data word
        EXPECT_EQ(set_mask_bit, 1u);
    }
    gr_set_scale(1);
}

} // namespace
