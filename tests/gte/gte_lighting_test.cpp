// The lighting and colour commands through gte_execute, one table: the light
// transform and light colour, the multiply by the vertex colour, the fades
// toward the far colour (their clamped term and its flags), the three-vertex
// forms and what each pushes into the colour FIFO.

#include "tests/gte/gte_fixture.h"

namespace {

constexpr u32 DPCS = 0x10, INTPL = 0x11, NCDS = 0x13, CDP = 0x14, NCDT = 0x16, NCCS = 0x1B, CC = 0x1C, NCS = 0x1E,
              NCT = 0x20, DPCL = 0x29, DPCT = 0x2A, NCCT = 0x3F;

// IR3 and colour saturation (bits 22-19) do not raise the summary bit 31.

// The colour FIFO before every case.
constexpr u32 F0 = 0x0A0A0A0Au, F1 = 0x0B0B0B0Bu, F2 = 0x0C0C0C0Cu;

enum VertexSet { kZero, kAxes, kSlope };
const s16 k_vertices[3][3][3] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {{0x800, 0, 0}, {0, 0x800, 0}, {0, 0, 0x800}},
    {{0x1000, 0x800, 0x400}, {0, 0, 0}, {0, 0, 0}},
};

struct LightCase {
    const char* name;
    u32 cmd;
    s16 l, lc; // diagonals of the light and light colour matrices
    s32 bk[3], fc[3];
    VertexSet vertices;
    u32 rgbc;
    s32 ir0, ir[3];
    u32 fifo_in[3];
    // expected
    s32 mac[3];
    u32 fifo[3];
    u32 flag;
};

