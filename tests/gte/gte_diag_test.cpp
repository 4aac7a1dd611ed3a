// The ordering-table hint (its notes, its switches read once, the r18
// redirect after RTPT) and the GTE diagnostics: the projection, latch and
// INTPL rings, the frame statistics and their JSON renderings. The hint's
// switches last the process, so each of its cases runs in a process of its own.

#include "tests/gte/gte_side_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "debug/debug_frames.h"

namespace {

// Runs GTE commands on the fixture's CPU record and compares what they leave behind: r18, captured
// stdout, ring totals and JSON text. The hint tests set environment variables and note table
// addresses, then run RTPT with r31 as the caller; the environment has to be set before the first
// RTPT outside the sandbox. The diagnostics tests set s_frame_count, run commands and dump the
// records stamped with that frame. That counter and the rings are shared state, so totals are
// mostly compared with a value read beforehand, and tests that change the counter put it back to
// 0.
constexpr u32 kListedCaller = 0x80069C60u;
constexpr u32 kR18 = 0xDEAD0000u; // what r18 holds before the RTPT

class Diag : public GteSideTest {
protected:
    // Three vertices at depth 0x400 with ZSF3 = 0x1000: the computed index
    // is (3 * 0x400 * 0x1000) >> 17 = 96.
    void hint_scene()
    {
        // The scene comes first because it sets the depth of 0x400; ZSF3 and the vertices are then
        // set on top of it. The shift of 17 is the 12 bits of the depth average plus the 5 of
        // OTZ>>5: OTZ is 3072, and 3072 >> 5 = 96.
        scene();
        ctc(C_ZSF3, 0x1000);
        // With all three vertices at zero, each depth is the scene's translation alone, so the
        // three terms of the average are equal.
        for (int r : {D_VXY0, D_VZ0, D_VXY1, D_VZ1, D_VXY2, D_VZ2})
            mtc(r, 0);
    }
};

// The accepted range seen here runs from 0x800F0000 to 0x800F7FFC in steps of 4. A rejected
// address leaves the previous note standing instead of clearing it.
TEST_F(Diag, NotesTakeWordAlignedAddressesOfTheirRange)
{
    expect_in_own_process([] {
        // The rows depend on their order: kept is what the getter returns after that row, so a
        // rejected row repeats the last accepted address. 0x800F8000 is one word past the end and
        // 0x800F0002 is misaligned, so both still give 0x800F7FFC.
        const struct {
            u32 address;
            u32 kept;
        } cases[] = {{0x800F7FFCu, 0x800F7FFCu}, {0x800F8000u, 0x800F7FFCu}, {0x800F0002u, 0x800F7FFCu},
                     {0x800F0000u, 0x800F0000u}, {0x800EFFFCu, 0x800F0000u}, {0x000F1000u, 0x800F0000u}};
        for (const auto& c : cases) {
            psx_qk_note_sibling_ot_hint(c.address);
            EXPECT_EQ(psx_qk_sibling_ot_hint(), c.kept) << std::hex << c.address;
        }
        // Nothing has been noted for the batch table in this process yet, so a rejected address
        // must leave the getter at 0.
        psx_qk_note_wood_batch_ot(0x800F8000u);
        EXPECT_EQ(psx_qk_wood_batch_ot(), 0u);
        psx_qk_note_wood_batch_ot_tagged(0x800F1000u, 0x5F584F42u); // BOX_
        psx_qk_note_wood_batch_ot(0x800F2000u);
        EXPECT_EQ(psx_qk_wood_batch_ot(), 0x800F1000u) << "BOX_ before the untagged table";
        psx_qk_note_wood_batch_ot_tagged(0x800F3000u, 0x574F4C47u); // GLOW
        EXPECT_EQ(psx_qk_wood_batch_ot(), 0x800F3000u);
        psx_qk_note_wood_batch_ot_tagged(0x800F4000u, 0x45444F43u); // CODE
        // A GLOW table noted after a CODE table does not displace it, although GLOW displaced BOX_
        // above. The choice goes by tag and not simply by the latest note.
        psx_qk_note_wood_batch_ot_tagged(0x800F5000u, 0x574F4C47u);
        EXPECT_EQ(psx_qk_wood_batch_ot(), 0x800F4000u) << "CODE first";
        psx_qk_note_wood_batch_ot_tagged(0x800F8000u, 0x45444F43u);
        EXPECT_EQ(psx_qk_wood_batch_ot(), 0x800F4000u) << "an ignored address sets no tag";
    });
}

// One row of the redirect test: the environment and notes made before the first RTPT, the
// registers it sees, and the r18 and output expected from it.
struct HintCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    u32 sibling, batch; // noted before the RTPT (0: none)
    // caller goes into r31 and r7 into gpr[7], the register AVSZ mode derives its table base from.
    u32 caller, r7;
    // Expected after the first RTPT and again after the second; kR18 means the hint left the
    // register alone.
    u32 r18;
    const char* line; // printed at the first RTPT
};

