// The MDEC decoder core: commands, run-length decode, IDCT and colour paths
// against their plain definitions, and the 32 x 32 picture end to end.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/devices/mdec_fixture.h"

TEST(MdecCore, ZigzagTableIsATransposedPermutation)
{
    const u8 head[16] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40};
    const u8 tail[6] = {47, 54, 61, 62, 55, 63};
    EXPECT_EQ(0, std::memcmp(zigzag_to_linear, head, 16));
    EXPECT_EQ(0, std::memcmp(zigzag_to_linear + 58, tail, 6));
    u64 seen = 0;
    for (u8 z : zigzag_to_linear)
        seen |= u64{1} << z;
    EXPECT_EQ(~u64{0}, seen);
}

TEST(MdecCore, CommandsAndTableUploads)
{
    mdec_fresh();
    const u32 decodes = g_mdec_decode_count;
    mdec_write(MDEC_DATA, 0x38000000u); // decode, 0 words
    EXPECT_EQ(0, mdec.busy);
    EXPECT_EQ(decodes, g_mdec_decode_count);
    for (u32 op : {0u, 4u, 5u, 6u, 7u}) {
        mdec_write(MDEC_DATA, op << 29 | 5);
        EXPECT_EQ(0, mdec.busy) << op;
        EXPECT_EQ(0u, mdec.expected_halfwords) << op;
    }

    // Quantisation with bit 0 clear: the luminance table serves both.
    mdec_write(MDEC_DATA, 0x40000000u);
    for (u32 i = 0; i < 16; i++)
        mdec_write(MDEC_DATA, 0x04030201u + 0x04040404u * i);
    EXPECT_EQ(0, mdec.busy);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(i + 1, mdec.quant_luma[i]);
        EXPECT_EQ(i + 1, mdec.quant_chroma[i]);
    }
    // With bit 0 the second 64 bytes are the chrominance table.
    mdec_write(MDEC_DATA, 0x40000001u);
    for (u32 i = 0; i < 32; i++)
        mdec_write(MDEC_DATA, i < 16 ? 0x01010101u : 0x07070707u);
    EXPECT_EQ(1, mdec.quant_luma[63]);
    EXPECT_EQ(7, mdec.quant_chroma[0]);

    // Scale: stored transposed and divided by 8 (arithmetically).
    mdec_write(MDEC_DATA, 0x60000000u);
    std::vector<u16> h(64, 0);
    h[1] = 8 * 11;
    h[8] = 8 * 22;
    h[9] = static_cast<u16>(-9);
    for (int i = 0; i < 64; i += 2)
        mdec_write(MDEC_DATA, h[i] | u32{h[i + 1]} << 16);
    EXPECT_EQ(11, mdec.scale[8]);
    EXPECT_EQ(22, mdec.scale[1]);
    EXPECT_EQ(-2, mdec.scale[9]);
    // Each command word sets the status fields, even an upload.
    EXPECT_EQ(4, mdec.current_block);
}

// With a scale table of -32768 on the diagonal both passes together give the
// transposed block back, so the dequantised coefficients can be seen.
static void identity_scale()
{
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    for (int i = 0; i < 8; i++)
        mdec.scale[9 * i] = -32768;
}

