// Memory-card saves through the serial port (whole 138-byte write exchanges):
// milliseconds of the emulation thread per save of one sector and of 64
// sectors (one block), and for the block how long until it is on disk (the
// writer thread syncs and renames the 128 KiB card file). Saves are two seconds of guest time apart, as a game's are. The card
// lives in QV_BENCH_DIR when set, else in the temporary folder.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "runtime/cycles.h"
#include "runtime/memory.h"
#include "runtime/interrupts.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 TX = 0x1F801040u, CTRL = 0x1F80104Au;

struct BenchCards {
    std::string dir;
    BenchCards()
    {
        const char* base = std::getenv("QV_BENCH_DIR");
        std::string pattern =
            ((base && *base) ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) / "qvmc-XXXXXX";
        dir = mkdtemp(pattern.data()) ? pattern : std::string();
        fake_devices_install(); // idle: the jumps of guest time between saves catch up nothing
        guest_time_reset();
        interrupts_init();
        const MemcardOptions card1 = {nullptr, 1, nullptr, 0};
        memcard_init_slots(dir.c_str(), &card1);
        sio_init();
    }
    ~BenchCards()
    {
        memcard_init_slots(nullptr, nullptr);
        sio_init();
        psx_sched_set_devices(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void write_sector(int sector, u8 seed)
{
    u8 x = (u8)(sector >> 8) ^ (u8)sector;
    std::vector<u8> s = {0x81, 0x57, 0x00, 0x00, (u8)(sector >> 8), (u8)sector};
    for (int i = 0; i < 128; i++) {
        s.push_back((u8)(seed + i));
        x ^= (u8)(seed + i);
    }
    s.push_back(x);
    s.insert(s.end(), 3, 0x00);
    sio_write(CTRL, 0x0003);
    for (u8 b : s) {
        sio_write(TX, b);
        sio_advance(1088);
        benchmark::DoNotOptimize(sio_read(TX));
        sio_advance(170);
        sio_write(CTRL, 0x0013);
    }
    sio_write(CTRL, 0);
}

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The next save starts a new burst.
void two_seconds_later() { psx_cycle_count += 2 * 33868800ull; }

void BM_MemcardOneSectorSave(benchmark::State& state)
{
    BenchCards cards;
    double saves = 0;
    Clock::duration spent{};
    for (auto _ : state) {
        two_seconds_later();
        const auto start = Clock::now();
        write_sector(64 + (int)saves % 960, (u8)saves);
        spent += Clock::now() - start;
        memcard_wait_saves();
        saves++;
    }
    state.counters["ms_per_save"] = ms(spent) / saves;
}
BENCHMARK(BM_MemcardOneSectorSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcard64SectorSave(benchmark::State& state)
{
    BenchCards cards;
    double saves = 0;
    Clock::duration emulation{}, to_disk{};
    for (auto _ : state) {
        two_seconds_later();
        const auto start = Clock::now();
        for (int f = 0; f < 64; f++)
            write_sector(64 + f, (u8)(saves + f));
        const auto answered = Clock::now();
        memcard_wait_saves();
        emulation += answered - start;
        to_disk += Clock::now() - start;
        saves++;
    }
    state.counters["ms_per_save"] = ms(emulation) / saves;
    state.counters["ms_until_on_disk"] = ms(to_disk) / saves;
}
BENCHMARK(BM_Memcard64SectorSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Host milliseconds per guest second while a card probe's acknowledge waits,
// after the release, for the guest to acknowledge interrupt 7 (which it
// never does here): the device scheduler's cost of the wait.
void BM_MemcardDeferredAckGuestSecond(benchmark::State& state)
{
    BenchCards cards;
    i_mask = 0x80;
    psx_next_service_cycle = 0;
    psx_write_word(CTRL, 0x1003);
    psx_write_word(TX, 0x81);
    psx_advance_cycles(2000); // the probe's interrupt 7, left pending
    psx_write_word(TX, 0x52);
    psx_advance_cycles(2000); // its acknowledge waits
    psx_write_word(CTRL, 0x1001); // release with transmit enabled
    const u32 guest_second = 33868800u;
    double seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < 8; i++)
            psx_advance_cycles(guest_second / 8);
        seconds++;
    }
    state.counters["host_ms_per_guest_s"] = ms(Clock::now() - start) / seconds;
    psx_write_word(CTRL, 0);
}
BENCHMARK(BM_MemcardDeferredAckGuestSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
