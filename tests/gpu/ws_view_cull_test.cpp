// Widened view culling: the view-cone geometry, the keep-or-cull
// decision in its zones (inside the 4:3 cone, inside the widened one, held by
// hysteresis, outside), the queue capacity guard, what a native 4:3 frame
// forgets, the interpreter's register form, and the widened half-angles.

#include <gtest/gtest.h>

#include "gpu/ws_view_cull_math.h"
#include "runtime/memory.h"
#include "tests/gpu/ws_fixture.h"

namespace {

TEST(WsConeMath, APointAlongTheForwardVectorIsInsideForEveryThreshold)
{
    const s32 forwards[][3] = {{4096, 0, 0}, {0, 4096, 0}, {2896, 2896, 0}, {2000, -3000, 1500}, {-4096, 0, 100}};
    for (const auto& f : forwards)
        for (s32 cq = 1; cq <= 1023; cq++)
            for (s32 k : {1, 3}) {
                ASSERT_EQ(psx_ws_aspect_cone_contains(k * f[0], k * f[1], k * f[2], f[0], f[1], f[2], cq, 0), 1)
                    << f[0] << "," << f[1] << "," << f[2] << " cos " << cq << " k " << k;
                ASSERT_EQ(psx_ws_aspect_cone_contains(-k * f[0], -k * f[1], -k * f[2], f[0], f[1], f[2], cq, 53), 0)
                    << "behind";
            }
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 0, 4096, 0, 0, 512, 53), 0) << "at the camera: d = 0";
    EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 0, 0, 4096, 512, 53), 0) << "no horizontal forward";
    // Forward pitched 60 degrees up: a point straight above is 30 degrees off it,
    // ahead of the camera by its height alone; inside a 60-degree cone, not a 12-degree one.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 1000, 2048, 0, 3547, 512, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 0, 1000, 2048, 0, 3547, 1000, 0), 0);
    for (s32 cq : {0, 1024, -1})
        EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, cq, 53), 0) << cq;
    EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 512, -1), 0) << "negative margin";
}

TEST(WsConeMath, TheMarginWidensOnlyTheLateralHalfWidth)
{
    // Forward along x: distance 1000; cos 724/1024 is 45 degrees less a hair,
    // so the half-width there is 1000.2, and 1331.5 widened by 213/160.
    struct Case {
        s32 pz, py, margin, inside;
    };
    const Case cases[] = {
        {1000, 0, 0, 1},  {-1000, 0, 0, 1}, {1001, 0, 0, 0}, {1200, 0, 0, 0}, {1200, 0, 53, 1},
        {-1331, 0, 53, 1}, {1332, 0, 53, 0}, {0, 1000, 53, 1}, {0, 1001, 53, 0}, // the height is not widened
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(1000, c.pz, c.py, 4096, 0, 0, 724, c.margin), c.inside)
            << "z " << c.pz << " y " << c.py << " margin " << c.margin;
}

TEST(WsConeMath, WidenedHalfAngles)
{
    struct Case {
        s32 angle, margin, out;
    };
    const Case cases[] = {
        {512, 53, 604},   // atan(tan 45 * 213 / 160) = 53.09 degrees
        {512, 0, 512},    {512, -3, 512}, {0, 53, 0}, {2000, 53, 1023}, {-5, 53, 1023},
        {1023, 53, 1023}, // just under 90 degrees: clamped
        {1, 53, 1},
        {256, 53, 329},   // 22.5 degrees -> 28.87: 328.51 rounds up
        {300, 53, 380},   // 380.25 rounds down
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.out) << c.angle << " by " << c.margin;
}

constexpr u32 k_site = 0x80070000u, k_word = 0x288202D4u; // SLTI v0, a0, 724
constexpr u32 k_forward = 0x80060000u, k_queue_count = 0x80061000u;
constexpr u32 k_object = 0x80020000u, k_type_offset = 8;
// pz of an object at distance 1000, by zone at M = 73 (guard 20, hysteresis 16).
constexpr s32 k_inner = 1200, k_guard_zone = 1400, k_hold_zone = 1500, k_outside = 1700;

class WsCone : public WsTest {
protected:
    void SetUp() override
    {
        WsTest::SetUp();
        squash_16_9_gameplay();
        gpu_ws_set_cull_guard_pixels(20);
        psx_write_half(k_forward, 4096);
        psx_write_half(k_forward + 2, 0);
        psx_write_half(k_forward + 4, 0);
        psx_write_byte(k_object + k_type_offset, 3);
        configure(0);
    }
    static void configure(s32 queue_guard)
    {
        const s32 cos = 724, object_reg = 4, x_reg = 5, z_reg = 6, y_reg = 7;
        const s32 counts[3] = {(s32)k_queue_count, 0, 0}, capacities[3] = {40, 0, 0}, masks[3] = {0x8, 0, 0};
        gpu_ws_set_aspect_cone(&k_site, &k_word, &cos, &object_reg, &x_reg, &z_reg, &y_reg, &queue_guard, 1, k_forward,
                               k_type_offset, 16, 4, counts, capacities, masks);
    }
    static int at(s32 pz, u32 object = k_object, int orig = 1)
    {
        return psx_ws_aspect_cone_result(k_site, orig, object, 1000, pz, 0);
    }
    static WsAspectConeSiteDebug site_counts(void)
    {
        WsAspectConeSiteDebug d{};
        EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(k_site, &d), 1);
        return d;
    }
};

