// The geometry-correction cache, the precision timeline, speculative regions
// and the replay sandbox, through RTPS and RTPT. In the fixture's scene q is
// 0x8000, so a vertex x of 0x100 lands exactly on pixel 288 (X = 288 << 16)
// and one of 0x101 half a pixel further, on the same pixel.

#include "tests/gte/gte_side_fixture.h"

#include <cstring>
#include <string>

#include "debug/debug_frames.h"
#include "gpu/widescreen.h"
#include "gte/gte_hooks.h"

namespace {

using Precision = GteSideTest;

// Counters as gte_geometry_correction_stats fills them. A failed lookup lands in one of two:
// ambiguous when projections gave the pixel different positions, unrecoverable when the current
// generation has no position for it.
struct Stats {
    u32 lookups, hits, unrecoverable, ambiguous;
};

Stats stats()
{
    Stats s{};
    gte_geometry_correction_stats(&s.lookups, &s.hits, &s.unrecoverable, &s.ambiguous);
    return s;
}

// A screen word holds whole pixels, so the cache can give back the fraction only while all
// projections onto that pixel agreed. 0x100 gives 160 + 128 = 288 and 0x40 gives 120 + 32 = 152,
// while 0x101 gives 288.5, which drops to the same pixel.
TEST_F(Precision, OneSubPixelPositionPerPixelIsKept)
{
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    scene();
    rtps(0x100, 0x40);
    rtps(0x100, 0x40);
    s32 x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), &x, &y), 1) << "the same position twice";
    EXPECT_EQ(x, 288 << 16);
    EXPECT_EQ(y, 152 << 16);
    rtps(0x101, 0x40); // 288.5
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), &x, &y), 0) << "two positions for one pixel";
    EXPECT_EQ(x, 288 << 16) << "a miss writes nothing";
    // Coming back to the first position must not revive the entry, since a word with x 288 could
    // still belong to the 288.5 vertex.
    rtps(0x100, 0x40);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 0) << "ambiguous for the generation";
    // One hit, then two ambiguous misses. A lookup with null outputs counts like any other.
    const Stats s = stats();
    EXPECT_EQ(s.lookups, 3u);
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.ambiguous, 2u);
    EXPECT_EQ(s.unrecoverable, 0u);
    EXPECT_EQ(gte_geometry_correction_hits(), 1u);
    rtps(0x140, 0x40); // (320, 152)
    rtps(0x140, 0x41); // (320, 152.5)
    EXPECT_EQ(gte_geometry_correction_lookup(xy(320, 152), nullptr, nullptr), 0) << "two y positions for one pixel";
}

// Positions at the clamp stand for every vertex beyond the edge, so the
// outermost row and column are never stored; a lookup there still counts.
TEST_F(Precision, EdgePositionsAreNeverStored)
{
    gte_geometry_correction_set(1);
    // The vertex is at the origin in x and y, so the projected position is the offset itself and
    // each case sets it directly. The other axis stays at 160 or 120, well inside the table, so
    // one axis alone decides the result.
    const struct {
        bool on_y;
        s32 offset;
        s16 s2;
        int stored;
    } cases[] = {
        {false, 1022 << 16, 1022, 1}, {false, 1023 << 16, 1023, 0}, {false, 1100 << 16, 1023, 0}, // clamped
        {false, -1023 * 65536, -1023, 1}, {false, -1024 * 65536, -1024, 0}, // in range, not clamped
        {true, 1022 << 16, 1022, 1}, {true, 1023 << 16, 1023, 0}, {true, -1024 * 65536, -1024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on_y ? "SY2" : "SX2");
        scene();
        ctc(c.on_y ? C_OFY : C_OFX, static_cast<u32>(c.offset));
        const u32 sxy2 = rtps(0, 0);
        ASSERT_EQ(static_cast<s16>(c.on_y ? sxy2 >> 16 : sxy2 & 0xFFFF), c.s2);
        // The counters run on from case to case, because the cache is switched on once before the
        // loop, so each case compares differences.
        const Stats before = stats();
        s32 x = 0, y = 0;
        EXPECT_EQ(gte_geometry_correction_lookup(sxy2, &x, &y), c.stored) << c.s2;
        if (c.stored) {
            EXPECT_EQ(c.on_y ? y : x, c.offset);
        }
        EXPECT_EQ(stats().unrecoverable - before.unrecoverable, c.stored ? 0u : 1u) << c.s2;
    }
    // Outside the table nothing is counted.
    const Stats before = stats();
    // One step beyond the range: x 1024 is above 1023 and y -1025 is below -1024. Unlike a lookup
    // on the edge itself, these leave the lookup count alone.
    EXPECT_EQ(gte_geometry_correction_lookup(xy(1024, 0), nullptr, nullptr), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(0, -1025), nullptr, nullptr), 0);
    EXPECT_EQ(stats().lookups, before.lookups);
}

