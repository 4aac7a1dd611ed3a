// The PGXP shadow and its instruction hooks, driven by hand-made instruction
// words and their operand values (no guest code runs): what a projection
// pushes, what SWC2, loads, stores, COP2 moves and ALU instructions carry
// along, what the GPU is answered, and how generations drop records.

#include "tests/gte/gte_side_fixture.h"

#include <cstring>
#include <string>

#include "gpu/widescreen.h"
#include "gte/pgxp_shadow.h"
#include "runtime/interp.h"

namespace {

namespace P = Quorvalin::Pgxp;

constexpr u32 kAddr = 0x80010000u; // a RAM word

// None of the fields but the immediate of itype is masked, so a register number or shift amount
// above 31 would spill into its neighbour. The mask lets a signed offset be given as its low 16
// bits, such as 0xFFFC for -4.
u32 special(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct) { return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct; }
u32 itype(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
u32 cop2_move(u32 rs, u32 rt, u32 rd) { return 0x12u << 26 | rs << 21 | rt << 16 | rd << 11; }
// These go into the rs field, where they pick the direction of a COP2 move; the next row holds
// primary opcodes for the top six bits.
constexpr u32 MFC2 = 0, MTC2 = 4;
constexpr u32 LH = 0x21, LW = 0x23, LHU = 0x25, SB = 0x28, SH = 0x29, SWL = 0x2A, SW = 0x2B, LWC2 = 0x32, SWC2 = 0x3A;

// Builds a record that counts as current, because it is stamped with the generation of the moment;
// a later invalidation makes it stale. Coordinates are 16.16, so 0x38000 is 3.5. Flag 1 marks x as
// valid, 2 marks y and 4 the depth, and value is the integer word the record vouches for.
P::Record precise(s32 x, s32 y, u32 value, u16 flags = 3, u16 depth = 0)
{
    return {x, y, depth, flags, value, P::g_generation};
}

class Pgxp : public GteSideTest {
protected:
    // Disabling in TearDown and enabling here each move the generation on, so records left by an
    // earlier test are stale when the next one starts. Tests that use a word without seeding it,
    // such as kAddr + 4, depend on that. The counters are snapshotted last, so that only the
    // test's own work shows in stat().
    void SetUp() override
    {
        GteSideTest::SetUp();
        pgxp_set_cpu_mode(1);
        pgxp_set_tolerance(0.5f);
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_test_active(), 1);
        pgxp_get_stats(base_);
    }
    void TearDown() override
    {
        pgxp_set_enabled(0);
        pgxp_set_cpu_mode(0);
        GteSideTest::TearDown();
    }
    // Only for addresses that have a shadow record, RAM or scratchpad: memory_record answers null
    // for an I/O port, and this dereferences without a check.
    static P::Record& ram(u32 address) { return *P::memory_record(address); }
    // A counter's growth during the test.
    u64 stat(int i)
    {
        // The tests read 5 for integer mismatches, 6 for vertices beyond the tolerance, 8 for
        // projection pushes and 9 for SWC2 stores that carried a record.
        u64 s[10];
        pgxp_get_stats(s);
        return s[i] - base_[i];
    }
    u64 base_[10] = {};
    // SWC2 of COP2 register reg to address, as the interpreter hands it over.
    void swc2(u32 address, u32 reg)
    {
        // The value is read once and the geometry-correction store comes before the shadow hook,
        // so both see the same register contents for the same address.
        const u32 v = mfc(static_cast<int>(reg));
        gte_precision_store_word(address, static_cast<int>(reg));
        psx_pgxp_cop2(&cpu, itype(SWC2, 0, reg, 0), v, address);
    }
};

// Flags must match exactly, but a coordinate is compared only if its flag is set. The zeros passed
// for an invalid half therefore check nothing, and flags 0 means a record that is current yet
// plain.
void expect_record(const P::Record& r, s32 x, s32 y, u16 flags, const char* what)
{
    EXPECT_TRUE(P::current(r)) << what;
    EXPECT_EQ(r.flags, flags) << what;
    if (flags & 1) {
        EXPECT_EQ(r.x, x) << what;
    }
    if (flags & 2) {
        EXPECT_EQ(r.y, y) << what;
    }
}

TEST_F(Pgxp, ProjectionPushesDepthOnlyWhenSz3IsNonZero)
{
    // With SZ3 0 the record keeps x and y but not flag 4, so flags are 3 and depth is 0; with 300
    // they are 7 and 300.
    for (s32 trz : {0, 300}) {
        scene(trz);
        rtps(0, 0); // on the optical axis: exactly (OFX, OFY) whatever the divide gives
        const P::Record& r = P::g_cop2[D_SXY2];
        expect_record(r, 160 << 16, 120 << 16, trz ? 7 : 3, trz ? "SZ3 300" : "SZ3 0");
        EXPECT_EQ(r.depth, trz);
        EXPECT_EQ(r.value, xy(160, 120));
        EXPECT_EQ(std::memcmp(&P::g_cop2[D_SXYP], &r, sizeof r), 0) << "SXYP mirrors SXY2";
    }
    // One push for each of the two RTPS; the mirrored SXYP record is not counted as another.
    EXPECT_EQ(stat(8), 2u);
}

TEST_F(Pgxp, ProjectionsShiftTheScreenFifoRecords)
{
    scene();
    // The odd vx gives the half pixel: 0x101 * 0x200 / 0x400 is 128.5, and OFX 160 makes it 288.5.
    // Each step of 0x20 moves the vertex 16 pixels, and vy 0x40 adds 32 to OFY 120.
    for (s16 vx : {0x101, 0x121, 0x141}) // 288.5, 304.5, 320.5
        rtps(vx, 0x40);
    // Three projections fill the FIFO, so index 0 is the oldest vertex and index 2 the newest. A
    // record left behind by the shift would show up as a wrong multiple of 16.
    for (int i = 0; i < 3; i++) {
        int x = 0, y = 0;
        ASSERT_EQ(pgxp_get_gte_sxy(i, &x, &y), 1) << i;
        EXPECT_EQ(x, ((288 + 16 * i) << 16) + 0x8000) << i;
        EXPECT_EQ(y, 152 << 16) << i;
    }
    // SZ3 0x100 with H 0x200 overflows the divide: X = OFX + 0x7FFF * 0x1FFFF
    // is far past what 16.16 holds, so the record keeps the clamp.
    scene(0x100);
    // The clamp 0x0FFFFFFF is just under 4096 pixels. It applies to x alone: y lies on the axis
    // and stays exactly 120.
    rtps(0x7FFF, 0);
    EXPECT_EQ(P::g_cop2[D_SXY2].x, 0x0FFFFFFF);
    EXPECT_EQ(P::g_cop2[D_SXY2].y, 120 << 16);
}

// The GPU query answers 2 from the shadow, with a depth, and 1 from the geometry-correction cache,
// without one. The cache has to be switched on here for the second answer to exist at all.
TEST_F(Pgxp, Swc2OfSxy2ReachesTheGpuUntilTheWordChanges)
{
    gte_geometry_correction_set(1);
    scene();
    rtps(0x101, 0x40); // (288.5, 152)
    const u32 a = mfc(D_SXY2);
    rtps(0x121, 0x40); // (304.5, 152)
    const u32 b = mfc(D_SXY2);
    swc2(kAddr, D_SXY2);
    EXPECT_EQ(stat(9), 1u);
    int x = 0, y = 0;
    u16 depth = 1;
    // The integers passed in are the halves of b, 304 and 152; the shadow adds the lost half pixel
    // and the depth 0x400.
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, b, 304, 152, &x, &y, &depth), 2);
    EXPECT_EQ(x, (304 << 16) + 0x8000);
    EXPECT_EQ(y, 152 << 16);
    EXPECT_EQ(depth, 0x400);
    u16 z = 0;
    EXPECT_EQ(gte_precision_load_word(kAddr, b, nullptr, nullptr, &z), 1);
    EXPECT_EQ(z, 0x400);

    // The guest stores the first vertex's integers there from a plain register.
    P::g_gpr[8] = P::plain(a);
    // The store replaces the record with a plain one for the word a, so the shadow can no longer
    // speak for this address. The cache still knows both vertices from their projections and
    // answers for either word.
    psx_pgxp_store(&cpu, itype(SW, 0, 8, 0), kAddr, a);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, a, 288, 152, &x, &y, &depth), 1) << "from the cache";
    EXPECT_EQ(x, (288 << 16) + 0x8000);
    EXPECT_EQ(depth, 0);
    // A packet still holding the old word finds it in the cache too, not in the shadow.
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, b, 304, 152, &x, &y, &depth), 1);
    EXPECT_EQ(gte_precision_load_word(kAddr, b, nullptr, nullptr, &z), 0);
}

