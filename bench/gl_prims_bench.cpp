// Frames per second of one fixed scene of GPU commands, drawn by the software
// renderer and by the OpenGL renderer (Mesa's software GL on SDL's offscreen
// driver unless SDL_VIDEODRIVER names another) at scales 1 and 2. A frame is
// the scene's GP0 words from a cleared 320 x 240 picture: 1,600 textured
// triangles (800 turned quads, a third of them modulated), 200 gouraud
// triangles, 150 sprites, 100 tiles (a third semi-transparent) and 50 lines;
// GL frames end with glFinish. "x_software" is the OpenGL rate over the
// software renderer's at the same scale in the same run (software runs
// first). Times are wall-clock: the GL driver renders on threads of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw/gpu_sw_renderer.h"
#include "tools/gpu_replay/replay.h"

namespace {

u32 xy(int x, int y) { return static_cast<u32>(y & 0xFFFF) << 16 | static_cast<u32>(x & 0xFFFF); }

// A small generator of its own, so every run draws the same scene.
struct Lcg {
    u32 s = 12345;
    int next(int n)
    {
        s = s * 1103515245u + 12345u;
        return static_cast<int>((s >> 16) % static_cast<u32>(n));
    }
};

std::vector<u32> scene_words(void)
{
    std::vector<u32> w = {0xE3000000, 0xE4000000 | 239 << 10 | 319, 0xE5000000, 0xE6000000, 0xE2000000,
                          0xE1000000 | 2 << 7 | 8, 0x02102030, xy(0, 0), xy(320, 240)};
    Lcg r;
    const u32 page = (8 | 2 << 7) << 16;
    for (int i = 0; i < 800; i++) {
        const int x = r.next(300), y = r.next(220), s = 12 + r.next(12), d = r.next(5);
        const u32 colour = i % 3 ? 0x000000u : 0xC08060u;
        w.insert(w.end(), {(i % 3 ? 0x2D000000u : 0x2C000000u) | colour, xy(x, y), 0u, xy(x + s, y + d), page | 63u,
                           xy(x - d, y + s), 63u << 8, xy(x + s - d, y + s + d), 63u << 8 | 63u});
    }
    for (int i = 0; i < 200; i++) {
        const int x = r.next(290), y = r.next(210);
        w.insert(w.end(), {0x30F80000u, xy(x, y), 0x0000F800u, xy(x + 30, y + 5), 0x000000F8u, xy(x + 8, y + 28)});
    }
    for (int i = 0; i < 150; i++)
        w.insert(w.end(), {0x7D000000u, xy(r.next(304), r.next(224)), static_cast<u32>(r.next(48) | r.next(48) << 8)});
    for (int i = 0; i < 100; i++)
        w.insert(w.end(), {(i % 3 ? 0x60000000u : 0x62000000u) | 0x406080u, xy(r.next(300), r.next(220)), xy(20, 20)});
    for (int i = 0; i < 50; i++)
        w.insert(w.end(), {0x40F8F8F8u, xy(r.next(320), r.next(240)), xy(r.next(320), r.next(240))});
    return w;
}

void upload_texture(void)
{
    static u16 tex[64 * 64];
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++)
            tex[v * 64 + u] = static_cast<u16>((u & 31) | (v & 31) << 5 | 16 << 10);
    gr_vram_transfer_in(512, 0, 64, 64, tex);
}

std::map<int, double> s_software_fps; // by scale

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Arg 0: 0 software, 1 OpenGL; arg 1: scale.
void scene(benchmark::State& state)
{
    const bool opengl = state.range(0) != 0;
    const int scale = static_cast<int>(state.range(1));
    if (opengl) {
        if (!gpu_replay_open_gl(scale, 64, 48)) {
            state.SkipWithError("no OpenGL pipeline");
            return;
        }
    } else {
        g_b = &SW_BACKEND;
        gpu_init();
        gr_set_scale(scale);
    }
    upload_texture();
    const std::vector<u32> words = scene_words();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const u32 word : words)
            gpu_write_gp0(word);
        if (opengl) {
            gl_renderer_flush_cpu_uploads();
            glFinish();
        }
    }
    const double fps = static_cast<double>(state.iterations()) / seconds_since(t0);
    state.counters["fps"] = fps;
    if (!opengl)
        s_software_fps[scale] = fps;
    else if (s_software_fps.count(scale))
        state.counters["x_software"] = fps / s_software_fps[scale];
    if (opengl)
        gpu_replay_close_gl();
    else
        gr_set_scale(1);
}

BENCHMARK(scene)
    ->ArgNames({"opengl", "scale"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
