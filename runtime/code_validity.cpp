// Code validity: dirty pages, the text reference guard, kernel blessing and
// overlay watch pages.
//
// By default the kernel area below 0x10000 is clean until a store or a range
// mark dirties its page, the game text from g_text_image_lo up to the overlay
// floor is clean until a range mark dirties it, and RAM between 0x10000 and
// the text and from the floor up is always dirty (interpreted).

#include "runtime/code_validity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "overlay/overlay_hooks.h"
#include "runtime/bios_backend.h"
#include "runtime/memory.h"

extern "C" {
// One bit per 4 KiB page, in word page >> 5 at bit page & 31: offset 0x23000 is page 0x23, so word
// 1, bit 3. The other page bitmaps here share this layout.
u32 dirty_ram_bitmap[PSX_PAGE_WORDS];
u32 g_dirty_ram_code_gen = 1;
// Each remembered range set carries the stamp it was made under, so bumping this one number drops
// them all without walking the table.
u32 g_text_ok_stamp = 1;
// The reference covers [g_text_ref_lo, g_text_ref_hi). Both are 0 until an image is registered.
u32 g_text_ref_lo;
u32 g_text_ref_hi;
u32 g_text_image_lo = 0x10000;
u32 g_overlay_region_floor = 0x98000;
// Set when a store writes a byte that differs from the reference. It is a suspicion, not a
// verdict: writing the old byte back leaves it set, and the guards then compare the bytes
// themselves.
u32 text_modified_bitmap[PSX_PAGE_WORDS];
// A verdict that sticks: once set, dirty_ram_text_native_ok refuses the whole page without
// comparing, until a bless, a new reference, a boot or a restore clears it.
u32 text_diverged_bitmap[PSX_PAGE_WORDS];
u32 overlay_watch_bitmap[PSX_PAGE_WORDS];
// Change counters. A store bumps its page's counter while that page is watched; a boot or a
// restore bumps them all.
u32 overlay_page_gen[PSX_RAM_PAGES];
u32 g_dirty_ram_exec_page_bitmap[PSX_PAGE_WORDS];
// One bit per 4-byte word of RAM, so each page owns 128 bytes (1024 bits). The store path relies
// on this when it clears a page's share.
u8 g_dirty_ram_exec_pc_bitmap[65536];
u32 g_dirty_ram_exec_clear_gen;
u8 g_dirty_ram_dispatch_pc_bitmap[65536];
// A cached answer per page, so whatever changes the state it is computed from must refresh it
// here.
u8 g_ram_store_quiet[PSX_RAM_PAGES];
}

void code_validity_store_quiet_page(u32 page)
{
    if (page < PSX_RAM_PAGES)
        g_ram_store_quiet[page] = (u8)psx__ram_page_store_quiet(page);
}

void code_validity_store_quiet_all(void)
{
    for (u32 page = 0; page < PSX_RAM_PAGES; page++)
        code_validity_store_quiet_page(page);
}

// -1 means not read yet. Because -1 has every bit set, OR-ing the two switches gives zero only
// when both have been read and are off.
static int s_force_interp = -1;
static int s_shellwin_interp = -1;
int g_dirty_switches_off;

// The reference is a copy of our own: text translation blesses changes into it.
static u8 s_text_ref_copy[PSX_RAM_SIZE];
// Null until an image is registered, which makes it the "guard is active" flag too. Byte 0
// corresponds to g_text_ref_lo, so indexes are always offset - g_text_ref_lo.
static u8* text_ref_image;
u64 g_text_native_blocked;
static u32 g_text_diverged_pages;
static u64 g_text_exact_mismatches;
static TextExactMismatch s_last_mismatch;