// The integer parts must match first, then the fraction is held against the tolerance. A refused
// vertex still gets usable output: the integer position in 16.16, such as 10 << 16.
TEST_F(Pgxp, GpuAcceptsOnlyMatchingIntegersWithinTolerance)
{
    const u32 word = xy(10, 5);
    struct Case {
        // A negative tolerance turns off the fraction test only, not the integer one. px and py
        // are the record's position, x is the integer the GPU asks with, and out_x and out_y are
        // what it gets back.
        float tolerance;
        s32 px, py;
        int x;
        int result;
        s32 out_x, out_y;
        u16 flags = 3;
    } cases[] = {
        {0.5f, 0xAC000, 5 << 16, 10, 0, 10 << 16, 5 << 16},  // fraction 0.75
        {-1.0f, 0xAC000, 5 << 16, 10, 2, 0xAC000, 5 << 16},  // no tolerance test
        {0.75f, 0xAC000, 5 << 16, 10, 2, 0xAC000, 5 << 16},  // at the tolerance
        {0.5f, 0xA8000, 5 << 16, 10, 2, 0xA8000, 5 << 16},   // fraction 0.5
        {-1.0f, 0xAC000, 5 << 16, 11, 0, 11 << 16, 5 << 16}, // integer part differs from the word's
        {0.5f, 0xA8000, 0x5C000, 10, 0, 10 << 16, 5 << 16},  // y fraction 0.75
        {-1.0f, 0xA8000, 0x68000, 10, 0, 10 << 16, 5 << 16}, // y integer 6, the word's 5
        {0.0f, 0xA8000, 5 << 16, 10, 0, 10 << 16, 5 << 16},  // tolerance 0 rejects any fraction
        {0.0f, 0xA0000, 5 << 16, 10, 2, 0xA0000, 5 << 16},   // and accepts whole pixels
        {-1.0f, 0xA8000, 0x58000, 10, 0, 10 << 16, 5 << 16, 1}, // y not valid
    };
    // For example 0xAC000 is 10.75: its integer part 10 matches, but 0.75 exceeds a tolerance of
    // 0.5, so the answer is 0 and x comes back as 10.0. At 0.75 the bound is inclusive and the
    // same record is accepted.
    for (const Case& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        ram(kAddr) = precise(c.px, c.py, word, c.flags);
        int x = -1, y = -1;
        u16 depth = 9;
        const std::string what = std::to_string(c.tolerance) + " " + std::to_string(c.px) + " " + std::to_string(c.py);
        EXPECT_EQ(pgxp_get_precise_vertex(kAddr, word, c.x, 5, &x, &y, &depth), c.result) << what;
        EXPECT_EQ(x, c.out_x) << what;
        EXPECT_EQ(y, c.out_y) << what;
        EXPECT_EQ(depth, 0);
    }
    // The three are x at 10.75, y at 5.75 and the half pixel under tolerance 0. The two mismatches
    // are x asked as 11 and y at 6.5; the record without a valid y counts in neither.
    EXPECT_EQ(stat(6), 3u) << "beyond tolerance";
    EXPECT_EQ(stat(5), 2u) << "integer mismatch";
    // The depth is only handed out for the very word the record was made for.
    ram(kAddr) = precise(0xA8000, 0x58000, word, 7, 300);
    u16 z = 0;
    // Only bit 0 differs, so the high half still fits the record's y, yet the load is refused as a
    // whole and the depth reads 0.
    EXPECT_EQ(pgxp_load_precise_word(kAddr, word ^ 1, nullptr, nullptr, &z), 0) << "low half differs";
    EXPECT_EQ(z, 0);
    EXPECT_EQ(pgxp_load_precise_word(kAddr, word, nullptr, nullptr, &z), 1);
    EXPECT_EQ(z, 300);
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word, 10, 5, nullptr, nullptr, nullptr), 0) << "unknown address";
}

