// Rates of the DMA side: the linked-list walker over a long list, ordering
// table clears and GPU block transfers through the real bus, and the cost of
// building a colour table.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devices/dma.h"
#include "gpu/gpu.h"
#include "runtime/memory.h"
#include "gpu/crt_colour.h"
#include "gpu/gpu_dma_walker.h"
#include "tests/runtime/runtime_fixture.h"

static u32 bench_read(void* context, u32 address) { return (*static_cast<std::vector<u32>*>(context))[address / 4]; }
static void bench_emit(void*, u32, u32 word) { benchmark::DoNotOptimize(word); }

static void BM_WalkerWords(benchmark::State& state)
{
    // 1000 nodes of 15 words, as a busy frame's ordering table might hold.
    std::vector<u32> mem(1000 * 16);
    for (u32 n = 0; n < 1000; n++)
        mem[n * 16] = 15u << 24 | (n == 999 ? 0x00FFFFFFu : (n + 1) * 64);
    const DmaGpuLlOps ops = {nullptr, bench_read, nullptr, nullptr, bench_emit, nullptr};
    DmaGpuLlState s;
    u64 words = 0;
    for (auto _ : state) {
        dma_gpu_ll_start(&s, 0, 0x40000);
        dma_gpu_ll_advance(&s, 0xFFFFFFFFu, &ops, &mem);
        words += s.words_moved;
    }
    state.counters["words_per_s"] = benchmark::Counter((double)words, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkerWords);

// Host nanoseconds per guest cycle of a linked-list walk through the device
// scheduler: 1000 nodes of 15 GP0 no-ops, started through the bus, with guest
// time advanced in 64-cycle charges as code outside generated functions does.
static void BM_WalkThroughScheduler(benchmark::State& state)
{
    psx_sched_set_devices(nullptr);
    guest_time_reset();
    dma_init();
    gpu_init();
    u8* ram = memory_get_ram_ptr();
    for (u32 n = 0; n < 1000; n++) {
        const u32 header = 15u << 24 | (n == 999 ? 0x00FFFFFFu : 0x10000u + (n + 1) * 64);
        std::memcpy(ram + 0x10000u + n * 64, &header, 4);
        std::memset(ram + 0x10000u + n * 64 + 4, 0, 60);
    }
    psx_next_service_cycle = 0;
    u64 cycles = 0;
    for (auto _ : state) {
        psx_write_word(0x1F8010F0u, 0x800u);
        psx_write_word(0x1F8010A0u, 0x10000u);
        psx_write_word(0x1F8010A8u, 0x01000401u);
        while (psx_read_word(0x1F8010A8u) & 0x01000000u) {
            for (int i = 0; i < 64; i++)
                psx_cyc_charge(64);
            cycles += 64 * 64;
        }
    }
    state.counters["host_ns_per_guest_cycle"] =
        benchmark::Counter((double)cycles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    dma_init();
    psx_sched_set_devices(nullptr);
}
BENCHMARK(BM_WalkThroughScheduler);

static void BM_DmaBlock(benchmark::State& state, int channel, u32 words, u32 chcr)
{
    fake_devices_install();
    guest_time_reset();
    dma_init();
    dma_write(0x1F8010F0u, 8u << (4 * channel));
    for (auto _ : state) {
        dma_write(0x1F801080u + 16u * channel, 0x100000u);
        dma_write(0x1F801084u + 16u * channel, words);
        dma_write(0x1F801088u + 16u * channel, chcr);
        dma_advance(words); // the delayed completion, where there is one
    }
    state.counters["words_per_s"] = benchmark::Counter((double)state.iterations() * words, benchmark::Counter::kIsRate);
    dma_init();
}
BENCHMARK_CAPTURE(BM_DmaBlock, otc_16k, 6, 16384u, 1u << 24);
BENCHMARK_CAPTURE(BM_DmaBlock, gpu_4k, 2, 4096u, 1u << 24 | 1u);

static void BM_ColorLutBuild(benchmark::State& state)
{
    const ColorLutConfig cfg{1, -1.0, 0};
    for (auto _ : state) {
        ColorLut* lut = color_lut_create(&cfg);
        benchmark::DoNotOptimize(lut);
        color_lut_destroy(lut);
    }
}
BENCHMARK(BM_ColorLutBuild);
