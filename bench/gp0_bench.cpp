// GP0 words decoded per second for a mixed frame's worth of commands, with a
// renderer table that draws nothing: the figure is the port and decoder
// alone (the ring recording included).

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/widescreen.h"

static GrBackend null_table(void)
{
    GrBackend b = SW_BACKEND;
    b.name = "null";
    b.fill_rect = [](int, int, int, int, u16) {};
    b.copy_rect = [](int, int, int, int, int, int) {};
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) {};
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) {};
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_shaded_textured_triangle = [](int, int, int, int, u32, int, int, int, int, u32, int, int, int, int, u32,
                                         u16, u16, u16, int) {};
    b.draw_flat_rect = [](int, int, int, int, u16) {};
    b.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_line = [](int, int, int, int, u16) {};
    b.draw_shaded_line = [](int, int, u16, int, int, u16) {};
    return b;
}

// A frame's set-up, then prims primitives of eight kinds at x from x0 over
// span columns (negative x as 11-bit vertex fields).
static std::vector<u32> mixed_stream(u32 prims = 200, int x0 = 0, u32 span = 300)
{
    std::vector<u32> s = {0xE1000205u, 0xE2000000u, 0xE3000000u, 0xE4077E7Fu, 0xE5000000u, 0xE6000000u,
                          0x02000000u, 0x00000000u, 0x00F00140u};
    for (u32 i = 0; i < prims; i++) {
        const u32 x = static_cast<u32>(x0 + static_cast<int>((i * 37) % span)) & 0x7FFu, y = (i * 53) % 220,
                  p = y << 16 | x;
        switch (i % 8) {
        case 0: s.insert(s.end(), {0x20808080u, p, p + 20, p + (20u << 16)}); break;
        case 1: s.insert(s.end(), {0x30FF0000u, p, 0x00FF00u, p + 20, 0x0000FFu, p + (20u << 16)}); break;
        case 2: s.insert(s.end(), {0x2C808080u, p, 0x7FC00000u, p + 16, 0x00050010u, p + (16u << 16), 0x1000u,
                                   p + (16u << 16) + 16, 0x1010u}); break;
        case 3: s.insert(s.end(), {0x3C808080u, p, 0x7FC00000u, 0x808080u, p + 24, 0x00050018u, 0x808080u,
                                   p + (30u << 16) + 2, 0x1800u, 0x808080u, p + (28u << 16) + 26, 0x1818u}); break;
        case 4: s.insert(s.end(), {0x64808080u, p, 0x7FC00000u, 0x00100020u}); break;
        case 5: s.insert(s.end(), {0x7C808080u, p, 0x7FC00000u}); break;
        case 6: s.insert(s.end(), {0x40FFFFFFu, p, p + (10u << 16) + 40}); break;
        default: s.insert(s.end(), {0x38000000u, p, 0x10u, p + 30, 0x20u, p + (30u << 16) + 4, 0x30u,
                                    p + (32u << 16) + 33}); break;
        }
    }
    return s;
}

static void BM_Gp0MixedDecode(benchmark::State& state)
{
    static const GrBackend table = null_table();
    const GrBackend* saved = g_b;
    g_b = &SW_BACKEND;
    gpu_init();
    g_b = &table;
    const std::vector<u32> stream = mixed_stream();
    for (u32 w : stream) // the first pass allocates the ring
        gpu_write_gp0(w);
    for (auto _ : state)
        for (u32 w : stream)
            gpu_write_gp0(w);
    state.counters["gp0_words_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(stream.size()),
                           benchmark::Counter::kIsRate);
    g_b = saved;
}
BENCHMARK(BM_Gp0MixedDecode);

// GP0 commands per second over a fixed stream of 100k primitives, a third of
// them reaching past the 4:3 edges, with native-wide 16:9 off (0) and on (1):
// decoded only (the null table), and drawn by the software renderer, which
// then draws each primitive a second time into the wide surface.
static void native_wide_stream(benchmark::State& state, const GrBackend* table)
{
    const bool wide = state.range(0) != 0;
    const GrBackend* saved = g_b;
    g_b = &SW_BACKEND;
    gpu_init();
    gpu_ws_reset_for_tests();
    gpu_write_gp1(0x08000001u); // 320 wide
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    if (wide) {
        gpu_ws_set_full_2d(1);
        gpu_ws_set_nw_hud_corners(1);
        gpu_ws_set_nw_backdrop(1);
        gpu_ws_configure(16, 9, 0, 0, 2);
    }
    g_b = table;
    static const std::vector<u32> stream = mixed_stream(100000, -60, 440);
    const double commands = 100000.0 + 7.0;
    for (u32 w : stream)
        gpu_write_gp0(w);
    for (auto _ : state)
        for (u32 w : stream)
            gpu_write_gp0(w);
    state.counters["gp0_commands_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * commands, benchmark::Counter::kIsRate);
    g_b = &SW_BACKEND;
    gpu_ws_reset_for_tests();
    sw_wide_configure(0, 0);
    g_b = saved;
}

static void BM_Gp0NativeWideDecode(benchmark::State& state)
{
    static const GrBackend table = null_table();
    native_wide_stream(state, &table);
}
static void BM_Gp0NativeWideSoftware(benchmark::State& state) { native_wide_stream(state, &SW_BACKEND); }
BENCHMARK(BM_Gp0NativeWideDecode)->Arg(0)->Arg(1);
BENCHMARK(BM_Gp0NativeWideSoftware)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
