// The GPU, GTE, PGXP and widescreen debug commands through the command table
// in process, each test in its own process since the settings outlive it.

#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_rings.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "gte/gte_hooks.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// Takes the members of a request as raw JSON text rather than as typed values, which lets the
// tests send malformed numbers such as +1, .25 or x exactly as written.
std::string rq(const std::string& keys) { return request_keys(keys); }
// The start of a successful reply. The trailing comma lets a test append the first member
// directly, and rfind(ok + ..., 0) == 0 then checks that the reply begins with that text, not
// merely that it contains it.
const std::string ok = "{\"id\":1,\"ok\":true,";

// 320 x 240, 15-bit, at VRAM (0, 0), switched on.
void show_320x240()
{
    gpu_init();
    // The GP1 reset has to come first, since it puts the display registers back to their defaults
    // and would undo the settings below.
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);
    // The horizontal range holds X1 in the low 12 bits and X2 above it: 0x260 = 608 and 0xC60 =
    // 3168. The difference of 2560 video clocks, at 8 clocks a pixel in 320 mode, gives the width
    // of 320.
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x05000000u);
    // A zero parameter switches the display on; bit 0 set would switch it off.
    gpu_write_gp1(0x03000000u);
}

TEST(GpuGteCommands, GpuStateGivesTheDisplayAndTheGp0Classes)
{
    expect_in_own_process([] {
        show_320x240();
        gpu_write_gp0(0xE1000000u); // environment
        gpu_write_gp0(0x00000000u); // no-op
        const std::string reply = rq("\"cmd\":\"gpu_state\"");
        EXPECT_TRUE(json_parses(reply)) << reply;
        EXPECT_EQ(reply.rfind(ok + "\"display_x\":0,\"display_y\":0,\"width\":320,\"height\":240,", 0), 0u) << reply;
        EXPECT_TRUE(contains(reply, "\"depth\":15,\"depth24\":0,\"disabled\":0,\"h_display\":[608,3168],"
                                    "\"v_display\":[16,256],"))
            << reply;
        // The two GP0 writes above fall into one class each, so the total is 2 while the no-op and
        // environment counts are 1. The GP1 writes of the setup do not count here.
        EXPECT_TRUE(contains(reply, "\"gp0_writes\":2,\"gp0_nop\":1,\"gp0_fill\":0,\"gp0_draw\":0,\"gp0_env\":1,"
                                    "\"gp0_copy\":0,"))
            << reply;
        // Bit 23 of GPUSTAT is the display-disable flag, so 0 means on. The shift binds tighter
        // than the mask, which makes this (gpustat >> 23) & 1.
        EXPECT_EQ(reply_field(reply, "gpustat") >> 23 & 1, 0u) << "display enabled";
        EXPECT_TRUE(contains(reply, "\"squash\":[")) << reply;
        EXPECT_EQ(reply.substr(reply.size() - 4), "}}}\n") << reply;
    });
}

