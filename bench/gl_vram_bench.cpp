// The OpenGL renderer's whole-VRAM transfers at scales 1 and 2 on Mesa's
// software GL (SDL's offscreen driver unless SDL_VIDEODRIVER names another):
// an upload of every CPU pixel to both GL copies, and a readback of the
// native mirror (after packing the whole hi-res target) into CPU VRAM.
// Times are wall-clock per whole VRAM (the driver renders on threads of its own).

#include <benchmark/benchmark.h>

#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "tools/gpu_replay/replay.h"

namespace {

int s_open_scale;

bool open_at(int scale)
{
    if (s_open_scale == scale)
        return true;
    if (s_open_scale)
        gpu_replay_close_gl();
    s_open_scale = gpu_replay_open_gl(scale) ? scale : 0;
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

BENCHMARK(upload)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(readback)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