// Range sets that passed without a byte comparison, remembered until the
// dirty or modified bitmaps, the reference or the text bounds change; and
// range sets that failed, remembered as long. A failure found by comparing
// bytes also depends on those bytes: it is kept only while every page of the
// range that differed holds executed code, whose first store clears that
// page's mark and bumps the executed-PC generation.
TextOkMemo g_text_ok_memo[TEXT_OK_MEMO_SLOTS];
static void text_ok_invalidate(void) { g_text_ok_stamp++; }

static const u32 KBLESS_MAX_BODIES = 4096;
// -1 until the first dispatch query, then 0 or 1.
static int kbless_enabled = -1;
static u32 s_kb_lo;
static u32 s_kb_span;
static u32 s_kb_rom_off;
static u8 kbless_state[KBLESS_MAX_BODIES];
static u64 kbless_verifies;
static u64 kbless_mismatches;
static u64 kbless_native_hits;
static u64 kbless_invalidations;

// A body leaves KB_UNVERIFIED when a dispatch first asks for it and its bytes are compared with
// the ROM. Either verdict is then reused until a write, a boot or a restore sends it back.
enum { KB_UNVERIFIED = 0, KB_EQUAL = 1, KB_MISMATCH = 2 };

// ---- page bitmaps ----

static bool page_bit(const u32* bitmap, u32 page) { return (bitmap[page >> 5] >> (page & 31)) & 1; }
static void set_page_bit(u32* bitmap, u32 page) { bitmap[page >> 5] |= 1u << (page & 31); }
static void clear_page_bit(u32* bitmap, u32 page) { bitmap[page >> 5] &= ~(1u << (page & 31)); }

// Last page of [offset, offset + len), clamped to page 511 when it runs past RAM or wraps.
static u32 last_page(u32 offset, u32 len)
{
    // Inclusive, so a range ending exactly on a page boundary does not take in the next page:
    // 0x1000 + 0x1000 ends at 0x1FFF, page 1. A len of 0 would break this, so callers reject it
    // first.
    u32 last = offset + len - 1;
    if (last < offset || last > PSX_RAM_SIZE - 1)
        return PSX_RAM_PAGES - 1;
    return last >> 12;
}

// A developer switch that is on when set, non-empty and not starting with '0'.
static int dev_switch(int* cache, const char* name)
{
    // The environment is read once per switch; later changes to the variable have no effect.
    if (*cache < 0) {
        const char* v = getenv(name);
        *cache = v && v[0] && v[0] != '0';
    }
    return *cache;
}

// ---- dirty test ----

// What a development switch that is on decides; -1 when none does.
static __attribute__((noinline)) int dirty_by_switch(u32 offset)
{
    // Forces everything from 0x10000 up to be interpreted, while the kernel area keeps its normal
    // page test.
    if (dev_switch(&s_force_interp, "PSX_FORCE_INTERP")) {
        if (offset > 0xFFFF)
            return 1;
        return offset >= g_overlay_region_floor || page_bit(dirty_ram_bitmap, offset >> 12);
    }
    if (dev_switch(&s_shellwin_interp, "PSX_SHELLWIN_INTERP") && offset >= 0x30000 && offset <= 0x5AFFF)
        return 1;
    // Reached only with PSX_FORCE_INTERP off, so this is set exactly when both switches are known
    // to be off.
    g_dirty_switches_off = !s_shellwin_interp;
    return -1;
}

int dirty_ram_is_dirty(u32 offset)
{
    // Offsets outside RAM are never dirty; this also keeps the bitmap index in range.
    if (offset > PSX_RAM_SIZE - 1)
        return 0;
    // Both switches read and off, as on every dispatch of a normal run: no call.
    if (__builtin_expect(s_force_interp | s_shellwin_interp, 0)) {
        const int decided = dirty_by_switch(offset);
        if (decided >= 0)
            return decided;
    }
    // This test and the next decide by address alone, so clearing bitmap bits cannot make those
    // regions clean. The bitmap matters for the kernel area and the text.
    if (offset >= g_overlay_region_floor)
        return 1;
    if (offset > 0xFFFF && offset < g_text_image_lo)
        return 1;
    return page_bit(dirty_ram_bitmap, offset >> 12);
}

