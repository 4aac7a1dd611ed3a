// The candidate registry: one OverlayCandidate per native function of every
// accepted overlay module, found by guest address through an open-addressing
// index and by RAM page through per-page lists, plus the bitmap of RAM words
// where any candidate or indexed manifest function begins. All tables are
// fixed arrays: the dispatch path reads them without allocating. Candidates
// are only added; their state moves between valid and stale as RAM changes,
// and to dead for good. Everything here runs on the emulation thread.
#pragma once

#include <atomic>

#include "overlay/overlay_ranges.h"
#include "runtime/psx_overlay_abi.h"

constexpr int CAND_CAP = 0x8000;
constexpr int CAND_RANGE_LINK_CAP = 0x40000;
constexpr int OVERLAY_IDX_SLOTS = 65536;
constexpr int OVERLAY_RAM_PAGES = 512;

enum OverlayCandState { CAND_VALID = 0, CAND_STALE = 1, CAND_DEAD = 2 };

struct OverlayCandidate {
    u32 entry;          // guest physical address
    PsxOverlayFuncFn fn;
    u32 start[OVERLAY_RANGES_MAX]; // physical
    u32 len[OVERLAY_RANGES_MAX];
    s32 count;
    u32 crc;            // expected CRC-32 over the ranges
    u32 val_gen;        // page-generation sum at the last validation
    s32 state;          // OverlayCandState
    s32 owner;          // owning module (0..4095)
    u8 rank;            // 2 gcc, 1 tcc, 0 unknown
    s32 next;           // next candidate for the same entry, -1 ends
    u32 diff_passes;    // shadow comparisons passed (up to 32)
    u32 device_touch;   // 1: a shadow run diverged or escaped; never native again
    u32 native_rank;    // first-seen dispatch order, 0 until dispatched
};

struct OverlayIdxSlot {
    u32 entry; // 0: empty
    s32 head;
};

struct OverlayRangeLink {
    s32 cand;
    s32 next;
};

extern OverlayCandidate s_cand[CAND_CAP];
extern int s_cand_n;
extern OverlayIdxSlot s_idx[OVERLAY_IDX_SLOTS];
extern OverlayRangeLink s_range_links[CAND_RANGE_LINK_CAP];
extern int s_range_link_n;
extern s32 s_range_page_head[OVERLAY_RAM_PAGES];
extern s32 s_range_page_tail[OVERLAY_RAM_PAGES];
// Set once a page list could not take a link: range lookups then scan every candidate.
extern int s_range_index_overflow;
// One bit per RAM word: bit (w & 7) of byte w >> 3 for the word at offset 4w.
extern u8 s_exact_entry_bitmap[65536];
// Bumped for every registered candidate (never 0): invalidates range-lookup caches.
extern u32 s_range_candidate_generation;
// Bumped whenever the module set or the lazy index changed (never 0); and
// for every store into watched code.
extern u32 s_lazy_loader_gen;
extern u32 s_watched_code_gen;
// Candidates in state valid (never below 0).
extern int s_valid_count;
// 0 until the loader finished its initialisation.
extern std::atomic<int> s_active;

// Appends item to the page's list: a new link taken from *used.
static inline void overlay_page_list_append(OverlayRangeLink* links, int* used, s32* heads, s32* tails, u32 page,
                                            s32 item)
{
    const int l = (*used)++;
    links[l] = {item, -1};
    if (tails[page] >= 0)
        links[tails[page]].next = l;
    else
        heads[page] = l;
    tails[page] = l;
}

// 1 when the loader is initialised: until then no address is a candidate and
// no dispatch runs a module.
static inline bool overlay_loader_active_quick(void) { return s_active.load(std::memory_order_relaxed) != 0; }

// overlay_loader_is_candidate in line: 1 when a candidate or an indexed
// manifest function begins at the RAM word of address.
static inline int overlay_is_candidate_quick(u32 address)
{
    if ((address & 0x1FE00003u) || !overlay_loader_active_quick())
        return 0;
    const u32 word = (address & 0x1FFFFFu) >> 2;
    return (s_exact_entry_bitmap[word >> 3] >> (word & 7)) & 1;
}

// The hash slot of a physical address in the entry index and the lazy index.
static inline u32 overlay_addr_hash(u32 phys) { return (phys * 0x9E3779B1u) & 0xFFFFu; }

// Empties every table (the bitmap too) and restarts the generations.
void overlay_registry_reset(void);
// The first candidate for a physical address (highest rank first), or -1.
int overlay_cand_head(u32 phys);
// Registers a filled candidate: into the entry index in rank order, its page
// lists and the entry bitmap; validates it against RAM now. Its index, or -1
// when the table is full.
int overlay_cand_register(const OverlayCandidate& cand);
// Sets the entry bit of a physical address when it is a RAM word below 2 MiB.
void overlay_exact_bitmap_set(u32 phys);
void overlay_exact_bitmap_clear(void);
// Sets the bit of every registered candidate's entry.
void overlay_exact_bitmap_add_candidates(void);
// Bumps a generation, skipping 0; when it wrapped the lazy-miss cache of the
// dispatcher is emptied.
void overlay_gen_bump(u32* gen);