// A load compares the value the guest really got with the one the record was made for, half by
// half. That catches words changed without a hook, and keeps whichever half still agrees.
TEST_F(Pgxp, LoadsCarryTheWordOrOneHalf)
{
    const u32 word = 0x00050003u;
    ram(kAddr) = precise(0x38000, 0x58000, word);
    // The halfword lands in the low half of the register, so the word's y of 5.5 becomes the
    // register's x. The upper half is the sign extension, exactly 0 here, and so counts as a valid
    // y.
    psx_pgxp_load(&cpu, itype(LH, 0, 5, 2), kAddr + 2, 5);
    expect_record(P::g_gpr[5], 0x58000, 0, 3, "LH of the high half: x = the word's y");
    psx_pgxp_load(&cpu, itype(LHU, 0, 6, 0), kAddr, 3);
    expect_record(P::g_gpr[6], 0x38000, 0, 3, "LHU of the low half");
    psx_pgxp_load(&cpu, itype(LH, 0, 6, 0), kAddr, 0x0103);
    expect_record(P::g_gpr[6], 0, 0, 2, "LH of a half stored behind the shadow's back");
    ram(kAddr).flags = 2;
    psx_pgxp_load(&cpu, itype(LH, 0, 6, 0), kAddr, 3);
    expect_record(P::g_gpr[6], 0, 0, 2, "LH of a half without precise value");
    ram(kAddr).flags = 3;
    // Generation 0 never counts as current, so the flags and the matching value no longer help.
    ram(kAddr).generation = 0;
    psx_pgxp_load(&cpu, itype(LH, 0, 6, 0), kAddr, 3);
    expect_record(P::g_gpr[6], 0, 0, 2, "LH of a stale word");
    ram(kAddr) = precise(0x38000, 0x58000, word);
    psx_pgxp_load(&cpu, itype(LW, 0, 7, 0), kAddr, 0x00060003u);
    expect_record(P::g_gpr[7], 0x38000, 0, 1, "LW of a changed high half keeps the low half");
    ram(kAddr) = precise(0x38000, 0x58000, word);
    psx_pgxp_load(&cpu, itype(LW, 0, 7, 0), kAddr, 0x00050004u);
    expect_record(P::g_gpr[7], 0, 0x58000, 2, "LW of a changed low half keeps the high half");
    // The word would match the record in full, so only the register number can keep r0 clear.
    psx_pgxp_load(&cpu, itype(LW, 0, 0, 0), kAddr, word);
    EXPECT_FALSE(P::current(P::g_gpr[0])) << "r0 stays without a record";
}

