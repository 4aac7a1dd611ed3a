// The sampler reads the emulation thread's phase and addresses with plain
// loads and counts with plain increments: a report built while it runs may
// miss a sample or two, which a profile can live with.

#include "debug/phase_sampler.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "debug/debug_calls.h"
#include "overlay/overlay_dispatch.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"

namespace {

// Once a millisecond a thread notes what the emulation thread is executing, and
// phase_sampler_sample adds the sample to the bucket of its second and to the running totals. For
// phases 2 and 3 it also counts the address in a hash table. The two JSON functions read the same
// static arrays without a lock and turn them into report text. The arrays need no setup beyond
// zero, which marks a free slot in the hash tables.
constexpr int k_buckets = 64, k_hot = 4096, k_probe = 16;

u64 s_phase_sec[k_buckets];
u32 s_phase_total[k_buckets], s_phase_interp[k_buckets], s_phase_native[k_buckets], s_phase_static[k_buckets],
    s_phase_gpu[k_buckets], s_phase_exc[k_buckets];
u64 s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;

// Open addressing: addr 0 marks a free slot, so address 0 cannot be counted and the callers filter
// it out. Entries stay until the reset.
struct HotTable {
    u32 addr[k_hot];
    u64 cnt[k_hot];
    u64 drops;
};
HotTable s_phot, s_phots; // native overlay code, static code

pthread_t s_thread;
bool s_started;
std::atomic<int> s_run;

void hot_count(HotTable& t, u32 a)
{
    // The modulo keeps the low 12 bits of the product, and these depend on address bits 2 to 13
    // alone. Addresses 0x4000 apart therefore start at the same slot: 0x80010000 and 0x80014000
    // both start at 0, and the second moves on to slot 1.
    const u32 h = (a >> 2) * 0x9E3779B1u;
    for (u32 k = 0; k < k_probe; k++) {
        const u32 i = (h + k) % k_hot;
        if (t.addr[i] == a) {
            t.cnt[i]++;
            return;
        }
        // No entry is removed singly, so a free slot proves the address is not further along the
        // probe run.
        if (t.addr[i] == 0) {
            t.addr[i] = a;
            t.cnt[i] = 1;
            return;
        }
    }
    t.drops++;
}

constexpr u64 k_tick_ns = 1000000;

u64 monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

// Ticks on an absolute 1 ms schedule, so that wake-up latency does not
// stretch the rate below 1 kHz; a sample counts in its tick's second, so a
// second holds at most 1000. A thread descheduled past its next tick takes
// no burst of late samples: the schedule restarts from now.
void* sampler_main(void*)
{
    u64 tick = monotonic_ns();
    while (s_run.load(std::memory_order_relaxed)) {
        tick += k_tick_ns;
        const timespec at{static_cast<time_t>(tick / 1000000000u), static_cast<long>(tick % 1000000000u)};
        // A signal can end the sleep early; the deadline is absolute, so sleeping again with the
        // same value adds no delay.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const int phase = psx_exec_phase();
        // An address is read only in the phase it belongs to; 0 stands for none and reaches no hot
        // table.
        phase_sampler_sample(tick / 1000000000u, phase, psx_get_in_exception(),
                             phase == 2 ? overlay_loader_native_inprogress() : 0,
                             phase == 3 ? g_psx_last_fn_entry : 0);
        const u64 now = monotonic_ns();
        // With tick at 100 ms, waking at 100.4 keeps the grid and the next tick is 101; waking at
        // 103.2 moves tick there and the next is 104.2.
        if (now >= tick + k_tick_ns)
            tick = now;
    }
    return nullptr;
}

double share(u64 n, u64 of) { return of ? static_cast<double>(n) / static_cast<double>(of) : 0.0; }

} // namespace

extern "C" {

u64 phase_sampler_now_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec);
}

void phase_sampler_sample(u64 second, int phase, int in_exception, u32 native_addr, u32 static_addr)
{
    const int b = static_cast<int>(second % k_buckets);
    // Second 130 falls in bucket 2, as second 66 did: its first sample finds the older number
    // there and clears the counts before adding its own.
    if (s_phase_sec[b] != second) {
        s_phase_sec[b] = second;
        s_phase_total[b] = s_phase_interp[b] = s_phase_native[b] = s_phase_static[b] = s_phase_gpu[b] =
            s_phase_exc[b] = 0;
    }
    s_phase_total[b]++;
    s_phase_samples_all++;
    switch (phase) {
    case 1:
        s_phase_interp[b]++;
        s_phase_interp_all++;
        break;
    case 2:
        s_phase_native[b]++;
        s_phot_native_total++;
        if (native_addr)
            hot_count(s_phot, native_addr);
        break;
    case 3:
        s_phase_static[b]++;
        s_phot_static_total++;
        if (static_addr)
            hot_count(s_phots, static_addr);
        break;
    case 4:
        s_phase_gpu[b]++;
        break;
    default:
        break;
    }
    // Counted beside the phase, not instead of it, so exception samples overlap the other groups
    // and are left out of the sum behind "other".
    if (in_exception)
        s_phase_exc[b]++;
}