// A redirected r18 is base + index * 4: 0x800F1000 with index 96 gives 0x800F1180. The bias is
// added before the clamp to 0..2047, so 96 - 200 = -104 becomes 0, and a forced 5000 becomes 2047.
// In AVSZ mode an r7 of 0x80100FFC gives the base 0x80100000, 0xFFC lower, while 0xFFB is too
// small and leaves r18 alone. An unlisted caller still gets the enabled line printed, but no
// redirect. Both "0" and an empty value count as off.
const HintCase k_hint_cases[] = {
    {"batch mode with nothing noted", {{"PSX_QK_SIB_OT_BATCH", "1"}}, 0, 0, kListedCaller, 0, kR18,
     "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=-1)\n"},
    {"batch mode takes the sibling hint", {{"PSX_QK_SIB_OT_BATCH", "1"}}, 0x800F1000u, 0, kListedCaller, 0,
     0x800F1000u + 96 * 4, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=-1)\n"},
    {"batch mode prefers a batch table", {{"PSX_QK_SIB_OT_BATCH", "yes"}}, 0x800F1000u, 0x800F2000u, 0x80069CA8u, 0,
     0x800F2000u + 96 * 4, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=-1)\n"},
    {"a forced index is clamped", {{"PSX_QK_SIB_OT_BATCH", "1"}, {"PSX_QK_SIB_OT_IDX", "5000"}}, 0x800F1000u, 0,
     kListedCaller, 0, 0x800F1000u + 2047 * 4, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=5000)\n"},
    {"a negative computed index gives 0", {{"PSX_QK_SIB_OT_BATCH", "1"}, {"PSX_QK_SIB_OT_BIAS", "-200"}}, 0x800F1000u,
     0, kListedCaller, 0, 0x800F1000u, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=-200 idx=-1)\n"},
    {"the bias moves the index", {{"PSX_QK_SIB_OT_BATCH", "1"}, {"PSX_QK_SIB_OT_BIAS", "4"}}, 0x800F1000u, 0,
     kListedCaller, 0, 0x800F1000u + 100 * 4, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=4 idx=-1)\n"},
    {"an unlisted caller", {{"PSX_QK_SIB_OT_BATCH", "1"}}, 0x800F1000u, 0, kListedCaller + 4, 0, kR18,
     "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=-1)\n"},
    {"AVSZ mode bases on r7", {{"PSX_QK_SIB_OT_AVSZ", "1"}}, 0x800F1000u, 0, kListedCaller, 0x80100FFCu,
     0x80100000u + 96 * 4, "quorvalin: PSX_QK_SIB_OT_AVSZ enabled (main OTZ>>5, bias=0)\n"},
    {"AVSZ mode with a small r7", {{"PSX_QK_SIB_OT_AVSZ", "1"}}, 0x800F1000u, 0, kListedCaller, 0xFFBu, kR18,
     "quorvalin: PSX_QK_SIB_OT_AVSZ enabled (main OTZ>>5, bias=0)\n"},
    {"batch mode wins over AVSZ mode", {{"PSX_QK_SIB_OT_BATCH", "1"}, {"PSX_QK_SIB_OT_AVSZ", "1"}}, 0x800F1000u, 0,
     kListedCaller, 0x80100FFCu, 0x800F1000u + 96 * 4, "quorvalin: PSX_QK_SIB_OT_BATCH enabled (bias=0 idx=-1)\n"},
    {"switches off", {{"PSX_QK_SIB_OT_BATCH", "0"}, {"PSX_QK_SIB_OT_AVSZ", ""}}, 0x800F1000u, 0, kListedCaller,
     0x80100FFCu, kR18, ""},
};