// ---- text reference guard ----

static bool text_in_ref(u32 offset) { return text_ref_image && offset >= g_text_ref_lo && offset < g_text_ref_hi; }

// Decides for a single entry address, cheapest test first: a diverged page is refused, a page
// neither modified nor dirty is accepted, and anything else is settled by comparing bytes. The
// address must already be a physical offset, since it is not masked here.
int dirty_ram_text_native_ok(u32 address)
{
    if (text_in_ref(address)) {
        const u32 page = address >> 12;
        if (page_bit(text_diverged_bitmap, page)) {
            g_text_native_blocked++;
            return 0;
        }
        if (!page_bit(text_modified_bitmap, page) && !dirty_ram_is_dirty(address))
            return 1;
        // Compares up to 256 bytes from the entry, cut at the end of the reference: 0x80 bytes
        // before g_text_ref_hi, n is 0x80.
        u32 n = g_text_ref_hi - address < 256 ? g_text_ref_hi - address : 256;
        if (std::memcmp(g_psx_ram + address, text_ref_image + (address - g_text_ref_lo), n) == 0)
            return 1;
        // One failed comparison condemns the page, so later entries into it are refused at the
        // first test above.
        set_page_bit(text_diverged_bitmap, page);
        g_text_diverged_pages++;
        g_text_native_blocked++;
        return 0;
    }
    // Outside the reference there is nothing to compare with: addresses beyond RAM pass, and RAM
    // passes when it is clean.
    if (address > PSX_RAM_SIZE - 1)
        return 1;
    return 1 - dirty_ram_is_dirty(address);
}

// Compares one range with the reference when any of its pages may have changed.
static bool text_range_matches(u32 start, u32 len, bool* compared)
{
    bool suspect = false;
    // Looks at every page the range touches: start 0x20FFC with len 8 covers pages 0x20 and 0x21.
    // len must not be 0.
    for (u32 page = start >> 12; page <= (start + len - 1) >> 12; page++) {
        u32 page_start = page << 12;
        if (page_bit(text_modified_bitmap, page) || (page_start < PSX_RAM_SIZE && dirty_ram_is_dirty(page_start))) {
            suspect = true;
            break;
        }
    }
    // No page was modified or marked, so the bytes need no reading. *compared stays false, which
    // lets the caller remember the pass.
    if (!suspect)
        return true;
    *compared = true;
    const u8* live = g_psx_ram + start;
    const u8* ref = text_ref_image + (start - g_text_ref_lo);
    if (std::memcmp(live, ref, len) == 0)
        return true;
    g_text_exact_mismatches++;
    s_last_mismatch = TextExactMismatch{start, len, 0, 0, 0};
    // Finds the first differing byte for the statistics; the result is already decided.
    for (u32 i = 0; i < len; i++) {
        if (live[i] != ref[i]) {
            s_last_mismatch.mismatch = start + i;
            s_last_mismatch.live = live[i];
            s_last_mismatch.ref = ref[i];
            break;
        }
    }
    return false;
}

static TextOkMemo& text_ok_memo(const u32* pairs) { return *dirty_ram_text_ok_memo(pairs); }

static bool text_ok_memo_holds(const TextOkMemo& memo, const u32* pairs, int count)
{
    return dirty_ram_text_ok_memo_holds(&memo, pairs, count) != 0;
}

// False does not mean the ranges fail: it also covers sets that were never checked or whose memo
// has expired.
static bool text_ok_remembered(const u32* pairs, int count)
{
    const TextOkMemo& memo = text_ok_memo(pairs);
    return memo.ok && text_ok_memo_holds(memo, pairs, count);
}

// 1 when every page of [start, start + len) holds executed code.
static bool range_pages_executed(u32 start, u32 len)
{
    for (u32 page = start >> 12; page <= (start + len - 1) >> 12; page++)
        if (!page_bit(g_dirty_ram_exec_page_bitmap, page))
            return false;
    return true;
}

