// GP1 display control, GPUSTAT and GPUREAD.

#include <cstdlib>

#include "runtime/interrupts.h"
#include "tests/gpu/gpu_fixture.h"

namespace {

// Writes command words to the display control port and checks what comes back through the status
// word, the read latch, the display registers or the log. The command sits in the top byte and its
// parameter in the low 24 bits. Where a result also depends on drawing state or an open transfer,
// GP0 words set that up first. The state is global and order matters: many checks rely on what the
// previous write in the same test left behind.
class Gp1 : public GpuTest {};

TEST_F(Gp1, ResetIgnoresBits30And31AndKeepsVram)
{
    gpu_get_vram()[5] = 0x1234;
    gpu_write_gp1(0x03000000u); // display on
    gpu_write_gp1(0x05000000u | (7u << 10) | 64u);
    gpu_write_gp1(0x08000017u);
    gp0({0xE6000003u, 0xE1000FFFu});
    // Only the low six bits of the top byte select the command, so 0x40 & 0x3F = 0 is a reset. The
    // writes above moved the display start, mode, mask bits and drawing mode away from their reset
    // values, so the exact status word shows that each was cleared.
    gpu_write_gp1(0x40000000u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u); // bits 23, 26, 28
    EXPECT_EQ(display_area_x, 0u);
    EXPECT_EQ(display_area_y, 0u);
    EXPECT_EQ(h_display_x1, 0x200u);
    EXPECT_EQ(v_display_y2, 0x100u);
    EXPECT_EQ(px(5, 0), 0x1234);
}

TEST_F(Gp1, UnknownCommandsAreLoggedOnceAndIgnored)
{
    gpu_write_gp1(0x03000000u);
    const u32 before = gpu_read_gpustat();
    testing::internal::CaptureStderr();
    // Logging is once per command byte, not per word: the second 0x09 has another parameter but
    // adds no line.
    for (u32 w : {0x09000000u, 0x09000001u, 0x20ABCDEFu, 0x3F000000u})
        gpu_write_gp1(w);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvalin: GPU GP1 unknown command 0x09 (word 0x09000000) ignored\n"
              "quorvalin: GPU GP1 unknown command 0x20 (word 0x20ABCDEF) ignored\n"
              "quorvalin: GPU GP1 unknown command 0x3F (word 0x3F000000) ignored\n");
    EXPECT_EQ(gpu_read_gpustat(), before);
}

TEST_F(Gp1, InformationRequestsFillTheLatch)
{
    gp0({0xE2012345u, 0xE3000000u | (12u << 10) | 34u, 0xE4000000u | (500u << 10) | 600u,
         0xE5000000u | (0x7FFu << 11) | 0x7FEu}); // offset (-2, -1)
    struct Case {
        u32 index;
        u32 want;
    };
    // The order matters: indexes 0, 1 and 6 leave the latch alone, so each expects the value of
    // the request before it. Index 5 returns the two raw 11-bit offset fields without sign
    // extension.
    const Case cases[] = {{7, 2}, {0, 2}, {2, 0x12345}, {1, 0x12345}, {3, (12u << 10) | 34u},
                          {4, (500u << 10) | 600u}, {5, 0x3FF800u | 0x7FEu}, {8, 0}, {6, 0}};
    for (const Case& c : cases) {
        gpu_write_gp1(0x10000000u | c.index);
        EXPECT_EQ(gpu_read_gpuread(), c.want) << "index " << c.index;
        EXPECT_EQ(gpu_read_gpuread(), c.want) << "the latch repeats";
    }
    gpu_write_gp1(0x1F000004u); // 11h-1Fh mirror 10h
    EXPECT_EQ(gpu_read_gpuread(), (500u << 10) | 600u);
}