TEST_F(WsCone, DecisionByZone)
{
    ASSERT_EQ(psx_ws_x_margin(), 73);
    EXPECT_EQ(at(k_inner, k_object + 0x10), 0);
    EXPECT_EQ(at(k_guard_zone, k_object + 0x20), 0);
    EXPECT_EQ(at(k_hold_zone, k_object + 0x30), 1) << "never visible: no hysteresis";
    EXPECT_EQ(at(k_outside, k_object + 0x40), 1);
    EXPECT_EQ(at(k_outside, k_object + 0x50, 0), 0) << "what the game keeps stays kept";
    EXPECT_EQ(psx_ws_aspect_cone_result(k_site + 4, 1, k_object, 1000, 0, 0), 1) << "no site there: the game's result";

    const WsAspectConeSiteDebug d = site_counts();
    EXPECT_EQ(d.address, k_site | 0x80000000u);
    EXPECT_EQ(d.calls, 5u);
    EXPECT_EQ(d.visible_keep, 1u);
    EXPECT_EQ(d.guard_keep, 1u);
    EXPECT_EQ(d.outside_reject, 2u);
    EXPECT_EQ(d.vanilla_keep, 1u);
    EXPECT_EQ(d.identity_43 + d.hysteresis_keep + d.queue_reject, 0u);
    EXPECT_EQ(debug().cone_calls, 5u);
    WsAspectConeSiteDebug none{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(k_site + 4, &none), 0);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(k_site, nullptr), 0);
}

TEST_F(WsCone, HysteresisHoldsAVisibleObjectUntilItLeavesTheWiderCone)
{
    frame(1000);
    EXPECT_EQ(at(k_guard_zone), 0);
    frame(1001);
    EXPECT_EQ(at(k_hold_zone), 0) << "kept by hysteresis";
    frame(1002);
    EXPECT_EQ(at(k_outside), 1);
    frame(1003);
    EXPECT_EQ(at(k_hold_zone), 1) << "culled last frame, so not held";
    EXPECT_EQ(site_counts().hysteresis_keep, 1u);
}

TEST_F(WsCone, ANativeFrameForgetsEveryVisibleObject)
{
    frame(1000);
    EXPECT_EQ(at(k_guard_zone), 0);
    frame(1001);
    gpu_ws_set_full_2d(0); // no gameplay evidence: native 4:3, margin 0
    EXPECT_EQ(at(k_outside), 1) << "the game's own result";
    EXPECT_EQ(at(k_inner, k_object, 1), 1);
    EXPECT_EQ(site_counts().identity_43, 2u);
    frame(1002);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(at(k_hold_zone), 1) << "its visible flag was forgotten";

    // Reconfiguring forgets too, and clears the counters.
    frame(1003);
    EXPECT_EQ(at(k_guard_zone), 0);
    configure(0);
    EXPECT_EQ(site_counts().calls, 0u);
    EXPECT_EQ(at(k_hold_zone), 1);
}

TEST_F(WsCone, QueueGuardRefusesWideningKeepsNearCapacity)
{
    configure(1);
    // Capacity 40 with a reserve of 4: from 36 queued, no object of the queue is kept by the widening.
    psx_write_half(k_queue_count, 36);
    EXPECT_EQ(at(k_guard_zone), 1);
    EXPECT_EQ(at(k_inner), 0) << "inside the 4:3 cone the game's own limits apply";
    psx_write_half(k_queue_count, 35);
    EXPECT_EQ(at(k_guard_zone), 0);
    frame(1001);
    EXPECT_EQ(at(k_hold_zone), 0) << "hysteresis checks the queue as well";
    psx_write_half(k_queue_count, 39);
    frame(1002);
    EXPECT_EQ(at(k_hold_zone), 1);
    EXPECT_EQ(site_counts().queue_reject, 2u);
    EXPECT_EQ(debug().cone_queue_highwater[0], 39u);

    // Objects of no guarded queue, of a type beyond 31, or with no address.
    psx_write_half(k_queue_count, 40);
    psx_write_byte(k_object + 0x100 + k_type_offset, 4);
    EXPECT_EQ(at(k_guard_zone, k_object + 0x100), 0);
    psx_write_byte(k_object + 0x200 + k_type_offset, 35);
    EXPECT_EQ(at(k_guard_zone, k_object + 0x200), 0);
    EXPECT_EQ(at(k_guard_zone, 0), 1);
}

