// Overlay capture costs: the snapshot copy the emulation thread pays (2 MiB
// of RAM and two 64 KiB bitmaps) and a whole capture file write with its
// commit, which a writer thread pays, for a busy RAM with every page
// holding executed code (the largest file there is).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "overlay/overlay_capture.h"
#include "runtime/code_validity.h"
#include "runtime/memory.h"

namespace {

void busy_ram()
{
    u8* ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_SIZE; i++)
        ram[i] = (u8)(i * 13 + (i >> 9));
    // Every fourth word executed, every sixteenth a dispatch entry.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0x11, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0x01, sizeof g_dirty_ram_dispatch_pc_bitmap);
}

void BM_CaptureSnapshotCopy(benchmark::State& state)
{
    busy_ram();
    for (auto _ : state) {
        CaptureSnapshot* s = capture_snapshot_create(0, PSX_RAM_SIZE);
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (PSX_RAM_SIZE + 2 * 65536));
}
BENCHMARK(BM_CaptureSnapshotCopy)->Unit(benchmark::kMicrosecond);

void BM_CaptureFileWrite(benchmark::State& state)
{
    busy_ram();
    const std::string dir = (std::filesystem::temp_directory_path() / ("qv_capture_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    overlay_capture_set_path((dir + "/overlay_captures.json").c_str());
    overlay_capture_configure_history(0, nullptr, nullptr);
    CaptureSnapshot* s = capture_snapshot_create(0, PSX_RAM_SIZE);
    u32 n = 0;
    for (auto _ : state) {
        // A different byte each time, so each commit stores a new history file.
        s->ram[0] = (u8)++n;
        benchmark::DoNotOptimize(write_and_commit_snapshot(s->page_words, s->page_bits, s->dispatch_bits,
                                                           s->exec_bits, s->ram, "autocap",
                                                           overlay_capture_next_sequence()));
    }
    capture_snapshot_free(s);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CaptureFileWrite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