TEST(GpuGteCommands, FrameDumpNeedsAFrameAndClampsItsCount)
{
    expect_in_own_process([] {
        gpu_init();
        EXPECT_EQ(rq("\"cmd\":\"gpu_frame_dump\""), error_reply("missing frame"));
        // A negative frame number gets the same error as an absent one.
        EXPECT_EQ(rq("\"cmd\":\"gpu_frame_dump\",\"frame\":-1"), error_reply("missing frame"));
        // A VRAM copy, whose record carries the copy's stack pointer and words, then more than fit.
        for (u32 w : {0x80000000u, 0x00100010u, 0x00200020u, 0x00040004u})
            gpu_write_gp0(w);
        // With the copy this makes 70001 commands in one frame, more than the 65536 entries a
        // single reply will list.
        for (int i = 0; i < 70000; i++)
            gpu_write_gp0(0x00000000u);
        u32 frame = 0, newest = 0;
        gpu_gp0_ring_frame_span(&frame, &newest);
        // No frame boundary has passed since gpu_init, so the oldest and newest recorded frames
        // must be the same one. The dumps below rely on that number, hence an assertion that stops
        // the test.
        ASSERT_EQ(frame, newest);
        const std::string f = "\"cmd\":\"gpu_frame_dump\",\"frame\":" + std::to_string(frame);

        // A count of 0 is raised to 1, and the one entry returned is the oldest of the frame: the
        // copy with its four words.
        const std::string one = rq(f + ",\"count\":0");
        EXPECT_TRUE(contains(one, "\"count\":1,")) << one;
        EXPECT_TRUE(contains(one, "\"entries\":[{\"seq\":0,\"op\":\"0x80\",\"n\":4,")) << one;
        EXPECT_TRUE(contains(one, "\"w\":[\"0x80000000\",\"0x00100010\",\"0x00200020\",\"0x00040004\"],"
                                  "\"csp\":\"0x"))
            << one;
        EXPECT_EQ(count_of(one, "\"seq\""), 1u);
        EXPECT_TRUE(json_parses(one)) << one;

        // A count of 100000 is cut to 65536. Listing starts at the oldest record, so seq 0 is the
        // copy and seq 65535 is still a no-op; the newest records are the ones left out.
        const std::string most = rq(f + ",\"count\":100000");
        EXPECT_TRUE(contains(most, "\"count\":65536,")) << most.substr(0, 200);
        EXPECT_EQ(count_of(most, "\"seq\""), 65536u);
        EXPECT_TRUE(contains(most, "{\"seq\":65535,\"op\":\"0x00\",\"n\":1,")) << "oldest first";
        EXPECT_EQ(most.substr(most.size() - 3), "]}\n");
        // A frame beyond the newest one is not an error: the reply succeeds with a count of 0 and
        // an empty list, and still reports the word limit.
        EXPECT_EQ(rq("\"cmd\":\"gpu_frame_dump\",\"frame\":" + std::to_string(frame + 5)),
                  ok + "\"frame\":" + std::to_string(frame + 5) + ",\"count\":0,\"max_words\":" +
                      std::to_string(gpu_gp0_ring_max_words()) + ",\"entries\":[]}\n");
    });
}

// A shaded textured quad is the longest GP0 command: its record lists all twelve words.
TEST(GpuGteCommands, FrameDumpListsEveryWordOfATwelveWordCommand)
{
    expect_in_own_process([] {
        gpu_init();
        // Four groups of colour, vertex and texture coordinate, 4 x 3 = 12 words, with the command
        // byte 0x3C on top of the first colour. The vertices are (0,0), (4,0), (0,4) and (4,4),
        // with Y in the upper half of the word.
        const u32 quad[12] = {0x3C101010u, 0x00000000u, 0x00000000u, 0x00202020u, 0x00000004u, 0x00000000u,
                              0x00303030u, 0x00040000u, 0x00000000u, 0x00404040u, 0x00040004u, 0x00000101u};
        for (u32 w : quad)
            gpu_write_gp0(w);
        u32 frame = 0, newest = 0;
        gpu_gp0_ring_frame_span(&frame, &newest);
        const std::string dump = rq("\"cmd\":\"gpu_frame_dump\",\"frame\":" + std::to_string(frame));
        EXPECT_TRUE(contains(dump, "\"op\":\"0x3C\",\"n\":12,")) << dump;
        // The brace right after the word list shows that the record ends there: unlike the VRAM
        // copy, this command carries no csp member.
        EXPECT_TRUE(contains(dump, "\"w\":[\"0x3C101010\",\"0x00000000\",\"0x00000000\",\"0x00202020\",\"0x00000004\","
                                   "\"0x00000000\",\"0x00303030\",\"0x00040000\",\"0x00000000\",\"0x00404040\","
                                   "\"0x00040004\",\"0x00000101\"]}"))
            << dump;
    });
}