// A result stays precise only where each half can be computed on its own. A carry or borrow
// between the halves, overlapping OR bits or a shift other than 16 gives a plain record. Without
// cpu mode only LUI and plain moves, those that add or OR zero, keep precision.
TEST_F(Pgxp, AluInstructionsCarryExactResultsOnly)
{
    struct Case {
        const char* what;
        bool cpu_mode;
        u32 insn;
        u32 result, a, b;
        s32 x, y;
        u16 flags; // of the destination; 0 = plain
    };
    // r1, r2, r12 and r14 hold precise words, r3 a LUI result, r13 and r15 a precise low half.
    const u32 w1 = 0x00050003u, w2 = 0x00020001u, w3 = 0x00070000u, w12 = 0x0001FFFFu, w13 = 1;
    // Integer halves are the floor of the precise value: -1.5 gives 0xFFFE in w14 and -0.5 gives
    // 0xFFFF in w15.
    const u32 w14 = 0xFFFE0003u, w15 = 0xFFFFu;
    const Case cases[] = {
        {"ADDU of two precise words", true, special(1, 2, 4, 0, 0x21), w1 + w2, w1, w2, 0x50000, 0x78000, 3},
        {"ADDU whose low halves carry", true, special(12, 1, 4, 0, 0x21), w12 + w1, w12, w1, 0, 0, 0},
        {"ADDU whose low halves reach 0xFFFF", true, special(12, 3, 4, 0, 0x21), w12 + w3, w12, w3, -0x8000, 0x80000, 3},
        {"ADDU rd, rs, r0 without cpu mode", false, special(1, 0, 4, 0, 0x21), w1, w1, 0, 0x38000, 0x58000, 3},
        {"ADDU rd, rs, rt without cpu mode", false, special(1, 2, 4, 0, 0x21), w1 + w2, w1, w2, 0, 0, 0},
        {"SUBU", true, special(1, 2, 4, 0, 0x23), w1 - w2, w1, w2, 0x20000, 0x38000, 3},
        {"OR of disjoint halves", true, special(3, 13, 4, 0, 0x25), w3 | w13, w3, w13, 0x18000, 0x70000, 3},
        {"OR of 0xFFFF: the high half from rt", true, special(15, 3, 4, 0, 0x25), w15 | w3, w15, w3, -0x8000, 0x70000, 3},
        {"OR with common bits", true, special(1, 2, 4, 0, 0x25), w1 | w2, w1, w2, 0, 0, 0},
        {"SLL by 16", true, special(0, 1, 4, 16, 0x00), w1 << 16, w1, 16, 0, 0x38000, 3},
        {"SRA by 16", true, special(0, 1, 4, 16, 0x03), w1 >> 16, w1, 16, 0x58000, 0, 3},
        {"SRA by 16 of a negative word", true, special(0, 14, 4, 16, 0x03), 0xFFFFFFFEu, w14, 16, -0x18000, -0x10000, 3},
        {"SRLV by 16", true, special(9, 1, 4, 0, 0x06), w1 >> 16, w1, 16, 0x58000, 0, 3},
        {"SLL by 15", true, special(0, 1, 4, 15, 0x00), w1 << 15, w1, 15, 0, 0, 0},
        {"LUI", false, itype(0x0F, 0, 4, 7), 0x00070000u, 0, 0, 0, 0x70000, 3},
        {"ORI 0 without cpu mode", false, itype(0x0D, 1, 4, 0), w1, w1, 0, 0x38000, 0x58000, 3},
        {"ORI onto a LUI", true, itype(0x0D, 3, 4, 9), w3 | 9, w3, 9, 0x90000, 0x70000, 3},
        {"ORI onto a non-zero low half", true, itype(0x0D, 1, 4, 8), w1 | 8, w1, 8, 0, 0, 0},
        {"ADDIU 0 without cpu mode", false, itype(0x09, 1, 4, 0), w1, w1, 0, 0x38000, 0x58000, 3},
        {"ADDIU 2", true, itype(0x09, 1, 4, 2), w1 + 2, w1, 2, 0x58000, 0x58000, 3},
        {"ADDIU -4 borrows", true, itype(0x09, 1, 4, 0xFFFC), w1 - 4, w1, 0xFFFFFFFCu, 0, 0, 0},
        {"ADDIU 2 without cpu mode", false, itype(0x09, 1, 4, 2), w1 + 2, w1, 2, 0, 0, 0},
    };
    // ADDU of r1 and r2 adds each half: 3.5 + 1.5 is 5.0 and 5.5 + 2.0 is 7.5. With r12 instead,
    // 0xFFFF + 3 carries into the high half, so the result is plain.
    for (const Case& c : cases) {
        pgxp_set_cpu_mode(c.cpu_mode);
        P::g_gpr[1] = precise(0x38000, 0x58000, w1);
        P::g_gpr[2] = precise(0x18000, 0x20000, w2);
        // The x flag is missing, but the low half is zero, and the table expects it to act as an
        // exact 0: ORI 9 onto it gives x 9.0 with both flags set.
        P::g_gpr[3] = precise(0, 0x70000, w3, 2);
        P::g_gpr[12] = precise(-0x8000, 0x10000, w12);
        P::g_gpr[13] = precise(0x18000, 0, w13, 1);
        P::g_gpr[14] = precise(0x38000, -0x18000, w14);
        P::g_gpr[15] = precise(-0x8000, 0, w15, 1);
        // The destination starts with a foreign value, all flags and a depth, so a hook that
        // returned early or left the depth in place would be noticed.
        P::g_gpr[4] = precise(0x1234, 0x5678, 0xDEAD, 7);
        psx_pgxp_alu(&cpu, c.insn, c.result, c.a, c.b);
        const P::Record& d = P::g_gpr[4];
        // A plain result must carry its value as well, since later stores and loads compare
        // against it.
        EXPECT_EQ(d.value, c.result) << c.what;
        expect_record(d, c.x, c.y, c.flags, c.what);
        EXPECT_EQ(d.depth, 0) << c.what;
    }
}