TEST_F(WsCone, AnObjectKeepsItsEntryWhileAnotherOnItsSlotAgesOut)
{
    // Objects 2 KiB apart share their first probed slot: the later one sits on
    // the next slot and must still be found after the earlier ages out.
    const u32 early = k_object, later = k_object + 0x800;
    frame(1000);
    EXPECT_EQ(at(k_guard_zone, early), 0);
    EXPECT_EQ(at(k_guard_zone, later), 0);
    for (u32 f = 1001; f <= 1130; f++) {
        frame(f);
        ASSERT_EQ(at(k_hold_zone, later), 0) << "frame " << f;
    }
}

// Nine objects on one probe run: the newcomer takes the first slot unseen for
// more than 120 frames, not the first one unseen for exactly 120.
TEST_F(WsCone, AnEntryUnseenForMoreThan120FramesIsTheFirstToGo)
{
    const auto object = [](u32 k) { return k_object + 0x800u * k; };
    frame(990);
    for (u32 k = 0; k < 8; k++)
        ASSERT_EQ(at(k_guard_zone, object(k)), 0);
    frame(1000);
    at(k_guard_zone, object(0));
    frame(1100);
    for (u32 k = 2; k < 8; k++)
        at(k_guard_zone, object(k));
    frame(1120);
    at(k_guard_zone, object(8));
    EXPECT_EQ(at(k_hold_zone, object(0)), 0) << "120 frames unseen: still held";
    EXPECT_EQ(at(k_hold_zone, object(1)), 1) << "130 frames unseen: its entry went to the newcomer";
}

TEST_F(WsCone, TheInterpreterFormReadsTheConfiguredRegisters)
{
    CPUState cpu{};
    cpu.gpr[4] = k_object;
    cpu.gpr[5] = 0x000103E8u; // x 1000 in the low half
    cpu.gpr[6] = (u32)-k_inner;
    cpu.gpr[7] = 0xFFFF0000u; // y 0
    u32 out = 7;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, 0x00070000u, k_word, 1, &out), 1);
    EXPECT_EQ(out, 0u);
    cpu.gpr[6] = (u32)k_outside;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, k_site, 0, 1, &out), 1) << "word 0 matches any";
    EXPECT_EQ(out, 1u);
    out = 7;
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, k_site, k_word + 1, 1, &out), 0);
    EXPECT_EQ(psx_ws_aspect_cone_site(&cpu, k_site, k_word, 1, nullptr), 1);
    EXPECT_EQ(out, 7u);
    EXPECT_EQ(site_counts().calls, 2u);
}

TEST_F(WsCone, AngleSitesWidenTheirImmediate)
{
    const u32 addr = 0x80040000u, word = 0x24020200u; // ADDIU v0, zero, 512
    gpu_ws_set_angle_sites(&addr, &word, 1);
    gpu_ws_set_cull_guard_pixels(0);
    u32 out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x00040000u, word, &out), 1);
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_site(addr, 0x24030200u, &out), 0) << "another word";
    EXPECT_EQ(psx_ws_angle_site(addr, word, nullptr), 1);
    EXPECT_EQ(psx_ws_angle_widen(256), psx_ws_widen_angle_q12(256, 53));
    GpuWsDebug d = debug();
    EXPECT_EQ(d.angle_calls, 2u);
    EXPECT_EQ(d.angle_max_vanilla, 512);
    EXPECT_EQ(d.angle_max_widened, 604);

    gpu_ws_set_full_2d(0); // a native frame
    EXPECT_EQ(psx_ws_angle_site(addr, word, &out), 1);
    EXPECT_EQ(out, 512u);
    EXPECT_EQ(psx_ws_angle_widen(300), 300);
    d = debug();
    EXPECT_EQ(d.angle_calls, 4u);
    EXPECT_EQ(d.angle_identity_43, 2u);
    gpu_ws_set_angle_sites(&addr, &word, 1);
    EXPECT_EQ(debug().angle_calls, 0u) << "setting the sites clears the statistics";

    // Without a margin the site gives the instruction's own result, whatever its immediate.
    const u32 minus_one = 0x2402FFFFu; // ADDIU v0, zero, -1
    gpu_ws_set_angle_sites(&addr, &minus_one, 1);
    EXPECT_EQ(psx_ws_angle_site(addr, minus_one, &out), 1);
    EXPECT_EQ(out, 0xFFFFFFFFu);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(psx_ws_angle_site(addr, minus_one, &out), 1);
    EXPECT_EQ(out, 1023u) << "outside 0..1023";
}

} // namespace
