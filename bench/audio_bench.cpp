// Audio output costs: one device-sized pull from the rate-adaptive buffer
// (44.1 kHz into 48 kHz), and one vblank's pump of 735 frames on the pull
// path with the volume scaling and the locked push into a live dummy device.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "host/audio_buffer.h"
#include "host/audio_out.h"
#include "host/host_volume.h"

static void BM_RabPull1024(benchmark::State& state)
{
    RabConfig cfg{2, 44100.0, 48000.0, 32, 512, 180.0, 280.0, 0.02, 0.0, 0.005, 75.0, 0.75, 1.0};
    RabState st{};
    if (rab_init(&st, &cfg) != 0) {
        state.SkipWithError("rab_init failed");
        return;
    }
    std::vector<int16_t> in(2 * 9000), out(2 * 1024);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<int16_t>((i * 97) % 20000 - 10000);
    rab_push(&st, in.data(), 9000);
    for (auto _ : state) {
        rab_pull(&st, out.data(), 1024);
        state.PauseTiming();
        rab_push(&st, in.data(), 941); // keeps the fill near the target
        state.ResumeTiming();
    }
    state.counters["underruns"] = static_cast<double>(st.underruns);
    state.counters["fill_ms"] = st.fill_ms;
    rab_free(&st);
}
BENCHMARK(BM_RabPull1024)->Unit(benchmark::kMicrosecond);

static void BM_Pump735(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("QUORVALIN_AUDIO_LEGACY");
    sdl_audio_reset_for_test();
    audio_trace_init();
    psx_cycle_count = 1000;
    psx_audio_out_open(48000);
    if (!sdl_audio_device) {
        state.SkipWithError("no audio device");
        return;
    }
    host_volume_set(50);
    sdl_audio_pump(false);
    for (auto _ : state) {
        psx_cycle_count += 768u * 735u;
        sdl_audio_pump(false);
    }
    psx_audio_out_close();
    host_volume_set(100);
}
BENCHMARK(BM_Pump735)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
