// OpenGL presents straight from the hi-res target in a 640 x 480 window on
// Mesa's software GL: a changed rectangle (drawn and swapped every time) and
// an unchanged one (skipped after the first), as presents per second; and
// the present shot (back-buffer read, PNG and its atomic write) in ms.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu_render.h"
#include "host/launcher.h"
#include "host/present_rings.h"
#include "tools/gpu_replay/replay.h"

namespace {

bool open_once()
{
    static const int ok = gpu_replay_open_gl(1, 640, 480);
    return ok == 1;
}

void vram_present(benchmark::State& state)
{
    if (!open_once()) {
        state.SkipWithError("no OpenGL pipeline");
        return;
    }
    const bool changed = state.range(0) != 0;
    u16 colour = 0;
    for (auto _ : state) {
        if (changed)
            gr_fill_rect(0, 0, 320, 240, colour++);
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
        glFinish();
    }
    state.counters["presents/s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void screenshot(benchmark::State& state)
{
    if (!open_once()) {
        state.SkipWithError("no OpenGL pipeline");
        return;
    }
    g_headless = 0;
    const char* name = "gl_present_bench_shot.png";
    for (auto _ : state) {
        present_shot_request(name);
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
        glFinish();
    }
    std::remove(name);
}

BENCHMARK(vram_present)->ArgName("changed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