TEST_F(Diag, HintRedirectsR18AfterRtptFromListedCallers)
{
    for (const HintCase& c : k_hint_cases) {
        SCOPED_TRACE(c.name);
        expect_in_own_process([&] {
            // The variables must be in place before the first RTPT, which reads them and prints
            // the line.
            for (const auto& [name, value] : c.env)
                setenv(name, value, 1);
            // A zero in the row means no note is made at all, which differs from noting address 0.
            if (c.sibling)
                psx_qk_note_sibling_ot_hint(c.sibling);
            if (c.batch)
                psx_qk_note_wood_batch_ot(c.batch);
            hint_scene();
            cpu.gpr[7] = c.r7;
            cpu.gpr[18] = kR18;
            cpu.gpr[31] = c.caller;
            testing::internal::CaptureStdout();
            run(RTPT);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
            EXPECT_EQ(cpu.gpr[18], c.r18) << std::hex << cpu.gpr[18];
            // Read once: a changed environment changes nothing.
            setenv("PSX_QK_SIB_OT_IDX", "3", 1);
            // Had the switches been read again, a forced index of 3 would move r18 to base + 12,
            // and the row with its switches off would start to redirect and print.
            setenv("PSX_QK_SIB_OT_BATCH", "1", 1);
            // r18 is put back so that the second RTPT has to write it again; otherwise the value
            // left by the first would pass the check.
            cpu.gpr[18] = kR18;
            testing::internal::CaptureStdout();
            run(RTPT);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(cpu.gpr[18], c.r18) << std::hex << cpu.gpr[18];
        });
    }
}

// Three RTPTs run: in the sandbox with no switch set, outside it with batch mode on, and in the
// sandbox again. The first shows that nothing is read there, the last that switches already read
// are not applied there.
TEST_F(Diag, HintIsNeitherReadNorAppliedInsideTheSandbox)
{
    expect_in_own_process([this] {
        psx_qk_note_sibling_ot_hint(0x800F1000u);
        hint_scene();
        cpu.gpr[31] = kListedCaller;
        cpu.gpr[18] = kR18;
        // If this sandboxed RTPT read the environment, batch mode would be fixed as off for the
        // process and the later setenv would have no effect.
        ASSERT_EQ(gte_replay_side_effects_begin(), 1);
        run(RTPT);
        gte_replay_side_effects_end();
        EXPECT_EQ(cpu.gpr[18], kR18);
        setenv("PSX_QK_SIB_OT_BATCH", "1", 1);
        run(RTPT);
        EXPECT_EQ(cpu.gpr[18], 0x800F1000u + 96 * 4) << "the switches were read only now";
        cpu.gpr[18] = kR18;
        ASSERT_EQ(gte_replay_side_effects_begin(), 1);
        run(RTPT);
        gte_replay_side_effects_end();
        EXPECT_EQ(cpu.gpr[18], kR18);
    });
}

// ZSF3 is signed, as in AVSZ3: a negative factor gives a negative index, so slot 0.
TEST_F(Diag, HintIndexTakesZsf3AsSigned)
{
    expect_in_own_process([this] {
        setenv("PSX_QK_SIB_OT_BATCH", "1", 1);
        psx_qk_note_sibling_ot_hint(0x800F1000u);
        hint_scene();
        // The index is (3 * 0x400 * -0x1000) >> 17 = -96, clamped to 0. Read as unsigned, 0xF000
        // would give 1440, which is below the upper clamp and so would show up as r18 =
        // 0x800F2680.
        ctc(C_ZSF3, 0xF000u); // -0x1000
        cpu.gpr[31] = kListedCaller;
        cpu.gpr[18] = kR18;
        // The capture only keeps the enabled line out of the test output; its text is checked in
        // the redirect test.
        testing::internal::CaptureStdout();
        run(RTPT);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(cpu.gpr[18], 0x800F1000u) << std::hex << cpu.gpr[18];
    });
}

// ---- rings and dumps ----

std::string dump_rtp(int size, int count, int newest, int frame, int* n)
{
    // The buffer is filled with '#' so that a dump which failed to terminate its text would not
    // compare equal to the empty string. A size of 0 or less still gets one byte.
    std::string text(static_cast<size_t>(size > 0 ? size : 1), '#');
    *n = gte_rtp_ring_dump_json(text.data(), size, count, newest, frame);
    // Going through c_str() cuts the result at the NUL, dropping the unused '#' filler behind it.
    return text.c_str();
}

