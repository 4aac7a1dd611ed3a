// Software renderer fill rates in pixels per second at scale 1: flat, gouraud
// and textured triangles of two sizes, and a whole-VRAM fill. The console's
// own flat fill is about 64 Mpixel/s; the renderer aims at ten times that.

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"

namespace {

std::vector<u16>& bench_vram()
{
    static std::vector<u16> vram(1024 * 512);
    g_b = &SW_BACKEND;
    gr_set_scale(1);
    gr_init(vram.data());
    for (size_t i = 0; i < 256 * 256; i++)
        vram[(i / 256) * 1024 + i % 256] = static_cast<u16>(i | 1); // an opaque 15-bit and CLUT texture
    return vram;
}

enum Kind { FLAT, GOURAUD, TEXTURED15, TEXTURED4, SHADED_TEXTURED };

// Two triangles making a leg x leg square, moved across VRAM so rows vary.
void triangles(benchmark::State& state, Kind kind)
{
    bench_vram();
    const int leg = static_cast<int>(state.range(0));
    const u16 page15 = 2 << 7, page4 = 0; // texture at x 0..255, drawing right of it
    s64 pixels = 0;
    int n = 0;
    for (auto _ : state) {
        const int x = 256 + (n * 37) % (768 - leg), y = (n * 53) % (512 - leg);
        n++;
        switch (kind) {
        case FLAT:
            gr_draw_flat_triangle(x, y, x + leg, y, x, y + leg, 0x1234);
            gr_draw_flat_triangle(x + leg, y, x, y + leg, x + leg, y + leg, 0x4321);
            break;
        case GOURAUD:
            gr_draw_gouraud_triangle(x, y, 0x001F, x + leg, y, 0x03E0, x, y + leg, 0x7C00);
            gr_draw_gouraud_triangle(x + leg, y, 0x03E0, x, y + leg, 0x7C00, x + leg, y + leg, 0x7FFF);
            break;
        case TEXTURED15:
        case TEXTURED4: {
            const u16 page = kind == TEXTURED15 ? page15 : page4;
            const int t = leg > 255 ? 255 : leg;
            gr_set_color_modulation(128, 128, 128, 0);
            gr_draw_textured_triangle(x, y, 0, 0, x + leg, y, t, 0, x, y + leg, 0, t, 0, 0, page);
            gr_draw_textured_triangle(x + leg, y, t, 0, x, y + leg, 0, t, x + leg, y + leg, t, t, 0, 0, page);
            break;
        }
        case SHADED_TEXTURED: {
            const int t = leg > 255 ? 255 : leg;
            gr_draw_shaded_textured_triangle(x, y, 0, 0, 0x808080, x + leg, y, t, 0, 0x4080C0, x, y + leg, 0, t,
                                             0xC08040, 0, 0, page15, 0);
            gr_draw_shaded_textured_triangle(x + leg, y, t, 0, 0x4080C0, x, y + leg, 0, t, 0xC08040, x + leg, y + leg,
                                             t, t, 0x808080, 0, 0, page15, 0);
            break;
        }
        }
        pixels += static_cast<s64>(leg) * leg;
    }
    state.SetItemsProcessed(pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void fill_vram(benchmark::State& state)
{
    bench_vram();
    s64 pixels = 0;
    u16 c = 0;
    for (auto _ : state) {
        gr_fill_rect(0, 0, 1024, 512, c++);
        pixels += 1024 * 512;
    }
    state.SetItemsProcessed(pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(triangles, flat, FLAT)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(triangles, gouraud, GOURAUD)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(triangles, textured_15bit, TEXTURED15)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(triangles, textured_4bit_clut, TEXTURED4)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(triangles, shaded_textured, SHADED_TEXTURED)->Arg(16)->Arg(256);
BENCHMARK(fill_vram);
