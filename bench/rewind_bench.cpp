// Rewind on the savestate tests' busy machine: one capture (raw container,
// thumbnail, store into a full ring whose evicted buffer the next capture
// reuses) and its share of an emulated frame at the default interval (15)
// and the video interval (4); the container, the thumbnail read and the ring
// store alone (in microseconds); and one redraw of the rewind panel and of the save-state menu
// image. Times in milliseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "savestate/boot_state.h"
#include "savestate/savestate.h"
#include "savestate/savestate_hooks.h"
#include "savestate/snap_ring.h"
#include "tests/savestate/machine_state.h"

namespace {

constexpr u32 kResumePc = 0x80030000u;

CPUState busy_machine(void)
{
    CPUState cpu{};
    cpu.pending_load_reg = PSX_NO_REG;
    machine_power_on();
    machine_fill(cpu, 1);
    return cpu;
}

// Rewind on with a capture every frame and a full ring, so every capture evicts.
void start_rewind(CPUState& cpu)
{
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "1", 1);
    psx_rewind_reset();
    psx_rewind_configure(kBios, kEntry);
    for (u32 i = 0; i < psx_rewind_depth(); i++) {
        psx_rewind_note_frame();
        psx_rewind_poll(&cpu, kResumePc);
    }
}

void stop_rewind(void)
{
    psx_rewind_reset();
    unsetenv("PSX_REWIND");
    unsetenv("PSX_REWIND_INTERVAL");
}

void BM_RewindCapture(benchmark::State& state)
{
    CPUState cpu = busy_machine();
    start_rewind(cpu);
    if (psx_rewind_count() != psx_rewind_depth())
        state.SkipWithError("captures did not fill the ring");
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        psx_rewind_note_frame();
        psx_rewind_poll(&cpu, kResumePc);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
                      (double)(state.iterations() ? state.iterations() : 1);
    state.counters["ms_per_capture"] = ms;
    state.counters["ms_per_frame_at_15"] = ms / 15.0;
    state.counters["ms_per_frame_at_4"] = ms / 4.0;
    stop_rewind();
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond);

// The container alone, written into the same buffer each time.
void BM_RewindContainer(benchmark::State& state)
{
    const CPUState cpu = busy_machine();
    BootStateWriter w{nullptr, static_cast<u8*>(std::malloc(5242880u)), 0, 5242880u, 1};
    for (auto _ : state) {
        w.size = 0;
        if (!boot_state_save_to(&w, &cpu, kBios, kEntry))
            state.SkipWithError("save failed");
    }
    std::free(w.data);
}
BENCHMARK(BM_RewindContainer)->Unit(benchmark::kMillisecond);

// The 128 x 96 display samples a thumbnail takes.
void BM_RewindThumbnail(benchmark::State& state)
{
    busy_machine();
    std::vector<u32> px(128 * 96);
    for (auto _ : state) {
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        const int w = info.width ? info.width : 320, h = info.height ? info.height : 240;
        for (int y = 0; y < 96; y++)
            for (int x = 0; x < 128; x++)
                px[(size_t)y * 128 + x] = gpu_display_pixel_argb(&info, x * w / 128, y * h / 96);
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_RewindThumbnail)->Unit(benchmark::kMillisecond);

// A store into a full ring of 50, handing back the evicted blob.
void BM_RewindStore(benchmark::State& state)
{
    RbeSnapRing* ring = rbe_snap_ring_create(50);
    u32 tick = 0;
    for (; tick < 50; tick++)
        rbe_snap_ring_store(ring, tick, std::malloc(64), 64);
    for (auto _ : state) {
        void* old = nullptr;
        u64 size = 0;
        rbe_snap_ring_store_swap(ring, tick++, std::malloc(64), 64, &old, &size);
        std::free(old);
    }
    rbe_snap_ring_destroy(ring);
}
BENCHMARK(BM_RewindStore)->Unit(benchmark::kMicrosecond);

void BM_RewindPanelRedraw(benchmark::State& state)
{
    CPUState cpu = busy_machine();
    start_rewind(cpu);
    psx_rewind_toggle();
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(2000);
    for (auto _ : state) {
        psx_rewind_move(0); // marks the panel dirty
        void* px = nullptr;
        int w = 0, h = 0;
        if (!psx_rewind_overlay_image(&px, &w, &h))
            state.SkipWithError("no panel");
        benchmark::DoNotOptimize(px);
    }
    stop_rewind();
}
BENCHMARK(BM_RewindPanelRedraw)->Unit(benchmark::kMillisecond);

// With the slots unconfigured every card is a placeholder; the twelve
// thumbnail reads are then failed opens.
void BM_MenuRedraw(benchmark::State& state)
{
    psx_savestate_menu_set_state(1, 4);
    for (auto _ : state) {
        psx_savestate_menu_note_slots_changed();
        void* px = nullptr;
        int w = 0, h = 0;
        if (!psx_savestate_menu_overlay_image(&px, &w, &h))
            state.SkipWithError("no image");
        benchmark::DoNotOptimize(px);
    }
    psx_savestate_menu_set_state(0, 0);
}
BENCHMARK(BM_MenuRedraw)->Unit(benchmark::kMillisecond);

} // namespace
