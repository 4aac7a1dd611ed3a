// Overlay capture costs: the snapshot copy the emulation thread pays (2 MiB
// of RAM and two 64 KiB bitmaps) and a whole capture file write with its
// commit, which a writer thread pays, for a busy RAM with every page
// holding executed code (the largest file there is). Then the two CD-ROM
// DMA hooks: recording a block into a full registry of 4096 records, and the
// check before a transfer over pages with and without executed code.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "debug/diagnostics.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_hooks.h"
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

void capture_on()
{
    overlay_autocapture_reset_for_test();
    g_fntrace_game_started = 1;
    overlay_capture_set_enabled(1);
    overlay_capture_set_active();
}

// A full registry of 2 KiB sectors; each call searches it. arg 0: the same
// bytes again at the last offset (compared, unchanged), 1: a new offset
// (ignored), 2: new bytes at the last offset (replaced).
void BM_CaptureOnDma(benchmark::State& state)
{
    capture_on();
    static u8 block[2048], other[2048];
    std::memset(other, 0x5A, sizeof other);
    for (u32 i = 0; i < 4096; i++)
        overlay_capture_on_dma(i * 2048 % PSX_RAM_SIZE + (i * 2048 / PSX_RAM_SIZE) * 4, 2048, block);
    const u32 last = 4095 * 2048 % PSX_RAM_SIZE + (4095 * 2048 / PSX_RAM_SIZE) * 4;
    const int mode = (int)state.range(0);
    u32 n = 0;
    for (auto _ : state) {
        if (mode == 0)
            overlay_capture_on_dma(last, 2048, block);
        else if (mode == 1)
            overlay_capture_on_dma(0x1FFFF0, 2048, block);
        else
            overlay_capture_on_dma(last, 2048, (++n & 1) ? other : block);
    }
    state.counters["records"] = overlay_capture_count();
    overlay_autocapture_reset_for_test();
}
BENCHMARK(BM_CaptureOnDma)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A 2 KiB sector transfer: arg 0 over pages where nothing ran (the bitmap
// scan), 1 over a page with executed code (a snapshot for the writer, and the
// evidence cleared; the writer is drained outside the timing).
void BM_CaptureBeforeDma(benchmark::State& state)
{
    capture_on();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    const std::string dir = (std::filesystem::temp_directory_path() / ("qv_capture_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    overlay_capture_set_path((dir + "/overlay_captures.json").c_str());
    overlay_capture_configure_history(0, nullptr, nullptr);
    const bool executed = state.range(0) != 0;
    for (auto _ : state) {
        if (executed) {
            state.PauseTiming();
            overlay_capture_wait_pending();
            g_dirty_ram_exec_pc_bitmap[0x100000 >> 5] = 1;
            state.ResumeTiming();
        }
        overlay_capture_before_dma(0x100000, 2048);
    }
    overlay_autocapture_reset_for_test();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CaptureBeforeDma)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
