// SPU register writes through the I/O decode (each logs an audio event).

#include <benchmark/benchmark.h>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_SpuRegisterWrites(benchmark::State& state, u32 first, u32 span)
{
    fake_devices_install();
    guest_time_reset();
    audio_trace_init();
    spu_init();
    u32 i = 0;
    for (auto _ : state) {
        psx_write_half(first + 2 * (i % span), i);
        i++;
    }
    state.counters["writes_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["audio_events"] = (double)audio_trace_events_total();
    spu_init();
}
// Every register of the 24 voices in turn, and the FIFO with its sound RAM store.
BENCHMARK_CAPTURE(BM_SpuRegisterWrites, voice_regs, 0x1F801C00u, 24 * 8);
BENCHMARK_CAPTURE(BM_SpuRegisterWrites, fifo, 0x1F801DA8u, 1);