// Every ALU result the interpreter computes reaches the shadow, so that a
// destination never keeps the record of the word it held before.
TEST_F(Pgxp, InterpretedLogicAndCompareResultsArePlain)
{
    const u32 insns[] = {
        special(1, 2, 4, 0, 0x24), special(1, 2, 4, 0, 0x26), special(1, 2, 4, 0, 0x27), // AND XOR NOR
        special(1, 2, 4, 0, 0x2A), special(1, 2, 4, 0, 0x2B),                             // SLT SLTU
        itype(0x0C, 1, 4, 0xFFFF), itype(0x0E, 1, 4, 0), itype(0x0A, 1, 4, 9), itype(0x0B, 1, 4, 9),
    };
    // The compares give 0 here, which equals the planted value, so for them only the flags show
    // whether the old record was replaced. XORI with 0 leaves the word unchanged and is expected
    // to be plain all the same.
    for (const u32 insn : insns) {
        cpu.gpr[1] = 0x00050003u;
        cpu.gpr[2] = 0x00010003u;
        P::g_gpr[4] = precise(0x38000, 0x58000, 0x00050003u);
        P::g_gpr[4].value = 0; // its halves match any result with 0 in them
        u32 next = 0;
        exec_one_fetched(&cpu, 0x80010000u, insn, &next);
        EXPECT_EQ(P::g_gpr[4].value, cpu.gpr[4]) << std::hex << insn;
        expect_record(P::g_gpr[4], 0, 0, 0, "a logic or compare result");
    }
}

