// The host's side of widescreen: start-up hands game.toml's [widescreen]
// tables to the widescreen layer, the host frame engages a wide aspect once
// the game has started and re-chooses the projection mode, and the present
// ring records the layout with the widescreen evidence.

#include <gtest/gtest.h>

#include <SDL.h>

#include <utility>

#include "debug/diagnostics.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/widescreen.h"
#include "gte/gte.h"
#include "host/boot_settings.h"
#include "host/frontend_hooks.h"
#include "host/host_frame.h"
#include "host/host_keymap.h"
#include "host/pad_input.h"
#include "host/launch_settings.h"
#include "host/present.h"
#include "host/present_rings.h"
#include "runtime/memory.h"

namespace {

// Drives the widescreen layer from the host's side: a case hands a GameConfig to
// apply_widescreen_config or runs a host frame, then reads the outcome back through the layer's
// queries, the GTE and the present ring. Where a case needs margins without a frame it calls
// gpu_ws_configure itself; the last case leaves that to sdl_vblank_present. The layer, the GTE's
// aspect and the frame counter are globals of the process, so SetUp and TearDown both reset state
// around each case.
class WsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Kept because the last case clears g_headless; TearDown puts this value back.
        headless = g_headless;
        // An array of zeros serves as the keyboard, so no key counts as held.
        pad_input_set_keyboard_state(keys);
        host_keymap_load(nullptr);
        host_frame_reset_for_boot();
        frontend_hooks_reset();
        launcher_settings_reset();
        boot_settings_reset();
        gpu_ws_reset_for_tests();
        present_rings_reset_for_tests();
        fntrace_set_game_range(0, 0);
    }
    void TearDown() override
    {
        g_headless = headless;
        // The key array is a member of the fixture, so the pad code must let go of it before the
        // fixture is destroyed.
        pad_input_set_keyboard_state(nullptr);
        gpu_ws_reset_for_tests();
        gte_set_display_aspect(4, 3);
        gte_ws_configure_dome_sites(nullptr, 0);
        fntrace_set_game_range(0, 0);
        s_frame_count = 0;
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
    int headless = 0;
    char keys[512] = {};
    static GpuWsDebug debug(void)
    {
        GpuWsDebug d;
        gpu_ws_get_debug(&d);
        return d;
    }
};

TEST_F(WsHost, StartUpHandsTheWidescreenTablesToTheLayer)
{
    // A default config is the baseline: no hooks, 320 as a cull width, native-wide on. The values
    // set below differ from it, so a setting that did not go over shows.
    QuorvalinV4::GameConfig c;
    apply_widescreen_config(c);
    EXPECT_EQ(g_ws_hooks_active, 0) << "no [widescreen]";
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);
    EXPECT_EQ(g_ws_native_wide, 1);

    c.sprite_anchor_addr = 0x80001000u;
    c.hud_sprt_squash = true;
    c.native_wide = false;
    c.full_2d = true;
    c.gameplay_state_addr = 0x80002000u;
    c.gameplay_state_values = {7};
    c.cull_slti_sites = {0x80010000u};
    c.cull_depth_sites = {0x80010004u};
    c.cull_keep = {{0x80020000u, 0x0085102Au, 1}};
    c.cull_angle = {{0x80030000u, 0x24020200u}};
    c.signed_x_bounds = {{0x80030010u, 0x3C0200A0u}};
    // In order: address, instruction word, cosine in 1024ths, the object, x, z and y registers,
    // and whether the queue guard applies. All-ones leaves the object register to the cone's.
    c.aspect_cone_sites = {{0x80040000u, 0x288202D4u, 724, 0xFFFFFFFFu, 5, 6, 7, false}};
    c.cull_guard_pixels = 8;
    c.cull_screen_w_imms = {256};
    c.cull_screen_h_imms = {}; // widths alone still go over
    c.backdrop_x_sites = {0x80050000u};
    c.dome_call_sites = {0x8001C000u};
    apply_widescreen_config(c);

    EXPECT_EQ(g_ws_anchor_addr, 0x80001000u);
    EXPECT_EQ(g_ws_hud_sprt, 1);
    EXPECT_EQ(g_ws_native_wide, 0);
    EXPECT_EQ(g_ws_hooks_active, 1);
    // Configured as 0x80010000 and asked for without the top bit: the lookup takes both for the
    // same site.
    EXPECT_EQ(psx_ws_is_cull_slti_site(0x00010000u), 1);
    EXPECT_EQ(psx_ws_is_cull_depth_site(0x80010004u), 1);
    EXPECT_EQ(psx_ws_is_signed_x_bound_site(0x80030010u, 0x3C0200A0u), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u), 1);
    // Asked for 8 bytes past the configured call: a MIPS call returns behind its delay slot, so
    // the return address of 0x8001C000 is 0x8001C008.
    EXPECT_EQ(gte_ws_is_dome_site(0x8001C008u), 1) << "the GTE's dome call sites";
    EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
    // The configured list replaces the default width instead of adding to it.
    EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
    WsAspectConeSiteDebug cone{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80040000u, &cone), 1);

    // A 320-wide 4:3 picture opened to 16:9 covers 320 * 4/3 = 426.7 columns, which leaves 53
    // whole ones on each side.
    gpu_ws_configure(16, 9, 0, 0, 1);
    psx_write_word(0x80002000u, 7);
    EXPECT_EQ(psx_ws_x_margin(), 61) << "the gate word is listed; 53 plus the guard";
    u32 out = 0;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80020000u, 0x0085102Au, 0, &out), 1);
    EXPECT_EQ(out, 1u);
    // The immediate 0x200 is 512 of 4096 steps to a turn, or 45 degrees. Its tangent of 1 grows by
    // (160 + 61)/160 to 1.381, whose angle of 54.1 degrees is 615 steps.
    EXPECT_EQ(psx_ws_angle_site(0x80030000u, 0x24020200u, &out), 1);
    EXPECT_EQ(out, 615u); // 512 widened by 61: 54.1 degrees
    // 8 is not among the gameplay values, so the whole margin goes, the guard's 8 pixels included.
    psx_write_word(0x80002000u, 8);
    EXPECT_EQ(psx_ws_x_margin(), 0);
}

