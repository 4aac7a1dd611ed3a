// The mod runtime on the paths that cost: nanoseconds per disc sector through
// mod_runtime_patch_disc_sector (a 2048-byte read and a raw Mode 2 Form 1
// read, which gets both passes) with a plan of no disc patches and one of
// 10,000 writes over 5,000 sectors, every read a sector that has two; and
// sha256_file in MB/s over a 64 MiB image in the page cache.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_disc_files.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

using namespace QuorvalinV4;

namespace {

constexpr std::uint32_t kPatchedSectors = 5000;

// A plan of count disc_user writes, two a sector over the first count / 2
// sectors. Each writes the bytes it guards, so sectors read again still pass.
void commit_writes(int count, std::vector<std::uint8_t>& sector)
{
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    for (int i = 0; i < count; i++) {
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.offset = std::uint64_t(i / 2) * 2048 + (i % 2) * 1024 + 16;
        w.expected.assign(sector.begin() + 24 + 16, sector.begin() + 24 + 16 + 8);
        w.replace = w.expected;
        plan.writes.push_back(std::move(w));
    }
    mod_runtime_commit_plan_for_tests(std::move(plan));
    mod_runtime_enable_disc_patches();
}

std::vector<std::uint8_t> form1_sector()
{
    std::vector<std::uint8_t> s(2352);
    for (std::size_t i = 0; i < s.size(); i++)
        s[i] = std::uint8_t(i * 7);
    s[15] = 2;
    s[18] = 0x08;
    return s;
}

void BM_PatchDiscSector(benchmark::State& st)
{
    const int patches = int(st.range(0));
    const bool raw = st.range(1) != 0;
    std::vector<std::uint8_t> sector = form1_sector();
    commit_writes(patches, sector);
    std::uint8_t* buffer = raw ? sector.data() : sector.data() + 24;
    std::uint32_t lba = 0;
    for (auto _ : st) {
        mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, buffer, raw ? 2352 : 2048);
        benchmark::DoNotOptimize(buffer[40]);
        lba = lba + 1 == kPatchedSectors ? 0 : lba + 1;
    }
    if (state().disc_patching_disabled)
        st.SkipWithError("a guard failed");
    st.SetLabel(std::to_string(patches) + " patches, " + (raw ? "raw read" : "user read"));
}
BENCHMARK(BM_PatchDiscSector)->Args({0, 0})->Args({0, 1})->Args({10000, 0})->Args({10000, 1});

void BM_Sha256File(benchmark::State& st)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv-sha-bench-" + std::to_string(getpid()) + ".bin");
    {
        std::vector<char> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); i++)
            chunk[i] = char(i * 31 + i / 4096);
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 64; i++)
            out.write(chunk.data(), std::streamsize(chunk.size()));
    }
    std::string hash, error;
    for (auto _ : st)
        if (!sha256_file(file, hash, &error))
            st.SkipWithError(error.c_str());
    st.SetBytesProcessed(std::int64_t(st.iterations()) * (64 << 20));
    std::filesystem::remove(file);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);

} // namespace