TEST(MdecCore, RunLengthDecodeCases)
{
    struct Case {
        const char* name;
        std::vector<u16> words;
        u8 q0, q2;
        u32 end_pos;  // halfword position after the block
        int index;    // coefficient index (before the transposing IDCT)
        int value;
    };
    const Case cases[] = {
        {"DC 1 with q 2", {0x0001, 0xFE00}, 2, 1, 2, 0, 24},
        {"DC -1 with q 2", {0x03FF, 0xFE00}, 2, 1, 2, 0, -24},
        {"DC with q 0 is v x 32", {0x0003, 0xFE00}, 0, 1, 2, 0, 96},
        {"leading 0xFE00 are skipped", {0xFE00, 0xFE00, 0x0001, 0xFE00}, 2, 1, 4, 0, 24},
        // run 1, v 1, scale 1 x q[2] 3: ((1 x 3) >> 3) x 16 - 8 at zigzag_to_linear[2] = 1
        {"AC run 1 v 1 gives -8", {0x0400, 0x0401, 0xFE00}, 2, 3, 3, 1, -8},
        {"AC with m 0 is v x 32", {0x0000, 0x0401, 0xFE00}, 2, 3, 3, 1, 32},
        {"DC 0 with q 2 stays 0", {0x0000, 0xFE00}, 2, 1, 2, 0, 0},
        // v -1, m 9: (-9 >> 3) = -2 (rounded down), x 16 + 8 = -24
        {"AC v -1 rounds down", {0x0400, 0x07FF, 0xFE00}, 2, 9, 3, 1, -24},
        {"a run past 63 ends the block", {0x0001, 0xFC01, 0x0401}, 2, 3, 2, 0, 24},
    };
    for (const Case& c : cases) {
        mdec_fresh();
        u8 q[64];
        std::memset(q, 1, sizeof q);
        q[0] = c.q0;
        q[2] = c.q2;
        alignas(16) s16 block[64] = {};
        u32 p = 0;
        // The parameter buffer exists once a command took parameters.
        mdec_write(MDEC_DATA, 0x60000000u);
        mdec_write(MDEC_CTRL, 0x80000000u);
        for (size_t i = 0; i < c.words.size(); i++)
            mdec.input[i] = static_cast<s16>(c.words[i]);
        identity_scale();
        decode_rle_block(block, q, &p, static_cast<u32>(c.words.size()));
        EXPECT_EQ(c.end_pos, p) << c.name;
        const int seen = block[8 * (c.index % 8) + c.index / 8];
        EXPECT_EQ(c.value, seen) << c.name;
    }
}

TEST(MdecCore, ABlockThatReachesTheEndLeavesItsEndWordToTheNext)
{
    mdec_fresh();
    mdec_write(MDEC_DATA, 0x60000000u);
    mdec_write(MDEC_CTRL, 0x80000000u);
    const u16 words[] = {0x0001, 0xF801, 0xFE00, 0x0002, 0xFE00}; // run 62 lands on k = 63
    for (int i = 0; i < 5; i++)
        mdec.input[i] = static_cast<s16>(words[i]);
    u8 q[64];
    std::memset(q, 1, sizeof q);
    alignas(16) s16 block[64] = {};
    u32 p = 0;
    identity_scale();
    decode_rle_block(block, q, &p, 5);
    EXPECT_EQ(2u, p);
    // The coefficient at k = 63 is stored (s 0: v x 32); as the only AC value
    // it still takes the full IDCT. DC: 1 x 1 x 16 - 8.
    EXPECT_EQ(32, block[63]);
    EXPECT_EQ(8, block[0]);
    std::memset(block, 0, sizeof block);
    decode_rle_block(block, q, &p, 5);
    EXPECT_EQ(5u, p); // the DC search skipped the end word
}