// Every range must pass; the first that fails ends the check. The result is stored in the set's
// memo slot only when it can be trusted to last until one of the memo's keys changes.
static __attribute__((noinline)) int text_ok_check(const u32* pairs, int count)
{
    bool compared = false;
    TextOkMemo memo{pairs, count, g_text_ok_stamp, g_overlay_region_floor, g_text_image_lo, false, false, 0, {}};
    for (int i = 0; i < count; i++) {
        // pairs holds (address, length) couples. The mask drops the segment bits, so 0x80012340
        // becomes 0x00012340.
        const u32 start = pairs[2 * i] & 0x1FFFFFFFu;
        const u32 len = pairs[2 * i + 1];
        // Written as a subtraction so that start + len cannot overflow. With g_text_ref_hi at
        // 0x90000, start 0x8FFF0 and len 0x20 fail because only 0x10 bytes remain. This failure
        // depends on no RAM contents, so it is remembered unconditionally.
        if (len == 0 || start < g_text_ref_lo || start >= g_text_ref_hi || g_text_ref_hi - start < len) {
            g_text_native_blocked++;
            text_ok_memo(pairs) = memo;
            return 0;
        }
        bool range_compared = false;
        if (!text_range_matches(start, len, &range_compared)) {
            g_text_native_blocked++;
            // On a page without executed code a store could repair the bytes without bumping the
            // generation, leaving a stale failure behind, so such a failure is checked afresh each
            // time.
            if (range_pages_executed(start, len)) {
                memo.compared = true;
                memo.exec_gen = g_dirty_ram_exec_clear_gen;
                memo.mismatch = s_last_mismatch;
                text_ok_memo(pairs) = memo;
            }
            return 0;
        }
        compared |= range_compared;
    }
    // A pass that compared bytes depends on RAM contents: not remembered.
    if (!compared) {
        memo.ok = true;
        text_ok_memo(pairs) = memo;
    }
    return 1;
}

// A remembered failure counts as the check it stands for.
int dirty_ram_text_ok_failed_again(const TextOkMemo* memo)
{
    g_text_native_blocked++;
    if (memo->compared) {
        g_text_exact_mismatches++;
        s_last_mismatch = memo->mismatch;
    }
    return 0;
}

static inline __attribute__((always_inline)) int text_ok_ranges(const u32* pairs, int count)
{
    // Without a reference the answer is no, unlike dirty_ram_text_native_ok, which falls back on
    // the dirty test.
    if (!text_ref_image || !pairs || count <= 0)
        return 0;
    const TextOkMemo& memo = text_ok_memo(pairs);
    if (text_ok_memo_holds(memo, pairs, count))
        return memo.ok ? 1 : dirty_ram_text_ok_failed_again(&memo);
    return text_ok_check(pairs, count);
}

int dirty_ram_text_native_ok_ranges(const u32* pairs, int count) { return text_ok_ranges(pairs, count); }

int dirty_ram_text_native_ok_ranges_from(const u32* pairs, int count, u32) { return text_ok_ranges(pairs, count); }

int dirty_ram_text_ok_remembered(const u32* pairs, int count) { return text_ok_remembered(pairs, count); }

int dirty_ram_register_text_image(u32 offset, const u8* bytes, u32 size)
{
    if (size == 0 || offset > PSX_RAM_SIZE - 1 || !bytes)
        return 0;
    g_text_ref_lo = offset;
    // Clamps to the end of RAM by comparing with the space left, so a huge size cannot wrap the
    // sum.
    g_text_ref_hi = offset + (size < PSX_RAM_SIZE - offset ? size : PSX_RAM_SIZE - offset);
    // The bytes are copied, so the caller's buffer need not outlive this call.
    std::memcpy(s_text_ref_copy, bytes, g_text_ref_hi - g_text_ref_lo);
    text_ref_image = s_text_ref_copy;
    code_validity_store_quiet_all();
    text_ok_invalidate();
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = TextExactMismatch{};
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    return 1;
}

