// The OpenGL renderer's whole-VRAM transfers at scales 1 and 2 on Mesa's
// software GL (SDL's offscreen driver unless SDL_VIDEODRIVER names another):
// an upload of every CPU pixel to both GL copies, and a readback of the
// native mirror (after packing the whole hi-res target) into CPU VRAM; and
// one CPU-staged 320 x 240 frame presented in a 1024 x 768 window. Times are
// wall-clock (the driver renders on threads of its own).

#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "tools/gpu_replay/replay.h"

namespace {

int s_open_scale, s_open_w;

bool open_at(int scale, int window_w = 64)
{
    if (s_open_scale == scale && s_open_w == window_w)
        return true;
    if (s_open_scale)
        gpu_replay_close_gl();
    s_open_w = window_w;
    s_open_scale = gpu_replay_open_gl(scale, window_w, window_w * 3 / 4) ? scale : 0;
    return s_open_scale == scale;
}

void upload(benchmark::State& state)
{
    if (!open_at(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no OpenGL pipeline");
        return;
    }
    u16* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; i++)
        vram[i] = static_cast<u16>(i * 2654435761u >> 16);
    for (auto _ : state) {
        gl_queue_rect(0, 0, 1023, 511);
        gl_upload_flush();
        glFinish();
    }
    state.counters["MB/s"] = benchmark::Counter(1024.0 * 512 * 2 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void readback(benchmark::State& state)
{
    if (!open_at(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no OpenGL pipeline");
        return;
    }
    for (auto _ : state) {
        gl_mark_drawn(0, 0, 1023, 511);
        gl_renderer_sync_cpu();
    }
    state.counters["MB/s"] = benchmark::Counter(1024.0 * 512 * 2 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void present(benchmark::State& state)
{
    if (!open_at(1, 1024)) {
        state.SkipWithError("no OpenGL pipeline");
        return;
    }
    std::vector<u32> frame(320 * 240);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
    for (auto _ : state) {
        gl_renderer_present(frame.data(), 320, 240, static_cast<int>(state.range(0)), 1, 0);
        glFinish();
    }
}

BENCHMARK(present)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(upload)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readback)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