// Coefficients saturate to [-16384, 16383] before the IDCT. A diagonal scale
// of 1024 shows a coefficient B, transposed, as about B / 1024:
// V = (2048 B + 0x8000) >> 16, out = (1024 V + 0x4000) >> 15.
//   16383: V 512, out 16;  -16384: V -512, out -16.
TEST(MdecCore, CoefficientsSaturateBeforeTheIdct)
{
    struct Case {
        const char* name;
        std::vector<u16> words;
        int index; // coefficient index (before the transposing IDCT)
        int value;
    };
    const Case cases[] = {
        // 511 x 255 x 16 - 8
        {"DC high", {0x01FF, 0xFE00}, 0, 16},
        // -512 x 255 x 16 + 8
        {"DC low", {0x0200, 0xFE00}, 0, -16},
        // s 63, k 1 at index 8: ((511 x 255 x 63) >> 3) x 16 - 8
        {"AC high", {0xFC00, 0x01FF, 0xFE00}, 8, 16},
        {"AC low", {0xFC00, 0x0200, 0xFE00}, 8, -16},
    };
    for (const Case& c : cases) {
        mdec_fresh();
        mdec_write(MDEC_DATA, 0x60000000u);
        mdec_write(MDEC_CTRL, 0x80000000u);
        for (size_t i = 0; i < c.words.size(); i++)
            mdec.input[i] = static_cast<s16>(c.words[i]);
        std::memset(mdec.scale, 0, sizeof mdec.scale);
        for (int i = 0; i < 8; i++)
            mdec.scale[9 * i] = 1024;
        u8 q[64];
        std::memset(q, 255, sizeof q);
        alignas(16) s16 block[64] = {};
        u32 p = 0;
        decode_rle_block(block, q, &p, static_cast<u32>(c.words.size()));
        EXPECT_EQ(c.value, block[8 * (c.index % 8) + c.index / 8]) << c.name;
    }
}

// Cr and Cb take the chrominance table, the four Y blocks the luminance one.
// With T[k][0] = 16384 (others 0) a DC-only block of D is flat at about D / 4:
// V = (32768 D + 0x8000) >> 16, out = (16384 V + 0x4000) >> 15.
TEST(MdecCore, ChromaBlocksTakeTheChromaTable)
{
    mdec_fresh();
    u8 luma[64], chroma[64];
    std::memset(luma, 1, sizeof luma);
    std::memset(chroma, 3, sizeof chroma);
    mdec_send(mdec_enc_quant_words(luma, chroma));
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    for (int k = 0; k < 8; k++)
        mdec.scale[8 * k] = 16384;
    // Cr 0; Cb v 2: 2 x 3 x 16 - 8 = 88, V 44, 22; each Y v 2: 2 x 1 x 16 - 8 = 24, V 12, 6.
    // R = 6 + (128 >> 8) = 6; G = 6 + (((-1936 & ~31) + 128) >> 8) = 6 - 8 = -2;
    // B = 6 + ((22 x 454 + 128) >> 8) = 6 + 39 = 45; plus 128 each.
    std::vector<u16> h = {0x0000, 0xFE00, 0x0002, 0xFE00};
    for (int b = 0; b < 4; b++) {
        h.push_back(0x0002);
        h.push_back(0xFE00);
    }
    mdec_send(mdec_enc_decode_words(2, false, false, h));
    const std::vector<u8> out = mdec_drain();
    ASSERT_EQ(768u, out.size());
    for (size_t i = 0; i < 256; i++)
        ASSERT_EQ((std::vector<u8>{134, 126, 173}), std::vector<u8>(&out[3 * i], &out[3 * i + 3])) << "pixel " << i;
}

TEST(MdecCore, ColourConversionCases)
{
    struct Case {
        const char* name;
        u8 depth, is_signed, bit15;
        s32 y, cr, cb;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        // red term 178, sum 278 wraps to -234, clamps to -128: R 0
        {"9-bit wrap", 2, 0, 0, 100, 127, 0, {0, 137, 228}},
        {"white 24-bit", 2, 0, 0, 127, 0, 0, {255, 255, 255}},
        {"white 24-bit signed", 2, 1, 0, 127, 0, 0, {127, 127, 127}},
        {"white 15-bit", 3, 0, 0, 127, 0, 0, {0xFF, 0x7F}},
        {"white 15-bit with bit 15", 3, 0, 1, 127, 0, 0, {0xFF, 0xFF}},
        {"white 15-bit signed", 3, 1, 0, 127, 0, 0, {0xEF, 0x3D}},
        {"black 15-bit", 3, 0, 0, -128, 0, 0, {0x00, 0x00}},
        // G keeps the masked products: (11264 & ~31) + (-9150 & ~7) + 128 = 2240, >> 8 = 8
        {"green masks", 2, 0, 0, 0, 50, -128, {198, 136, 0}},
    };
    for (const Case& c : cases) {
        mdec_fresh();
        mdec.output_depth = c.depth;
        mdec.output_signed = c.is_signed;
        mdec.output_bit15 = c.bit15;
        u8 out[3] = {};
        const u8* end = emit_rgb_pixel(out, c.y, c.cr, c.cb);
        ASSERT_EQ(c.bytes.size(), static_cast<size_t>(end - out)) << c.name;
        EXPECT_EQ(c.bytes, std::vector<u8>(out, out + c.bytes.size())) << c.name;
    }
}

