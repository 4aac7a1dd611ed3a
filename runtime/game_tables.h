// The game's and the static overlays' compiled-code tables, as the generated
// code set provides them, and the lookups that run compiled code only while
// guest RAM still holds the bytes it was compiled from.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PsxNativeFn)(CPUState* cpu);

typedef struct PsxCodeRange {
    u32 start;  // guest address (game) or physical address (overlay variants)
    u32 length; // bytes
} PsxCodeRange;

typedef struct PsxGameDispatchEntry {
    u32 guest_addr;  // KSEG0 form; lookups compare the low 29 bits
    u32 resume_pc;   // stored into pc before the call: 0 for an entry, else a resume point
    u32 range_index; // first range of the native function
    u32 range_count;
    PsxNativeFn fn;
} PsxGameDispatchEntry;

typedef struct PsxOvEntry {
    u32 guest_addr; // KSEG0 form
    u32 first_variant;
    u32 variant_count;
} PsxOvEntry;

typedef struct PsxOvVariant {
    const PsxCodeRange* ranges;
    u32 range_count;
    u32 crc; // CRC-32 of the guest bytes the variant was compiled from
    PsxNativeFn fn;
} PsxOvVariant;

#define PSX_OV_HASH_SLOTS 0x20000u

// ---- provided by the generated code set ----
extern const PsxGameDispatchEntry k_psx_game_dispatch[];
extern const u32 k_psx_game_dispatch_count;
extern const PsxCodeRange k_psx_game_code_ranges[];
extern const u32 k_psx_game_text_lo;  // physical start of the game text
extern const u32 k_psx_game_text_end; // physical end (exclusive)
extern const u32 psx_ov_hash_addr[PSX_OV_HASH_SLOTS];
extern const u32 psx_ov_hash_idx[PSX_OV_HASH_SLOTS];
extern const PsxOvEntry psx_ov_entries[];
extern const u32 psx_ov_entry_count;
extern const PsxOvVariant psx_ov_variants[];
extern u16 psx_ov_last_hit[]; // one per entry: the variant that matched last

// 1 when the physical address lies in the game text.
int psx_game_address_in_text(u32 address);
// 1 when the address has a row (function entry or resume point).
int psx_game_is_function_entry(u32 address);
// The physical address of the first row above address in its 4 KiB page
// (the page's end when none).
u32 psx_game_next_row_after(u32 address);
// 1 when the address has a row, from a bitmap of the rows (one bit a RAM
// word, built at the first use: the tables are constant).
int psx_game_is_row(u32 address);
extern u64 g_psx_game_row_bits[0x200000u / 4u / 64u];
extern int g_psx_game_row_bits_built;
// 1 when the row's code still matches RAM (before chaining to it).
int psx_game_text_native_ok(u32 address);
int psx_game_text_native_ok_full(u32 address);
// Runs the compiled game code for the address; 0 when the caller must find another way.
int psx_dispatch_game_compiled(CPUState* cpu, u32 address);
// The row of address when its compiled code may run (psx_game_text_native_ok), else null.
const PsxGameDispatchEntry* psx_game_native_row(u32 address);
// The row of each address looked up, kept (the tables are constant).
typedef struct PsxGameRowMemo {
    u32 key; // address + 1, so that an empty slot matches nothing
    const PsxGameDispatchEntry* row;
} PsxGameRowMemo;
#define PSX_GAME_ROW_MEMO_SLOTS 256u
extern PsxGameRowMemo g_psx_game_row_memo[PSX_GAME_ROW_MEMO_SLOTS];
// Looks up the physical address want and keeps the answer in memo; the row or null.
const PsxGameDispatchEntry* psx_game_row_fill(PsxGameRowMemo* memo, u32 want);
// psx_dispatch_game_compiled for a row psx_game_native_row gave, with nothing changed since.
int psx_dispatch_game_row(CPUState* cpu, u32 address, const PsxGameDispatchEntry* row);
// 1 when the address has static overlay variants.
int psx_overlay_has_entry(u32 address);
// 0 when no address of the 4 KiB RAM page around address has any.
int psx_overlay_page_has_entries(u32 address);
// Runs a static overlay variant whose bytes match RAM; 0 when none does.
int psx_overlay_dispatch(CPUState* cpu, u32 address);
void psx_overlay_static_get_stats(u64* checks, u64* hits, u64* variant_misses, u64* address_misses);
// The hash slot an overlay entry address starts probing at (also for table generators).
u32 psx_ov_hash_slot(u32 address);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "runtime/code_validity.h"
#include "runtime/exceptions.h"
#include "runtime/load_accel.h"

// The row of address (null when none), from the memo in line.
static inline __attribute__((always_inline)) const PsxGameDispatchEntry* psx_game_row_quick(u32 address)
{
    const u32 want = address & 0x1FFFFFFFu;
    PsxGameRowMemo* memo = &g_psx_game_row_memo[((want >> 2) * 0x9E3779B1u) >> 24];
    return memo->key == want + 1 ? memo->row : psx_game_row_fill(memo, want);
}