int dirty_ram_text_image_registered(void) { return text_ref_image != nullptr; }

void dirty_ram_text_bless(u32 offset, const u8* bytes, u32 len)
{
    if (!text_ref_image || !bytes || len == 0)
        return;
    // Clips the change to the reference, in 64 bits so that offset + len cannot wrap. With a
    // reference from 0x10000, offset 0xFFF0 and len 0x20 give lo 0x10000 and hi 0x10010, and the
    // source starts 0x10 bytes in.
    const u64 lo = offset > g_text_ref_lo ? offset : g_text_ref_lo;
    const u64 end = (u64)offset + len;
    const u64 hi = end < g_text_ref_hi ? end : g_text_ref_hi;
    if (lo >= hi)
        return;
    u8* ref = text_ref_image + (lo - g_text_ref_lo);
    const u8* src = bytes + (lo - offset);
    // An unchanged reference keeps its verdicts and remembered results.
    if (std::memcmp(ref, src, hi - lo) == 0)
        return;
    std::memcpy(ref, src, hi - lo);
    // Lifts the refusal but leaves the modified bits set, so the next check compares RAM with the
    // new reference instead of assuming they agree.
    for (u32 page = (u32)(lo >> 12); page <= (u32)((hi - 1) >> 12); page++)
        clear_page_bit(text_diverged_bitmap, page);
    text_ok_invalidate(); // a range that failed may match the new reference
}

// ---- dirty marks ----

static bool kbless_bodies_usable(void)
{
    // False before the first dispatch query too. Writes may be ignored until then, because no body
    // has a verdict to lose.
    return kbless_enabled > 0 && psx_bios_kernel_body_count >= 1 && psx_bios_kernel_body_count <= KBLESS_MAX_BODIES;
}

// counted is false for boots and restores, which are not writes and stay out of the invalidation
// statistic.
static void kbless_invalidate_all(bool counted)
{
    for (u32 i = 0; i < KBLESS_MAX_BODIES; i++) {
        if (kbless_state[i] != KB_UNVERIFIED && counted)
            kbless_invalidations++;
        kbless_state[i] = KB_UNVERIFIED;
    }
}

static bool range_touches_kernel_window(u32 offset, u32 len)
{
    u64 end = (u64)offset + len;
    if (end > 0xFFFFFFFFu)
        end = 0xFFFFFFFFu;
    // Half-open overlap test: a range that ends exactly at s_kb_lo does not touch the window.
    return offset < (u64)s_kb_lo + s_kb_span && end > s_kb_lo;
}

void dirty_ram_mark_executable_range(u32 offset, u32 len)
{
    if (len == 0 || offset > PSX_RAM_SIZE - 1)
        return;
    // A range write drops all verdicts rather than looking up the bodies it hits; each is compared
    // again at its next dispatch.
    if (kbless_bodies_usable() && range_touches_kernel_window(offset, len))
        kbless_invalidate_all(true);
    for (u32 page = offset >> 12; page <= last_page(offset, len); page++)
        set_page_bit(dirty_ram_bitmap, page);
    // Marking a text page does not refuse it outright: the guards see it as dirty and compare its
    // bytes, so remembered passes that skipped the comparison must go.
    g_dirty_ram_code_gen++;
    text_ok_invalidate();
}

void dirty_ram_clear_image_baseline(void)
{
    if (g_overlay_region_floor <= 0x10000)
        return;
    // Limits the clearing to the text, leaving kernel marks alone. With the initial bounds,
    // 0x10000 and 0x98000, it clears pages 0x10 to 0x97.
    const u32 lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    const u32 hi = g_overlay_region_floor < PSX_RAM_SIZE ? g_overlay_region_floor : PSX_RAM_SIZE;
    if (lo >= hi)
        return;
    for (u32 page = lo >> 12; page <= (hi - 1) >> 12; page++)
        clear_page_bit(dirty_ram_bitmap, page);
    text_ok_invalidate();
}