TEST_F(Gp1, DisplayStartsKeepTheLastFourDistinctFramebuffers)
{
    // The second 0 is already listed and neither adds an entry nor refreshes its age. 960 makes
    // the list {0, 320, 640, 960}, and 128 then pushes out 0, the oldest.
    for (u32 x : {0u, 320u, 640u, 0u, 960u, 128u})
        gpu_write_gp1(0x05000000u | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(std::vector<s32>(ws_fb_base, ws_fb_base + 4), (std::vector<s32>{320, 640, 960, 128}));
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(ws_fb_n, 4) << "the list survives a GPU reset";
}

TEST_F(Gp1, TheGuestsResetKeepsThePlayersTextureFilter)
{
    gr_set_texture_filter(1);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gr_texture_filter(), 1);
    // Unlike the guest's reset command above, the power-on path does clear the filter.
    gpu_init();
    EXPECT_EQ(gr_texture_filter(), 0) << "power-on starts without it, until the settings are applied";
}

TEST_F(Gp1, VramReadDeliversTwoPixelsPerWordUntilTheRectangleEnds)
{
    u16* v = gpu_get_vram();
    v[2 * 1024 + 1023] = 0x1111;
    v[2 * 1024 + 0] = 0x2222; // the read wraps at column 1024
    v[2 * 1024 + 1] = 0x3333;
    // Three pixels from (1023, 2) cover columns 1023, 0 and 1. They need two words, the first
    // pixel in the low half; the odd last pixel leaves the high half 0.
    gp0({0xC0000000u, (2u << 16) | 1023u, 0x00010003u});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x00003333u) << "then the latch repeats";
}

TEST_F(Gp1, StatusBitsFollowTheirRegisters)
{
    gpu_write_gp1(0x08000020u); // interlace on
    gpu_vblank_tick();
    gpu_vblank_tick();
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 13));
    // No vblank tick follows, so the mode write itself has to clear the field bit.
    gpu_write_gp1(0x08000000u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 13)) << "interlace off clears the field";

    gpu_write_gp1(0x04000001u);
    EXPECT_EQ(gpu_read_gpustat() & 0x62000000u, 0x22000000u);
    gpu_write_gp1(0x04000000u);
    EXPECT_EQ(gpu_read_gpustat() & 0x62000000u, 0u);
    gpu_write_gp1(0x08000000u | 0x7Fu | 0x80u);
    EXPECT_EQ(gpu_read_gpustat() & 0x007F4000u, 0x007F4000u); // hres, vres, mode, depth, interlace, reverse

    // The drawing mode in bits 0-10, set and check mask in 11 and 12, texture disable in 15.
    struct Case {
        u32 e1, e6, low;
    };
    // Bit 11 of the E1h word appears in status bit 15, since bits 11 and 12 hold the mask
    // settings: 0x800 with check mask gives 0x8000 | 0x1000 = 0x9000. The 0x9FFF mask leaves out
    // bits 13 and 14, which belong to the display mode.
    for (const Case& c : {Case{0xFFFu, 0u, 0x87FFu}, Case{0x800u, 2u, 0x9000u}, Case{0u, 1u, 0x0800u}}) {
        gp0({0xE1000000u | c.e1, 0xE6000000u | c.e6});
        EXPECT_EQ(gpu_read_gpustat() & 0x9FFFu, c.low) << std::hex << c.e1 << " " << c.e6;
    }
}

TEST_F(Gp1, DisplayRegistersKeepOnlyTheirFieldBits)
{
    // All 24 parameter bits are set, so whatever survives is the field width: 10 bits for x, 9 for
    // y, and below 12 bits for the horizontal range and 10 for the vertical.
    gpu_write_gp1(0x05FFFFFFu);
    EXPECT_EQ(display_area_x, 0x3FFu);
    EXPECT_EQ(display_area_y, 0x1FFu) << "512 lines of VRAM: 9 bits";
    gpu_write_gp1(0x06FFFFFFu);
    gpu_write_gp1(0x07FFFFFFu);
    u32 x1, x2, y1, y2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, nullptr, nullptr);
    EXPECT_EQ(std::vector<u32>({x1, x2, y1, y2}), (std::vector<u32>{0xFFF, 0xFFF, 0x3FF, 0x3FF}));
}

