// PGXP: the precise-geometry shadow and the control around it.
//
// Beside every word the guest may carry a vertex in (RAM, scratchpad, the
// general registers with HI and LO, the COP2 data registers) a record keeps
// the 16.16 position that word stands for. A record is trusted only in its
// own generation and only for the halves whose plain value still matches the
// guest's word, so that stores the shadow did not see (DMA, native code) can
// never make it lie; advancing the generation drops every record in O(1).
//
// The instruction hooks that carry records along with the guest's data are in
// pgxp_hooks.cpp.

#include <cstdlib>
#include <cstring>

#include "gte/gte.h"
#include "gte/pgxp_shadow.h"

namespace Quorvalin::Pgxp {

// Allocated by the first pgxp_set_enabled(1) and kept from then on: 524288 records of 20 bytes, 10
// MiB for the 2 MiB of guest RAM.
Record* g_ram;
Record g_scratch[k_scratch_records];
Record g_gpr[34];
Record g_cop2[32];
// Starts at 1 because zeroed records carry generation 0, which must not count as current.
u32 g_generation = 1;
bool g_cpu_mode;

static bool s_enabled;
static int s_suppress_depth;
static bool s_deferred_invalidation;
// In pixels; a negative value turns the check in pgxp_get_precise_vertex off.
static float s_tolerance = 0.5f;
static u64 s_stats[10];

// The order is that of the array pgxp_get_stats copies out, so a new counter needs a larger
// s_stats and a larger buffer in the callers.
enum Stat {
    k_requests,
    k_from_shadow,
    k_from_cache,
    k_fallbacks,
    k_shadow_unusable,
    k_int_mismatch,
    k_beyond_tolerance,
    k_with_depth,
    k_pushes,
    k_swc2_stores,
};

static void refresh_active() { g_pgxp_active = s_enabled && s_suppress_depth == 0; }

} // namespace Quorvalin::Pgxp

using namespace Quorvalin::Pgxp;

extern "C" {

int g_pgxp_active;

void pgxp_set_enabled(int on)
{
    if (on) {
        if (!g_ram) {
            g_ram = static_cast<Record*>(std::calloc(k_ram_records, sizeof(Record)));
            if (!g_ram)
                return;
        }
        if (s_enabled)
            return;
    } else if (!s_enabled) {
        return;
    }
    s_enabled = on != 0;
    // While the switch was off the hooks did not follow the guest, so records from before must not
    // become current again. Under suppression this is only noted, and g_pgxp_active stays 0 until
    // the last end.
    pgxp_invalidate_all();
    refresh_active();
}

int pgxp_enabled(void) { return s_enabled; }

int pgxp_set_cpu_mode(int on)
{
    g_cpu_mode = on != 0;
    return g_cpu_mode;
}

int pgxp_cpu_mode(void) { return g_cpu_mode; }

void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }

float pgxp_tolerance(void) { return s_tolerance; }

void pgxp_suppress_begin(void)
{
    s_suppress_depth++;
    g_pgxp_active = 0;
}

void pgxp_suppress_end(void)
{
    if (s_suppress_depth == 0)
        return;
    if (--s_suppress_depth == 0) {
        // The depth is already 0 here, so the call invalidates instead of deferring again. Several
        // requests made while suppressed end up as one step of the generation.
        if (s_deferred_invalidation) {
            s_deferred_invalidation = false;
            pgxp_invalidate_all();
        }
        refresh_active();
    }
}

void pgxp_invalidate_all(void)
{
    if (s_suppress_depth > 0) {
        s_deferred_invalidation = true;
        return;
    }
    if (++g_generation == 0) {
        // A record of the generation that follows the wrap would look current.
        if (g_ram)
            std::memset(g_ram, 0, k_ram_records * sizeof(Record));
        std::memset(g_scratch, 0, sizeof g_scratch);
        std::memset(g_gpr, 0, sizeof g_gpr);
        std::memset(g_cop2, 0, sizeof g_cop2);
        g_generation = 1;
    }
}

void pgxp_get_stats(u64* out)
{
    if (out)
        std::memcpy(out, s_stats, sizeof s_stats);
}

// ---- the GTE side ----

void pgxp_gte_push_sxy(int x, int y, u16 depth, u32 sxy)
{
    if (!g_pgxp_active)
        return;
    s_stats[k_pushes]++;
    // Oldest first: 13 goes to 12 before 14 overwrites it. Register 15 mirrors the newest entry,
    // and a depth of 0 counts as no depth (flags 3, not 7).
    g_cop2[12] = g_cop2[13];
    g_cop2[13] = g_cop2[14];
    g_cop2[14] = {x, y, depth, static_cast<u16>(depth ? 7 : 3), sxy, g_generation};
    g_cop2[15] = g_cop2[14];
}

void pgxp_gte_reg_written(int reg, u32 value)
{
    // Tests the suppression and not g_pgxp_active, so a plain write replaces the record even while
    // PGXP is switched off.
    if (s_suppress_depth > 0 || reg < 0 || reg > 31)
        return;
    g_cop2[reg] = plain(value);
}