// Forgets what the previous run did to RAM, but keeps the registered reference and its bounds.
// Kernel verdicts have their own reset in psx_kernel_bless_reset_for_boot.
void dirty_ram_reset_for_boot(void)
{
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    // The overlay loader's watches outlive the reset (it indexes and loads
    // modules before the boot); their pages count as changed.
    for (u32& gen : overlay_page_gen)
        gen++;
    overlay_loader_note_code_write();
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    g_dirty_ram_exec_clear_gen++;
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    // Must follow the clearing of the executed-page bits, so that the flags are computed from the
    // new state.
    code_validity_store_quiet_all();
    g_dirty_ram_code_gen++;
    text_ok_invalidate();
}

u32 dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
u32 dirty_ram_get_bitmap_word(u32 index) { return index < PSX_PAGE_WORDS ? dirty_ram_bitmap[index] : 0; }
u32 dirty_ram_get_bitmap_word_count(void) { return PSX_PAGE_WORDS; }

void dirty_ram_set_bitmap_words(const u32* words, u32 count)
{
    // A null words copies nothing, and words past count keep their value; the generations move
    // either way.
    for (u32 i = 0; words && i < count && i < PSX_PAGE_WORDS; i++)
        dirty_ram_bitmap[i] = words[i];
    g_dirty_ram_code_gen++;
    text_ok_invalidate();
}

u32 dirty_ram_text_modified_bitmap_word(u32 index) { return index < PSX_PAGE_WORDS ? text_modified_bitmap[index] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 index) { return index < PSX_PAGE_WORDS ? text_diverged_bitmap[index] : 0; }
u64 dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
u32 dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }

void dirty_ram_text_exact_mismatch_stats(u64* count, TextExactMismatch* last)
{
    if (count)
        *count = g_text_exact_mismatches;
    if (last)
        *last = s_last_mismatch;
}

void dirty_ram_text_guard_resync_after_restore(void)
{
    // RAM came back whole: a text page is modified when its bytes differ from
    // the reference now, whatever the stores before the load said. (Cleared
    // outright, changed text would pass unchecked and run from its compiled form.)
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    // Walks the reference page by page. The first and last pieces may be partial: from 0x10800 the
    // first comparison stops at 0x11000.
    for (u32 lo = g_text_ref_lo; text_ref_image && lo < g_text_ref_hi;) {
        const u32 page = lo >> 12;
        const u32 hi = ((page + 1) << 12) < g_text_ref_hi ? (page + 1) << 12 : g_text_ref_hi;
        if (std::memcmp(g_psx_ram + lo, text_ref_image + (lo - g_text_ref_lo), hi - lo) != 0)
            set_page_bit(text_modified_bitmap, page);
        lo = hi;
    }
    // Old refusals were about the old bytes. Pages that still differ were just marked modified, so
    // they are compared at their next use.
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    text_ok_invalidate();
}

// ---- kernel blessing ----

static void kbless_first_use(void)
{
    kbless_enabled = !env_starts_with("PSX_KERNEL_BLESS", '0') && psx_bios_kernel_body_count <= KBLESS_MAX_BODIES;
    s_kb_lo = psx_bios_image.kernel_lo;
    s_kb_span = psx_bios_image.kernel_hi - psx_bios_image.kernel_lo;
    s_kb_rom_off = psx_bios_image.kernel_rom_offset;
    if (s_kb_span == 0)
        kbless_enabled = 0;
    // Verification reads the ROM at offsets within this window, so one reaching past the ROM's end
    // stops the program before any read.
    if ((u64)s_kb_rom_off + s_kb_span > 524288u) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, 524288u);
        std::exit(1);
    }
}