TEST_F(Pgxp, PartialStoresKeepTheOtherHalf)
{
    const u32 word = 0x00050003u;
    P::g_gpr[5] = precise(0x48000, 0, 4);
    ram(kAddr) = precise(0x38000, 0x58000, word, 7, 300);
    // The register's x of 4.5 becomes the word's y. Flag 4 and the depth 300 go, because the word
    // is no longer the one that was projected.
    psx_pgxp_store(&cpu, itype(SH, 0, 5, 2), kAddr + 2, 4);
    expect_record(ram(kAddr), 0x38000, 0x48000, 3, "SH of a precise half into the high half");
    EXPECT_EQ(ram(kAddr).value, 0x00040003u);
    EXPECT_EQ(ram(kAddr).depth, 0);

    P::g_gpr[6] = P::plain(9);
    // Nothing is known of the other half of a stale word, so it is taken as 0: the record becomes
    // current with value 9 and no precise half.
    psx_pgxp_store(&cpu, itype(SH, 0, 6, 0), kAddr + 4, 9);
    expect_record(ram(kAddr + 4), 0, 0, 0, "SH of a plain half into a stale word");
    EXPECT_EQ(ram(kAddr + 4).value, 9u);

    // Byte 1 turns the low half 0x0003 into 0x7703, which costs x its validity while y stays at
    // 4.5.
    psx_pgxp_store(&cpu, itype(SB, 0, 6, 1), kAddr + 1, 0x77);
    expect_record(ram(kAddr), 0, 0x48000, 2, "SB into the low half");
    EXPECT_EQ(ram(kAddr).value, 0x00047703u);

    // SWL writes part of the word in a way the shadow does not follow, so the record is dropped. A
    // later SB knows one byte only and must not revive it.
    psx_pgxp_store(&cpu, itype(SWL, 0, 6, 3), kAddr + 3, 9);
    EXPECT_FALSE(P::current(ram(kAddr))) << "SWL leaves the word stale";
    psx_pgxp_store(&cpu, itype(SB, 0, 6, 0), kAddr, 1);
    EXPECT_FALSE(P::current(ram(kAddr))) << "SB does not make a stale word current";
}