TEST(GpuGteCommands, PgxpSwitchesAndTolerance)
{
    expect_in_own_process([] {
        gpu_texture_correction_set(0);
        gte_geometry_correction_set(0);
        pgxp_set_tolerance(0.5f);
        // Each row gives the texture flag before the request, then the PGXP state and texture flag
        // expected after it. PGXP is reported on when either geometry or texture correction is on,
        // and a texture value of -1 leaves the flag as it was.
        const struct {
            const char* keys;
            int texture_before;
            int enabled, texture_after;
        } switches[] = {
            {"\"geometry\":1", 0, 1, 0},            // the texture flag is re-applied, not turned on
            {"\"geometry\":0", 0, 0, 0},
            {"\"geometry\":0", 1, 1, 1},            // texture correction keeps PGXP on
            {"\"geometry\":0,\"texture\":0", 1, 0, 0},
            {"\"texture\":1", 0, 1, 1},
            {"\"texture\":-1", 1, 1, 1},
        };
        for (const auto& c : switches) {
            // Set directly before each request, so that a row does not depend on the texture flag
            // the previous row left behind.
            gpu_texture_correction_set(c.texture_before);
            const std::string reply = rq(std::string("\"cmd\":\"pgxp\",") + c.keys);
            EXPECT_EQ(reply_field(reply, "enabled"), static_cast<unsigned long long>(c.enabled)) << c.keys;
            EXPECT_EQ(gpu_texture_correction_enabled(), c.texture_after) << c.keys;
        }
        // The rows depend on their order, because a rejected value must leave the tolerance of the
        // row before it. For example, 0.75 is stored, +1 is refused and still shows 0.750, then 2
        // replaces it. Quoted numbers, a leading space, a bare fraction and negative values are
        // accepted; a lone minus sign, text, infinities and NaN are not.
        const struct {
            const char* keys;
            const char* tolerance;
        } tolerances[] = {
            {"\"tolerance\":\"0.75\"", "0.750"}, {"\"tolerance\":+1", "0.750"},    {"\"tolerance\": 2", "2.000"},
            {"\"tolerance\":.25", "0.250"},      {"\"tolerance\":x", "0.250"},     {"\"tolerance\":-1.5", "-1.500"},
            {"\"tolerance\":\"-\"", "-1.500"},   {"\"geometry\":0", "-1.500"},     {"\"tolerance\":-inf", "-1.500"},
            {"\"tolerance\":\"-nan\"", "-1.500"},   {"\"tolerance\":1e39", "-1.500"}, // past a float: inf
        };
        for (const auto& c : tolerances) {
            const std::string reply = rq(std::string("\"cmd\":\"pgxp\",") + c.keys);
            EXPECT_TRUE(contains(reply, (std::string("\"tolerance\":") + c.tolerance + ",").c_str()))
                << c.keys << "\n" << reply;
        }
        const std::string cpu = rq("\"cmd\":\"pgxp\",\"cpu_mode\":1");
        EXPECT_TRUE(contains(cpu, "\"cpu_mode\":1,")) << cpu;
        EXPECT_TRUE(contains(cpu, ",\"suppress\":0,\"active\":")) << cpu;

        gte_geometry_correction_set(1);
        const std::string geom = rq("\"cmd\":\"geom_correction\"");
        EXPECT_TRUE(json_parses(geom)) << geom;
        EXPECT_EQ(geom.rfind(ok + "\"geometry_correction\":1,\"geometry_vertex_hits\":0,\"perspective_triangles\":0,"
                                  "\"texcorr\":{\"attempts\":0,",
                             0),
                  0u)
            << geom;
        // The CPU mode and the tolerance of -1.5 are what the earlier pgxp requests left, so this
        // also checks that both commands report the same settings.
        EXPECT_TRUE(contains(geom, "\"pgxp\":{\"enabled\":1,\"cpu_mode\":1,\"tolerance\":-1.500,\"lookups\":0,"))
            << geom;
        EXPECT_TRUE(contains(geom, ",\"swc2_stores\":0}}\n")) << geom;
    });
}

