// Software renderer rectangles, lines and display output: rectangles and
// lines per second at scales 1 and 2, and display conversions (320 x 240
// frames) per second from VRAM and from the hi-res buffer.

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"

namespace {

// Times shape drawing and display conversion on the software backend. Both benchmarks start from
// this setup, which puts a 256 x 256 texture in the left columns of a shared VRAM buffer, and put
// the global scale back to 1 when done.
void setup(int scale)
{
    // Static, so the pointer handed to gr_init stays valid after setup returns.
    static std::vector<u16> vram(1024 * 512);
    g_b = &SW_BACKEND;
    gr_set_scale(scale);
    gr_init(vram.data());
    for (size_t i = 0; i < 256 * 256; i++)
        vram[(i / 256) * 1024 + i % 256] = static_cast<u16>(i | 1); // an opaque 15-bit texture
    gr_set_color_modulation(128, 128, 128, 0);
}

enum Kind { FLAT_RECT, SPRITE, SCALED_SPRITE, LINE, SHADED_LINE };

// Arg 0: scale; arg 1: rectangle side or line length.
void shapes(benchmark::State& state, Kind kind)
{
    const int scale = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
    setup(scale);
    const u16 page15 = 2 << 7;
    s64 n = 0;
    for (auto _ : state) {
        // Keeps shapes right of the texture and inside VRAM: at size 64, x runs from 256 to 959
        // and y from 0 to 447, so the far edges reach at most 1023 and 511.
        const int x = 256 + static_cast<int>(n * 37 % (768 - size)), y = static_cast<int>(n * 53 % (512 - size));
        switch (kind) {
        case FLAT_RECT: gr_draw_flat_rect(x, y, size, size, 0x1234); break;
        case SPRITE: gr_draw_textured_rect(x, y, size, size, 0, 0, 0, 0, page15); break;
        case SCALED_SPRITE:
            gr_draw_textured_rect_scaled(x, y, size, size, 0, 0, size / 2, size / 2, 0, 0, page15);
            break;
        // The two line kinds differ in slope as well as shading: at size 64 this one spans 63
        // across and 21 down, the shaded one 21 across and 63 down.
        case LINE: gr_draw_line(x, y, x + size - 1, y + size / 3, 0x4321); break;
        case SHADED_LINE: gr_draw_shaded_line(x, y, 0x001F, x + size / 3, y + size - 1, 0x7C00); break;
        }
        n++;
    }
    state.counters["shapes/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
    gr_set_scale(1);
}

void display(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    setup(scale);
    // Sized for the scaled frame: scale 2 needs 640 x 480 pixels, with a row pitch of 2560 bytes.
    std::vector<u32> out(static_cast<size_t>(320 * scale) * 240 * scale);
    s64 frames = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gr_render_display_hires(out.data(), 320 * scale * 4, 0, 0, 320, 240));
        frames++;
    }
    state.counters["conversions/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    // Counts output pixels, so a frame at scale 2 weighs four times one at scale 1.
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(frames) * out.size() / 1e6, benchmark::Counter::kIsRate);
    gr_set_scale(1);
}

} // namespace

BENCHMARK_CAPTURE(shapes, flat_rect, FLAT_RECT)->Args({1, 16})->Args({1, 64})->Args({2, 16})->Args({2, 64});
BENCHMARK_CAPTURE(shapes, sprite, SPRITE)->Args({1, 16})->Args({1, 64})->Args({2, 16})->Args({2, 64});
BENCHMARK_CAPTURE(shapes, scaled_sprite, SCALED_SPRITE)->Args({1, 64})->Args({2, 64});
BENCHMARK_CAPTURE(shapes, line, LINE)->Args({1, 64})->Args({2, 64});
BENCHMARK_CAPTURE(shapes, shaded_line, SHADED_LINE)->Args({1, 64})->Args({2, 64});
BENCHMARK(display)->Arg(1)->Arg(2);
