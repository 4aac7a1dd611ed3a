// What the container's writer, loader and zlib helpers share.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "savestate/boot_state.h"

constexpr u32 k_boot_ram_bytes = 0x200000u;
constexpr u32 k_boot_scratch_bytes = 1024u;
constexpr u32 k_boot_vram_bytes = 1024u * 512u * 2u;
constexpr u32 k_boot_icache_bytes = 4096u;

inline void boot_put32(u8* p, u32 v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (u8)(v >> (8 * i));
}
inline u32 boot_get32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
inline u64 boot_get64(const u8* p) { return (u64)boot_get32(p) | (u64)boot_get32(p + 4) << 32; }

// Monotonic milliseconds for the timing lines.
double boot_state_now_ms(void);

// Runs job(i) for i in [0, n) on up to eight threads, this one included.
template <class Job> void boot_state_parallel_for(size_t n, Job&& job)
{
    const unsigned hw = std::thread::hardware_concurrency();
    const size_t workers = std::min<size_t>({n, hw ? hw : 1u, 8u});
    std::atomic<size_t> next{0};
    const auto drain = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;)
            job(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < workers; t++)
        pool.emplace_back(drain);
    drain();
    for (std::thread& t : pool)
        t.join();
}

// A compressed payload: the raw length as a u32, then one zlib stream (free() the bytes).
struct BootStatePacked {
    u8* bytes = nullptr;
    size_t size = 0;
};
// The payloads of count sections at once; an entry left empty (a failed
// allocation or deflate) is to be written raw.
void boot_state_pack(const u8* const* raw, const u32* n, BootStatePacked* out, size_t count);
// raw_len bytes inflated from a zlib stream into a new buffer; null when zlib
// fails or the stream does not hold exactly that many bytes.
u8* boot_state_inflate(const u8* stream, size_t stream_len, u32 raw_len);

// A loaded VRAM image into the renderer, and into the raw saves' mirror when rows are tracked.
void boot_state_vram_restore(const u8* image);