TEST(GpuGteCommands, GteDumpsWrapTheirRecords)
{
    expect_in_own_process([] {
        // The three empty replies are taken before any GTE command has run. They also cover the
        // argument limits: an offset of -4 is reported as 0, and a count of 0 is harmless on an
        // empty latch record.
        EXPECT_EQ(rq("\"cmd\":\"gte_ring_dump\""), ok + "\"total\":0,\"emitted\":0,\"entries\":[]}\n");
        EXPECT_EQ(rq("\"cmd\":\"gte_intpl_dump\",\"offset\":-4"),
                  ok + "\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n");
        EXPECT_EQ(rq("\"cmd\":\"gte_latch_dump\",\"count\":0"), ok + "\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n");
        gte_diagnostics_set(1);
        CPUState cpu{};
        // Register 31 is the MIPS return address; the ring entries report it as ra, which the
        // check on the full dump looks for.
        cpu.gpr[31] = 0x80012348u;
        gte_execute(&cpu, 0x00080001u); // RTPS
        gte_execute(&cpu, 0x00080001u);
        // With a count of 1 and nothing else given, the dump picks the newest record. Numbering
        // starts at 0, so the second RTPS is seq 1 out of a total of 2.
        const std::string ring = rq("\"cmd\":\"gte_ring_dump\",\"count\":1");
        EXPECT_TRUE(json_parses(ring)) << ring;
        EXPECT_EQ(ring.rfind(ok + "\"total\":2,\"emitted\":1,\"entries\":[{\"seq\":1,", 0), 0u) << ring;
        // A count above the number of records is cut to the 2 that exist, and turning newest off
        // starts the list from the oldest, seq 0.
        const std::string both = rq("\"cmd\":\"gte_ring_dump\",\"count\":9999,\"newest\":0");
        EXPECT_TRUE(contains(both, "\"emitted\":2,\"entries\":[{\"seq\":0,")) << both;
        EXPECT_TRUE(contains(both, "\"ra\":\"0x80012348\"")) << both;
        // Zero frames must still give a well-formed reply. The number emitted is left open, so
        // only the shape is checked.
        const std::string stats = rq("\"cmd\":\"gte_frame_stats\",\"frames\":0");
        EXPECT_TRUE(json_parses(stats)) << stats;
        EXPECT_EQ(stats.rfind(ok + "\"emitted\":", 0), 0u) << stats;
        EXPECT_TRUE(contains(stats, ",\"frames\":[")) << stats;
        gte_diagnostics_set(0);
    });
}

TEST(GpuGteCommands, KernelBlessCountsStartAtZero)
{
    // This only reads counters, so it runs without a process of its own. The zeros hold only while
    // nothing earlier in the same process has raised them.
    EXPECT_EQ(rq("\"cmd\":\"kernel_bless\""), ok + "\"entries\":0,\"clean\":0,\"mismatch\":0,\"native_hits\":0,"
                                                   "\"verifies\":0,\"invalidations\":0}\n");
}