TEST_F(Diag, ProjectionRecordsWithTheFrameAndCaller)
{
    s_frame_count = 0x100000001ull; // the low 32 bits are the frame
    scene();
    ctc(C_TRX, static_cast<u32>(-3));
    // Read before the projection, the total is also the sequence number of the next record, since
    // numbering starts at 0.
    const u64 total = gte_rtp_ring_total();
    rtps(-0x100, 0x40, 0x80012348u);
    ASSERT_EQ(gte_rtp_ring_total(), total + 1);
    int n = 0;
    const std::string text = dump_rtp(4096, 1, 1, -1, &n);
    EXPECT_EQ(n, 1);
    // seq is the record's number; V1 and V2 are whatever the fixture left.
    const std::string expected_tail =
        ",\"frame\":1,\"ra\":\"0x80012348\",\"cmd\":\"0x00080001\",\"V0\":[-256,64,0],";
    EXPECT_NE(text.find("{\"seq\":" + std::to_string(static_cast<u32>(total)) + expected_tail), std::string::npos)
        << text;
    EXPECT_TRUE(contains(text, "\"RT\":[4096,0,0,0,4096,0,0,0,4096],\"TR\":[-3,0,1024],\"H\":512,\"OFX\":10485760,"
                               "\"OFY\":7864320,"))
        << text;
    // x: -128 - 1.5 (TRX -3 at half size) from OFX 160; y 32 below OFY 120.
    EXPECT_TRUE(contains(text, "\"S2\":[30,152],\"SZ\":[0,0,1024],\"FLAG\":\"0x00000000\"}")) << text;
    // A dump is a run of objects joined by commas without enclosing brackets, so the brackets are
    // added before parsing.
    EXPECT_TRUE(json_parses("[" + text + "]"));
    // The counter outlives the test, and EdgeProjectionsAreLatched expects frame 0 without setting
    // it.
    s_frame_count = 0;
}

