// SPU register writes through the I/O decode (each logs an audio event).

#include <benchmark/benchmark.h>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_render.h"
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

// spu_render(2048) with 24 looping voices, reverb on every voice and its
// work area written: audio seconds rendered per wall-clock second.
static void BM_SpuRender24VoicesReverb(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    audio_trace_init();
    spu_init();
    u8* ram = spu_get_ram();
    for (u32 b = 0; b < 64; b++) { // 64 blocks of varied nibbles, the last looping to the first
        u8* blk = ram + 0x1000 + 16 * b;
        blk[0] = (u8)(0x10 * (b % 4) + 4);
        blk[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
        for (u32 k = 2; k < 16; k++)
            blk[k] = (u8)(b * 31 + k * 17);
    }
    for (u32 v = 0; v < 24; v++) {
        const u32 r = 0x1F801C00u + 16 * v;
        spu_write(r + 0x0, 0x1000);
        spu_write(r + 0x2, 0x1000);
        spu_write(r + 0x4, 0x800 + 0x40 * v);
        spu_write(r + 0x6, 0x1000 / 8);
        spu_write(r + 0x8, 0x000F);
        spu_write(r + 0xA, 0x0000);
    }
    const u32 rev[][2] = {{0x1F801D84, 0x6000}, {0x1F801D86, 0x6000}, {0x1F801DC4, 0x5000}, {0x1F801DC6, 0x4000},
                          {0x1F801DC8, 0x3000}, {0x1F801DD0, 0x4000}, {0x1F801DD2, 0x3000}, {0x1F801DD4, 0x400},
                          {0x1F801DD6, 0x300},  {0x1F801DD8, 0x200},  {0x1F801DDA, 0x280},  {0x1F801DC0, 0x40},
                          {0x1F801DC2, 0x20},   {0x1F801DF4, 0x500},  {0x1F801DF6, 0x480},  {0x1F801DFC, 0x7000},
                          {0x1F801DFE, 0x7000}, {0x1F801DA2, 0xE000}};
    for (const auto& r : rev)
        spu_write(r[0], r[1]);
    spu_write(0x1F801D98u, 0xFFFF);
    spu_write(0x1F801D9Au, 0x00FF);
    spu_write(0x1F801D80u, 0x3FFF);
    spu_write(0x1F801D82u, 0x3FFF);
    spu_write(0x1F801DAAu, 0xC080); // on, unmuted, reverb writes
    spu_write(0x1F801D88u, 0xFFFF);
    spu_write(0x1F801D8Au, 0x00FF);
    static StereoFrame out[2048];
    for (auto _ : state) {
        spu_render(out, 2048);
        benchmark::DoNotOptimize(out);
    }
    u32 active = 0;
    for (u32 v = 0; v < 24; v++)
        active += spu_voice_peek(v)->active;
    state.counters["audio_s_per_s"] =
        benchmark::Counter((double)state.iterations() * 2048.0 / 44100.0, benchmark::Counter::kIsRate);
    state.counters["active_voices"] = (double)active;
    spu_init();
}
BENCHMARK(BM_SpuRender24VoicesReverb);
