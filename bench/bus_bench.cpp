// Rates of the bus: RAM stores through the entry point and slow timed loads
// from each kind of region.

#include <benchmark/benchmark.h>

#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_RamStoreWord(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    u32 a = 0x80100000u;
    for (auto _ : state) {
        psx_write_word(a, a);
        a = 0x80100000u | ((a + 4) & 0xFFFFCu);
    }
    state.counters["stores_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RamStoreWord);

static void BM_SlowLoad(benchmark::State& state, u32 address)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_cyc_load_word_slow(&cpu, address, 2, 1u << 29));
}
BENCHMARK_CAPTURE(BM_SlowLoad, ram, 0x80001000u);
BENCHMARK_CAPTURE(BM_SlowLoad, scratchpad, 0x1F800010u);
BENCHMARK_CAPTURE(BM_SlowLoad, rom, 0xBFC00100u);
BENCHMARK_CAPTURE(BM_SlowLoad, io_i_mask, 0x1F801074u);