TEST_F(Gp1, EachDisplayModeBitShowsInItsStatusBit)
{
    struct Case {
        u32 mode_bit, status_bit;
    };
    // hres1 in 17-18, vres 19, PAL 20, 24-bit 21, interlace 22, hres2 16, reverse 14.
    const Case cases[] = {{0, 17}, {1, 18}, {2, 19}, {3, 20}, {4, 21}, {5, 22}, {6, 16}, {7, 14}};
    // Each write replaces the whole mode, so exactly one status bit may remain. The mask includes
    // bit 13 as well, so the interlace case also requires the field bit to be 0. For example, mode
    // bit 6 must give 0x10000.
    for (const Case& c : cases) {
        gpu_write_gp1(0x08000000u | 1u << c.mode_bit);
        EXPECT_EQ(gpu_read_gpustat() & 0x007F6000u, 1u << c.status_bit) << "mode bit " << c.mode_bit;
    }
}

TEST_F(Gp1, DmaDirectionShowsInBits25And29To30)
{
    gp0({0xC0000000u, 0u, 0x00010004u}); // a VRAM read open, so direction 3 is ready too
    struct Case {
        u32 dir, bits;
    };
    // The direction itself sits in bits 29-30 and the request in bit 25: direction 2 gives
    // 0x40000000 | 0x02000000.
    const Case cases[] = {{0, 0}, {1, 0x22000000u}, {2, 0x42000000u}, {3, 0x62000000u}};
    for (const Case& c : cases) {
        gpu_write_gp1(0x04000000u | c.dir);
        EXPECT_EQ(gpu_read_gpustat() & 0x62000000u, c.bits) << "direction " << c.dir;
    }
}

TEST_F(Gp1, AcknowledgeClearsTheInterruptFlag)
{
    irq1_flag = 1; // as a loaded snapshot can leave it
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 24));
    gpu_write_gp1(0x02000000u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 24));
}

TEST_F(Gp1, CommandBufferResetEndsAPolylineInProgress)
{
    gp0({0x48FFFFFFu, 0x00000000u, 0x00100010u}); // mono polyline, two vertices, no terminator
    gpu_write_gp1(0x01000000u);
    // Were the polyline still open, this word would be taken as a vertex, as it does not match the
    // terminator pattern, and the drawing mode would stay unchanged.
    gp0({0xE1000005u});
    EXPECT_EQ(gpu_read_gpustat() & 0xFu, 5u) << "the next word is a command again";
}

TEST_F(Gp1, TwentyFourBitHeightChangeHoldsPresentationForThreeVblanks)
{
    gpu_write_gp1(0x08000010u);           // 24-bit
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u); // 240 lines
    // Height is the difference of the two fields, 256 - 16 = 240. Writing an equal range is no
    // change and must not start a hold.
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u); // the same again
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(0x07000000u | (240u << 10) | 16u); // 224 lines
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    // 16 - 16 = 0 lines still counts as a height change and starts a new hold after the last one
    // ran out.
    gpu_write_gp1(0x07000000u | (16u << 10) | 16u); // an empty range
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
}

TEST_F(Gp1, PollHackFiresOnlyForAThousandPollsInOneFrame)
{
    setenv("PSX_POLLHACK_VBLANK", "1", 1);
    const u64 fired = g_pollhack_vblank_count;
    for (int i = 0; i < 999; i++)
        gpu_read_gpustat();
    // The tick ends the frame and drops its 999 polls. Without that, the first poll of the next
    // loop would be the thousandth and fire early.
    gpu_vblank_tick();
    // Cleared after the tick, so a vblank bit seen later comes from the polls.
    i_stat = 0;
    const u32 field = lcf;
    for (int i = 0; i < 999; i++)
        gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count, fired);
    EXPECT_EQ(i_stat, 0u);
    // The thousandth poll within this frame: it counts one firing, flips the field and raises the
    // vblank interrupt bit.
    gpu_read_gpustat();
    EXPECT_EQ(g_pollhack_vblank_count, fired + 1);
    EXPECT_EQ(lcf, field ^ 1u);
    EXPECT_EQ(i_stat & 1u, 1u);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("PSX_POLLHACK_VBLANK");
}

} // namespace
