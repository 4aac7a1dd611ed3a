// Code validity: whether native code compiled from guest RAM may still run.
//
// Native code is only correct while the RAM that held its guest code still
// has the bytes it was compiled from. This module keeps the dirty-page bitmap
// with its generation, the fixed region rules, the text reference guard,
// kernel blessing of the BIOS kernel's RAM copy, the overlay watch pages and
// the executed-PC evidence. All addresses are RAM offsets (0-0x1FFFFF) unless
// said otherwise; a page is 4 KiB, a page bitmap 16 words.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_PAGES 512u
#define PSX_PAGE_WORDS 16u

extern u32 dirty_ram_bitmap[PSX_PAGE_WORDS];
extern u32 g_dirty_ram_code_gen;
// Bumped by any change to the dirty or modified bitmaps, the reference or the text bounds.
extern u32 g_text_ok_stamp;
// The text reference's bounds [lo, hi); both 0 until one is registered.
extern u32 g_text_ref_lo, g_text_ref_hi;
extern u32 g_text_image_lo;
extern u32 g_overlay_region_floor;
extern u32 text_modified_bitmap[PSX_PAGE_WORDS];
extern u32 text_diverged_bitmap[PSX_PAGE_WORDS];
extern u32 overlay_watch_bitmap[PSX_PAGE_WORDS];
extern u32 overlay_page_gen[PSX_RAM_PAGES];
extern u32 g_dirty_ram_exec_page_bitmap[PSX_PAGE_WORDS];
extern u8 g_dirty_ram_exec_pc_bitmap[65536];
// Bumped whenever executed-pc bits are cleared, so that a test of set bits can be remembered.
extern u32 g_dirty_ram_exec_clear_gen;
extern u8 g_dirty_ram_dispatch_pc_bitmap[65536];
// psx__ram_page_store_quiet of every page (0 is always safe: the store then
// takes the exact test). Whoever sets a page's executed or overlay-watch bit
// clears its entry; whoever clears one, or changes the text reference,
// recomputes it.
extern u8 g_ram_store_quiet[PSX_RAM_PAGES];
void code_validity_store_quiet_page(u32 page);
void code_validity_store_quiet_all(void);

typedef struct KernelBlessStats {
    u64 body_count;
    u64 verified;
    u64 mismatched;
    u64 native_hits;
    u64 verifies;
    u64 invalidations;
} KernelBlessStats;

typedef struct TextExactMismatch {
    u32 range_lo;
    u32 range_len;
    u32 mismatch;
    u32 live;
    u32 ref;
} TextExactMismatch;

// 1 when native code at this offset must not run.
int dirty_ram_is_dirty(u32 offset);
// 1 once the development switches the dirty test obeys are read and off.
extern int g_dirty_switches_off;
// dirty_ram_is_dirty in line for the dispatchers' loops.
static inline int dirty_ram_is_dirty_quick(u32 offset)
{
    if (offset > 0x1FFFFFu) // past RAM
        return 0;
    if (__builtin_expect(!g_dirty_switches_off, 0))
        return dirty_ram_is_dirty(offset);
    if (offset >= g_overlay_region_floor || (offset > 0xFFFF && offset < g_text_image_lo))
        return 1;
    return (int)((dirty_ram_bitmap[offset >> 17] >> ((offset >> 12) & 31)) & 1);
}
// 1 when compiled game code entered at this physical address may run.
int dirty_ram_text_native_ok(u32 address);
// 1 when every {address, length} range still matches the reference image.
int dirty_ram_text_native_ok_ranges(const u32* pairs, int count);
int dirty_ram_text_native_ok_ranges_from(const u32* pairs, int count, u32 entry);
// 1 when those ranges passed without a byte comparison and nothing changed since.
int dirty_ram_text_ok_remembered(const u32* pairs, int count);

