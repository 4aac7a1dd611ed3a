// Serial-port register accesses per second through the I/O decode, with the
// starvation ring and write log recording: a pad poll per iteration.

#include <benchmark/benchmark.h>

#include "devices/sio.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "tests/runtime/runtime_fixture.h"

// Connects a pad to port 0 and replays a five-byte poll per iteration through the word accessors.
// Guest time advances after each data write, before status and data are read back.
static void BM_SioPadPollAccesses(benchmark::State& state)
{
    psx_sched_set_devices(nullptr);
    guest_time_reset();
    interrupts_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    i_mask = 0x80;
    static const u8 poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    u64 accesses = 0;
    for (auto _ : state) {
        psx_write_word(0x1F80104Au, 0x1003);
        for (u8 b : poll) {
            psx_write_word(0x1F801040u, b);
            psx_advance_cycles_slow(1088 + 170);
            benchmark::DoNotOptimize(psx_read_word(0x1F801044u));
            benchmark::DoNotOptimize(psx_read_word(0x1F801040u));
            psx_write_word(0x1F80104Au, 0x1013);
            i_stat = 0;
        }
        psx_write_word(0x1F80104Au, 0);
        // Two control writes frame the poll and each of its five bytes costs four accesses (two
        // writes, two reads), giving 22; the direct i_stat store bypasses the decode and is not
        // counted.
        accesses += 2 + 4 * 5;
    }
    state.counters["accesses_per_s"] = benchmark::Counter((double)accesses, benchmark::Counter::kIsRate);
    sio_init();
}
BENCHMARK(BM_SioPadPollAccesses);
