// Lookups over the generated game and static-overlay tables.

#include "runtime/game_tables.h"

#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/exceptions.h"
#include "runtime/load_accel.h"
#include "runtime/memory.h"

static u64 psx_ov_static_checks;
static u64 psx_ov_static_hits;
static u64 psx_ov_static_variant_misses;
u64 psx_ov_static_address_misses;

static const PsxGameDispatchEntry* game_row_search(u32 want)
{
    u32 lo = 0, hi = k_psx_game_dispatch_count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const u32 key = k_psx_game_dispatch[mid].guest_addr & 0x1FFFFFFFu;
        if (want < key)
            hi = mid;
        else if (want > key)
            lo = mid + 1;
        else
            return &k_psx_game_dispatch[mid];
    }
    return nullptr;
}

// The tables are constant: the answers are kept, per address.
PsxGameRowMemo g_psx_game_row_memo[PSX_GAME_ROW_MEMO_SLOTS];

const PsxGameDispatchEntry* psx_game_row_fill(PsxGameRowMemo* memo, u32 want)
{
    memo->row = game_row_search(want);
    memo->key = want + 1;
    return memo->row;
}

static inline __attribute__((always_inline)) const PsxGameDispatchEntry* game_row(u32 address)
{
    return psx_game_row_quick(address);
}

int psx_game_address_in_text(u32 address) { return psx_game_address_in_text_quick(address); }

int psx_game_is_function_entry(u32 address) { return game_row(address) != nullptr; }

// One bit per RAM word with a row, built at the first use (the tables are
// constant); 64 bits at a time.
u64 g_psx_game_row_bits[PSX_RAM_SIZE / 4 / 64];
int g_psx_game_row_bits_built;

static const u64* row_bits(void)
{
    if (__builtin_expect(!g_psx_game_row_bits_built, 0)) {
        for (u32 i = 0; i < k_psx_game_dispatch_count; i++) {
            const u32 p = k_psx_game_dispatch[i].guest_addr & 0x1FFFFFFFu;
            if (p < PSX_RAM_SIZE)
                g_psx_game_row_bits[p >> 8] |= 1ull << ((p >> 2) & 63);
        }
        g_psx_game_row_bits_built = 1;
    }
    return g_psx_game_row_bits;
}

int psx_game_is_row(u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    return p < PSX_RAM_SIZE && ((row_bits()[p >> 8] >> ((p >> 2) & 63)) & 1);
}

u32 psx_game_next_row_after(u32 address)
{
    const u32 p = address & 0x1FFFFFFCu, end = (p | 0xFFFu) + 1;
    if (p >= PSX_RAM_SIZE)
        return end;
    const u64* bits = row_bits();
    for (u32 word = (p >> 2) + 1; (word << 2) < end; word = (word | 63) + 1) {
        const u64 w = bits[word >> 6] >> (word & 63);
        if (w) {
            const u32 at = (word + (u32)__builtin_ctzll(w)) << 2;
            return at < end ? at : end;
        }
    }
    return end;
}

const PsxGameDispatchEntry* psx_game_native_row(u32 address) { return psx_game_native_row_quick(address); }

int psx_game_text_native_ok(u32 address) { return psx_game_native_row(address) != nullptr; }

int psx_game_text_native_ok_full(u32 address) { return psx_game_text_native_ok_full_quick(address); }

int psx_dispatch_game_compiled(CPUState* cpu, u32 address)
{
    const PsxGameDispatchEntry* row = psx_game_native_row(address);
    return row ? psx_dispatch_game_row(cpu, address, row) : 0;
}

int psx_dispatch_game_row(CPUState* cpu, u32 address, const PsxGameDispatchEntry* row)
{
    return psx_dispatch_game_row_inline(cpu, address, row);
}

u32 psx_ov_hash_slot(u32 address)
{
    const u32 key = (address & 0x1FFFFFFFu) | 0x80000000u;
    u32 h = (key >> 2) * 0x9E3779B1u;
    h ^= h >> 15;
    return h & (PSX_OV_HASH_SLOTS - 1);
}