const LightCase k_cases[] = {
    {"NCS: background colour only, R clamps", NCS | kSf, 0, 0, {0x1000, 0, 0}, {}, kZero, 0x55000000u, 0, {},
     {F0, F1, F2}, {0x1000, 0, 0}, {F1, F2, 0x550000FFu}, 0x00200000u},
    {"NCT pushes three", NCT | kSf, 0x1000, 0x1000, {}, {}, kAxes, 0x30000000u, 0, {}, {F0, F1, F2},
     {0, 0, 0x800}, {0x30000080u, 0x30008000u, 0x30800000u}, 0},
    {"CC multiplies by RGBC", CC | kSf, 0, 0, {0x1000, 0x1000, 0x1000}, {}, kZero, 0x55204080u, 0, {},
     {F0, F1, F2}, {0x800, 0x400, 0x200}, {F1, F2, 0x55204080u}, 0},
    {"CC negative light, lm clear", CC | kSf, 0, 0, {-0x1000, 0, 0}, {}, kZero, 0x55204080u, 0, {}, {F0, F1, F2},
     {-0x800, 0, 0}, {F1, F2, 0x55000000u}, 0x00200000u},
    {"CC negative light, lm set", CC | kSf | kLm, 0, 0, {-0x1000, 0, 0}, {}, kZero, 0x55204080u, 0, {},
     {F0, F1, F2}, {0, 0, 0}, {F1, F2, 0x55000000u}, 0x81000000u},
    {"NCCS", NCCS | kSf, 0x1000, 0x1000, {}, {}, kSlope, 0x00808080u, 0, {}, {F0, F1, F2}, {0x800, 0x400, 0x200},
     {F1, F2, 0x00204080u}, 0},
    {"NCCT pushes three", NCCT | kSf, 0x1000, 0x1000, {}, {}, kAxes, 0x11808080u, 0, {}, {F0, F1, F2},
     {0, 0, 0x400}, {0x11000040u, 0x11004000u, 0x11400000u}, 0},
    // NCDS, NCDT and CDP multiply by the vertex colour first, as (R*IR1) << 4,
    // then fade that toward FC << 12 by IR0 and shift by sf*12. Worked by hand:
    // a light of 0x1000 on 0x80 is 0x800000; toward FC 0x400 the term is
    // (0x400000 - 0x800000) >> 12 = -0x400, and IR0 = 0x1000 gives 0x400.
    {"NCDS fogs toward grey", NCDS | kSf, 0, 0x1000, {0x1000, 0x1000, 0x1000}, {0x400, 0x400, 0x400}, kZero,
     0x00808080u, 0x1000, {}, {F0, F1, F2}, {0x400, 0x400, 0x400}, {F1, F2, 0x00404040u}, 0},
    {"NCDT fogs toward grey", NCDT | kSf, 0, 0x1000, {0x1000, 0x1000, 0x1000}, {0x400, 0x400, 0x400}, kZero,
     0x00808080u, 0x1000, {}, {F0, F1, F2}, {0x400, 0x400, 0x400}, {0x00404040u, 0x00404040u, 0x00404040u}, 0},
    {"CDP fogs toward grey", CDP | kSf, 0, 0x1000, {0x1000, 0x1000, 0x1000}, {0x400, 0x400, 0x400}, kZero,
     0x00808080u, 0x1000, {}, {F0, F1, F2}, {0x400, 0x400, 0x400}, {F1, F2, 0x00404040u}, 0},
    // Half-way: R (0x800000 + 0x800 * -0x800) >> 12 = 0x400, G (0x400000 + 0x800 *
    // -0x400) >> 12 = 0x200, B (0x200000 + 0x800 * 0xE00) >> 12 = 0x900.
    {"NCDS half-way toward a blue", NCDS | kSf, 0, 0, {0x1000, 0x800, 0x400}, {0, 0, 0x1000}, kZero,
     0x00808080u, 0x800, {}, {F0, F1, F2}, {0x400, 0x200, 0x900}, {F1, F2, 0x00902040u}, 0},
    // Each vertex lights one channel 0x800: 0x400000 toward 0x400000 stays, the
    // unlit channels go half-way from 0 to 0x400 (0x200).
    {"NCDT half-way, per vertex", NCDT | kSf, 0x1000, 0x1000, {}, {0x400, 0x400, 0x400}, kAxes, 0x11808080u, 0x800,
     {}, {F0, F1, F2}, {0x200, 0x200, 0x400}, {0x11202040u, 0x11204020u, 0x11402020u}, 0},
    // IR 0x1000, 0x800, 0x400 on 0x80, 0x40, 0xFF: 0x800000, 0x200000, 0x3FC000.
    // Terms -0x700, (0x9000000 - 0x200000) >> 12 = 0x8E00 clamped to 0x7FFF
    // (bit 23), -0x5FC. MAC (0x800000 - 0x380000) >> 12 = 0x480,
    // (0x200000 + 0x3FFF800) >> 12 = 0x41FF (colour 0x41F clamps, bit 20), 0xFE.
    {"CDP half-way, the G term saturates", CDP | kSf, 0, 0x1000, {}, {0x100, 0x9000, -0x200}, kZero, 0x2AFF4080u,
     0x800, {0x1000, 0x800, 0x400}, {F0, F1, F2}, {0x480, 0x41FF, 0xFE}, {F1, F2, 0x2A0FFF48u}, 0x80900000u},
    {"CDP with far colour 0", CDP | kSf, 0, 0, {0x1000, 0x1000, 0x1000}, {}, kZero, 0x00808080u, 0x800, {},
     {F0, F1, F2}, {0x400, 0x400, 0x400}, {F1, F2, 0x00404040u}, 0},
    // sf clear: nothing is shifted. 0x800000 toward FC << 12 by IR0 = 1 is
    // FC << 12 while the term fits: -0x8000 fits, +0x8000 clamps to 0x7FFF.
    {"NCDS sf clear: the unshifted term", NCDS, 0, 0, {0x1000, 0x1000, 0x1000}, {0x7F8, 0x808, 0x801}, kZero,
     0x00808080u, 1, {}, {F0, F1, F2}, {0x7F8000, 0x807FFF, 0x801000}, {F1, F2, 0x00FFFFFFu}, 0x81F80000u},
    // Toward 0x400 the term -0x400000 clamps to -0x8000: 0x800000 - 0x8000000.
    {"NCDT sf clear: the term saturates negative", NCDT, 0, 0, {0x1000, 0x1000, 0x1000}, {0x400, 0x400, 0x400},
     kZero, 0x11808080u, 0x1000, {}, {F0, F1, F2}, {-0x7800000, -0x7800000, -0x7800000},
     {0x11000000u, 0x11000000u, 0x11000000u}, 0x81F80000u},
    {"CDP sf clear", CDP, 0, 0, {0x1000, 0x1000, 0x1000}, {0x7F7, 0x400, 0x800}, kZero, 0x00808080u, 1, {},
     {F0, F1, F2}, {0x7F8000, 0x7F8000, 0x800000}, {F1, F2, 0x00FFFFFFu}, 0x81F80000u},
    {"DPCS with IR0 = 0 keeps RGBC", DPCS | kSf, 0, 0, {}, {0x7000, 0x7000, 0x7000}, kZero, 0x55123456u, 0, {},
     {F0, F1, F2}, {0x560, 0x340, 0x120}, {F1, F2, 0x55123456u}, 0},
    {"DPCS with IR0 = 1.0 gives FC", DPCS | kSf, 0, 0, {}, {0x800, 0x100, 0x1000}, kZero, 0x66302010u, 0x1000, {},
     {F0, F1, F2}, {0x800, 0x100, 0x1000}, {F1, F2, 0x66FF1080u}, 0x00080000u},
    {"DPCS clamps the fade term", DPCS | kSf, 0, 0, {}, {0x10000, 0, 0}, kZero, 0, 0x1000, {}, {F0, F1, F2},
     {0x7FFF, 0, 0}, {F1, F2, 0x000000FFu}, 0x81200000u},
    {"DPCT fades the FIFO in order", DPCT | kSf, 0, 0, {}, {}, kZero, 0x77000000u, 0, {},
     {0x01020304u, 0x05060708u, 0x090A0B0Cu}, {0xC0, 0xB0, 0xA0}, {0x77020304u, 0x77060708u, 0x770A0B0Cu}, 0},
    {"DPCL", DPCL | kSf, 0, 0, {}, {}, kZero, 0x00808080u, 0, {0x1000, 0x1000, 0x1000}, {F0, F1, F2},
     {0x800, 0x800, 0x800}, {F1, F2, 0x00808080u}, 0},
    {"DPCL lm: a negative product sets bit 24", DPCL | kSf | kLm, 0, 0, {}, {}, kZero, 0x00808080u, 0,
     {-0x100, 0x1000, 0x1000}, {F0, F1, F2}, {0, 0x800, 0x800}, {F1, F2, 0x00808000u}, 0x81000000u},
    {"DPCL lm clear: the colour clamps instead", DPCL | kSf, 0, 0, {}, {}, kZero, 0x00808080u, 0,
     {-0x100, 0x1000, 0x1000}, {F0, F1, F2}, {-0x80, 0x800, 0x800}, {F1, F2, 0x00808000u}, 0x00200000u},
    {"DPCL fades the product", DPCL | kSf, 0, 0, {}, {0x400, 0x400, 0x400}, kZero, 0x00808080u, 0x800,
     {0x1000, 0x1000, 0x1000}, {F0, F1, F2}, {0x600, 0x600, 0x600}, {F1, F2, 0x00606060u}, 0},
    {"INTPL", INTPL | kSf, 0, 0, {}, {0, 0x1000, 0x800}, kZero, 0x01000000u, 0x800, {0x1000, 0, 0x800},
     {F0, F1, F2}, {0x800, 0x800, 0x800}, {F1, F2, 0x01808080u}, 0},
    {"INTPL sf clear: +8 clamps the term, -8 does not", INTPL, 0, 0, {}, {8, -8, 7}, kZero, 0, 0, {0, 0, 0},
     {F0, F1, F2}, {0, 0, 0}, {F1, F2, 0}, 0x81000000u},
};

