#include "tests/gpu/ws_fixture.h"

bool g_mdec_active;
int g_mdec_asked;

extern "C" bool __wrap_mdec_recently_active(u32)
{
    g_mdec_asked++;
    return g_mdec_active;
}

void WsTest::SetUp()
{
    GpuTest::SetUp();
    gpu_ws_reset_for_tests();
    g_mdec_active = false;
    g_mdec_asked = 0;
    frame(1000);
    gpu_write_gp1(k_mode_320);
    gpu_write_gp1(0x03000000u); // display on
    // A drawing area over the whole of VRAM.
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
}

void WsTest::TearDown()
{
    gpu_ws_reset_for_tests();
    s_frame_count = 0;
    GpuTest::TearDown();
}

void WsTest::squash_16_9_gameplay(void)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
}