// The last check of one list of ranges, one slot per list address: kept
// while nothing it read changed (see code_validity.cpp).
typedef struct TextOkMemo {
    const u32* pairs;
    int count;
    u32 stamp;
    u32 floor;
    u32 image_lo;
    bool ok;
    bool compared; // a failure that compared bytes: exec_gen and mismatch hold
    u32 exec_gen;
    TextExactMismatch mismatch;
} TextOkMemo;
#define TEXT_OK_MEMO_SLOTS 256u
extern TextOkMemo g_text_ok_memo[TEXT_OK_MEMO_SLOTS];
extern u64 g_text_native_blocked; // checks that kept compiled code from running
// The counts of a remembered failure, as the check it stands for makes them; 0.
int dirty_ram_text_ok_failed_again(const TextOkMemo* memo);

static inline TextOkMemo* dirty_ram_text_ok_memo(const u32* pairs)
{
    return &g_text_ok_memo[((uintptr_t)pairs >> 3) & (TEXT_OK_MEMO_SLOTS - 1)];
}
static inline int dirty_ram_text_ok_memo_holds(const TextOkMemo* memo, const u32* pairs, int count)
{
    return memo->pairs == pairs && memo->count == count && memo->stamp == g_text_ok_stamp &&
           memo->floor == g_overlay_region_floor && memo->image_lo == g_text_image_lo &&
           (!memo->compared || memo->exec_gen == g_dirty_ram_exec_clear_gen);
}
// dirty_ram_text_native_ok_ranges with a remembered answer in line (a memo is
// only ever written for a list of at least one range, with the reference registered).
static inline int dirty_ram_text_native_ok_ranges_quick(const u32* pairs, int count)
{
    const TextOkMemo* memo = dirty_ram_text_ok_memo(pairs);
    if (!dirty_ram_text_ok_memo_holds(memo, pairs, count))
        return dirty_ram_text_native_ok_ranges(pairs, count);
    if (memo->ok)
        return 1;
    if (memo->compared)
        return dirty_ram_text_ok_failed_again(memo);
    g_text_native_blocked++;
    return 0;
}
// Registers (copies) the game text as loaded, as the reference for the guard;
// 0, ignoring it, for an empty image or an offset beyond RAM.
int dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size);
int dirty_ram_text_image_registered(void);
// Accepts a change of game text made by text translation.
void dirty_ram_text_bless(u32 offset, const u8* bytes, u32 len);
void dirty_ram_mark_executable_range(u32 offset, u32 len);
void dirty_ram_clear_image_baseline(void);
void dirty_ram_reset_for_boot(void);
u32 dirty_ram_get_bitmap(void);
u32 dirty_ram_get_bitmap_word(u32 index);
u32 dirty_ram_get_bitmap_word_count(void);
void dirty_ram_set_bitmap_words(const u32* words, u32 count);
u32 dirty_ram_text_modified_bitmap_word(u32 index);
u32 dirty_ram_text_diverged_bitmap_word(u32 index);
u64 dirty_ram_text_native_blocked(void);
u32 dirty_ram_text_diverged_pages(void);
void dirty_ram_text_exact_mismatch_stats(u64* count, TextExactMismatch* last);
void dirty_ram_text_guard_resync_after_restore(void);

// 1 when the compiled BIOS function entered at this kernel RAM offset may run.
int psx_kernel_bless_dispatchable(u32 offset);
// Invalidates the kernel bodies containing this offset (byte and halfword stores).
void kbless_note_write(u32 offset);
void psx_kernel_bless_note_range(u32 offset, u32 len);
void psx_kernel_bless_stats(KernelBlessStats* out);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

void overlay_watch_set_range(u32 offset, u32 len);
void overlay_watch_clear_range(u32 offset, u32 len);
u32 overlay_watch_pagegen_sum(u32 offset, u32 len);
void overlay_watch_invalidate_after_ram_restore(void);

// The code-validity steps of a RAM store of width bytes, before its bytes are
// written: dirty pages, kernel blessing, the text guard, executed-PC evidence
// and overlay page generations.
void code_validity_note_ram_store(u32 offset, u32 width, u32 value);
// The same, in line for the usual store: above the kernel area, outside the
// text reference, in a page that holds no executed code or watched overlay,
// where it has nothing to note.
static inline void code_validity_note_ram_store_quick(u32 offset, u32 width, u32 value)
{
    if (psx__ram_store_unnoted(offset, width))
        return;
    code_validity_note_ram_store(offset, width, value);
}

#ifdef __cplusplus
}
#endif