TEST(GpuGteCommands, DbgStretchSelectionEngagesTheStretch)
{
    expect_in_own_process([] {
        g_ws_bd_stretch_on = 0;
        g_ws_bd_phase_mode = 0;
        g_ws_bd_stretch_pct = 0;
        // Sending a selection mode, even mode 0, switches the stretch on: the flag goes from 0 to
        // 1 and the phase mode becomes 1, though neither was named in the request.
        EXPECT_EQ(rq("\"cmd\":\"ws_dbg_stretch\",\"mode\":0"),
                  ok + "\"mode\":0,\"on\":1,\"pct\":0,\"lo\":\"00000000\",\"hi\":\"00000000\",\"clut\":\"0000\","
                       "\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
        EXPECT_EQ(g_ws_bd_phase_mode, 1);
        // Cleared again so that the next request, which gives no mode, can show that the other
        // members alone leave the stretch off.
        g_ws_bd_stretch_on = 0;
        // Hex strings: KSEG0 masked, a bare decimal keeps its meaning, the CLUT cut to 16 bits.
        EXPECT_EQ(rq("\"cmd\":\"ws_dbg_stretch\",\"pct\":133,\"lo\":\"0x80012340\",\"hi\":4096,\"clut\":\"12345\""),
                  ok + "\"mode\":0,\"on\":0,\"pct\":133,\"lo\":\"00012340\",\"hi\":\"00001000\",\"clut\":\"2345\","
                       "\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
        EXPECT_EQ(g_dbg_lo, 0x00012340u);
        EXPECT_EQ(g_dbg_clut, 0x2345);
    });
}

TEST(GpuGteCommands, BackdropStretchStoresWhatIsGivenAndShowsThePresentCounters)
{
    expect_in_own_process([] {
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        g_ws_bd_phase_thresh = 0;
        g_ws_bd_phase_mode = 0;
        // The counters get distinct values so that two swapped members in the reply would show.
        // The widths fit together: (426 - 320) / 2 = 53, the offset.
        g_bdg_applied = 3;
        g_bdg_prims = 7;
        g_bdg_cur = 1;
        g_bdg_base = 320;
        g_bdg_w = 426;
        g_bdg_off = 53;
        g_ws_backdrop_lo = 0x8001ABCDu;
        g_bdg_src_hi = 0x00100000u;
        // The threshold is not given and keeps its 0. The backdrop bounds are printed as stored,
        // in lowercase hex and with the segment bits kept, unlike the bounds of ws_dbg_stretch.
        EXPECT_EQ(rq("\"cmd\":\"ws_backdrop_stretch\",\"on\":0,\"pct\":120,\"mode\":1"),
                  ok + "\"on\":0,\"pct\":120,\"thresh\":0,\"mode\":1,\"dbg\":{\"applied\":3,\"prims\":7,\"wide_cur\":1,"
                       "\"base\":320,\"wide_w\":426,\"off\":53,\"bd_lo\":\"8001abcd\",\"bd_hi\":\"00000000\","
                       "\"src_lo\":\"00000000\",\"src_hi\":\"00100000\"}}\n");
        // A pct of -1 counts as not given, so 120 stays, as do the on flag and the mode from the
        // request before.
        const std::string kept = rq("\"cmd\":\"ws_backdrop_stretch\",\"thresh\":4,\"pct\":-1");
        EXPECT_EQ(kept.rfind(ok + "\"on\":0,\"pct\":120,\"thresh\":4,\"mode\":1,", 0), 0u) << kept;
    });
}

TEST(GpuGteCommands, DomeProbeListsCallersByHitsKeepingTiesInOrder)
{
    expect_in_own_process([] {
        EXPECT_EQ(rq("\"cmd\":\"ws_dome\""), ok + "\"on\":1,\"num\":16,\"den\":9}\n");
        // Any non-zero switch value is stored as 1, so 5 comes back as 1.
        EXPECT_EQ(rq("\"cmd\":\"ws_dome\",\"on\":5,\"num\":4,\"den\":3"), ok + "\"on\":1,\"num\":4,\"den\":3}\n");
        // Puts the dome expansion off with a 1:1 ratio before the projection calls below.
        gte_ws_set_dome_expand(0, 1, 1);
        EXPECT_EQ(rq("\"cmd\":\"ws_dome_probe\",\"on\":1,\"thr\":100"), ok + "\"n\":0,\"funcs\":[]}\n");
        // Callers in the order they first hit, with their number of calls and the depth passed.
        // The last two tie at 2 hits, and the deepest has only 2, so the expected list tells
        // sorting by hits from sorting by depth.
        const struct {
            u32 ra;
            int hits;
            s32 sz;
        } calls[] = {{0x80010008u, 1, 300}, {0x80020008u, 3, 200}, {0x80030008u, 2, 150}, {0x80040008u, 2, 900}};
        for (const auto& c : calls)
            for (int i = 0; i < c.hits; i++) {
                // The probe files a hit under this global, so it must be set before the projection
                // call.
                Quorvalin::GTE::g_caller_ra = c.ra;
                (void)Quorvalin::GTE::ws_adjust_projection(0x10000, static_cast<u16>(c.sz));
            }
        Quorvalin::GTE::g_caller_ra = 0x80050008u;
        (void)Quorvalin::GTE::ws_adjust_projection(0x10000, 99); // below the threshold
        // Without an on member the request only reads the results. The caller at depth 99 is
        // missing because the threshold was set to 100.
        EXPECT_EQ(rq("\"cmd\":\"ws_dome_probe\""),
                  ok + "\"n\":4,\"funcs\":[{\"ra\":\"0x80020008\",\"n\":3,\"max_sz\":200},"
                       "{\"ra\":\"0x80030008\",\"n\":2,\"max_sz\":150},{\"ra\":\"0x80040008\",\"n\":2,\"max_sz\":900},"
                       "{\"ra\":\"0x80010008\",\"n\":1,\"max_sz\":300}]}\n");
        EXPECT_EQ(rq("\"cmd\":\"ws_dome_probe\",\"on\":1"), ok + "\"n\":0,\"funcs\":[]}\n") << "arming clears it";
        // Disarms the probe once the checks are done.
        gte_dome_probe(0, 0);
    });
}

TEST(GpuGteCommands, AspectConeSiteByPhysicalAddress)
{
    expect_in_own_process([] {
        EXPECT_EQ(rq("\"cmd\":\"ws_aspect_cone_site\""), error_reply("missing address"));
        // The address is well formed here, but no site has been registered yet, which gives a
        // different error from a missing address.
        EXPECT_EQ(rq("\"cmd\":\"ws_aspect_cone_site\",\"address\":\"0x80019004\""),
                  error_reply("aspect-cone site not configured"));
        const u32 site = 0x80019004u, word = 0x0043102Au;
        // Registers a single site. The address and word are passed by pointer to locals that stay
        // alive through all the requests below.
        gpu_ws_set_aspect_cone(&site, &word, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0, 0,
                               nullptr, nullptr, nullptr);
        psx_ws_aspect_cone_result(site, 1, 0, 0, 0, 0); // no margin: the game's own answer
        // The unprefixed "19004" is read as hex and finds the site registered as 0x80019004,
        // because the segment bits do not take part in the match. The reply shows the registered
        // address, and the one call appears only under calls and identity_43.
        EXPECT_EQ(rq("\"cmd\":\"ws_aspect_cone_site\",\"address\":\"19004\""),
                  ok + "\"address\":\"0x80019004\",\"calls\":1,\"identity_43\":1,\"vanilla_keep\":0,\"visible_keep\":0,"
                       "\"guard_keep\":0,\"hysteresis_keep\":0,\"outside_reject\":0,\"queue_reject\":0}\n");
        // One instruction further on is not the site: the match is exact, not a range.
        EXPECT_EQ(rq("\"cmd\":\"ws_aspect_cone_site\",\"address\":\"0x80019008\""),
                  error_reply("aspect-cone site not configured"));
    });
}

TEST(GpuGteCommands, UiGroupsAnswersTheDumpersMembers)
{
    // Only the shape of the reply is checked, not the values, so the test needs no particular
    // widescreen state and no process of its own.
    const std::string reply = rq("\"cmd\":\"ws_ui_groups\"");
    EXPECT_TRUE(json_parses(reply)) << reply;
    EXPECT_EQ(reply.rfind(ok + "\"active\":", 0), 0u) << reply;
    EXPECT_TRUE(contains(reply, "\"items\":[")) << reply;
}

} // namespace