// Answers 1 when offset is exactly the entry of a kernel body whose RAM still equals the ROM. The
// comparison runs once and its verdict is reused; an address inside a body but not at its entry
// gets 0.
int psx_kernel_bless_dispatchable(u32 offset)
{
    if (kbless_enabled < 0)
        kbless_first_use();
    // One unsigned comparison checks both ends: an offset below s_kb_lo wraps to a huge value and
    // fails as well.
    if (kbless_enabled <= 0 || offset - s_kb_lo >= s_kb_span)
        return 0;
    // Binary search over [low, high); it needs psx_bios_kernel_bodies sorted by ascending entry.
    u32 low = 0, high = psx_bios_kernel_body_count;
    while (low < high) {
        const u32 mid = (low + high) >> 1;
        const u32 entry = psx_bios_kernel_bodies[mid].entry;
        if (entry == offset) {
            const PsxBiosKernelBody& body = psx_bios_kernel_bodies[mid];
            if (kbless_state[mid] == KB_MISMATCH)
                return 0;
            if (kbless_state[mid] == KB_UNVERIFIED) {
                kbless_verifies++;
                // Maps the body's RAM address to its ROM position: with s_kb_lo 0x500 and
                // s_kb_rom_off 0x10000, a body starting at 0x620 is compared with ROM offset
                // 0x10120.
                const u8* rom = memory_get_bios_rom_ptr() + s_kb_rom_off + (body.body_start - s_kb_lo);
                if (std::memcmp(g_psx_ram + body.body_start, rom, body.body_end - body.body_start) != 0) {
                    kbless_mismatches++;
                    kbless_state[mid] = KB_MISMATCH;
                    return 0;
                }
                kbless_state[mid] = KB_EQUAL;
            }
            kbless_native_hits++;
            return 1;
        }
        if (entry < offset)
            low = mid + 1;
        else
            high = mid;
    }
    return 0;
}

void kbless_note_write(u32 offset)
{
    if (!kbless_bodies_usable() || offset - s_kb_lo >= s_kb_span)
        return;
    // Scans all bodies by extent, since the table is searched by entry and a write may land
    // anywhere in a body. There is no early exit, so overlapping bodies are all reset.
    for (u32 i = 0; i < psx_bios_kernel_body_count; i++) {
        const PsxBiosKernelBody& body = psx_bios_kernel_bodies[i];
        if (body.body_start <= offset && offset < body.body_end && kbless_state[i] != KB_UNVERIFIED) {
            kbless_state[i] = KB_UNVERIFIED;
            kbless_invalidations++;
        }
    }
}

void psx_kernel_bless_note_range(u32 offset, u32 len)
{
    if (len == 0 || !kbless_bodies_usable() || !range_touches_kernel_window(offset, len))
        return;
    kbless_invalidate_all(true);
}

void psx_kernel_bless_stats(KernelBlessStats* out)
{
    KernelBlessStats s{};
    s.body_count = psx_bios_kernel_body_count;
    // The state array holds KBLESS_MAX_BODIES entries, so the count is clamped for the loop while
    // body_count reports the full number.
    const u32 n = psx_bios_kernel_body_count < KBLESS_MAX_BODIES ? psx_bios_kernel_body_count : KBLESS_MAX_BODIES;
    for (u32 i = 0; i < n; i++) {
        s.verified += kbless_state[i] == KB_EQUAL;
        s.mismatched += kbless_state[i] == KB_MISMATCH;
    }
    s.native_hits = kbless_native_hits;
    s.verifies = kbless_verifies;
    s.invalidations = kbless_invalidations;
    if (out)
        *out = s;
}

void psx_kernel_bless_resync_after_restore(void) { kbless_invalidate_all(false); }

void psx_kernel_bless_reset_for_boot(void)
{
    // Makes the next dispatch query read the switch and the BIOS window again.
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    kbless_invalidate_all(false);
}

// ---- overlay watch ----

