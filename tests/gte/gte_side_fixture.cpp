/*
 * Gives each side-module test the same starting state and stands in for two widescreen functions
 * through the linker's wrap option. The fakes answer from and count into globals that SetUp
 * clears. Tests call scene first, then rtps, which relies on its matrix and offsets.
 */
#include "tests/gte/gte_side_fixture.h"

#include "gpu/widescreen.h"

extern "C" {
int g_fake_native43;
int g_native43_asks;
u32 g_noted_gte_vertices;

int __wrap_gpu_ws_present_native_43(void)
{
    g_native43_asks++;
    return g_fake_native43;
}

void __wrap_psx_ws_note_gte_project(u32 count) { g_noted_gte_vertices += count; }
}

static void side_modules_off()
{
    gte_set_display_aspect(4, 3);
    gte_ws_set_suppress(0);
    gte_ws_set_far_threshold(900);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    // Called for its side effect: reading clears the statistics.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gte_geometry_correction_set(0);
    // Closes a sandbox that a test left open, and does nothing otherwise.
    gte_replay_side_effects_end();
    gte_diagnostics_set(1);
}

void GteSideTest::SetUp()
{
    GteTest::SetUp();
    side_modules_off();
    g_fake_native43 = 0;
    g_native43_asks = 0;
    g_noted_gte_vertices = 0;
}

void GteSideTest::TearDown()
{
    side_modules_off();
    GteTest::TearDown();
}

void GteSideTest::scene(s32 trz)
{
    diagonal(C_RT, 0x1000, 0x1000, 0x1000);
    ctc(C_TRX, 0);
    ctc(C_TRY, 0);
    ctc(C_TRZ, static_cast<u32>(trz));
    ctc(C_H, 0x200);
    ctc(C_OFX, 160u << 16);
    ctc(C_OFY, 120u << 16);
}

u32 GteSideTest::rtps(s16 vx, s16 vy, u32 ra)
{
    mtc(D_VXY0, xy(vx, vy));
    mtc(D_VZ0, 0);
    cpu.gpr[31] = ra;
    run(RTPS);
    return mfc(D_SXY2);
}
