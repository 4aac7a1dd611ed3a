// Software renderer triangle fill rates: flat, gouraud, textured (15-bit,
// 8-bit and 4-bit CLUT) and shaded-textured triangles of two sizes at scale
// 1, and of 16 x 16 at scales 2 and 4, where each triangle is also drawn into
// the hi-res buffer; and a whole-VRAM fill. Rates count VRAM pixels, so at
// scale s each stands for 1 + s x s pixels drawn. "x_flat" is the rate over
// flat fill's at the same size and scale in the same run (flat runs first),
// the figure to compare across a loaded machine; the label names the span
// loops that ran (AVX-512, AVX2 or SSE2). The console's own flat fill is
// about 64 Mpixel/s.

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "gpu/sw/sw_internal.h"

namespace {

void bench_vram(int scale)
{
    static std::vector<u16> vram(1024 * 512);
    g_b = &SW_BACKEND;
    gr_set_scale(scale);
    gr_init(vram.data());
    for (size_t i = 0; i < 256 * 256; i++)
        vram[(i / 256) * 1024 + i % 256] = static_cast<u16>(i | 1); // an opaque 15-bit and CLUT texture
}

enum Kind { FLAT, GOURAUD, TEXTURED15, TEXTURED4, TEXTURED8, SHADED_TEXTURED };

// CPU time of this thread, as the benchmark's own rates use, so the ratios
// do not count time the thread waited on a loaded machine.
double thread_seconds(void)
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Flat fill's rate by (leg, scale), for the ratios.
std::map<std::pair<int, int>, double> s_flat_rate;

// Two triangles making a leg x leg square, moved across VRAM so rows vary.
// Arg 0: leg; arg 1: scale.
void triangles(benchmark::State& state, Kind kind)
{
    const int leg = static_cast<int>(state.range(0)), scale = static_cast<int>(state.range(1));
    bench_vram(scale);
    const u16 page15 = 2 << 7, page8 = 1 << 7, page4 = 0; // texture at x 0..255, drawing right of it
    s64 pixels = 0;
    int n = 0;
    const double t0 = thread_seconds();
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
        case TEXTURED8:
        case TEXTURED4: {
            const u16 page = kind == TEXTURED15 ? page15 : kind == TEXTURED8 ? page8 : page4;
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
    const double seconds = thread_seconds() - t0;
    const double rate = seconds > 0 ? static_cast<double>(pixels) / seconds : 0;
    if (kind == FLAT)
        s_flat_rate[{leg, scale}] = rate;
    else if (s_flat_rate[{leg, scale}] > 0)
        state.counters["x_flat"] = rate / s_flat_rate[{leg, scale}];
    state.SetItemsProcessed(pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
    const int simd = sw_triangle_simd(SW_SIMD_AVX512);
    sw_triangle_simd(simd);
    state.SetLabel(simd == SW_SIMD_AVX512 ? "avx512" : simd == SW_SIMD_AVX2 ? "avx2" : "sse2");
    gr_set_scale(1);
}

void fill_vram(benchmark::State& state)
{
    bench_vram(1);
    s64 pixels = 0;
    u16 c = 0;
    for (auto _ : state) {
        gr_fill_rect(0, 0, 1024, 512, c++);
        pixels += 1024 * 512;
    }
    state.SetItemsProcessed(pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

// Leg and scale: 16 and 256 at scale 1, 16 at scales 2 and 4.
void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"leg", "scale"})->Args({16, 1})->Args({256, 1})->Args({16, 2})->Args({16, 4});
}

} // namespace

BENCHMARK_CAPTURE(triangles, flat, FLAT)->Apply(sizes);
BENCHMARK_CAPTURE(triangles, gouraud, GOURAUD)->Apply(sizes);
BENCHMARK_CAPTURE(triangles, textured_15bit, TEXTURED15)->Apply(sizes);
BENCHMARK_CAPTURE(triangles, textured_4bit_clut, TEXTURED4)->Apply(sizes);
BENCHMARK_CAPTURE(triangles, textured_8bit_clut, TEXTURED8)->Apply(sizes);
BENCHMARK_CAPTURE(triangles, shaded_textured, SHADED_TEXTURED)->Apply(sizes);
BENCHMARK(fill_vram);