// Blocks whose pixels depend on the 9-bit wrap and on rounding down, worked
// out by hand with T[k][0] = 16384 and T[k][1] = +8192 (k even) or -8192:
// pass 1 V[k][r] = (2 sum_j B[r][j] T[k][j] + 0x8000) >> 16,
// pass 2 out[r][k] = clamp(wrap9((sum_j V[r][j] T[k][j] + 0x4000) >> 15)).
TEST(MdecCore, InverseDctWrapsToNineBitsAndRoundsDown)
{
    mdec_fresh();
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    for (int k = 0; k < 8; k++) {
        mdec.scale[8 * k] = 16384;
        mdec.scale[8 * k + 1] = k % 2 ? -8192 : 8192;
    }
    // B[0][0] = 41, B[0][1] = 2481, B[1][0] = 1681:
    //   V[k][0] = (2 (41 x 16384 +- 2481 x 8192) + 0x8000) >> 16 = 641 (k even), -599.25 down to -600 (k odd)
    //   V[k][1] = (2 x 1681 x 16384 + 0x8000) >> 16 = 841
    //   row even, k even: (641 x 16384 + 841 x 8192 + 0x4000) >> 15 = 531, wraps to 19
    //   row even, k odd:  (641 x 16384 - 841 x 8192 + 0x4000) >> 15 = 110.75, down to 110
    //   row odd, k even:  (-600 x 16384 + 841 x 8192 + 0x4000) >> 15 = -89.25, down to -90
    //   row odd, k odd:   (-600 x 16384 - 841 x 8192 + 0x4000) >> 15 = -509.75, down to -510, wraps to 2
    alignas(16) s16 ac[64] = {};
    ac[0] = 41;
    ac[1] = 2481;
    ac[8] = 1681;
    s16 ac_want[64];
    for (int i = 0; i < 64; i++)
        ac_want[i] = (i / 8) % 2 ? (i % 2 ? 2 : -90) : (i % 2 ? 110 : 19);
    // DC only, D: V = (2 D x 16384 + 0x8000) >> 16, out = (V x 16384 + 0x4000) >> 15:
    //   2081: V 1041, out 521, wraps to 9;  -2083: V -1041, out -520, wraps to -8;
    //   1201: V 601, out 301, wraps to -211, clamps to -128.
    const struct {
        s16 dc, want;
    } dcs[] = {{2081, 9}, {-2083, -8}, {1201, -128}};

    alignas(16) s16 vec[64], ref[64];
    std::memcpy(vec, ac, sizeof vec);
    std::memcpy(ref, ac, sizeof ref);
    idct_block_sse2(vec);
    mdec_idct_reference(ref);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(ac_want[i], vec[i]) << "vector path, pixel " << i;
        EXPECT_EQ(ac_want[i], ref[i]) << "plain path, pixel " << i;
    }
    for (const auto& c : dcs) {
        alignas(16) s16 dc[64] = {};
        dc[0] = c.dc;
        std::memcpy(vec, dc, sizeof vec);
        std::memcpy(ref, dc, sizeof ref);
        idct_block_dc_only(dc);
        idct_block_sse2(vec);
        mdec_idct_reference(ref);
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(c.want, dc[i]) << "DC path, D " << c.dc << " pixel " << i;
            ASSERT_EQ(c.want, vec[i]) << "vector path, D " << c.dc << " pixel " << i;
            ASSERT_EQ(c.want, ref[i]) << "plain path, D " << c.dc << " pixel " << i;
        }
    }
}