TEST_F(GteTest, LightingAndColourCommands)
{
    for (const LightCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        cpu = make_cpu();
        diagonal(C_L, c.l, c.l, c.l);
        diagonal(C_LC, c.lc, c.lc, c.lc);
        for (int n = 0; n < 3; n++) {
            ctc(C_RBK + n, static_cast<u32>(c.bk[n]));
            ctc(C_RFC + n, static_cast<u32>(c.fc[n]));
            const s16* v = k_vertices[c.vertices][n];
            mtc(D_VXY0 + 2 * n, xy(v[0], v[1]));
            mtc(D_VZ0 + 2 * n, static_cast<u16>(v[2]));
            mtc(D_RGB0 + n, c.fifo_in[n]);
        }
        mtc(D_RGBC, c.rgbc);
        mtc(D_IR0, static_cast<u32>(c.ir0));
        ir(c.ir[0], c.ir[1], c.ir[2]);
        run(c.cmd);
        for (int n = 0; n < 3; n++) {
            EXPECT_EQ(static_cast<s32>(mfc(D_MAC1 + n)), c.mac[n]) << "MAC" << n + 1;
            EXPECT_EQ(mfc(D_RGB0 + n), c.fifo[n]) << "RGB" << n;
        }
        EXPECT_EQ(cfc(C_FLAG), c.flag);
    }
}

} // namespace