int phase_sampler_start(void)
{
    if (s_started)
        return 1;
    // Set before the thread exists, because sampler_main tests the flag first and would leave at
    // once.
    s_run.store(1);
    if (pthread_create(&s_thread, nullptr, sampler_main, nullptr) != 0) {
        s_run.store(0);
        return 0;
    }
    pthread_setname_np(s_thread, "psx-phase");
    s_started = true;
    return 1;
}

// Joined before static destructors run, so nothing it reads is freed under it.
void phase_sampler_stop(void)
{
    if (!s_started)
        return;
    s_run.store(0);
    pthread_join(s_thread, nullptr);
    s_started = false;
}

int phase_profile_json(char* buf, int size, u64 now, int window)
{
    // At most 62 seconds are read back, so they and the current second fall in different buckets
    // of the 64.
    window = window < 1 ? 1 : window > 62 ? 62 : window;
    u64 total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starts at now - 1, as the current second is still filling; the second test keeps now - k
    // from wrapping below zero.
    for (int k = 1; k <= window && now >= static_cast<u64>(k); k++) {
        const u64 s = now - static_cast<u64>(k);
        const int b = static_cast<int>(s % k_buckets);
        // A bucket left from an older second holds no samples for s; skipping it also keeps it out
        // of the total that the shares divide by.
        if (s_phase_sec[b] != s)
            continue;
        total += s_phase_total[b];
        interp += s_phase_interp[b];
        native += s_phase_native[b];
        stat += s_phase_static[b];
        gpu += s_phase_gpu[b];
        exc += s_phase_exc[b];
    }
    const u64 other = total - interp - native - stat - gpu;
    using ull = unsigned long long;
    return std::snprintf(buf, static_cast<size_t>(size),
                         "\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
                         "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
                         "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,"
                         "\"exc_samples\":%llu,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu",
                         window, ull(total), ull(interp), share(interp, total), ull(native), share(native, total),
                         ull(stat), share(stat, total), ull(gpu), share(gpu, total), ull(other), share(other, total),
                         ull(exc), share(exc, total), ull(s_phase_samples_all), ull(s_phase_interp_all));
}

int phase_hot_json(char* buf, int size, int use_static, int top)
{
    top = top < 1 ? 1 : top > 64 ? 64 : top;
    const HotTable& t = use_static ? s_phots : s_phot;
    const u64 phase_total = use_static ? s_phot_static_total : s_phot_native_total;
    int kept[64], n = 0;
    for (int i = 0; i < k_hot; i++) {
        if (!t.addr[i])
            continue;
        // kept lists slots by falling count. With top 2 and counts 5, 9, 7 it goes from 5 to 9, 5,
        // and then 7 drives out the 5, leaving 9, 7.
        if (n == top) {
            if (t.cnt[i] <= t.cnt[kept[n - 1]])
                continue;
            n--; // displaces the last kept one
        }
        int at = n;
        while (at > 0 && t.cnt[kept[at - 1]] < t.cnt[i]) { // after equal counts: ties keep slot order
            kept[at] = kept[at - 1];
            at--;
        }
        kept[at] = i;
        n++;
    }
    int len = std::snprintf(buf, static_cast<size_t>(size), "\"set\":\"%s\",\"phase_samples_total\":%llu,"
                            "\"hash_drops\":%llu,\"top\":[",
                            use_static ? "static" : "native", static_cast<unsigned long long>(phase_total),
                            static_cast<unsigned long long>(t.drops));
    // snprintf returns the length it wanted, so len may pass size when text is cut; testing it
    // first keeps size - len from going negative.
    for (int k = 0; k < n && len < 4000 && len < size; k++)
        len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                             "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", k ? "," : "",
                             t.addr[kept[k]], static_cast<unsigned long long>(t.cnt[kept[k]]),
                             share(t.cnt[kept[k]], phase_total));
    if (len < size)
        len += std::snprintf(buf + len, static_cast<size_t>(size - len), "]");
    return len;
}

void phase_sampler_reset_for_tests(void)
{
    std::memset(s_phase_sec, 0, sizeof s_phase_sec);
    std::memset(s_phase_total, 0, sizeof s_phase_total);
    std::memset(s_phase_interp, 0, sizeof s_phase_interp);
    std::memset(s_phase_native, 0, sizeof s_phase_native);
    std::memset(s_phase_static, 0, sizeof s_phase_static);
    std::memset(s_phase_gpu, 0, sizeof s_phase_gpu);
    std::memset(s_phase_exc, 0, sizeof s_phase_exc);
    s_phase_samples_all = s_phase_interp_all = s_phot_native_total = s_phot_static_total = 0;
    std::memset(&s_phot, 0, sizeof s_phot);
    std::memset(&s_phots, 0, sizeof s_phots);
}

} // extern "C"
