// Stamps are CLOCK_MONOTONIC nanoseconds (frequency 1e9); 0 means "not stamped".
// Everything runs on the emulation thread: the host frame and the presenters.

#include "debug/latency_ring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Keeps four time stamps for each host frame in a fixed ring and turns them into JSON.
// latency_ring_frame_begin claims a slot for the next frame number; mark and restamp_input then
// write into that newest slot, so they have to come after it. The summary gathers one difference
// at a time into the shared s_scratch, which put_stat sorts and prints before the next collect
// overwrites it. The dump prints the stamps themselves, relative to the first frame it lists.
constexpr u64 k_slots = 4096;
constexpr double k_freq = 1e9;

struct LatencyRingEntry {
    u64 stamp[4]; // input, paced, swap_begin, swap_end
    u64 seq;
};

LatencyRingEntry s_ring[k_slots];
// Also the number the next frame will get, so the newest frame is s_head - 1.
u64 s_head; // frames begun
char s_backend[16] = "?";
int s_present_mode = 1;
double s_scratch[k_slots];

u64 monotonic_now(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

u64 (*s_now)(void) = monotonic_now;

double ticks_to_us(u64 ticks) { return static_cast<double>(ticks) * 1e6 / k_freq; }

const LatencyRingEntry* held(u64 f)
{
    // Frames 4096 apart share a slot: frames 904 and 5000 both map to slot 904. Once 5000 is
    // begun, held(904) sees seq 5000 and returns null.
    const LatencyRingEntry& e = s_ring[f % k_slots];
    return e.seq == f ? &e : nullptr;
}

// Appends with snprintf, never past the buffer; returns the new length.
int put(char* buf, int size, int len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int put(char* buf, int size, int len, const char* fmt, ...)
{
    if (len >= size - 1)
        return len;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, static_cast<size_t>(size - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what fitted: with size 100 and len 90, a
    // 20-character piece gives 99, and later calls then append nothing.
    return n < 0 ? len : std::min(len + n, size - 1);
}

// Gathers one statistic over the last n frames: stage b minus stage a, or
// (a < 0) the input period from the frame before.
int collect(u64 n, int a, int b)
{
    int count = 0;
    for (u64 f = s_head - n; f < s_head && count < static_cast<int>(k_slots); f++) {
        const LatencyRingEntry* e = held(f);
        if (!e)
            continue;
        u64 from, to = e->stamp[b];
        if (a < 0) {
            // Frame 0 has no predecessor, and the oldest held frame has lost its own: after 5000
            // frames a full window yields at most 4095 periods.
            const LatencyRingEntry* p = f >= 1 ? held(f - 1) : nullptr;
            if (!p)
                continue;
            from = p->stamp[0];
        } else {
            from = e->stamp[a];
        }
        // The subtraction is unsigned, so a pair out of order would give a huge time. Skipped
        // pairs also make the reported n differ between statistics.
        if (from == 0 || to == 0 || to < from)
            continue;
        s_scratch[count++] = ticks_to_us(to - from);
    }
    return count;
}

int put_stat(char* buf, int size, int len, const char* name, int n)
{
    double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
    if (n > 0) {
        std::sort(s_scratch, s_scratch + n);
        double sum = 0;
        for (int i = 0; i < n; i++)
            sum += s_scratch[i];
        mean = sum / n;
        lo = s_scratch[0];
        hi = s_scratch[n - 1];
        // The index is cut down to a whole number: 10 samples give p50 from index 5 and p95 from
        // index 9, one sample gives index 0 for both.
        p50 = s_scratch[static_cast<int>(n * 0.5)];
        p95 = s_scratch[static_cast<int>(n * 0.95)];
    }
    return put(buf, size, len,
               "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
               name, mean, lo, hi, p50, p95, n);
}

} // namespace

extern "C" {

u64 latency_ring_frame_begin(void)
{
    LatencyRingEntry& e = s_ring[s_head % k_slots];
    // Clearing the slot leaves the later stages at 0, so a stage that is not marked reads as
    // unstamped instead of showing a time from 4096 frames ago.
    std::memset(&e, 0, sizeof e);
    e.seq = s_head;
    const u64 now = s_now();
    s_head++;
    e.stamp[0] = now;
    return now;
}

void latency_ring_mark(int stage)
{
    if (stage < 1 || stage > 3 || s_head == 0)
        return;
    s_ring[(s_head - 1) % k_slots].stamp[stage] = s_now();
}

void latency_ring_restamp_input(void)
{
    if (s_head)
        s_ring[(s_head - 1) % k_slots].stamp[0] = s_now();
}

void latency_ring_set_backend(const char* name)
{
    if (name)
        std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char* buf, int size, int window)
{
    if (!buf || size < 1)
        return 0;
    // Capping n at the frames begun keeps s_head - n in collect from wrapping below zero.
    const u64 n = std::min<u64>(window < 1 ? 240 : static_cast<u64>(window), s_head);
    int len = put(buf, size, 0, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend,
                  s_present_mode, static_cast<unsigned long long>(s_head));
    len = put_stat(buf, size, len, "frame_period", collect(n, -1, 0));
    len = put(buf, size, len, ",");
    len = put_stat(buf, size, len, "input_to_swap", collect(n, 0, 2));
    len = put(buf, size, len, ",");
    len = put_stat(buf, size, len, "swap_block", collect(n, 2, 3));
    len = put(buf, size, len, ",");
    len = put_stat(buf, size, len, "input_to_paced", collect(n, 0, 1));
    return put(buf, size, len, "}");
}

int latency_ring_dump_json(char* buf, int size, int count)
{
    if (!buf || size < 2)
        return 0;
    const u64 n = std::min<u64>(count < 1 ? 120 : static_cast<u64>(count), s_head);
    int len = put(buf, size, 0, "[");
    bool first = true;
    u64 base = 0;
    // Stopping with 128 bytes left leaves room for a whole object and the closing bracket; a small
    // buffer loses the newest frames.
    for (u64 f = s_head - n; f < s_head && size - len >= 128; f++) {
        const LatencyRingEntry* e = held(f);
        if (!e)
            continue;
        if (first)
            base = e->stamp[0];
        double t[4];
        // -1.0 stands for an unstamped stage. Times before base are subtracted the other way round
        // and negated, because the stamps are unsigned.
        for (int i = 0; i < 4; i++)
            t[i] = e->stamp[i] == 0 ? -1.0
                                    : (e->stamp[i] >= base ? ticks_to_us(e->stamp[i] - base)
                                                           : -ticks_to_us(base - e->stamp[i]));
        len = put(buf, size, len, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                  first ? "" : ",", static_cast<unsigned long long>(f), t[0], t[1], t[2], t[3]);
        first = false;
    }
    return put(buf, size, len, "]");
}

void latency_ring_set_clock_for_tests(u64 (*now)(void)) { s_now = now ? now : monotonic_now; }

void latency_ring_reset_for_tests(void)
{
    std::memset(s_ring, 0, sizeof s_ring);
    // With seq left at 0, slot 0 would pass for a held frame 0 before any frame was begun.
    for (u64 i = 0; i < k_slots; i++)
        s_ring[i].seq = ~0ull;
    s_head = 0;
    std::snprintf(s_backend, sizeof s_backend, "?");
    s_present_mode = 1;
}

} // extern "C"
