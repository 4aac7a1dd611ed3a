// The geometry-correction cache, the precision timeline and the replay sandbox.
//
// Every projection computes a 16.16 position before the GTE hands the guest
// its integer part. The cache keeps, per integer screen position, the
// sub-pixel position that produced it, so that the GPU can draw a vertex
// precisely even when the guest carried the integers through code the PGXP
// shadow did not follow. An entry is trusted only in the generation it was
// written in, and only while one sub-pixel position alone produced it; a
// restore (or any other break of the timeline) advances the generation, which
// invalidates the whole table in O(1).
//
// Speculative regions defer invalidation and stop every store and lookup.
// The replay sandbox lets the overlay loader replay guest code through the
// GTE without leaving a trace: the command path skips every side effect
// while it is open.

#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gte/gte_hooks.h"

namespace Quorvalin::GTE {

bool g_sandbox_open;
bool g_speculative_open;
bool g_correction_store_on;

// One entry per integer position (sx, sy) in -1024..1023, row by row.
struct CorrectionEntry {
    s32 x, y; // 16.16
    u32 generation;
    u32 ambiguous;
};
static const int k_side = 2048;

static CorrectionEntry* s_table; // 64 MiB, from the first enable to process exit
static bool s_enabled;
static u32 s_generation = 1;
static u32 s_lookups, s_hits, s_unrecoverable, s_ambiguous;
static int s_speculative_depth;
static bool s_deferred_invalidation;
static u32 s_sandbox_saved_ra;

static void refresh_store_flag()
{
    g_correction_store_on = s_enabled && s_table && s_speculative_depth == 0 && !g_sandbox_open;
}

static void advance_generation()
{
    if (++s_generation == 0) {
        if (s_table)
            std::memset(s_table, 0, size_t(k_side) * k_side * sizeof(CorrectionEntry));
        s_generation = 1;
    }
}

static CorrectionEntry& entry_at(s32 sx, s32 sy) { return s_table[(sy + 1024) * k_side + (sx + 1024)]; }

void correction_store(u32 sxy, s64 x, s64 y)
{
    const s32 sx = static_cast<s16>(sxy & 0xFFFFu), sy = static_cast<s16>(sxy >> 16);
    // A clamped position stands for every vertex beyond the edge: never one of them.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022)
        return;
    CorrectionEntry& e = entry_at(sx, sy);
    const s32 px = static_cast<s32>(x), py = static_cast<s32>(y);
    if (e.generation != s_generation)
        e = {px, py, s_generation, 0};
    else if (e.x != px || e.y != py)
        e.ambiguous = 1;
}

} // namespace Quorvalin::GTE

using namespace Quorvalin::GTE;

extern "C" {

void gte_geometry_correction_set(int on)
{
    s_enabled = on != 0;
    if (s_enabled && !s_table) {
        s_table = static_cast<CorrectionEntry*>(std::calloc(size_t(k_side) * k_side, sizeof(CorrectionEntry)));
        if (!s_table)
            s_enabled = false;
    }
    s_lookups = s_hits = s_unrecoverable = s_ambiguous = 0;
    advance_generation();
    refresh_store_flag();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) { return s_enabled; }

u32 gte_geometry_correction_hits(void) { return s_hits; }

void gte_geometry_correction_stats(u32* lookups, u32* hits, u32* unrecoverable, u32* ambiguous)
{
    if (lookups)
        *lookups = s_lookups;
    if (hits)
        *hits = s_hits;
    if (unrecoverable)
        *unrecoverable = s_unrecoverable;
    if (ambiguous)
        *ambiguous = s_ambiguous;
}

int gte_geometry_correction_lookup(u32 packed_xy, s32* x, s32* y)
{
    if (s_speculative_depth > 0 || !s_enabled || !s_table)
        return 0;
    const s32 sx = static_cast<s16>(packed_xy & 0xFFFFu), sy = static_cast<s16>(packed_xy >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023)
        return 0;
    s_lookups++;
    const CorrectionEntry& e = entry_at(sx, sy);
    if (e.generation != s_generation) {
        s_unrecoverable++;
        return 0;
    }
    if (e.ambiguous) {
        s_ambiguous++;
        return 0;
    }
    if (x)
        *x = e.x;
    if (y)
        *y = e.y;
    s_hits++;
    return 1;
}

void gte_precision_timeline_invalidate(void)
{
    pgxp_invalidate_all();
    if (s_speculative_depth == 0)
        advance_generation();
    else
        s_deferred_invalidation = true;
}

void gte_precision_speculative_begin(void)
{
    if (s_speculative_depth == 0)
        s_deferred_invalidation = false;
    s_speculative_depth++;
    g_speculative_open = true;
    pgxp_suppress_begin();
    refresh_store_flag();
}

void gte_precision_speculative_end(void)
{
    if (s_speculative_depth == 0)
        return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0) {
        g_speculative_open = false;
        if (s_deferred_invalidation) {
            advance_generation();
            s_deferred_invalidation = false;
        }
    }
    refresh_store_flag();
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(u32 address, int reg)
{
    if (reg >= 12 && reg <= 15 && !g_sandbox_open)
        pgxp_store_gte_reg(address, reg);
}

void gte_precision_invalidate_word(u32) {}

int gte_precision_load_word(u32 address, u32 word, int* x, int* y, u16* depth)
{
    if (s_speculative_depth > 0)
        return 0;
    return pgxp_load_precise_word(address, word, x, y, depth);
}

int gte_replay_side_effects_begin(void)
{
    if (g_sandbox_open)
        return 0;
    g_sandbox_open = true;
    s_sandbox_saved_ra = g_caller_ra;
    pgxp_suppress_begin();
    refresh_store_flag();
    diag_refresh();
    return 1;
}

void gte_replay_side_effects_end(void)
{
    if (!g_sandbox_open)
        return;
    pgxp_suppress_end();
    g_sandbox_open = false;
    g_caller_ra = s_sandbox_saved_ra;
    refresh_store_flag();
    diag_refresh();
}

} // extern "C"
