// The geometry commands through gte_execute: projection (division, clamps,
// depth cue), NCLIP, the depth averages, MVMVA's overflow bounds and the small
// vector products. Expected values are worked out by hand from the hardware's
// fixed-point rules.

#include "tests/gte/gte_fixture.h"

namespace {

constexpr u32 RTPS = 0x01, NCLIP = 0x06, OP = 0x0C, MVMVA = 0x12, SQR = 0x28, AVSZ3 = 0x2D, AVSZ4 = 0x2E,
              RTPT = 0x30, GPF = 0x3D, GPL = 0x3E;

using Geometry = GteTest;

struct RtpsCase {
    const char* name;
    u32 cmd_bits;
    s32 trz;
    u32 vxy;
    u32 h;
    s32 ofx, ofy;
    s32 dqa, dqb;
    // expected
    u32 sz3, sxy2, ir3, mac0, ir0, flag;
};

// Identity rotation, no X/Y translation. With DQA = 1 and DQB = 0, MAC0 shows the quotient.
const RtpsCase k_rtps_cases[] = {
    {"divides", kSf, 0x400, xy(0x100, 0x80), 0x200, 0, 0, 1, 0, 0x400, xy(0x80, 0x40), 0x400, 0x8000, 8, 0},
    {"zero depth overflows the division", kSf, 0, 0, 0x200, 0, 0, 1, 0, 0, 0, 0, 0x1FFFF, 0x1F, 0x80020000u},
    {"negative depth also clamps SZ3", kSf, -1, 0, 0x200, 0, 0, 1, 0, 0, 0, 0xFFFFFFFFu, 0x1FFFF, 0x1F, 0x80060000u},
    {"H = 2*SZ3 overflows", kSf, 0x100, 0, 0x200, 0, 0, 1, 0, 0x100, 0, 0x100, 0x1FFFF, 0x1F, 0x80020000u},
    {"H = 2*SZ3 - 1 divides", kSf, 0x100, 0, 0x1FF, 0, 0, 1, 0, 0x100, 0, 0x100, 0x1FF00, 0x1F, 0},
    {"X = 0x4000000 clamps with bit 14", kSf, 0x100, 0, 0, 0x4000000, 0, 1, 0, 0x100, xy(1023, 0), 0x100, 0, 0,
     0x80004000u},
    {"X = -0x4000000 is in range", kSf, 0x100, 0, 0, -0x4000000, 0, 1, 0, 0x100, xy(-1024, 0), 0x100, 0, 0, 0},
    {"Y clamps with bit 13", kSf, 0x100, 0, 0, 0, 0x4000000, 1, 0, 0x100, xy(0, 1023), 0x100, 0, 0, 0x80002000u},
    {"depth cue above 32 bits", kSf, 0x100, 0, 0x1FF, 0, 0, 1, 0x7FFFFFFF, 0x100, 0, 0x100, 0x8001FEFFu, 0x1000,
     0x80011000u},
    {"depth cue below 32 bits", kSf, 0x100, 0, 0x1FF, 0, 0, -1, INT32_MIN, 0x100, 0, 0x100, 0x7FFE0100u, 0,
     0x80009000u},
    {"IR0 clamps without the summary", kSf, 0x100, 0, 0, 0, 0, 0, 0x2000000, 0x100, 0, 0x100, 0x2000000, 0x1000,
     0x1000u},
    {"IR0 of exactly 0x1000 sets no bit", kSf, 0x100, 0, 0, 0, 0, 0, 0x1000000, 0x100, 0, 0x100, 0x1000000, 0x1000, 0},
    {"depth cue of exactly 0x7FFFFFFF fits", kSf, 0x100, 0, 0, 0, 0, 0, 0x7FFFFFFF, 0x100, 0, 0x100, 0x7FFFFFFFu,
     0x1000, 0x1000u},
    {"depth cue of exactly -0x80000000 fits", kSf, 0x100, 0, 0, 0, 0, 0, INT32_MIN, 0x100, 0, 0x100, 0x80000000u, 0,
     0x1000u},
    // The table division by hand, H 0x100 / SZ3 0x5ED: z = 5, d = 0xBDA0, entry
    // (0xBDA0 - 0x7FC0) >> 7 = 123 is (0x40000 / 379 + 1) / 2 - 0x101 = 89, so
    // u = 0x15A; d = 0xFFB6, then 0x1599C; (0x2000 * 0x1599C + 0x8000) >> 16 =
    // 11060 exactly, where the truncated product gives 11059.5.
    {"divides as the hardware's table does", kSf, 0x5ED, 0, 0x100, 0, 0, 1, 0, 0x5ED, 0, 0x5ED, 0x2B34, 2, 0},
    {"sf clear: IR3 clamps, depth in range sets no bit", 0, 0x10, 0, 0, 0, 0, 1, 0, 0x10, 0, 0x7FFF, 0, 0, 0},
    {"depth beyond 16 bits sets bit 22 (no summary)", kSf, 0x8000, 0, 0, 0, 0, 1, 0, 0x8000, 0, 0x7FFF, 0, 0, 0x400000u},
    {"lm clamps IR1 at 0", kSf | kLm, 0x400, xy(-0x100, 0), 0x200, 0, 0, 1, 0, 0x400, 0, 0x400, 0x8000, 8,
     0x81000000u},
};

TEST_F(Geometry, RtpsProjection)
{
    for (const RtpsCase& c : k_rtps_cases) {
        SCOPED_TRACE(c.name);
        cpu = make_cpu();
        diagonal(C_RT, 0x1000, 0x1000, 0x1000);
        ctc(C_TRZ, static_cast<u32>(c.trz));
        ctc(C_H, c.h);
        ctc(C_OFX, static_cast<u32>(c.ofx));
        ctc(C_OFY, static_cast<u32>(c.ofy));
        ctc(C_DQA, static_cast<u32>(c.dqa));
        ctc(C_DQB, static_cast<u32>(c.dqb));
        mtc(D_VXY0, c.vxy);
        mtc(D_SZ3, 0x1234);
        mtc(D_SXY2, 0xABCD);
        run(RTPS | c.cmd_bits);
        EXPECT_EQ(mfc(D_SZ3), c.sz3);
        EXPECT_EQ(mfc(D_SZ2), 0x1234u); // the depth FIFO moved
        EXPECT_EQ(mfc(D_SXY2), c.sxy2);
        EXPECT_EQ(mfc(D_SXYP), c.sxy2);
        EXPECT_EQ(mfc(D_SXY1), 0xABCDu);
        EXPECT_EQ(mfc(D_IR3), c.ir3);
        EXPECT_EQ(mfc(D_MAC0), c.mac0);
        EXPECT_EQ(mfc(D_IR0), c.ir0);
        EXPECT_EQ(cfc(C_FLAG), c.flag);
    }
}

// The table division stays within a few units (of 1/65536) of the exact
// quotient; a wrong table entry or step is far off.
TEST_F(Geometry, DivisionTracksTheExactQuotient)
{
    diagonal(C_RT, 0x1000, 0x1000, 0x1000);
    ctc(C_DQA, 1);
    for (u32 sz = 1; sz <= 0xFFFF; sz += 37) {
        for (u32 h : {1u, 0x155u, 0x400u, 0xFFFFu}) {
            if (h >= 2 * sz)
                continue;
            ctc(C_TRZ, sz);
            ctc(C_H, h);
            run(RTPS | kSf);
            const u64 exact = (static_cast<u64>(h) << 16) / sz;
            const u32 q = mfc(D_MAC0);
            if (exact >= 0x1FFFF) {
                EXPECT_EQ(q, 0x1FFFFu);
                continue;
            }
            ASSERT_LE(q > exact ? q - exact : exact - q, 3u) << "H " << h << " SZ3 " << sz;
        }
    }
}

// Only the third vertex's depth cue reaches MAC0, IR0 and FLAG (the first
// one's would overflow); all three land in the FIFOs.
TEST_F(Geometry, RtptProjectsThreeVertices)
{
    diagonal(C_RT, 0x1000, 0x1000, 0x1000);
    ctc(C_H, 0x100);
    ctc(C_DQA, 1);
    ctc(C_DQB, 0x7FFF7FFF);
    mtc(D_VXY0, xy(0x10, 0));
    mtc(D_VZ0, 0x100);
    mtc(D_VXY1, xy(0x20, 0));
    mtc(D_VZ1, 0x200);
    mtc(D_VXY2, xy(0x30, 0x30));
    mtc(D_VZ2, 0x400);
    mtc(D_SZ3, 0x77);
    run(RTPT | kSf);
    EXPECT_EQ(mfc(D_SZ0), 0x77u); // three pushes move the old SZ3 to SZ0
    EXPECT_EQ(mfc(D_SZ1), 0x100u);
    EXPECT_EQ(mfc(D_SZ2), 0x200u);
    EXPECT_EQ(mfc(D_SZ3), 0x400u);
    EXPECT_EQ(mfc(D_SXY0), xy(0x10, 0)); // q = 1.0
    EXPECT_EQ(mfc(D_SXY1), xy(0x10, 0)); // q = 0.5
    EXPECT_EQ(mfc(D_SXY2), xy(0xC, 0xC)); // q = 0.25
    EXPECT_EQ(mfc(D_MAC0), 0x7FFFBFFFu);
    EXPECT_EQ(mfc(D_IR0), 0x1000u);
    EXPECT_EQ(cfc(C_FLAG), 0x1000u);
}

TEST_F(Geometry, NclipWinding)
{
    struct Case {
        s32 x0, y0, x1, y1, x2, y2;
        u32 mac0, flag;
    };
    const Case cases[] = {
        {0, 0, 10, 0, 0, 10, 100, 0},
        {0, 0, 0, 10, 10, 0, static_cast<u32>(-100), 0},
        {5, 5, 5, 5, 5, 5, 0, 0},
        {-32768, -32768, 32767, -32768, -32768, 32767, 0xFFFE0001u, 0x80010000u}, // above 0x7FFFFFFF
        {-32768, -32768, -32768, 32767, 32767, -32768, 0x0001FFFFu, 0x80008000u}, // below -0x80000000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1);
        mtc(D_SXY0, xy(c.x0, c.y0));
        mtc(D_SXY1, xy(c.x1, c.y1));
        mtc(D_SXY2, xy(c.x2, c.y2));
        run(NCLIP);
        EXPECT_EQ(mfc(D_MAC0), c.mac0);
        EXPECT_EQ(cfc(C_FLAG), c.flag);
        EXPECT_EQ(gte_nclip_precise_bltz(c.mac0), static_cast<int>(c.mac0 >> 31));
    }
}

TEST_F(Geometry, AverageDepth)
{
    struct Case {
        u32 cmd;
        u32 sz0, sz;  // SZ0, and SZ1..SZ3 alike
        s32 factor;   // ZSF3 or ZSF4
        u32 mac0, otz, flag;
    };
    const Case cases[] = {
        {AVSZ3, 0, 0x100, 0x555, 0xFFF00, 0xFF, 0},
        {AVSZ3, 0, 0xFFFF, 0x1000, 0x2FFFD000u, 0xFFFF, 0x80040000u},  // OTZ clamps, MAC0 fits
        {AVSZ3, 0, 0x5555, 0x1000, 0x0FFFF000u, 0xFFFF, 0},            // OTZ reaches 0xFFFF unclamped
        {AVSZ3, 0, 0xFFFF, 0x7FFF, 0x7FFB8003u, 0xFFFF, 0x80050000u},  // the product exceeds 32 bits
        {AVSZ3, 0, 1, -0x1000, 0xFFFFD000u, 0, 0x80040000u},           // negative average
        {AVSZ3, 0xFFFF, 0x100, 0x555, 0xFFF00, 0xFF, 0},                // SZ0 is not part of it
        {AVSZ4, 0x10, 0x20, 0x400, 0x1C000, 0x1C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cmd << " " << c.sz << " " << c.factor);
        mtc(D_SZ0, c.sz0);
        for (int r = D_SZ1; r <= D_SZ3; r++)
            mtc(r, c.sz);
        ctc(c.cmd == AVSZ3 ? C_ZSF3 : C_ZSF4, static_cast<u32>(c.factor));
        run(c.cmd);
        EXPECT_EQ(mfc(D_MAC0), c.mac0);
        EXPECT_EQ(mfc(D_OTZ), c.otz);
        EXPECT_EQ(cfc(C_FLAG), c.flag);
    }
}

struct MvmvaCase {
    const char* name;
    u32 bits;         // sf, lm and the mx / v / cv fields
    s32 tr;           // TRX (and BK, FC) for each row
    s16 m11, vx;      // RT11 and V0's X (rows 2 and 3 get the same)
    u32 mac, ir, flag; // MAC1 and IR1; rows 2 and 3 alike with their own bits
};

constexpr u32 mx(u32 v) { return v << 17; }
constexpr u32 vsel(u32 v) { return v << 15; }
constexpr u32 cv(u32 v) { return v << 13; }

const MvmvaCase k_mvmva_cases[] = {
    {"36-bit top in range", 0, 0x7FFFFF, 1, 0, 0xFFFFF000u, 0xFFFFF000u, 0},
    {"36-bit top reached", 0, 0x7FFFFF, 0xFFF, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
    {"36-bit top crossed", 0, 0x7FFFFF, 0x1000, 1, 0x00000000u, 0, 0xF0000000u},
    {"36-bit bottom in range", 0, -0x800000, 1, 0, 0x00000000u, 0, 0},
    {"36-bit bottom crossed", 0, -0x800000, 1, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x8E000000u},
    {"sf checks no MAC bound", kSf, 0x800000, 0, 0, 0x800000u, 0x7FFF, 0x81C00000u},
    {"lm clamps at 0", kSf | kLm, -1, 0, 0, 0xFFFFFFFFu, 0, 0x81C00000u},
    {"IR of exactly 0x7FFF sets no bit", kSf, 0x7FFF, 0, 0, 0x7FFF, 0x7FFF, 0},
    {"IR of exactly -0x8000 sets no bit", kSf, -0x8000, 0, 0, 0xFFFF8000u, 0xFFFF8000u, 0},
    {"zero matrix keeps the translation", kSf | mx(3), 0x123, 0x1000, 0x100, 0x123, 0x123, 0},
    {"no translation: plain product", kSf | cv(3), 0x123, 0x800, 0x100, 0x80, 0x80, 0},
    {"light matrix and background", kSf | mx(1) | cv(1), 0x40, 0x800, 0x100, 0xC0, 0xC0, 0},
    {"light colour matrix and far colour", kSf | mx(2) | cv(2), 0x40, 0x800, 0x100, 0xC0, 0xC0, 0},
    {"vector from IR", kSf | vsel(3) | cv(3), 0, 0x1000, 0x100, 0x300, 0x300, 0},
};

TEST_F(Geometry, MvmvaSelectsAndBounds)
{
    for (const MvmvaCase& c : k_mvmva_cases) {
        SCOPED_TRACE(c.name);
        cpu = make_cpu();
        for (int base : {C_RT, C_L, C_LC})
            diagonal(base, c.m11, c.m11, c.m11);
        for (int row = 0; row < 3; row++) {
            ctc(C_TRX + row, static_cast<u32>(c.tr));
            ctc(C_RBK + row, static_cast<u32>(c.tr));
            ctc(C_RFC + row, static_cast<u32>(c.tr));
        }
        mtc(D_VXY0, xy(c.vx, c.vx));
        mtc(D_VZ0, static_cast<u32>(c.vx));
        ir(0x300, 0x300, 0x300);
        run(MVMVA | c.bits);
        for (int n = 0; n < 3; n++) {
            EXPECT_EQ(mfc(D_MAC1 + n), c.mac) << "row " << n + 1;
            EXPECT_EQ(mfc(D_IR1 + n), c.ir) << "row " << n + 1;
        }
        EXPECT_EQ(cfc(C_FLAG), c.flag);
    }
}

TEST_F(Geometry, VectorProducts)
{
    struct Case {
        const char* name;
        u32 cmd;
        s32 ir0, ir1, ir2, ir3;
        u32 mac1, mac2, mac3; // after the command (GPL adds to 0x10, 0x20, 0x730)
        u32 ir_out[3];
        u32 rgb2, flag;
    };
    const u32 kept = 0x11223344u; // RGB2 before; OP and SQR leave the FIFO alone
    const Case cases[] = {
        {"OP", OP | kSf, 0, 0x100, 0x200, 0x300, 0x100, static_cast<u32>(-0x200), 0x100,
         {0x100, static_cast<u32>(-0x200), 0x100}, kept, 0},
        {"OP lm", OP | kSf | kLm, 0, 0x100, 0x200, 0x300, 0x100, static_cast<u32>(-0x200), 0x100,
         {0x100, 0, 0x100}, kept, 0x80800000u},
        {"SQR", SQR | kSf, 0, 0x1000, -0x1000, 0x2000, 0x1000, 0x1000, 0x4000, {0x1000, 0x1000, 0x4000}, kept, 0},
        {"SQR sf clear", SQR, 0, 0x1000, 2, -3, 0x1000000, 4, 9, {0x7FFF, 4, 9}, kept, 0x81000000u},
        {"GPF", GPF | kSf, 0x800, 0x1000, 0x800, 0x100, 0x800, 0x400, 0x80, {0x800, 0x400, 0x80}, 0xAA084080u, 0},
        {"GPF colour 255 unclamped", GPF | kSf, 0x1000, 0xFF0, 0xF, 0x10, 0xFF0, 0xF, 0x10, {0xFF0, 0xF, 0x10},
         0xAA0100FFu, 0},
        {"GPL", GPL | kSf, 0x800, 0x1000, 0x800, 0x100, 0x810, 0x420, 0x7B0, {0x810, 0x420, 0x7B0}, 0xAA7B4281u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cpu = make_cpu();
        diagonal(C_RT, 0x1000, 0x1000, 0x1000);
        mtc(D_IR0, static_cast<u32>(c.ir0));
        ir(c.ir1, c.ir2, c.ir3);
        mtc(D_MAC1, 0x10);
        mtc(D_MAC2, 0x20);
        mtc(D_MAC3, 0x730);
        mtc(D_RGBC, 0xAA000000u);
        mtc(D_RGB2, kept);
        run(c.cmd);
        EXPECT_EQ(mfc(D_MAC1), c.mac1);
        EXPECT_EQ(mfc(D_MAC2), c.mac2);
        EXPECT_EQ(mfc(D_MAC3), c.mac3);
        for (int n = 0; n < 3; n++)
            EXPECT_EQ(mfc(D_IR1 + n), c.ir_out[n]) << "IR" << n + 1;
        EXPECT_EQ(mfc(D_RGB2), c.rgb2);
        EXPECT_EQ(cfc(C_FLAG), c.flag);
    }
}

} // namespace