static bool variant_matches(const PsxOvVariant& v)
{
    psx_ov_static_checks++;
    if (!psx_overlay_static_code_matches(v.ranges, v.range_count, v.crc)) {
        psx_ov_static_variant_misses++;
        return false;
    }
    psx_ov_static_hits++;
    return true;
}

// One bit per RAM page with overlay entries that have variants, and one per
// page with any entry (the hash's keys), built at the first use.
static u32 s_ov_pages[PSX_RAM_SIZE / 4096 / 32];
u32 g_psx_ov_key_pages[PSX_RAM_SIZE / 4096 / 32];
int g_psx_ov_pages_built;

static bool page_bit(const u32* pages, u32 p) { return (pages[p >> 17] >> ((p >> 12) & 31)) & 1; }

static void ov_pages_build(void)
{
    for (u32 i = 0; i < psx_ov_entry_count; i++) {
        const u32 p = psx_ov_entries[i].guest_addr & 0x1FFFFFFFu;
        if (p >= PSX_RAM_SIZE)
            continue;
        g_psx_ov_key_pages[p >> 17] |= 1u << ((p >> 12) & 31);
        if (psx_ov_entries[i].variant_count)
            s_ov_pages[p >> 17] |= 1u << ((p >> 12) & 31);
    }
    g_psx_ov_pages_built = 1;
}

int psx_overlay_page_has_entries(u32 address)
{
    if (__builtin_expect(!g_psx_ov_pages_built, 0))
        ov_pages_build();
    const u32 p = address & 0x1FFFFFFFu;
    return p >= PSX_RAM_SIZE || page_bit(s_ov_pages, p);
}

int psx_overlay_has_entry(u32 address)
{
    const u32 key = (address & 0x1FFFFFFFu) | 0x80000000u;
    for (u32 slot = psx_ov_hash_slot(address); psx_ov_hash_addr[slot] != 0; slot = (slot + 1) & (PSX_OV_HASH_SLOTS - 1))
        if (psx_ov_hash_addr[slot] == key)
            return psx_ov_entries[psx_ov_hash_idx[slot]].variant_count != 0;
    return 0;
}

int psx_overlay_dispatch(CPUState* cpu, u32 address)
{
    const u32 key = (address & 0x1FFFFFFFu) | 0x80000000u;
    // A RAM page without keys needs no probe of the (large) hash.
    if (__builtin_expect(!g_psx_ov_pages_built, 0))
        ov_pages_build();
    if ((key & 0x1FFFFFFFu) < PSX_RAM_SIZE && !page_bit(g_psx_ov_key_pages, key & 0x1FFFFFFFu)) {
        psx_ov_static_address_misses++;
        return 0;
    }
    u32 slot = psx_ov_hash_slot(address);
    while (psx_ov_hash_addr[slot] != key) {
        if (psx_ov_hash_addr[slot] == 0) {
            psx_ov_static_address_misses++;
            return 0;
        }
        slot = (slot + 1) & (PSX_OV_HASH_SLOTS - 1);
    }
    const u32 entry_index = psx_ov_hash_idx[slot];
    const PsxOvEntry& entry = psx_ov_entries[entry_index];
    const u32 n = entry.variant_count;
    if (n == 0)
        return 0;
    const PsxOvVariant* variants = &psx_ov_variants[entry.first_variant];
    u32 last = psx_ov_last_hit[entry_index];
    if (last >= n)
        last = 0;
    // The overlay that matched last is usually still loaded: try it first.
    if (n > 1 && variant_matches(variants[last])) {
        variants[last].fn(cpu);
        return 1;
    }
    for (u32 i = 0; i < n; i++) {
        if (n > 1 && i == last)
            continue;
        if (variant_matches(variants[i])) {
            psx_ov_last_hit[entry_index] = (u16)i;
            variants[i].fn(cpu);
            return 1;
        }
    }
    return 0;
}

void psx_overlay_static_get_stats(u64* checks, u64* hits, u64* variant_misses, u64* address_misses)
{
    if (checks)
        *checks = psx_ov_static_checks;
    if (hits)
        *hits = psx_ov_static_hits;
    if (variant_misses)
        *variant_misses = psx_ov_static_variant_misses;
    if (address_misses)
        *address_misses = psx_ov_static_address_misses;
}
