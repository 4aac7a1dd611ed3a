// The start-up self-check ends the run through the fatal halt, naming the
// vector path that differs. The vector paths are wrapped at link time so that
// one of them can be made wrong by a single bit.

#include <gtest/gtest.h>

#include "devices/mdec.h"
#include "devices/mdec_core.h"
#include "tests/common/scratch_dir.h"

static int s_break; // 1: the IDCT, 2: the 24-bit rows

extern "C" void __real__Z15idct_block_sse2Ps(s16 block[64]);
extern "C" void __real__Z22mdec_encode_row24_sse2PKsS0_S0_jPh(const s16*, const s16*, const s16*, u32, u8*);

extern "C" void __wrap__Z15idct_block_sse2Ps(s16 block[64])
{
    __real__Z15idct_block_sse2Ps(block);
    if (s_break == 1)
        block[37] ^= 1;
}

extern "C" void __wrap__Z22mdec_encode_row24_sse2PKsS0_S0_jPh(const s16* y, const s16* cr, const s16* cb, u32 sign,
                                                              u8* out)
{
    __real__Z22mdec_encode_row24_sse2PKsS0_S0_jPh(y, cr, cb, sign, out);
    if (s_break == 2)
        out[23] ^= 1;
}

TEST(MdecSelfCheck, PassesWithTheRealPaths)
{
    s_break = 0;
    mdec_init();
    EXPECT_EQ(3, mdec.output_depth);
    EXPECT_EQ(0, mdec.output_signed);
}

TEST(MdecSelfCheck, AWrongIdctHaltsNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ChildScratch child_scratch;
    const WorkingDir cwd(child_scratch.path()); // the halts' crash files land there
    s_break = 1;
    EXPECT_EXIT(mdec_init(), testing::ExitedWithCode(1), "idct_block_sse2 differs from the reference IDCT \\(block 8\\)");
    s_break = 2;
    EXPECT_EXIT(mdec_init(), testing::ExitedWithCode(1), "mdec_encode_row24_sse2 differs from emit_rgb_pixel \\(row 0\\)");
    s_break = 0;
}