// Each hook copies the record from its source to its destination, through both register files, the
// scratchpad and RAM. A hook that lost it, or took the depth for a coordinate's companion only,
// would break the last check.
TEST_F(Pgxp, CopyChainThroughRegistersMemoryAndGteKeepsTheRecord)
{
    const u32 word = xy(100, 50);
    P::g_gpr[8] = precise(0x648000, 0x324000, word, 7, 77);
    const u32 scratch = 0x1F800010u, other = 0x80020004u;
    const struct Step {
        u32 insn, address;
        bool store, cop2;
    } steps[] = {
        {cop2_move(MTC2, 8, D_SXY0), 0, false, true},   // r8 -> SXY0
        {itype(SWC2, 0, D_SXY0, 0), scratch, false, true}, // SXY0 -> scratchpad
        {itype(LW, 0, 9, 0), scratch, false, false},    // -> r9
        {itype(SW, 0, 9, 0), other, true, false},       // -> RAM
        {itype(LWC2, 0, D_VXY1, 0), other, false, true}, // -> VXY1
        {cop2_move(MFC2, 10, D_VXY1), 0, false, true},  // -> r10
    };
    // Every step is handed the same word, as a real copy would be, because a hook that sees
    // another value would reject the record. Register moves have no address and pass 0.
    for (const Step& s : steps) {
        if (s.cop2)
            psx_pgxp_cop2(&cpu, s.insn, word, s.address);
        else if (s.store)
            psx_pgxp_store(&cpu, s.insn, s.address, word);
        else
            psx_pgxp_load(&cpu, s.insn, s.address, word);
    }
    expect_record(P::g_gpr[10], 0x648000, 0x324000, 7, "after the chain");
    EXPECT_EQ(P::g_gpr[10].depth, 77);
    EXPECT_EQ(pgxp_load_precise_word(other, word, nullptr, nullptr, nullptr), 1);
    // A plain MTC2 and a CFC2 break it.
    P::g_gpr[11] = P::plain(word);
    // r11 holds the very same integer word, so this shows that precision follows the record and
    // not the value.
    psx_pgxp_cop2(&cpu, cop2_move(MTC2, 11, D_VXY1), word, 0);
    psx_pgxp_cop2(&cpu, cop2_move(MFC2, 10, D_VXY1), word, 0);
    expect_record(P::g_gpr[10], 0, 0, 0, "from a plain MTC2");
    // Zero from r0 is no vertex, even where a precise record stood.
    psx_pgxp_cop2(&cpu, cop2_move(MTC2, 0, D_SXY0), 0, 0);
    expect_record(P::g_cop2[D_SXY0], 0, 0, 0, "MTC2 of r0");
    psx_pgxp_store(&cpu, itype(SW, 0, 0, 0), other, 0);
    expect_record(ram(other), 0, 0, 0, "SW of r0");
    EXPECT_EQ(ram(other).value, 0u);
}

// RAM is 2 MiB seen through the KUSEG, KSEG0 and KSEG1 mirrors.
TEST_F(Pgxp, EachRamWordHasOneRecordThroughEveryMirror)
{
    const u32 word = xy(4, 2);
    P::g_gpr[8] = precise(0x48000, 0x28000, word, 7, 300);
    // Stored through KUSEG, read through KSEG1 and later through KSEG0 at kAddr: all three are
    // physical 0x10000. The word 1 MiB further is distinct memory and must not share the record.
    psx_pgxp_store(&cpu, itype(SW, 0, 8, 0), 0x00010000u, word);
    EXPECT_EQ(pgxp_load_precise_word(0xA0010000u, word, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pgxp_load_precise_word(kAddr + 0x100000u, word, nullptr, nullptr, nullptr), 0) << "1 MiB further";
    P::g_gpr[9] = P::plain(word);
    psx_pgxp_store(&cpu, itype(SW, 0, 9, 0), kAddr + 0x100000u, word);
    EXPECT_EQ(pgxp_load_precise_word(kAddr, word, nullptr, nullptr, nullptr), 1) << "untouched by that word's store";
    EXPECT_EQ(P::memory_record(0x1F801810u), nullptr) << "an I/O port has none";
}

TEST_F(Pgxp, GenerationsDropRecords)
{
    ram(kAddr) = precise(1 << 16, 2 << 16, xy(1, 2));
    const u32 g = pgxp_test_generation();
    // Suppression nests. An invalidation asked for at any depth waits for the outermost end and
    // then moves the generation by one, which leaves the record stamped g stale.
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_invalidate_all();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g) << "deferred while suppressed";
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g + 1) << "lands at the last end";
    EXPECT_EQ(pgxp_test_active(), 1);
    // One end too many leaves the depth at 0; a negative depth would swallow the next begin.
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
    EXPECT_EQ(pgxp_load_precise_word(kAddr, xy(1, 2), nullptr, nullptr, nullptr), 0);

    // The step after 0xFFFFFFFF skips 0, which marks stale records, and lands on 1. The sets have
    // to be zeroed then, or a record stamped 1 long ago would count as current again.
    pgxp_test_set_generation(static_cast<int>(0xFFFFFFFFu));
    ram(kAddr) = precise(1 << 16, 2 << 16, xy(1, 2));
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(ram(kAddr).generation, 0u) << "the sets are zeroed at the wrap";
    EXPECT_EQ(ram(kAddr).value, 0u);

    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_generation(), 2u);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_generation(), 2u) << "no change, no invalidation";
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), 3u);
}

