// One save slot: the compressed container of a machine whose RAM, VRAM and
// sound RAM hold mixed data (noise, code-like words, text, runs of zeros),
// saved (the container alone, and into its file through the atomic
// replacement) and loaded back from that file; and the raw in-memory
// container rewind takes. Times in milliseconds per operation.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "devices/spu.h"
#include "gpu/gpu_render.h"
#include "runtime/memory.h"
#include "savestate/boot_state.h"
#include "tests/common/scratch_dir.h"
#include "tests/savestate/machine_state.h"

namespace {


// Quarter by quarter: noise, code-like words, text, zeros, in 4 KiB pages.
void mixed(u8* p, u32 n, u32 seed)
{
    u32 x = seed;
    for (u32 i = 0; i < n; i += 4) {
        x = x * 1664525u + 1013904223u;
        const u32 kind = (i >> 12) % 4;
        const u32 w = kind == 0 ? x : kind == 1 ? (0x27BD0000u | (x >> 16)) : kind == 2 ? 0x20656874u ^ (i & 0x0F0F) : 0;
        std::memcpy(p + i, &w, 4);
    }
}

// The savestate tests' busy machine, with the three big memories refilled.
CPUState machine(void)
{
    CPUState cpu{};
    cpu.pending_load_reg = PSX_NO_REG;
    machine_power_on();
    machine_fill(cpu, 1);
    mixed(memory_get_ram_ptr(), 0x200000, 1);
    mixed(spu_get_ram_ptr(), spu_get_ram_bytes(), 2);
    std::vector<u16> vram(1024 * 512);
    mixed(reinterpret_cast<u8*>(vram.data()), 1024 * 512 * 2, 3);
    gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
    return cpu;
}

// CPU time of every thread of the process, in ms: the work a save or load
// spreads over its threads, which the wall time hides on an idle machine and
// which a loaded one makes the wall time wait for.
double process_cpu_ms(void)
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

// A slot file in a scratch folder of the benchmark's own, removed after it.
std::string slot_file(const ScratchDir& dir) { return dir.file("state_80010000_slot00.pst"); }

void BM_SlotContainer(benchmark::State& state)
{
    const CPUState cpu = machine();
    size_t bytes = 0;
    const double cpu0 = process_cpu_ms();
    for (auto _ : state) {
        u8* data;
        size_t size;
        if (!boot_state_save_buffer(&cpu, kBios, kEntry, &data, &size))
            state.SkipWithError("save failed");
        bytes = size;
        std::free(data);
    }
    state.counters["container_bytes"] = (double)bytes;
    state.counters["all_threads_cpu_ms"] = (process_cpu_ms() - cpu0) / (double)state.iterations();
}
BENCHMARK(BM_SlotContainer)->Unit(benchmark::kMillisecond);

void BM_SlotSave(benchmark::State& state)
{
    const CPUState cpu = machine();
    const ScratchDir dir;
    const std::string path = slot_file(dir);
    for (auto _ : state)
        if (!boot_state_save(&cpu, kBios, kEntry, path.c_str()))
            state.SkipWithError("save failed");
}
BENCHMARK(BM_SlotSave)->Unit(benchmark::kMillisecond);

void BM_SlotLoad(benchmark::State& state)
{
    CPUState cpu = machine();
    const ScratchDir dir;
    const std::string path = slot_file(dir);
    boot_state_save(&cpu, kBios, kEntry, path.c_str());
    // The loader prints its timing line per load: standard error goes to /dev/null meanwhile.
    std::fflush(stderr);
    const int saved = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    const double cpu0 = process_cpu_ms();
    for (auto _ : state)
        if (!boot_state_load(path.c_str(), kBios, kEntry, &cpu))
            state.SkipWithError("load failed");
    state.counters["all_threads_cpu_ms"] = (process_cpu_ms() - cpu0) / (double)state.iterations();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(null);
}
BENCHMARK(BM_SlotLoad)->Unit(benchmark::kMillisecond);

void BM_RewindRawSave(benchmark::State& state)
{
    const CPUState cpu = machine();
    for (auto _ : state) {
        u8* data;
        size_t size;
        if (!boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &size))
            state.SkipWithError("save failed");
        std::free(data);
    }
}
BENCHMARK(BM_RewindRawSave)->Unit(benchmark::kMillisecond);

} // namespace
