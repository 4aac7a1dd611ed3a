/*
 * Compares each eligible picture with a stored copy of the previous one. An exact repeat arms
 * repeat_pending, and the next changed picture is then averaged with the copy in place, unless it
 * is a scene cut. A change with no repeat before it is only stored and goes out as it came.
 */
#include "host/smooth_60.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/launch_settings.h"

namespace {
struct SmoothSixtyState {
    std::vector<u32> prev;
    u64 hash = 0;
    u32 w = 0, h = 0;
    u8 valid = 0, repeat_pending = 0, announced = 0;
};
} // namespace

static SmoothSixtyState g_smooth_60_state;

static u64 sampled_hash(const u32* px, u64 n, u64 step)
{
    u64 h = 0x14650FB0739D0383ull;
    for (u64 i = 0; i < n; i += step) {
        h ^= px[i];
        h *= 0x100000001B3ull;
    }
    return (h ^ n) * 0x100000001B3ull;
}

static void store(SmoothSixtyState& s, const u32* px, u64 n, u64 hash)
{
    s.prev.assign(px, px + n);
    s.hash = hash;
    s.repeat_pending = 0;
}

void smooth_60_reset(void)
{
    SmoothSixtyState& s = g_smooth_60_state;
    s.prev.clear();
    s.hash = 0;
    s.w = s.h = 0;
    // announced is kept, so the message is printed once per process.
    s.valid = s.repeat_pending = 0;
}

void smooth_60_present(u32* px, u32 w, u32 h, bool eligible)
{
    SmoothSixtyState& s = g_smooth_60_state;
    const u64 n = (u64)w * h;
    if (!eligible || !px || !g_smooth_60fps || n == 0) {
        if (s.valid)
            smooth_60_reset();
        return;
    }
    // About 4096 samples: 320x240 gives step 18 and 4267 samples. Below 8192 pixels every pixel is
    // read.
    const u64 step = (n >> 12) ? (n >> 12) : 1;
    const u64 hash = sampled_hash(px, n, step);
    if (!s.valid || s.w != w || s.h != h) {
        store(s, px, n, hash);
        s.w = w;
        s.h = h;
        s.valid = 1;
        return;
    }
    // Differing hashes prove a change cheaply; equal ones still need the full compare, as
    // unsampled pixels may differ.
    if (hash == s.hash && std::memcmp(px, s.prev.data(), n * 4) == 0) {
        s.repeat_pending = 1;
        return;
    }
    if (!s.repeat_pending) {
        store(s, px, n, hash);
        return;
    }
    // A scene cut (most samples changed strongly) is not blended.
    u64 k = 0, big = 0, sum = 0;
    for (u64 i = 0; i < n; i += step, ++k) {
        const u32 a = px[i], b = s.prev[i];
        const u32 d = (u32)std::abs((int)((a >> 16) & 0xFF) - (int)((b >> 16) & 0xFF)) +
                      (u32)std::abs((int)((a >> 8) & 0xFF) - (int)((b >> 8) & 0xFF)) +
                      (u32)std::abs((int)(a & 0xFF) - (int)(b & 0xFF));
        sum += d;
        big += d > 320;
    }
    // A cut needs over three quarters of the samples above 320 and a mean above 360, out of 765.
    if (big * 4 > k * 3 && sum > 360 * k) {
        store(s, px, n, hash);
        return;
    }
    s.repeat_pending = 0;
    s.hash = hash;
    if (!s.announced) {
        std::printf("quorvalin: 60 FPS smoothing active (guest timing preserved)\n");
        s.announced = 1;
    }
    for (u64 i = 0; i < n; ++i) {
        const u32 cur = px[i], old = s.prev[i];
        // Keeps the unblended picture; with the blend stored, the next repeat would not match.
        s.prev[i] = cur;
        // Halving before adding stops carries between channels, and the mask drops bits shifted in
        // from the neighbour: FF and 01 give 7F.
        px[i] = (((cur >> 1) & 0x7F7F7F) + ((old >> 1) & 0x7F7F7F)) | 0xFF000000u;
    }
}