TEST_F(Precision, InvalidationsMakeEveryEntryUnrecoverable)
{
    const struct {
        const char* name;
        void (*invalidate)(CPUState*);
    } cases[] = {
        {"timeline", [](CPUState*) { gte_precision_timeline_invalidate(); }},
        {"restored record", [](CPUState* c) { gte_canonicalize_cpu_state(c); }},
        {"off and on", [](CPUState*) {
             gte_geometry_correction_set(0);
             gte_geometry_correction_set(1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Switching on again restarts the counters even though the case before left the cache on.
        // The exact count of 1 below needs this, as that case ended with a miss of its own.
        gte_geometry_correction_set(1);
        scene();
        rtps(0x100, 0x40);
        ASSERT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 1);
        c.invalidate(&cpu);
        EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 0);
        EXPECT_EQ(stats().unrecoverable, 1u);
    }
    // Off answers nothing and counts nothing; switching resets the counters.
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(stats().lookups, 0u);
    rtps(0x100, 0x40);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 0);
    EXPECT_EQ(stats().lookups, 0u);
}

TEST_F(Precision, SpeculativeRegionsStopTheCacheAndDeferInvalidation)
{
    gte_geometry_correction_set(1);
    scene();
    rtps(0x100, 0x40);
    // Regions nest by depth, so the cache answers again only after as many ends as begins.
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 0);
    EXPECT_EQ(stats().lookups, 0u) << "no lookup inside a region";
    // y 0x50 lands on 120 + 40 = 160, a pixel not used before, so the later miss at (288, 160) can
    // only mean that this projection was not stored.
    rtps(0x100, 0x50); // stores nothing
    EXPECT_EQ(gte_precision_load_word(0x80001000u, xy(288, 160), nullptr, nullptr, nullptr), 0);
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    gte_precision_speculative_end(); // at depth 0: nothing
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 1) << "a region alone invalidates nothing";
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 160), nullptr, nullptr), 0);
    EXPECT_EQ(stats().unrecoverable, 1u) << "the region's projection was not stored";

    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    // Requested two levels deep, the invalidation has to survive both ends. If it were dropped
    // with the region, the entry stored before it would go on answering.
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(xy(288, 152), nullptr, nullptr), 0) << "the deferred invalidation landed";
    EXPECT_EQ(stats().unrecoverable, 2u);
}

// The sandbox does not nest as regions do: a second begin returns 0 and adds no level, so the
// first end closes it. Code that got 0 must not call end, or it closes the sandbox of whoever
// opened it.
TEST_F(Precision, SandboxOpensOnceAndRestoresTheCaller)
{
    scene();
    rtps(0x100, 0, 0x80011110u);
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    // The caller is recorded inside the sandbox too; it is the end that puts back the value from
    // before the begin.
    rtps(0x100, 0, 0x80022220u);
    EXPECT_EQ(Quorvalin::GTE::g_caller_ra, 0x80022220u);
    gte_replay_side_effects_end();
    EXPECT_EQ(Quorvalin::GTE::g_caller_ra, 0x80011110u) << "the replayed caller is forgotten";
    EXPECT_EQ(gte_replay_side_effects_begin(), 1) << "one end closed it";
    gte_replay_side_effects_end();
    gte_replay_side_effects_end(); // closed: nothing
}

// What an RTPT leaves behind, beside its registers.
struct Trace {
    u64 commands, projections, latched;
    u32 vertices, sz_count, probe_hits;
    std::string frames;
};