// psx_game_address_in_text in line.
static inline bool psx_game_address_in_text_quick(u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    return p >= k_psx_game_text_lo && p < k_psx_game_text_end;
}

// The RAM pages that hold static overlay entries (one bit a 4 KiB page),
// built at the first psx_overlay_dispatch, and the count of its misses.
extern u32 g_psx_ov_key_pages[0x200000u / 4096u / 32u];
extern int g_psx_ov_pages_built;
extern u64 psx_ov_static_address_misses;
// psx_overlay_dispatch with its miss in a RAM page without entries in line.
static inline int psx_overlay_dispatch_quick(CPUState* cpu, u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    if (g_psx_ov_pages_built && p < 0x200000u && !((g_psx_ov_key_pages[p >> 17] >> ((p >> 12) & 31)) & 1)) {
        psx_ov_static_address_misses++;
        return 0;
    }
    return psx_overlay_dispatch(cpu, address);
}

// psx_game_next_row_after in line where the next row lies in the same 64
// words (rows are dense in code), out of line otherwise.
static inline u32 psx_game_next_row_after_quick(u32 address)
{
    const u32 p = address & 0x1FFFFFFCu, end = (p | 0xFFFu) + 1;
    if (__builtin_expect(!g_psx_game_row_bits_built || p >= 0x200000u - 4u, 0))
        return psx_game_next_row_after(address);
    const u32 word = (p >> 2) + 1;
    const u64 w = g_psx_game_row_bits[word >> 6] >> (word & 63);
    if (!w)
        return psx_game_next_row_after(address);
    const u32 at = (word + (u32)__builtin_ctzll(w)) << 2;
    return at < end ? at : end;
}

// psx_game_native_row in line: a remembered answer of the text check costs no call.
static inline __attribute__((always_inline)) const PsxGameDispatchEntry* psx_game_native_row_quick(u32 address)
{
    const PsxGameDispatchEntry* row = psx_game_row_quick(address);
    if (!row || row->range_count == 0)
        return nullptr;
    return dirty_ram_text_native_ok_ranges_quick(&k_psx_game_code_ranges[row->range_index].start,
                                                 (int)row->range_count)
               ? row
               : nullptr;
}

// psx_game_text_native_ok_full in line.
static inline int psx_game_text_native_ok_full_quick(u32 address)
{
    const PsxGameDispatchEntry* row = psx_game_row_quick(address);
    if (!row || row->range_count == 0)
        return 0;
    return dirty_ram_text_native_ok_ranges_quick(&k_psx_game_code_ranges[row->range_index].start,
                                                 (int)row->range_count);
}

// psx_game_is_row in line once the bitmap is built.
static inline int psx_game_is_row_quick(u32 address)
{
    const u32 p = address & 0x1FFFFFFFu;
    if (__builtin_expect(!g_psx_game_row_bits_built, 0))
        return psx_game_is_row(address);
    return p < 0x200000u && ((g_psx_game_row_bits[p >> 8] >> ((p >> 2) & 63)) & 1);
}

// Past the entry check: the call itself.
template <bool Vsync>
static inline __attribute__((always_inline)) int psx__dispatch_game_row_call(CPUState* cpu, u32 address,
                                                                              const PsxGameDispatchEntry* row)
{
    cpu->pc = row->resume_pc;
    if (!Vsync || __builtin_expect(g_vsync_hle_func == 0, 1) || !psx_vsync_query_hle_try(cpu, address))
        row->fn(cpu);
    return 1;
}
// psx_dispatch_game_row in line. A passed validation has no side effects and
// depends only on RAM and the bitmaps, so the row a caller just validated
// needs no second look. Without Vsync the vsync query HLE is known to be off.
template <bool Vsync = true>
static inline __attribute__((always_inline)) int psx_dispatch_game_row_inline(CPUState* cpu, u32 address,
                                                                               const PsxGameDispatchEntry* row)
{
    // psx_check_interrupts_dispatch_entry in line: the pc rarely matches, so it is compared first.
    if (((g_irq_last_check_pc ^ address) & 0x1FFFFFFFu) != 0 || g_irq_last_check_cycle != psx_get_cycle_count())
        psx_check_interrupts_fast(cpu, address);
    return psx__dispatch_game_row_call<Vsync>(cpu, address, row);
}
// The same where the caller has just read the cycle count (now).
template <bool Vsync = true>
static inline __attribute__((always_inline)) int psx_dispatch_game_row_at(CPUState* cpu, u32 address,
                                                                           const PsxGameDispatchEntry* row, u64 now)
{
    if (((g_irq_last_check_pc ^ address) & 0x1FFFFFFFu) != 0 || g_irq_last_check_cycle != now)
        psx_check_interrupts_fast(cpu, address);
    return psx__dispatch_game_row_call<Vsync>(cpu, address, row);
}
#endif
