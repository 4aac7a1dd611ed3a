// Rates of the hot runtime paths: the per-instruction step and charge, a
// scheduler run over fake devices, and hash throughput.

#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/hash.h"
#include "tests/runtime/runtime_fixture.h"

static void BM_CycStep(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    CPUState cpu = make_cpu();
    g_psx_cyc_bb_defer = 1; // as inside a generated function
    for (auto _ : state) {
        psx_cyc_step(&cpu, 1u << 4);
        benchmark::DoNotOptimize(cpu.reg_delay);
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}
BENCHMARK(BM_CycStep);

static void BM_CycCharge1(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}
BENCHMARK(BM_CycCharge1);

// Outside generated code: batches of 64 and a scheduler run at every service point.
static void BM_CycCharge1Outside(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CycCharge1Outside);

// One scheduler run over a 16,384-cycle span with a timer event every 1,000 cycles.
static void BM_SchedulerRun(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    g_fake[3].countdown = 1000;
    g_fake[3].period = 1000;
    for (auto _ : state) {
        psx_advance_cycles(16384);
        for (FakeDevice& d : g_fake) {
            d.advances.clear();
            d.fired_at.clear();
        }
    }
    state.counters["guest_cycles_per_s"] =
        benchmark::Counter(16384.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SchedulerRun);

static void BM_Crc32(benchmark::State& state)
{
    std::vector<u8> data((size_t)state.range(0), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(1 << 20);

static void BM_Sha256(benchmark::State& state)
{
    std::vector<u8> data((size_t)state.range(0), 0x5A);
    u8 out[32];
    for (auto _ : state) {
        psx_sha256_compute(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