// Runs one RTPT twice from the same CPU state, first plainly and then in the sandbox. The plain
// run shows that the latch ring, the SZ statistics and the cache do record here; without that,
// unchanged values after the second run would prove nothing.
TEST_F(Precision, SandboxedRtptComputesAlikeAndLeavesNoTrace)
{
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_dome_probe(1, 1);
    gte_geometry_correction_set(1);
    s_frame_count = 7000;
    {
        scene();
        ctc(C_OFX, 1023u << 16); // SX2 past the edge: the latch ring records it
        mtc(D_VXY0, xy(0x100, 0x40));
        mtc(D_VXY1, xy(-0x80, 0x10));
        mtc(D_VXY2, xy(0x10, -0x20));
        mtc(D_VZ0, 0);
        mtc(D_VZ1, 0x100);
        mtc(D_VZ2, 0x80);
        cpu.gpr[31] = 0x80033338u;
    }
    const auto trace = [this] {
        Trace t{};
        t.commands = gte_get_exec_count();
        t.projections = gte_rtp_ring_total();
        t.latched = gte_latch_total();
        t.vertices = g_noted_gte_vertices;
        // Reading the SZ statistics clears them, so each trace reports only the vertices since the
        // one before: 3, then 0.
        gte_ws_get_sz_stats(nullptr, nullptr, &t.sz_count, nullptr);
        u32 ra = 0;
        gte_dome_probe_dump(&ra, &t.probe_hits, nullptr, 1);
        char text[4096];
        gte_fstat_dump_json(text, sizeof text, 512);
        t.frames = text;
        return t;
    };
    // RTPT overwrites the screen and depth FIFOs, so the second run needs this copy to start from
    // the same registers.
    const CPUState start = cpu;
    const u64 latched = gte_latch_total();
    run(RTPT);
    const CPUState outside = cpu;
    const Trace after_outside = trace();
    // V0 and V2 have positive x and both pass the edge at 1023, yet the total grows by one for the
    // whole command.
    EXPECT_EQ(after_outside.latched, latched + 1);
    EXPECT_EQ(after_outside.sz_count, 3u);
    // SXY1 is the vertex to look up: its negative x keeps it left of the edge, while the other two
    // clamp to the column that is never stored.
    EXPECT_EQ(gte_geometry_correction_lookup(outside.cop2d[D_SXY1], nullptr, nullptr), 1);

    gte_geometry_correction_set(0);
    gte_geometry_correction_set(1); // a fresh generation: whatever is stored now is the sandbox's
    cpu = start;
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    run(RTPT);
    gte_replay_side_effects_end();
    EXPECT_EQ(std::memcmp(cpu.cop2d, outside.cop2d, sizeof cpu.cop2d), 0);
    EXPECT_EQ(std::memcmp(cpu.cop2c, outside.cop2c, sizeof cpu.cop2c), 0);
    const Trace after_inside = trace();
    EXPECT_EQ(after_inside.commands, after_outside.commands);
    EXPECT_EQ(after_inside.projections, after_outside.projections);
    EXPECT_EQ(after_inside.latched, after_outside.latched);
    EXPECT_EQ(after_inside.vertices, after_outside.vertices);
    EXPECT_EQ(after_inside.sz_count, 0u) << "read after the outside run, nothing since";
    EXPECT_EQ(after_inside.probe_hits, after_outside.probe_hits);
    EXPECT_EQ(after_inside.frames, after_outside.frames);
    EXPECT_EQ(gte_geometry_correction_lookup(outside.cop2d[D_SXY1], nullptr, nullptr), 0);
    EXPECT_EQ(stats().unrecoverable, 1u) << "the sandbox stored nothing";
    // side_modules_off does not touch the frame counter, so the test puts it back itself.
    s_frame_count = 0;
}

TEST_F(Precision, PreciseNclipIsNotAttemptedInsideTheSandboxOrARegion)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_precise_nclip(1);
    // Gives how many fallbacks a single NCLIP adds. No projection ran in this test, so an attempt
    // has no precise position to use and must fall back: 1 means attempted, 0 means not attempted.
    // The first check below, outside both, establishes that reading for the two zeros.
    const auto fallbacks = [this] {
        u64 before = 0, after = 0;
        gte_nclip_precise_stats(nullptr, &before, nullptr);
        run(NCLIP);
        gte_nclip_precise_stats(nullptr, &after, nullptr);
        return after - before;
    };
    EXPECT_EQ(fallbacks(), 1u) << "no precise position exists";
    gte_replay_side_effects_begin();
    EXPECT_EQ(fallbacks(), 0u);
    gte_replay_side_effects_end();
    gte_precision_speculative_begin();
    EXPECT_EQ(fallbacks(), 0u);
    gte_precision_speculative_end();
    // The widescreen settings made above are not among those side_modules_off restores.
    gpu_ws_reset_for_tests();
}

} // namespace