void pgxp_store_gte_reg(u32 address, int reg)
{
    if (!g_pgxp_active)
        return;
    Record* m = memory_record(address);
    // A stale source leaves the memory record as it was; readers compare its value with the
    // guest's word before using it.
    if (!m || !current(g_cop2[reg & 31]))
        return;
    *m = g_cop2[reg & 31];
    s_stats[k_swc2_stores]++;
}

int pgxp_get_gte_sxy_checked(int index, u32 word, int check, int* x, int* y)
{
    if (index < 0 || index > 3)
        return 0;
    const Record& r = g_cop2[12 + index];
    if (!current(r) || (r.flags & 3) != 3 || (check && r.value != word))
        return 0;
    if (x)
        *x = r.x;
    if (y)
        *y = r.y;
    return 1;
}

int pgxp_get_gte_sxy(int index, int* x, int* y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

// ---- consumers ----

int pgxp_get_precise_vertex(u32 addr, u32 word, int x, int y, int* px, int* py, u16* depth_out)
{
    s_stats[k_requests]++;
    s32 cx = 0, cy = 0;
    u16 depth = 0;
    int source = 0;
    // Suppression does not stop this lookup, because it tests s_enabled and not g_pgxp_active.
    if (s_enabled && addr != 0xFFFFFFFFu) {
        const Record* m = memory_record(addr);
        if (m && current(*m) && (m->flags & 3)) {
            if (m->value == word && (m->flags & 3) == 3) {
                cx = m->x, cy = m->y;
                depth = (m->flags & 4) ? m->depth : 0;
                source = 2;
            } else {
                // Counted only when the record has a precise half but cannot serve: the word
                // changed or one half is missing. A plain record goes on to the cache uncounted.
                s_stats[k_shadow_unusable]++;
            }
        }
    }
    if (!source && gte_geometry_correction_lookup(word, &cx, &cy))
        source = 1;
    bool accept = source != 0;
    // The shift rounds down, also below zero: cx = 0xFFFD4000 is -2.75 and gives -3. A position
    // outside the pixel the guest computed is refused.
    if (accept && ((cx >> 16) != x || (cy >> 16) != y)) {
        s_stats[k_int_mismatch]++;
        accept = false;
    }
    if (accept && s_tolerance >= 0.0f) {
        const float fx = static_cast<float>(cx - static_cast<s32>(static_cast<u32>(x) << 16)) / 65536.0f;
        const float fy = static_cast<float>(cy - static_cast<s32>(static_cast<u32>(y) << 16)) / 65536.0f;
        // After the integer check the differences lie between 0 and just under 1, so no absolute
        // value is needed. At the default 0.5, x = 10 with cx at 10.25 passes, while 10.75 falls
        // back to 10.0.
        if (fx > s_tolerance || fy > s_tolerance) {
            s_stats[k_beyond_tolerance]++;
            accept = false;
        }
    }
    if (!accept) {
        s_stats[k_fallbacks]++;
        if (px)
            *px = static_cast<s32>(static_cast<u32>(x) << 16);
        if (py)
            *py = static_cast<s32>(static_cast<u32>(y) << 16);
        if (depth_out)
            *depth_out = 0;
        return 0;
    }
    s_stats[source == 2 ? k_from_shadow : k_from_cache]++;
    if (depth)
        s_stats[k_with_depth]++;
    if (px)
        *px = cx;
    if (py)
        *py = cy;
    if (depth_out)
        *depth_out = depth;
    return source;
}

int pgxp_load_precise_word(u32 address, u32 word, int* x, int* y, u16* depth)
{
    if (!s_enabled)
        return 0;
    const Record* m = memory_record(address);
    if (!m || !current(*m) || m->value != word || (m->flags & 3) != 3)
        return 0;
    const u16 d = (m->flags & 4) ? m->depth : 0;
    if (x)
        *x = m->x;
    if (y)
        *y = m->y;
    if (depth)
        *depth = d;
    // A 0 has two meanings: nothing was written (the early returns), or the position was written
    // with depth 0.
    return (m->flags & 4) && d != 0;
}

// ---- test and diagnostic accessors ----

u32 pgxp_test_generation(void) { return g_generation; }

// With -1 the next invalidation wraps to 0 and takes the clearing path in pgxp_invalidate_all.
void pgxp_test_set_generation(int generation) { g_generation = static_cast<u32>(generation); }

int pgxp_test_suppress_depth(void) { return s_suppress_depth; }

int pgxp_test_active(void) { return g_pgxp_active; }

void pgxp_test_seed_gte_sxy(int index, u32 value, int x, int y, u16 depth, int current_generation)
{
    if (index < 0 || index > 3)
        return;
    g_cop2[12 + index] = {x, y, depth, static_cast<u16>(depth ? 7 : 3), value, current_generation ? g_generation : 0};
}

void pgxp_test_get_gte_sxy(int index, u32* value, int* x, int* y, s16* depth, u8* valid)
{
    if (index < 0 || index > 3)
        return;
    const Record& r = g_cop2[12 + index];
    if (value)
        *value = r.value;
    if (x)
        *x = r.x;
    if (y)
        *y = r.y;
    if (depth)
        *depth = static_cast<s16>(r.depth);
    if (valid)
        *valid = current(r) && (r.flags & 3);
}

} // extern "C"