void overlay_watch_set_range(u32 offset, u32 len)
{
    if (len == 0 || offset > PSX_RAM_SIZE - 1)
        return;
    for (u32 page = offset >> 12; page <= last_page(offset, len); page++) {
        set_page_bit(overlay_watch_bitmap, page);
        // A watched page can never be quiet, because each store to it has to reach the generation
        // counter.
        g_ram_store_quiet[page] = 0;
    }
}

void overlay_watch_clear_range(u32 offset, u32 len)
{
    if (len == 0 || offset > PSX_RAM_SIZE - 1)
        return;
    for (u32 page = offset >> 12; page <= last_page(offset, len); page++) {
        clear_page_bit(overlay_watch_bitmap, page);
        // Recomputed rather than set to 1, as the page may have other reasons not to be quiet.
        code_validity_store_quiet_page(page);
    }
}

// A fingerprint of the range: counters 3 and 5 give 8, and one store to a watched page makes it 9.
// A caller detects a change by comparing with a sum taken earlier.
u32 overlay_watch_pagegen_sum(u32 offset, u32 len)
{
    if (len == 0 || offset > PSX_RAM_SIZE - 1)
        return 0;
    u32 sum = 0;
    for (u32 page = offset >> 12; page <= last_page(offset, len); page++)
        sum += overlay_page_gen[page];
    return sum;
}

// Call this once RAM holds the restored bytes, because the text guard compares them with the
// reference here.
void overlay_watch_invalidate_after_ram_restore(void)
{
    for (u32& gen : overlay_page_gen)
        gen++;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    kbless_invalidate_all(false);
    overlay_loader_resync_validation_after_restore();
}

// ---- the RAM store path ----

void code_validity_note_ram_store(u32 offset, u32 width, u32 value)
{
    const u32 page = offset >> 12;
    if (offset <= 0xFFFF) {
        // The first store to a clean kernel page dirties it; later stores find the bit set and
        // leave the generations alone.
        if (!page_bit(dirty_ram_bitmap, page)) {
            set_page_bit(dirty_ram_bitmap, page);
            g_dirty_ram_code_gen++;
            text_ok_invalidate();
        }
        // Runs even when the page is already dirty, since a body can be verified after its page
        // was dirtied and a later store must still undo that verdict.
        kbless_note_write(offset);
    }
    if (text_ref_image && g_text_ref_lo <= offset && offset + width <= g_text_ref_hi) {
        const u8* ref = text_ref_image + (offset - g_text_ref_lo);
        for (u32 i = 0; i < width; i++) {
            // Takes the stored value apart in little-endian order: 0x11223344 puts 0x44 at offset.
            // A store that rewrites the reference's own bytes does not mark the page.
            if (ref[i] != (u8)(value >> (8 * i))) {
                if (!page_bit(text_modified_bitmap, page)) {
                    set_page_bit(text_modified_bitmap, page);
                    text_ok_invalidate();
                }
                break;
            }
        }
    }
    if (page_bit(g_dirty_ram_exec_page_bitmap, page)) {
        clear_page_bit(g_dirty_ram_exec_page_bitmap, page);
        // Comes after the bit is cleared, so the page can turn quiet again if nothing else holds
        // it.
        code_validity_store_quiet_page(page);
        // Drops the page's executed-PC marks, 128 bytes per page: page 0x20 starts at byte 0x1000.
        // Bumping the generation then expires remembered failures that relied on this page's
        // bytes.
        std::memset(g_dirty_ram_exec_pc_bitmap + page * 128, 0, 128);
        g_dirty_ram_exec_clear_gen++;
        std::memset(g_dirty_ram_dispatch_pc_bitmap + page * 128, 0, 128);
    }
    // Unlike the marks above, this fires on every store, so the page's generation counts each
    // write while it is watched.
    if (page_bit(overlay_watch_bitmap, page)) {
        overlay_page_gen[page]++;
        overlay_loader_note_code_write();
        overlay_loader_active_write_check(offset, width);
    }
}