static u32 rng(u32* x) { return *x = *x * 1103515245u + 12345u; }

TEST(MdecCore, VectorPathsEqualThePlainOnes)
{
    mdec_fresh(); // the start-up self-check has passed if this returns
    const std::vector<u16> basis = mdec_enc_scale_upload();
    u32 x = 12345;
    for (int table = 0; table < 3; table++) {
        if (table == 1)
            for (int i = 0; i < 64; i++)
                mdec.scale[(i % 8) * 8 + i / 8] = static_cast<s16>(static_cast<s16>(basis[i]) >> 3);
        if (table == 2) // anything a restored state may hold
            for (auto& s : mdec.scale)
                s = static_cast<s16>(rng(&x) >> 16);
        for (int b = 0; b < 3000; b++) {
            alignas(16) s16 blk[64] = {};
            const int kind = b % 4;
            for (int i = 0; i < 64; i++) {
                const u32 r = rng(&x) >> 8;
                if (kind == 0 && i > 0)
                    break; // DC only
                if (kind == 1 && (i / 8) % 3 != 0)
                    continue; // zero rows
                const s32 v = kind == 3 ? ((r & 1) ? 16383 : -16384) : static_cast<s32>(r % 32768) - 16384;
                blk[i] = static_cast<s16>(kind == 3 && (r & 6) ? 0 : v);
            }
            alignas(16) s16 ref[64], vec[64];
            std::memcpy(ref, blk, sizeof ref);
            std::memcpy(vec, blk, sizeof vec);
            mdec_idct_reference(ref);
            idct_block_sse2(vec);
            ASSERT_EQ(0, std::memcmp(ref, vec, sizeof ref)) << "table " << table << " block " << b;
            if (kind == 0) {
                idct_block_dc_only(blk);
                ASSERT_EQ(0, std::memcmp(ref, blk, sizeof ref)) << "dc table " << table << " block " << b;
            }
        }
    }
    for (int row = 0; row < 4000; row++) {
        mdec.output_depth = 2;
        mdec.output_signed = row & 1;
        s16 y[8], cr[4], cb[4];
        for (auto& v : y)
            v = static_cast<s16>(static_cast<s32>(rng(&x) >> 24) - 128);
        for (int i = 0; i < 4; i++) {
            cr[i] = static_cast<s16>(static_cast<s32>(rng(&x) >> 24) - 128);
            cb[i] = static_cast<s16>(static_cast<s32>(rng(&x) >> 24) - 128);
        }
        u8 vec[24], ref[24];
        mdec_encode_row24_sse2(y, cr, cb, mdec.output_signed ? 0x80 : 0, vec);
        u8* out = ref;
        for (int i = 0; i < 8; i++)
            out = emit_rgb_pixel(out, y[i], cr[i / 2], cb[i / 2]);
        ASSERT_EQ(0, std::memcmp(vec, ref, 24)) << "row " << row;
    }
}

TEST(MdecCore, PartialMacroblockStopsWithTheBlockItEndedAfter)
{
    // Each block is a DC word and an end word.
    struct Case {
        u32 blocks;
        u32 reason, macroblocks;
    };
    const Case cases[] = {{6, 1, 1}, {7, 3, 1}, {8, 4, 1}, {9, 5, 1}, {10, 6, 1}, {11, 7, 1}, {12, 1, 2}};
    for (const Case& c : cases) {
        mdec_fresh();
        std::vector<u16> h;
        for (u32 b = 0; b < c.blocks; b++) {
            h.push_back(0x0010);
            h.push_back(0xFE00);
        }
        mdec_send(mdec_enc_decode_words(2, false, false, h));
        EXPECT_EQ(c.reason, mdec.decode_stop_reason) << c.blocks;
        EXPECT_EQ(c.macroblocks, mdec.decode_macroblocks) << c.blocks;
        EXPECT_EQ(768u * c.macroblocks, mdec.output_size) << c.blocks;
        EXPECT_EQ(c.blocks, mdec.decode_blocks) << c.blocks;
        EXPECT_EQ(2 * c.blocks, mdec.decode_input_pos) << c.blocks;
    }
}

