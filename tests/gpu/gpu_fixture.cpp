/*
 * Logs renderer calls as an operation name with integer arguments, so a test can compare exactly
 * what the GPU code asked for. The recording table starts as a copy of the software one; its
 * replaced slots append to a shared log, and uploads reported to text translation go to a second
 * log. SetUp empties both and selects the software table, so a test that wants renderer calls
 * logged must point g_b at the recording table itself.
 */
#include "tests/gpu/gpu_fixture.h"

#include <ostream>

#include "runtime/interrupts.h"

std::vector<GrCall> g_gr_calls;
std::vector<std::vector<int>> g_xlate_uploads;

extern "C" void __wrap_text_xlate_vram_upload(int x, int y, int w, int h) { g_xlate_uploads.push_back({x, y, w, h}); }

std::ostream& operator<<(std::ostream& os, const GrCall& c)
{
    os << c.op << "(";
    for (size_t i = 0; i < c.args.size(); i++)
        os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

static void rec(const char* op, std::vector<int> args) { g_gr_calls.push_back({op, std::move(args)}); }

static GrBackend make_recording(void)
{
    GrBackend b = SW_BACKEND;
    b.name = "recording";
    b.set_semi_transparency = [](int e, int m) { rec("semi", {e, m}); };
    b.fill_rect = [](int x, int y, int w, int h, u16 c) { rec("fill", {x, y, w, h, c}); };
    b.draw_line = [](int x0, int y0, int x1, int y1, u16 c) { rec("line", {x0, y0, x1, y1, c}); };
    b.draw_shaded_line = [](int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
        rec("sline", {x0, y0, c0, x1, y1, c1});
    };
    // Logs only the first pixel, then still does the software transfer, so uploaded data really is
    // in VRAM; the recorded fill and line slots draw nothing.
    b.vram_transfer_in = [](int x, int y, int w, int h, const u16* p) {
        rec("in", {x, y, w, h, p[0]});
        sw_vram_transfer_in(x, y, w, h, p);
    };
    b.set_draw_area = [](int a, int b2, int c, int d) { rec("area", {a, b2, c, d}); };
    b.set_draw_offset = [](int x, int y) { rec("offset", {x, y}); };
    b.set_texture_window = [](u32 v) { rec("window", {static_cast<int>(v)}); };
    b.set_mask_bits = [](int s, int c) { rec("mask", {s, c}); };
    b.wide_configure = nullptr;
    b.wide_set_target = nullptr;
    b.wide_disable_target = nullptr;
    b.wide_clear = nullptr;
    b.wide_clear_margins = nullptr;
    b.render_wide_display = nullptr;
    b.wide_dump_full = nullptr;
    return b;
}

const GrBackend k_recording_backend = make_recording();

void GpuTest::SetUp()
{
    g_b = &SW_BACKEND;
    g_effective = 0;
    gpu_init();
    ws_fb_n = 0;
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    i_stat = 0;
    // Cleared after gpu_init, so nothing logged during it reaches a test.
    g_gr_calls.clear();
    g_xlate_uploads.clear();
}

void GpuTest::TearDown()
{
    g_b = &SW_BACKEND;
    g_effective = 0;
    gpu_set_vblank_callback(nullptr);
    i_stat = 0;
}