// Three RTPTs give the records first (frame 41), first + 1 and first + 2 (both frame 42). The
// dump's last two arguments choose the order (1 newest first, 0 oldest first) and the frame, with
// -1 for no filter.
TEST_F(Diag, RingDumpsClipOrderAndFilter)
{
    scene();
    s_frame_count = 41;
    const u64 first = gte_rtp_ring_total();
    run(RTPT);
    s_frame_count = 42;
    run(RTPT);
    run(RTPT);
    int n = 0;
    std::string text = dump_rtp(8192, 2, 1, -1, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(text.find("{\"seq\":" + std::to_string(first + 2) + ","), 0u) << "newest first";
    text = dump_rtp(8192, 64, 1, 41, &n);
    EXPECT_EQ(n, 1) << "frame 41 only";
    EXPECT_EQ(text.find("{\"seq\":" + std::to_string(first) + ","), 0u);
    EXPECT_TRUE(json_parses("[" + text + "]"));
    text = dump_rtp(8192, 64, 0, 42, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(text.find("{\"seq\":" + std::to_string(first + 1) + ","), 0u) << "oldest first";
    EXPECT_TRUE(json_parses("[" + text + "]"));
    // Two objects need more than one 699-byte reserve past the first.
    text = dump_rtp(699 + 100, 64, 1, -1, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(dump_rtp(63 + 1, 64, 1, -1, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dump_rtp(8192, 0, 1, -1, &n), "");
    EXPECT_EQ(n, 0);
    s_frame_count = 0;
}

// The ring holds 262144 records. Going at least 5 past that forces old ones to be overwritten:
// with a total of 262149, the oldest held is number 5 and the newest 262148.
TEST_F(Diag, AFullRingHoldsTheLastRecords)
{
    scene();
    while (gte_rtp_ring_total() < 262144 + 5)
        run(RTPT);
    const u64 total = gte_rtp_ring_total();
    int n = 0;
    EXPECT_EQ(dump_rtp(64, 64, 1, -1, &n), "") << "64 bytes are below the reserve";
    EXPECT_EQ(n, 0);
    std::string text = dump_rtp(4096, 1, 0, -1, &n);
    EXPECT_EQ(text.find("{\"seq\":" + std::to_string(total - 262144) + ","), 0u) << "the oldest still held";
    text = dump_rtp(4096, 1, 1, -1, &n);
    EXPECT_EQ(text.find("{\"seq\":" + std::to_string(total - 1) + ","), 0u);
}

TEST_F(Diag, EdgeProjectionsAreLatched)
{
    scene();
    const u64 latched = gte_latch_total();
    // The vertex is at the origin, so the screen X is the offset itself. The latch takes positions
    // beyond 1022 on either side.
    ctc(C_OFX, 1022u << 16);
    rtps(0, 0);
    EXPECT_EQ(gte_latch_total(), latched) << "1022 is inside";
    // The offset is multiplied rather than shifted because it is negative, then cast for the
    // register write.
    ctc(C_OFX, static_cast<u32>(-1023 * 65536));
    rtps(0, 0, 0x80077778u);
    EXPECT_EQ(gte_latch_total(), latched + 1);
    char text[2048];
    EXPECT_EQ(gte_latch_dump_json(text, sizeof text, 1), 1);
    EXPECT_EQ(std::string(text).find("{\"frame\":0,\"ra\":\"0x80077778\",\"cmd\":\"0x00080001\",\"RT\":[4096,"), 0u)
        << text;
    EXPECT_TRUE(contains(text, "\"S2\":[-1023,120],")) << text;
    EXPECT_TRUE(json_parses(std::string("[") + text + "]"));
    // A buffer too small for the dump's reserve yields no object, but is still terminated as an
    // empty string.
    EXPECT_EQ(gte_latch_dump_json(text, 699, 8), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(Diag, IntplRecordsItsInputsAndResults)
{
    s_frame_count = 900;
    const u64 total = gte_intpl_ring_total();
    // IR0 0x800 halfway from IR to the far colour: 100 -> 200, -40 -> 30, 0 -> 0.
    ctc(C_RFC, 300);
    ctc(C_GFC, 100);
    ctc(C_BFC, 0);
    mtc(D_IR0, 0x800);
    ir(100, -40, 0);
    cpu.gpr[31] = 0x80055558u;
    run(INTPL);
    // A fade to zero from large inputs: every output tiny.
    ctc(C_RFC, 0);
    ctc(C_GFC, 0);
    mtc(D_IR0, 0x1000);
    ir(1000, 1000, 1000);
    run(INTPL);
    ASSERT_EQ(gte_intpl_ring_total(), total + 2);
    char text[4096];
    // The trailing arguments are the record limit, the order (0 oldest first), the frame, and how
    // many matching records to pass over.
    ASSERT_EQ(gte_intpl_ring_dump_json(text, sizeof text, 8, 0, 900, 0), 2);
    const std::string first = "{\"seq\":" + std::to_string(total) +
                              ",\"frame\":900,\"ra\":\"0x80055558\",\"ir0\":2048,\"in\":[100,-40,0],"
                              "\"fc\":[300,100,0],\"mac\":[200,30,0],\"out\":[200,30,0],\"flag\":\"0x00000000\"},";
    EXPECT_EQ(std::string(text).find(first), 0u) << text;
    EXPECT_TRUE(json_parses(std::string("[") + text + "]"));
    EXPECT_EQ(gte_intpl_ring_dump_json(text, sizeof text, 8, 0, 900, 1), 1) << "the first passed over";
    EXPECT_TRUE(contains(text, "\"in\":[1000,1000,1000]"));
    EXPECT_EQ(gte_intpl_ring_dump_json(text, 399, 8, 0, 900, 0), 0);

    ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 1), 1);
    // Only the second INTPL counts as tiny: the first has an output of 200, the second brings
    // inputs of 1000 down to 0.
    EXPECT_STREQ(text, "{\"frame\":900,\"nproj\":0,\"nsat\":0,\"nflat\":0,\"nintpl\":2,\"nintpl_tiny\":1}");
    s_frame_count = 0;
}

// nproj counts commands and not vertices, so two RTPTs and one RTPS make 3. nflat comes from the
// first RTPT alone, and nsat from the RTPS whose X lands on 1023.
TEST_F(Diag, FrameStatisticsCountProjectionsPerFrame)
{
    scene();
    s_frame_count = 5000;
    run(RTPT); // three vertices at the origin: collinear
    mtc(D_VXY1, xy(0x100, 0));
    mtc(D_VXY2, xy(0, 0x100));
    run(RTPT);
    ctc(C_OFX, 1023u << 16);
    run(RTPS); // one vertex at the edge; the FIFO's three positions are not collinear
    s_frame_count = 5001;
    mtc(D_IR0, 0);
    run(INTPL); // the head: no projection
    char text[4096];
    ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 2), 2);
    EXPECT_STREQ(text, "{\"frame\":5001,\"nproj\":0,\"nsat\":0,\"nflat\":0,\"nintpl\":1,\"nintpl_tiny\":0},"
                       "{\"frame\":5000,\"nproj\":3,\"nsat\":1,\"nflat\":1,\"nintpl\":0,\"nintpl_tiny\":0}");
    s_frame_count = 5002;
    run(INTPL);
    s_frame_count = 5003;
    run(INTPL);
    // Frame 5003 is listed because it is the newest. Frames 5002 and 5001 had no projection, so
    // the second object is 5000, although 5001 was listed while it was the head.
    ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 2), 2) << "a frame without projections is left out, but not the head";
    EXPECT_TRUE(contains(text, "{\"frame\":5003,")) << text;
    EXPECT_TRUE(contains(text, "{\"frame\":5000,")) << text;
    EXPECT_TRUE(json_parses(std::string("[") + text + "]"));
    EXPECT_EQ(gte_fstat_dump_json(text, sizeof text, 0), 0);
    s_frame_count = 0;
}