TEST(MdecCore, MonochromeDepthsGiveOneBytePerPixel)
{
    std::vector<u8> out[2];
    for (u32 depth = 0; depth < 2; depth++) {
        mdec_fresh();
        mdec_send(mdec_enc_decode_words(depth, false, false, {0x0040, 0xFE00, 0x0005, 0xFE00}));
        EXPECT_EQ(2u, mdec.decode_macroblocks);
        EXPECT_EQ(1u, mdec.decode_stop_reason);
        out[depth] = mdec_drain();
    }
    ASSERT_EQ(128u, out[0].size());
    EXPECT_EQ(out[0], out[1]);
    // Padding to a whole word after the last block makes no block of its own.
    const struct {
        std::vector<u16> stream;
        u32 blocks;
    } padded[] = {{{0x0001, 0x0401, 0xFE00, 0xFE00}, 1}, {{0x0040, 0xFE00, 0x0005, 0xFE00, 0xFE00, 0xFE00}, 2}};
    for (const auto& c : padded) {
        mdec_fresh();
        mdec_send(mdec_enc_decode_words(1, false, false, c.stream));
        EXPECT_EQ(c.blocks, mdec.decode_macroblocks);
        EXPECT_EQ(64u * c.blocks, mdec_drain().size());
    }
    mdec_fresh();
    mdec_send(mdec_enc_decode_words(0, true, false, {0x0040, 0xFE00, 0x0005, 0xFE00}));
    const std::vector<u8> s = mdec_drain();
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(out[0][i] ^ 0x80, s[i]) << i;
}

TEST(MdecCore, PictureDecodesCloseToItsSource)
{
    const std::vector<u8> src = mdec_test_picture();
    mdec_fresh();
    mdec_send(mdec_picture_words(2));
    EXPECT_EQ(4u, mdec.decode_macroblocks);
    EXPECT_EQ(1u, mdec.decode_stop_reason);
    const std::vector<u8> out24 = mdec_drain();
    ASSERT_EQ(32u * 32 * 3, out24.size());
    std::vector<u8> pic(out24.size());
    mdec_enc_place(out24.data(), 32, 32, 3, pic.data());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < pic.size(); i++) {
        const int d = std::abs(pic[i] - src[i]);
        worst = d > worst ? d : worst;
        sum += d;
    }
    EXPECT_LE(worst, 6);
    EXPECT_LT(sum / pic.size(), 1.5);

    // 15-bit output is the 24-bit one packed, with and without the flags.
    for (int flags = 0; flags < 4; flags++) {
        mdec_fresh();
        mdec_send(mdec_picture_words(3, flags & 1, flags & 2));
        const std::vector<u8> out15 = mdec_drain();
        ASSERT_EQ(32u * 32 * 2, out15.size());
        for (size_t i = 0; i < 32 * 32; i++) {
            auto five = [](u32 v) { return (v + 4) >> 3 > 31 ? 31u : (v + 4) >> 3; };
            u32 px = five(out24[3 * i]) | five(out24[3 * i + 1]) << 5 | five(out24[3 * i + 2]) << 10;
            px ^= (flags & 2) ? 0x8000 : 0;
            px ^= (flags & 1) ? 0x4210 : 0;
            ASSERT_EQ(px, out15[2 * i] | u32{out15[2 * i + 1]} << 8) << "pixel " << i << " flags " << flags;
        }
    }
    // Signed 24-bit is the unsigned bytes with the top bit flipped.
    mdec_fresh();
    mdec_send(mdec_picture_words(2, true));
    const std::vector<u8> signed24 = mdec_drain();
    for (size_t i = 0; i < out24.size(); i++)
        ASSERT_EQ(out24[i] ^ 0x80, signed24[i]) << i;
}
