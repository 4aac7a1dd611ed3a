/*
 * Wraps the software renderer's wide calls so that each one is logged in g_gr_calls and then
 * carried out, letting a test check the request as well as its effect. The query helpers read that
 * log from its newest entry backwards. SetUp clears the widescreen state and the MDEC counters
 * first, and a test then picks one of the two 16:9 configurations.
 */
#include "tests/gpu/ws_fixture.h"

bool g_mdec_active;
int g_mdec_asked;

// The linker's --wrap option sends calls here by symbol name, so C linkage must keep the name
// unmangled.
extern "C" bool __wrap_mdec_recently_active(u32)
{
    g_mdec_asked++;
    return g_mdec_active;
}

static void rec(const char* op, std::vector<int> args) { g_gr_calls.push_back({op, std::move(args)}); }

static GrBackend make_wide_recording(void)
{
    // Starts as a full copy, so slots not replaced below keep the software behaviour.
    GrBackend b = SW_BACKEND;
    b.name = "wide recording";
    b.wide_configure = [](u32 w, u32 m) {
        rec("wide_configure", {static_cast<int>(w), static_cast<int>(m)});
        sw_wide_configure(w, m);
    };
    b.wide_set_target = [](u32 x) {
        rec("wide_target", {static_cast<int>(x)});
        return sw_wide_set_target(x);
    };
    b.wide_disable_target = [] {
        rec("wide_off", {});
        sw_wide_disable_target();
    };
    b.wide_clear = [](int x, int y, int h, u16 c) {
        rec("wide_clear", {x, y, h, c});
        sw_wide_clear(x, y, h, c);
    };
    b.wide_clear_margins = [](int x, int y, int h, u16 c, int sides) {
        rec("wide_margins", {x, y, h, c, sides});
        sw_wide_clear_margins(x, y, h, c, sides);
    };
    return b;
}

const GrBackend k_wide_recording_backend = make_wide_recording();

std::vector<int> wide_configured(void)
{
    for (auto it = g_gr_calls.rbegin(); it != g_gr_calls.rend(); ++it)
        if (it->op == "wide_configure")
            return it->args;
    return {};
}

int wide_target(void)
{
    for (auto it = g_gr_calls.rbegin(); it != g_gr_calls.rend(); ++it) {
        // A newer release hides older binds: wide_target 320 followed by wide_off gives -1.
        if (it->op == "wide_off")
            return -1;
        if (it->op == "wide_target")
            return it->args[0];
    }
    return -1;
}

void WsTest::native_wide_16_9(void)
{
    // Installed first, so wide calls made while configuring are recorded too.
    g_b = &k_wide_recording_backend;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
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
    // Goes straight to the software renderer, adding no log entry.
    sw_wide_configure(0, 0);
    s_frame_count = 0;
    GpuTest::TearDown();
}

void WsTest::squash_16_9_gameplay(void)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
}