TEST_F(Pgxp, PreciseNclipWindsBySubPixelPositions)
{
    // These switches are global to the widescreen code, hence the reset at the end of the test.
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_precise_nclip(1);
    // Collinear as integers; the middle vertex half a pixel lower.
    const u32 words[3] = {xy(0, 0), xy(10, 0), xy(20, 0)};
    const s32 ys[3] = {0, 0x8000, 0};
    for (int i = 0; i < 3; i++) {
        // The register write has to come before the seed, since writing a screen register makes
        // its record plain.
        mtc(D_SXY0 + i, words[i]);
        pgxp_test_seed_gte_sxy(i, words[i], (10 * i) << 16, ys[i], 0, 1);
    }
    u64 hits = 0, fallbacks = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
    // By the integers the area is 0. By the precise positions the only term left is -(20 * 0.5) =
    // -10, and the negative sign is what the branch query reports.
    run(NCLIP);
    EXPECT_EQ(mfc(D_MAC0), 0u) << "MAC0 stays native";
    EXPECT_EQ(gte_nclip_precise_bltz(0), 1) << "clockwise by the precise positions";
    pgxp_test_seed_gte_sxy(1, words[1], 10 << 16, 0, 0, 1);
    run(NCLIP);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0) << "collinear precisely too: no sign";
    pgxp_test_seed_gte_sxy(1, xy(10, 1), 10 << 16, 0x8000, 0, 1); // made for another word
    run(NCLIP);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0);
    // Slot 1 is made good again first, so that the plain SXY0 is the only reason left for the
    // fallback.
    pgxp_test_seed_gte_sxy(1, words[1], 10 << 16, 0x8000, 0, 1);
    mtc(D_SXY0, words[0]); // the same word again, from a plain value
    run(NCLIP);
    EXPECT_EQ(gte_nclip_precise_bltz(0), 0) << "a written SXY0 is no longer precise";
    u64 hits2 = 0, fallbacks2 = 0;
    gte_nclip_precise_stats(&hits2, &fallbacks2, nullptr);
    // Collinear precise positions count as a hit even though they give no sign; the mismatched
    // word and the rewritten SXY0 are the two fallbacks.
    EXPECT_EQ(hits2 - hits, 2u);
    EXPECT_EQ(fallbacks2 - fallbacks, 2u);
    gpu_ws_reset_for_tests();
}

TEST_F(Pgxp, ReplaySandboxLeavesTheShadowAlone)
{
    scene();
    rtps(0x101, 0x40);
    swc2(kAddr, D_SXY2);
    // Taken after one real push and one real store, so the comparison below is with counters known
    // to work.
    const u64 pushes = stat(8), stores = stat(9);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    mtc(D_VXY0, xy(0x40, 0x40));
    mtc(D_VXY1, xy(0x40, 0x40));
    mtc(D_VXY2, xy(0x40, 0x40));
    run(RTPT);
    // Without this the register record would not match, and SWC2 would have nothing to copy even
    // outside the sandbox. Now only the suppression can keep kAddr + 4 untouched.
    P::g_cop2[D_SXY2].generation = pgxp_test_generation(); // as if a push slipped through
    P::g_cop2[D_SXY2].value = mfc(D_SXY2);
    swc2(kAddr + 4, D_SXY2);
    gte_replay_side_effects_end();
    EXPECT_EQ(stat(8), pushes) << "RTPT pushed";
    EXPECT_EQ(stat(9), stores) << "SWC2 stored";
    EXPECT_FALSE(P::current(ram(kAddr + 4)));
    // The end has to lift the suppression again, or the shadow would stay off for the rest of the
    // run.
    EXPECT_EQ(pgxp_test_active(), 1);
}

} // namespace