// The cone sites' registers are the site's own, or the cone's where the site
// holds all-ones, and each site keeps its queue guard. Straight ahead at
// distance 1000 with cosine 724/1024 the 4:3 half-width is 1000.2: 1331.5
// widened by 213/160 (margin 53), 1456.6 by 233/160 (53 and a guard of 20).
TEST_F(WsHost, ConeSitesTakeTheirOwnRegistersOrTheCones)
{
    const u32 word = 0x288202D4u, forward = 0x80060000u, object = 0x80020000u;
    const u32 own = 0x80040000u, cones = 0x80040010u, unguarded = 0x80040020u, all = 0xFFFFFFFFu;
    QuorvalinV4::GameConfig c;
    c.full_2d = true;
    c.cull_guard_pixels = 20;
    c.aspect_cone_forward_addr = forward;
    c.aspect_cone_object_reg = 4;
    c.aspect_cone_x_reg = 5;
    c.aspect_cone_z_reg = 6;
    c.aspect_cone_y_reg = 7;
    c.aspect_cone_sites = {{own, word, 724, 8, 9, 10, 11, true},
                           {cones, word, 724, all, all, all, all, true},
                           {unguarded, word, 724, all, all, all, all, false}};
    apply_widescreen_config(c);
    gpu_ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(psx_ws_x_margin(), 73);
    // Forward points along x with length 4096, which is 1.0 in 12-bit fixed point. In the cases x
    // is therefore the distance ahead, z the sideways offset and y the height.
    psx_write_half(forward, 4096);
    psx_write_half(forward + 2, 0);
    psx_write_half(forward + 4, 0);

    struct Case {
        const char* what;
        u32 object;
        s32 x, z, y;
        u32 guarded, unguarded; // 1: culled, as the game decided
    };
    // 1200 lies outside the 4:3 half-width of 1000.2 but inside 1331.5, and 1700 is beyond even
    // 1456.6. 1400 falls between the two widened limits, so the guard's 20 pixels decide it.
    const Case cases[] = {
        {"inside the 4:3 cone widened", object, 1000, -1200, 0, 0, 0},
        {"beyond the widened cone", object, 1000, -1700, 0, 1, 1},
        {"too high: the height is not widened", object, 1000, 0, -1001, 1, 1},
        {"kept by the guard", object, 1000, 1400, 0, 0, 0},
        {"kept by the guard, no object to check", 0, 1000, 1400, 0, 1, 0},
    };
    // The two register sets do not overlap, so a site that read the wrong set would see only
    // zeros.
    const struct {
        u32 site, regs[4];
    } sites[] = {{own, {8, 9, 10, 11}}, {cones, {4, 5, 6, 7}}, {unguarded, {4, 5, 6, 7}}};
    for (const Case& k : cases)
        for (const auto& s : sites) {
            CPUState cpu{}; // every other register reads 0
            cpu.gpr[s.regs[0]] = k.object;
            cpu.gpr[s.regs[1]] = (u32)k.x;
            cpu.gpr[s.regs[2]] = (u32)k.z;
            cpu.gpr[s.regs[3]] = (u32)k.y;
            // Neither 0 nor 1, so an answer that was never written fails the comparison.
            u32 out = 7;
            ASSERT_EQ(psx_ws_aspect_cone_site(&cpu, s.site, word, 1, &out), 1);
            EXPECT_EQ(out, s.site == unguarded ? k.unguarded : k.guarded) << k.what << " at 0x" << std::hex << s.site;
        }
}

