// Widescreen adjustments of the projection. On a display wider than 4:3 the
// GTE narrows every projected vertex's x offset from OFX (P = IR1*q) by the
// squash num/den, so that the scene keeps its proportions once the host
// stretches the picture. The exceptions: a frame the widescreen gate shows as
// native 4:3, projections issued from configured dome call sites (skies
// drawn edge to edge), and, in far mode, vertices at or beyond the far
// threshold. A dome widening can stretch far vertices further; a probe finds
// the callers that project far, so that their sites can be configured.
//
// Statistics, the far count and the probe are side effects: the replay
// sandbox leaves them alone, while the adjustment itself is computed as always.

#include <algorithm>
#include <numeric>

#include "gpu/widescreen.h"
#include "gte/gte_hooks.h"

namespace Quorvalin::GTE {

bool g_ws_adjust_on;

// Ratios are reduced first, then bounded so that every product with P (below 2^33) stays in
// 64 bits; only ratios whose reduced terms pass 2^30 come out approximate.
static const s64 k_ratio_max = 1 << 30;

static s32 s_xnum = 1, s_xden = 1;
static bool s_far_mode;
static s32 s_far_threshold = 900;
static s32 s_sz_min = 0x7FFFFFFF, s_sz_max;
static u32 s_sz_count, s_sz_far;
static bool s_dome_on;
static s32 s_dome_num = 1, s_dome_den = 1;
static u32 s_dome_sites[32];
static int s_dome_site_count;

struct ProbeEntry {
    u32 caller_ra, hits;
    s32 max_sz;
};
static bool s_probe_on;
static s32 s_probe_threshold = 4000;
static ProbeEntry s_probe[48];

static void refresh_adjust_flag()
{
    g_ws_adjust_on = s_xnum != s_xden || (s_dome_on && s_dome_num != s_dome_den) || s_probe_on;
}

// a/b in lowest terms, each term bounded; a and b are at least 1.
static void reduced_ratio(s64 a, s64 b, s32* num, s32* den)
{
    const s64 g = std::gcd(a, b);
    *num = (s32)std::min(a / g, k_ratio_max);
    *den = (s32)std::min(b / g, k_ratio_max);
}

static void record_sz(s32 sz3)
{
    if (g_sandbox_open)
        return;
    if (sz3 < s_sz_min)
        s_sz_min = sz3;
    if (sz3 > s_sz_max)
        s_sz_max = sz3;
    s_sz_count++;
}

static void count_far()
{
    if (!g_sandbox_open)
        s_sz_far++;
}

static void probe_note(s32 sz3)
{
    ProbeEntry* free_entry = nullptr;
    for (ProbeEntry& e : s_probe) {
        if (e.hits != 0 && e.caller_ra == g_caller_ra) {
            e.hits++;
            if (sz3 > e.max_sz)
                e.max_sz = sz3;
            return;
        }
        if (e.hits == 0 && !free_entry)
            free_entry = &e;
    }
    if (free_entry)
        *free_entry = {g_caller_ra, 1, sz3};
}

s64 ws_adjust_projection(s64 p, u16 sz3_word)
{
    const s32 sz3 = sz3_word;
    // The gate's answer holds for the whole frame: ask it at most once.
    int native43 = -1;
    const auto wide_frame = [&native43] {
        if (native43 < 0)
            native43 = gpu_ws_present_native_43() != 0;
        return native43 == 0;
    };
    const bool dome = s_dome_on && s_dome_num != s_dome_den;
    bool recorded = false, counted_far = false, to_dome = true;
    if (s_xnum != s_xden && wide_frame() && !gte_ws_is_dome_site(g_caller_ra)) {
        to_dome = false;
        if (!s_far_mode) {
            p = p * s_xnum / s_xden;
        } else {
            record_sz(sz3);
            recorded = true;
            if (sz3 < s_far_threshold) {
                p = p * s_xnum / s_xden;
            } else {
                count_far();
                counted_far = true;
                to_dome = dome;
            }
        }
    }
    if (to_dome && dome && wide_frame()) {
        if (!recorded)
            record_sz(sz3);
        if (sz3 >= s_far_threshold) {
            p = p * s_dome_num / s_dome_den;
            if (!counted_far)
                count_far();
        }
    }
    if (s_probe_on && !g_sandbox_open && sz3 >= s_probe_threshold)
        probe_note(sz3);
    return p;
}

} // namespace Quorvalin::GTE

using namespace Quorvalin::GTE;

extern "C" {

void gte_set_display_aspect(int num, int den)
{
    s_xnum = s_xden = 1;
    if (num >= 1 && den >= 1)
        reduced_ratio(4 * (s64)den, 3 * (s64)num, &s_xnum, &s_xden);
    refresh_adjust_flag();
}

void gte_ws_get_x_scale(int* num, int* den)
{
    if (num)
        *num = s_xnum;
    if (den)
        *den = s_xden;
}

int gte_ws_set_suppress(int on)
{
    s_far_mode = on != 0;
    return s_far_mode;
}

void gte_ws_set_far_threshold(int sz) { s_far_threshold = sz; }
int gte_ws_get_far_threshold(void) { return s_far_threshold; }

void gte_ws_get_sz_stats(int* min, int* max, u32* count, u32* far_count)
{
    if (min)
        *min = s_sz_count == 0 ? 0 : s_sz_min;
    if (max)
        *max = s_sz_max;
    if (count)
        *count = s_sz_count;
    if (far_count)
        *far_count = s_sz_far;
    s_sz_min = 0x7FFFFFFF;
    s_sz_max = 0;
    s_sz_count = s_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den)
{
    s_dome_on = on != 0;
    s_dome_num = s_dome_den = 1;
    // A factor of 1 or less would narrow the sky, so it is never used.
    const s64 wide = num >= 1 ? 3 * (s64)num : 0, narrow = den >= 1 ? 4 * (s64)den : 0;
    if (narrow > 0 && narrow < wide)
        reduced_ratio(wide, narrow, &s_dome_num, &s_dome_den);
    refresh_adjust_flag();
}

void gte_ws_configure_dome_sites(const u32* sites, int count)
{
    s_dome_site_count = !sites || count < 0 ? 0 : count > 32 ? 32 : count;
    for (int i = 0; i < s_dome_site_count; i++)
        s_dome_sites[i] = sites[i] & 0x1FFFFFFFu;
}

int gte_ws_is_dome_site(u32 caller_ra)
{
    const u32 site = (caller_ra - 8u) & 0x1FFFFFFFu;
    for (int i = 0; i < s_dome_site_count; i++)
        if (s_dome_sites[i] == site)
            return 1;
    return 0;
}

void gte_dome_probe(int on, int threshold)
{
    s_probe_on = on != 0;
    if (threshold > 0)
        s_probe_threshold = threshold;
    if (s_probe_on)
        for (ProbeEntry& e : s_probe)
            e = {};
    refresh_adjust_flag();
}

int gte_dome_probe_dump(u32* caller_ras, u32* hits, s32* max_sz, int count)
{
    int n = 0;
    for (const ProbeEntry& e : s_probe) {
        if (n >= count)
            break;
        if (e.hits == 0)
            continue;
        if (caller_ras)
            caller_ras[n] = e.caller_ra;
        if (hits)
            hits[n] = e.hits;
        if (max_sz)
            max_sz[n] = e.max_sz;
        n++;
    }
    return n;
}

} // extern "C"
