// The candidate registry's tables and the only code that adds to them.

#include "overlay/overlay_registry.h"

#include <cstring>

#include "overlay/overlay_hooks.h"

OverlayCandidate s_cand[CAND_CAP];
int s_cand_n;
OverlayIdxSlot s_idx[OVERLAY_IDX_SLOTS];
OverlayRangeLink s_range_links[CAND_RANGE_LINK_CAP];
int s_range_link_n;
s32 s_range_page_head[OVERLAY_RAM_PAGES];
s32 s_range_page_tail[OVERLAY_RAM_PAGES];
int s_range_index_overflow;
u8 s_exact_entry_bitmap[65536];
u32 s_range_candidate_generation = 1;
u32 s_lazy_loader_gen = 1;
u32 s_watched_code_gen = 1;
std::atomic<int> s_active;
int s_valid_count;

void overlay_registry_reset(void)
{
    // Only the used part of the candidate table is ever read.
    s_cand_n = 0;
    s_valid_count = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    for (int p = 0; p < OVERLAY_RAM_PAGES; p++)
        s_range_page_head[p] = s_range_page_tail[p] = -1;
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    overlay_exact_bitmap_clear();
    s_range_candidate_generation = 1;
    s_lazy_loader_gen = 1;
    s_watched_code_gen = 1;
    overlay_lazy_miss_cache_clear();
}

int overlay_loader_is_candidate(u32 address) { return overlay_is_candidate_quick(address); }

void overlay_exact_bitmap_set(u32 phys)
{
    if (phys & 0xFFE00003u)
        return;
    const u32 word = phys >> 2;
    s_exact_entry_bitmap[word >> 3] |= (u8)(1u << (word & 7));
}

void overlay_exact_bitmap_clear(void) { std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap); }

void overlay_exact_bitmap_add_candidates(void)
{
    for (int i = 0; i < s_cand_n; i++)
        overlay_exact_bitmap_set(s_cand[i].entry);
}

void overlay_gen_bump(u32* gen)
{
    if (++*gen == 0) {
        overlay_lazy_miss_cache_clear();
        *gen = 1;
    }
}

// The slot of an address: its own, or the first free one of its probe sequence.
static OverlayIdxSlot* idx_slot(u32 phys)
{
    u32 h = overlay_addr_hash(phys);
    for (int probes = 0; probes < OVERLAY_IDX_SLOTS; probes++, h = (h + 1) & (OVERLAY_IDX_SLOTS - 1)) {
        OverlayIdxSlot& s = s_idx[h];
        if (s.entry == phys || s.entry == 0)
            return &s;
    }
    return nullptr; // more addresses than candidates can never fill it
}

int overlay_cand_head(u32 phys)
{
    if (phys == 0)
        return -1;
    const OverlayIdxSlot* s = idx_slot(phys);
    return s && s->entry == phys ? s->head : -1;
}

// Into the address's list in front of the first candidate whose rank is not
// higher: highest rank first, newest first among equals.
static void idx_insert(int index)
{
    OverlayCandidate& c = s_cand[index];
    OverlayIdxSlot* s = idx_slot(c.entry);
    if (s->entry == 0) {
        s->entry = c.entry;
        s->head = -1;
    }
    s32* link = &s->head;
    while (*link >= 0 && s_cand[*link].rank > c.rank)
        link = &s_cand[*link].next;
    c.next = *link;
    *link = index;
}

// Into the list of every page the ranges touch, once per page.
static void page_link(int index)
{
    const OverlayCandidate& c = s_cand[index];
    u32 pages[OVERLAY_RAM_PAGES];
    const int n = overlay_ranges_pages(c.start, c.len, c.count, pages);
    for (int k = 0; k < n; k++) {
        if (s_range_link_n >= CAND_RANGE_LINK_CAP) {
            s_range_index_overflow = 1;
            return;
        }
        overlay_page_list_append(s_range_links, &s_range_link_n, s_range_page_head, s_range_page_tail, pages[k], index);
    }
}

int overlay_cand_register(const OverlayCandidate& cand)
{
    if (s_cand_n >= CAND_CAP || cand.entry == 0 || cand.count < 1 || cand.count > OVERLAY_RANGES_MAX)
        return -1;
    const int index = s_cand_n++;
    OverlayCandidate& c = s_cand[index];
    c = cand;
    c.next = -1;
    c.diff_passes = c.device_touch = c.native_rank = 0;
    overlay_ranges_watch(c.start, c.len, c.count);
    c.val_gen = overlay_ranges_pagegen_sum(c.start, c.len, c.count);
    const bool valid = overlay_ranges_crc(c.start, c.len, c.count) == c.crc &&
                       ranges_delay_slots_hashed(c.start, c.len, c.count);
    c.state = valid ? CAND_VALID : CAND_STALE;
    s_valid_count += valid;
    idx_insert(index);
    overlay_exact_bitmap_set(c.entry);
    page_link(index);
    overlay_gen_bump(&s_range_candidate_generation);
    return index;
}