// Positions the guest left in the FIFO far apart: the flat test's products
// pass 32 bits. (-32768, -32768), (32767, 32767) and the new position lie on
// one line exactly when the new one has x = y.
TEST_F(Diag, TheFlatTestTakesAnyPositionsInTheFifo)
{
    for (const bool diagonal : {false, true}) {
        scene();
        // Each pass has its own frame, so nflat is 0 or 1 for that pass alone.
        s_frame_count = diagonal ? 6001 : 6000;
        if (diagonal)
            ctc(C_OFY, cfc(C_OFX));
        mtc(D_VXY0, 0);
        mtc(D_VZ0, 0);
        // RTPS pushes one position, moving these two to SXY0 and SXY1, where the flat test takes
        // them with the new SXY2. For (160, 120) the products are 65535 * 32888 and 65535 * 32928;
        // each exceeds a signed 32-bit value, though they differ by only 65535 * 40.
        mtc(D_SXY1, xy(-32768, -32768));
        mtc(D_SXY2, xy(32767, 32767));
        run(RTPS);
        const u32 p = mfc(D_SXY2);
        // Checks the setup itself: the new position must be on the diagonal exactly in the pass
        // that expects a flat triangle.
        ASSERT_EQ(static_cast<s16>(p) == static_cast<s16>(p >> 16), diagonal);
        char text[256];
        ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 1), 1);
        EXPECT_TRUE(contains(text, diagonal ? "\"nflat\":1" : "\"nflat\":0")) << text;
    }
    s_frame_count = 0;
}

// The edges of the two per-frame tests: SX2/SY2 inside -1022..1022, and
// INTPL outputs inside -47..47 from an input (IR or far colour) outside it.
TEST_F(Diag, FrameStatisticsEdgesOfTheSaturationAndTinyTests)
{
    const struct {
        s32 ofy;
        const char* nsat;
    } projections[] = {{1022, "\"nsat\":0"}, {1023, "\"nsat\":1"}, {-1022, "\"nsat\":0"}, {-1023, "\"nsat\":1"}};
    u32 frame = 7000;
    char text[256];
    for (const auto& c : projections) {
        scene();
        // A fresh frame per row keeps the counters at 0 or 1 and makes the row's frame the newest
        // one dumped.
        s_frame_count = ++frame;
        ctc(C_OFY, static_cast<u32>(c.ofy * 65536));
        rtps(0, 0);
        ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 1), 1);
        EXPECT_TRUE(contains(text, c.nsat)) << c.ofy << ": " << text;
    }
    // IR0 0x1000 gives the far colour, IR0 0 the input.
    const struct {
        // in goes to IR1 only and is paired with far_r, while far_b belongs to the third
        // component. In the last two rows IR0 is 0, so the outputs stay 0 and the far blue alone
        // decides: 48 is outside the bound and counts, -47 is inside and does not.
        s16 in;
        s32 far_b;
        s32 far_r;
        u32 ir0;
        const char* tiny;
    } intpl[] = {
        {100, 0, 47, 0x1000, "\"nintpl_tiny\":1"}, {100, 0, 48, 0x1000, "\"nintpl_tiny\":0"},
        {-48, 0, 0, 0x1000, "\"nintpl_tiny\":1"},  {-47, 0, 0, 0x1000, "\"nintpl_tiny\":0"},
        {0, 48, 0, 0, "\"nintpl_tiny\":1"},        {0, -47, 0, 0, "\"nintpl_tiny\":0"},
    };
    for (const auto& c : intpl) {
        s_frame_count = ++frame;
        ctc(C_RFC, static_cast<u32>(c.far_r));
        ctc(C_GFC, 0);
        ctc(C_BFC, static_cast<u32>(c.far_b));
        mtc(D_IR0, c.ir0);
        ir(c.in, 0, 0);
        run(INTPL);
        ASSERT_EQ(gte_fstat_dump_json(text, sizeof text, 1), 1);
        EXPECT_TRUE(contains(text, c.tiny)) << c.in << " " << c.far_b << " " << c.far_r << ": " << text;
    }
    s_frame_count = 0;
}

