// The widescreen adjustments of the projection: the squash for an aspect, far
// mode, dome call sites and widening, the SZ statistics and the probe of far
// callers, as tables of the setters and through RTPS with a fake answer of
// the widescreen gate. Screen positions are worked by hand: in the fixture's
// scene a vertex x of 0x100 at depth 0x400 projects 128 pixels right of OFX
// (160), at depth 0x200 256 pixels.

#include "tests/gte/gte_side_fixture.h"

#include "gte/gte_hooks.h"

namespace {

using Widescreen = GteSideTest;

TEST_F(Widescreen, AspectGivesTheSquash)
{
    const struct {
        int num, den, xnum, xden;
    } cases[] = {
        {16, 9, 3, 4}, {4, 3, 1, 1}, {0, 9, 1, 1}, {16, 0, 1, 1}, {-16, 9, 1, 1}, {21, 9, 4, 7}, {8, 3, 1, 2},
        // Terms past 16 bits: reduced before any bound.
        {70000, 1, 1, 52500},                       // 4/210000
        {196608, 147456, 1, 1},                     // 4:3 written large
        {2147483647, 2147483647, 4, 3},             // 1:1
        {2147483647, 1, 4, 1 << 30},                // 4/6442450941: its denominator bounded
    };
    for (const auto& c : cases) {
        gte_set_display_aspect(c.num, c.den);
        int num = 0, den = 0;
        gte_ws_get_x_scale(&num, &den);
        EXPECT_EQ(num, c.xnum) << c.num << ":" << c.den;
        EXPECT_EQ(den, c.xden) << c.num << ":" << c.den;
    }
}

// P is the x offset from OFX in 16.16 units; scaling truncates toward zero.
TEST_F(Widescreen, ScalesOfPTruncateTowardZero)
{
    const struct {
        int aspect_num, aspect_den, dome_on, dome_num, dome_den;
        s64 p, expected;
    } cases[] = {
        {16, 9, 0, 1, 1, -7, -5}, // -5.25
        {16, 9, 0, 1, 1, 7, 5},
        {4, 3, 1, 16, 9, 36, 48}, // the dome factor 48/36 on a far vertex
        {4, 3, 1, 16, 9, -7, -9}, // -9.33
        {4, 3, 1, 4, 3, 36, 36},  // 12/12 is no widening
        {4, 3, 1, 16, 0, 36, 36},
        {4, 3, 1, -1000000000, 9, 36, 36}, // negative ratios are no widening, however large
        {4, 3, 1, 16, -1073741823, 36, 36},
        {4, 3, 1, 70000, 9, 36, 210000}, // 210000/36, terms past 16 bits
        {4, 3, 1, 2000000000, 1500000000, 36, 36}, // 6e9/6e9 is no widening
        {4, 3, 0, 16, 9, 36, 36}, // the factor, but off
    };
    for (const auto& c : cases) {
        gte_set_display_aspect(c.aspect_num, c.aspect_den);
        gte_ws_set_dome_expand(c.dome_on, c.dome_num, c.dome_den);
        EXPECT_EQ(Quorvalin::GTE::ws_adjust_projection(c.p, 1000), c.expected)
            << c.aspect_num << ":" << c.aspect_den << " dome " << c.dome_on << " " << c.dome_num << "/" << c.dome_den
            << " P " << c.p;
    }
    // The far threshold itself is far for the dome as well: 900 widens, 899 does not.
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(Quorvalin::GTE::ws_adjust_projection(36, 900), 48);
    EXPECT_EQ(Quorvalin::GTE::ws_adjust_projection(36, 899), 36);
}

TEST_F(Widescreen, RtpsSquashesAboutOfxWithItsExceptions)
{
    const u32 dome_site = 0x80040000u, from_dome = dome_site + 8, elsewhere = 0x80050008u;
    gte_ws_configure_dome_sites(&dome_site, 1);
    const struct {
        const char* name;
        int wide;      // 16:9, else 4:3
        int native43;  // the gate's answer
        int far_mode, dome;
        s32 trz;
        s16 vx;
        u32 ra;
        s32 sx2;
    } cases[] = {
        {"4:3", 0, 0, 0, 0, 0x400, 0x100, elsewhere, 288},
        {"16:9 squashes", 1, 0, 0, 0, 0x400, 0x100, elsewhere, 256},
        {"16:9 squashes left of OFX", 1, 0, 0, 0, 0x400, -0x100, elsewhere, 64},
        {"a native 4:3 frame", 1, 1, 0, 0, 0x400, 0x100, elsewhere, 288},
        {"a dome site", 1, 0, 0, 0, 0x400, 0x100, from_dome, 288},
        {"a far vertex from a dome site widens", 1, 0, 0, 1, 0x400, 0x100, from_dome, 330}, // 128 * 4/3
        {"a near vertex from a dome site", 1, 0, 0, 1, 0x200, 0x100, from_dome, 416},
        {"dome widening does not reach squashed vertices", 1, 0, 0, 1, 0x400, 0x100, elsewhere, 256},
        {"dome widening at 4:3 reaches every caller", 0, 0, 0, 1, 0x400, 0x100, elsewhere, 330},
        {"no dome widening in a native 4:3 frame", 0, 1, 0, 1, 0x400, 0x100, elsewhere, 288},
        {"far mode keeps a far vertex wide", 1, 0, 1, 0, 0x400, 0x100, elsewhere, 288},
        {"far mode squashes a near vertex", 1, 0, 1, 0, 0x200, 0x100, elsewhere, 352},
        {"far mode hands a far vertex to the dome", 1, 0, 1, 1, 0x400, 0x100, elsewhere, 330},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gte_set_display_aspect(c.wide ? 16 : 4, c.wide ? 9 : 3);
        g_fake_native43 = c.native43;
        gte_ws_set_suppress(c.far_mode);
        gte_ws_set_dome_expand(c.dome, 16, 9);
        scene(c.trz);
        const u32 sxy2 = rtps(c.vx, 0x40, c.ra);
        EXPECT_EQ(static_cast<s16>(sxy2 & 0xFFFF), c.sx2);
        EXPECT_EQ(static_cast<s16>(sxy2 >> 16), c.trz == 0x400 ? 152 : 184) << "y is never scaled";
    }
}

TEST_F(Widescreen, TheGateIsNotAskedWithoutASquashOrDome)
{
    scene();
    gte_dome_probe(1, 100);
    rtps(0x100, 0);
    EXPECT_EQ(g_native43_asks, 0);
    gte_set_display_aspect(16, 9);
    rtps(0x100, 0);
    EXPECT_GE(g_native43_asks, 1);
}

TEST_F(Widescreen, DomeSites)
{
    u32 sites[40];
    for (u32 i = 0; i < 40; i++)
        sites[i] = 0x80010000u + 0x100u * i;
    gte_ws_configure_dome_sites(sites, 40);
    EXPECT_EQ(gte_ws_is_dome_site(sites[31] + 8), 1);
    EXPECT_EQ(gte_ws_is_dome_site(sites[32] + 8), 0) << "only 32 are kept";
    EXPECT_EQ(gte_ws_is_dome_site(sites[0]), 0) << "the return address is 8 past the call";
    // A KSEG0 site is kept as its physical address, so each segment's form matches.
    const u32 kseg0 = 0x8001C000u;
    gte_ws_configure_dome_sites(&kseg0, 1);
    EXPECT_EQ(gte_ws_is_dome_site(0x8001C008u), 1);
    EXPECT_EQ(gte_ws_is_dome_site(0x0001C008u), 1);
    EXPECT_EQ(gte_ws_is_dome_site(0xA001C008u), 1);
    gte_ws_configure_dome_sites(sites, -1);
    EXPECT_EQ(gte_ws_is_dome_site(0x8001C008u), 0);
}

TEST_F(Widescreen, SzStatisticsCountFarModeProjectionsUntilRead)
{
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    scene(0x400);
    rtps(0x100, 0);
    scene(0x200);
    rtps(0x100, 0);
    int min = -1, max = -1;
    u32 count = 9, far = 9;
    gte_ws_get_sz_stats(&min, &max, &count, &far);
    EXPECT_EQ(min, 0x200);
    EXPECT_EQ(max, 0x400);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(far, 1u);
    gte_ws_get_sz_stats(&min, &max, &count, &far);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(far, 0u);

    gte_ws_set_far_threshold(0x200);
    EXPECT_EQ(gte_ws_get_far_threshold(), 0x200);
    rtps(0x100, 0);
    gte_ws_get_sz_stats(nullptr, nullptr, &count, &far);
    EXPECT_EQ(far, 1u) << "the threshold itself is far";
    EXPECT_EQ(count, 1u);
}

TEST_F(Widescreen, ProbeRecordsFarCallersUntilItsTableIsFull)
{
    scene(0x400);
    gte_dome_probe(1, 0x400);
    for (u32 i = 0; i < 48; i++)
        rtps(0x100, 0, 0x80020008u + 8 * i);
    rtps(0x100, 0, 0x80020008u); // again: the same entry
    scene(0x3FF);
    rtps(0x100, 0, 0x80030008u); // below the threshold
    u32 ras[64], hits[64];
    s32 max_sz[64];
    ASSERT_EQ(gte_dome_probe_dump(ras, hits, max_sz, 64), 48);
    EXPECT_EQ(ras[0], 0x80020008u) << "the return address itself, not its site";
    EXPECT_EQ(hits[0], 2u);
    EXPECT_EQ(max_sz[0], 0x400);
    EXPECT_EQ(ras[47], 0x80020008u + 8 * 47);
    EXPECT_EQ(hits[47], 1u);

    scene(0x500);
    rtps(0x100, 0, 0x80040008u); // a 49th caller
    u32 after[64], after_hits[64];
    ASSERT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 64), 48);
    EXPECT_TRUE(std::equal(ras, ras + 48, after));
    EXPECT_TRUE(std::equal(hits, hits + 48, after_hits));
    EXPECT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 3), 3);
    EXPECT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 0), 0);

    gte_dome_probe(0, 0);
    EXPECT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 64), 48) << "off keeps the entries";
    gte_dome_probe(1, -1);
    EXPECT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 64), 0) << "on clears them";
    rtps(0x100, 0, 0x80040008u);
    EXPECT_EQ(gte_dome_probe_dump(after, after_hits, max_sz, 64), 1) << "the threshold stays 0x400";
}

} // namespace