// The left HUD packets are [lo, hi) as given, and the full mirror turns the
// renderer's fast wide path off.
TEST_F(WsHost, StartUpHandsTheHudPacketRangeAndTheMirrorChoice)
{
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 wide
    QuorvalinV4::GameConfig c;
    c.full_2d = true;
    c.nw_left_hud_packet_lo = 0x80001000u;
    c.nw_left_hud_packet_hi = 0x80001100u;
    c.nw_full_mirror = true;
    apply_widescreen_config(c);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(ws_nw_offset(), 53);
    struct Source {
        u32 addr;
        int shift;
    };
    // The last word below the range, its first word, its last word and the end itself: only the
    // middle two move left by the margin.
    for (const Source& s : {Source{0x80000FFCu, 0}, Source{0x80001000u, -53}, Source{0x800010FCu, -53},
                            Source{0x80001100u, 0}}) {
        gp0_cmd_source_addr = s.addr;
        EXPECT_EQ(ws_nw_hud_shift(8, 16), s.shift) << std::hex << s.addr;
    }
    // This global outlives the case, so it must not keep an address from the loop.
    gp0_cmd_source_addr = 0xFFFFFFFFu;
    c.nw_full_mirror = false;
    apply_widescreen_config(c);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
}

// The GTE's horizontal squash as a pair: 1/1 is none, and 16:9 gives (4/3)/(16/9) = 3/4.
std::pair<int, int> gte_x_scale(void)
{
    int num = 0, den = 0;
    gte_ws_get_x_scale(&num, &den);
    return {num, den};
}

// The last present ring record after one host frame.
PresentRingEntry present_once(void)
{
    sdl_vblank_present();
    PresentRingEntry e{};
    // EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    return e;
}

TEST_F(WsHost, AWideAspectEngagesOnceTheGameHasStarted)
{
    g_headless = 0;
    g_frame_period_ms = 0.0;
    gpu_init();
    gpu_write_gp1(0x08000001u); // 320 wide
    gpu_write_gp1(0x03000000u); // display on
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_engaged = 0;
    g_ws_native_wide = 0;
    // The tag age checked below follows from this: 500 less a stamp of -1000 is 1500.
    s_frame_count = 500;

    EXPECT_EQ(present_once().kind, 1);
    EXPECT_EQ(debug().mode, 0) << "the BIOS intro stays 4:3";
    EXPECT_EQ(gte_x_scale(), std::make_pair(1, 1));

    // The wide aspect was already requested for the frame above; this mark is the only change
    // before the next one, which engages it.
    fntrace_mark_game_started(nullptr);
    PresentRingEntry e = present_once();
    EXPECT_EQ(g_ws_engaged, 1);
    EXPECT_EQ(g_ws_projection_mode, 1);
    EXPECT_EQ(debug().xnum, 3);
    EXPECT_EQ(debug().xden, 4);
    EXPECT_EQ(gte_x_scale(), std::make_pair(3, 4)) << "the GTE squashes with the GPU";
    EXPECT_EQ(e.kind, 1) << "no gameplay evidence yet: native 4:3";
    EXPECT_EQ(e.native43, 1);
    EXPECT_EQ(e.tag_age, 1500) << "the stamp starts 1000 frames back";

    gpu_ws_set_full_2d(1);
    e = present_once();
    EXPECT_EQ(e.kind, 3) << "canonical, stretched";
    EXPECT_EQ(e.game_mode, 1);
    EXPECT_EQ(e.native43, 0);

    // Takes effect at once: the mode and the GTE scale are checked before another frame runs.
    psx_ws_set_native_wide(1);
    EXPECT_EQ(debug().mode, 2);
    EXPECT_EQ(gte_x_scale(), std::make_pair(1, 1)) << "native-wide draws the margins instead";
    EXPECT_EQ(present_once().nw_extra, 106); // 2 x 53

    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    // The new aspect is picked up by a frame, which also takes the layer out of its wide mode.
    present_once();
    EXPECT_EQ(debug().mode, 0);
    EXPECT_EQ(gte_x_scale(), std::make_pair(1, 1));
}

} // namespace