// A frame object with ten-digit frame numbers and five-digit counts takes
// more than the 95 bytes the dump once reserved: it is left out whole.
TEST_F(Diag, FrameStatisticsDumpWritesWholeObjectsOnly)
{
    scene();
    ctc(C_OFX, 1023u << 16); // every projection at the edge
    // Each RTPT overwrites IR0 with its depth cue, so the factor has to come from DQB: 0x1000000
    // >> 12 = 0x1000.
    ctc(C_DQB, 0x1000000);   // IR0 0x1000: INTPL fades all the way to the far colour (0)
    for (u32 frame : {4000000000u, 4000000001u}) {
        s_frame_count = frame;
        for (int i = 0; i < 10000; i++) {
            // The commands alternate because INTPL leaves zeros in IR; the next RTPT reloads them
            // from the projected vertex, giving the next INTPL a large input again.
            run(RTPT);
            run(INTPL);
        }
    }
    char full[1024];
    ASSERT_EQ(gte_fstat_dump_json(full, sizeof full, 2), 2);
    const std::string newest = "{\"frame\":4000000001,\"nproj\":10000,\"nsat\":10000,\"nflat\":10000,"
                               "\"nintpl\":10000,\"nintpl_tiny\":10000}";
    ASSERT_EQ(std::string(full).find(newest + ","), 0u) << full;
    // The remainder includes the separating comma: each object is 96 characters, so the second
    // adds 97.
    const int second = static_cast<int>(std::string(full).size() - newest.size());
    ASSERT_GT(second, 95);
    // Room for the first object and 96 bytes more: not enough for the second.
    char text[1024];
    std::memset(text, '#', sizeof text);
    // That makes 192 bytes, while both objects, the comma and the NUL need 194. The second must be
    // dropped without leaving its comma behind.
    const int size = static_cast<int>(newest.size()) + 96;
    EXPECT_EQ(gte_fstat_dump_json(text, size, 2), 1);
    EXPECT_EQ(std::string(text), newest);
    // The array is larger than the size passed in, so a write past that size would land on filler
    // and be seen here.
    EXPECT_EQ(text[size], '#') << "nothing past the buffer";
    EXPECT_TRUE(json_parses("[" + std::string(text) + "]"));
    EXPECT_EQ(gte_fstat_dump_json(text, static_cast<int>(newest.size()), 2), 0) << "no room for its NUL";
    EXPECT_STREQ(text, "");
    s_frame_count = 0;
}

// The switch is global, so it is turned back on before the end; the last RTPT shows that recording
// resumes with the next record and that the skipped commands were not counted.
TEST_F(Diag, NothingIsRecordedWhileDiagnosticsAreOff)
{
    scene();
    gte_diagnostics_set(0);
    const u64 projections = gte_rtp_ring_total(), intpl = gte_intpl_ring_total();
    run(RTPT);
    run(INTPL);
    EXPECT_EQ(gte_rtp_ring_total(), projections);
    EXPECT_EQ(gte_intpl_ring_total(), intpl);
    gte_diagnostics_set(1);
    run(RTPT);
    EXPECT_EQ(gte_rtp_ring_total(), projections + 1);
}

} // namespace
