// Device snapshot blocks, one benchmark per block: write-and-read cycles per
// second, as rewind takes them every frame. The SPU's cycle includes its
// 512 KiB of sound RAM, which travels beside the block.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "tests/runtime/runtime_fixture.h"

// A playing SPU saved (block and sound RAM) and loaded back per iteration;
// with_ram 0 times the block alone.
static void BM_SnapshotSpu(benchmark::State& state, int with_ram)
{
    fake_devices_install();
    guest_time_reset();
    audio_trace_init();
    spu_init();
    for (u32 v = 0; v < 24; v++) {
        spu_write(0x1F801C00u + 16 * v + 0x4, 0x1000);
        spu_write(0x1F801C00u + 16 * v + 0x8, 0x000F);
    }
    spu_write(0x1F801DAAu, 0xC080);
    spu_write(0x1F801D88u, 0xFFFF);
    spu_write(0x1F801D8Au, 0x00FF);
    StereoFrame out[512];
    spu_render(out, 512);

    std::vector<u8> block(spu_snapshot_bytes()), ram(spu_get_ram_bytes());
    u8* live_ram = spu_get_ram_ptr();
    int refused = 0;
    for (auto _ : state) {
        spu_snapshot_write(block.data());
        if (with_ram)
            std::memcpy(ram.data(), live_ram, ram.size());
        benchmark::DoNotOptimize(block.data());
        refused += spu_snapshot_read(block.data(), (u32)block.size()) != 1;
        if (with_ram)
            std::memcpy(live_ram, ram.data(), ram.size());
        benchmark::ClobberMemory();
    }
    state.counters["cycles_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_cycle"] = (double)(block.size() + (with_ram ? ram.size() : 0));
    state.counters["refused"] = refused;
    spu_init();
}
BENCHMARK_CAPTURE(BM_SnapshotSpu, block_and_sound_ram, 1);
BENCHMARK_CAPTURE(BM_SnapshotSpu, block, 0);

// The CD-ROM controller's block, saved and loaded back per iteration: a
// drive with a queued command, a second response on its way and a full
// data slot, so every part of the block carries something.
#include "disc/cdrom.h"
#include "disc/cdrom_snapshot.h"

static void BM_SnapshotCdrom(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    cdrom_init("");
    const auto port = [](u32 address, u32 value) { cdrom_write(address, value); };
    port(0x1F801800u, 0);
    port(0x1F801802u, 0x80);
    port(0x1F801801u, 0x0E); // Setmode, left unacknowledged
    port(0x1F801801u, 0x1A); // GetID, queued behind it
    cdrom_advance(100);

    std::vector<u8> block(cdrom_snapshot_bytes());
    int refused = 0;
    for (auto _ : state) {
        cdrom_snapshot_write(block.data());
        benchmark::DoNotOptimize(block.data());
        refused += cdrom_snapshot_read(block.data(), (u32)block.size()) != 1;
        benchmark::ClobberMemory();
    }
    state.counters["cycles_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_cycle"] = (double)block.size();
    state.counters["refused"] = refused;
    cdrom_init("");
}
BENCHMARK(BM_SnapshotCdrom);

// ---- serial port ----
#include "devices/sio.h"
#include "devices/sio_snapshot.h"

// A port in the middle of a pad poll (a shift under way, a byte buffered)
// saved and loaded back per iteration.
static void BM_SnapshotSio(benchmark::State& state)
{
    fake_devices_install();
    guest_time_reset();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_write(0x1F80104Au, 0x1003);
    sio_write(0x1F801040u, 0x01);
    sio_write(0x1F801040u, 0x42);
    sio_advance(500);
    std::vector<u8> block(sio_snapshot_bytes());
    int refused = 0;
    for (auto _ : state) {
        sio_snapshot_write(block.data());
        benchmark::DoNotOptimize(block.data());
        refused += sio_snapshot_read(block.data(), (u32)block.size()) != 1;
        benchmark::ClobberMemory();
    }
    state.counters["cycles_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["bytes_per_cycle"] = (double)block.size();
    state.counters["refused"] = refused;
    sio_init();
}
BENCHMARK(BM_SnapshotSio);
