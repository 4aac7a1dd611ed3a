// Native overlay dispatch: validation, the negative and range caches, the
// active stack and call ring, the block list, the rank bisection and the
// lookup probe. The static variants' check and the store and restore hooks
// are here too: all of them are about whether RAM still holds the code a
// native function was compiled from.

#include "overlay/overlay_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/hex.h"
#include "debug/debug_frames.h"
#include "overlay/overlay_calls.h"
#include "overlay/overlay_hooks.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_msg.h"
#include "overlay/overlay_services.h"
#include "overlay/overlay_shadow.h"
#include "runtime/code_validity.h"
#include "runtime/exceptions.h"
#include "runtime/game_tables.h"
#include "runtime/hash.h"
#include "runtime/interp_diag.h"
#include "runtime/memory.h"
#include "savestate/netplay.h"

// Candidate indices of the native frames now running, outermost first. The depth next to it may
// grow past the array, so a reader has to clamp it before indexing.
s32 s_active_stack[OVERLAY_ACTIVE_MAX];
int s_active_depth;
// Entry address of the innermost native candidate running, 0 for none. overlay_run_candidate saves
// the outer value and puts it back when the call returns.
u32 s_native_inprogress;
int s_native_exec = 1;
int s_diff_mode;
// 0 leaves the shadow diff unrestricted, and then diff_selected stops picking a candidate after 32
// passes. With an address set there is no such cap.
u32 s_diff_addr;

namespace {

// Each slot count must stay a power of two, because slots are chosen by masking with the count
// minus one.
constexpr int MISS_SLOTS = 16384;
constexpr int RANGE_SLOTS = 16384;
constexpr int RING_SLOTS = 16384;
constexpr int HOT_SLOTS = 256;
constexpr int STATIC_SLOTS = 4096;

// A remembered miss holds only while all three generations are unchanged, so bumping any one of
// them voids every older entry without a clear.
struct MissEntry {
    u32 address, dirty_gen, watched_gen, loader_gen;
};
// Best candidate found for a pc under one candidate generation. A stored -1 is never taken as an
// answer, since a candidate refused now may match later when its code is back in RAM.
struct RangeEntry {
    u32 pc, gen;
    s32 cand;
};
// A seq of 0 marks a slot not used yet. returned stays 0 while the call runs, and also when a long
// jump left it.
struct RingEntry {
    u32 address, crc, frame;
    u64 seq;
    u32 returned;
};
// Direct mapped: another entry that lands on the slot takes it over and restarts the count, so the
// counts are approximate.
struct HotSlot {
    u32 address;
    u64 count;
};
// Null ranges mark a free slot. sum is the page generation sum at which result was worked out;
// result may be a match or a mismatch.
struct StaticSlot {
    const PsxCodeRange* ranges;
    u32 count, crc, sum, result;
};

MissEntry s_lazy_miss_cache[MISS_SLOTS];
RangeEntry s_range_pc_cache[RANGE_SLOTS];
RingEntry s_nring[RING_SLOTS];
// Starts at 1 so that 0 can mark an empty ring slot.
u64 s_nring_seq = 1;
u64 s_native_calls_total;
HotSlot s_native_hot[HOT_SLOTS];
StaticSlot s_static_match_cache[STATIC_SLOTS];
u64 s_static_rehash, s_static_miss, s_static_fast;

u32 s_native_block[OVERLAY_NATIVE_BLOCK_MAX];
int s_native_block_n;
u64 s_native_block_hits;

u32 s_native_rank_limit = OVERLAY_RANK_LIMIT_OFF;
u32 s_native_rank_next;
u64 s_native_rank_blocked;

// A pc of 0 means no probe. Outcomes written in this file: 0 no candidate by range, 2 handed to
// native code, 3 the candidate touches a device, 4 native execution off or block listed, 5
// reserved for the shadow diff, 7 beyond the rank limit. Dispatches that find an exact entry leave
// the probe alone.
struct Probe {
    u32 pc, count, entry;
    int cand = -2, ranges = -1, matched = -1, outcome = -1, in_range;
} s_probe;

// s_would_run_native counts dispatches that had a validated candidate but were turned down by a
// switch, the block list or the rank limit. Each of them is counted as interpreted too.
u64 s_disp_interp, s_disp_native, s_would_run_native;
u64 s_gen_fastpath, s_rehash, s_rehash_miss, s_stale_refused;
u32 s_revalidations, s_invalidations, s_smc_blacklists;
u32 s_smc_pc, s_smc_addr, s_smc_size, s_last_crc;

// Drops the top three address bits, so 0x80012340 and 0xA0012340 both become 0x00012340. Entries,
// ranges and cache keys are compared in this form.
u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

bool clean_static_text(u32 a) { return a >= 0x10000u && a < g_overlay_region_floor && !dirty_ram_is_dirty(a); }

// Instructions are word aligned, so the two low bits are dropped first. Addresses 64 KiB apart,
// such as 0x10000 and 0x20000, share a slot, which is why miss_hit compares the whole address.
MissEntry& miss_slot(u32 a) { return s_lazy_miss_cache[(a >> 2) & (MISS_SLOTS - 1)]; }

bool miss_hit(u32 a)
{
    const MissEntry& e = miss_slot(a);
    return e.address == a && e.dirty_gen == g_dirty_ram_code_gen && e.watched_gen == s_watched_code_gen &&
           e.loader_gen == s_lazy_loader_gen;
}

// Records the miss (clean static text never) and counts the dispatch as interpreted.
int miss(u32 a)
{
    // The dispatcher does not consult the miss cache for clean static text, so an entry for it
    // would only push out a useful one.
    if (!clean_static_text(a))
        miss_slot(a) = {a, g_dirty_ram_code_gen, s_watched_code_gen, s_lazy_loader_gen};
    s_disp_interp++;
    return 0;
}

int interpreted()
{
    s_disp_interp++;
    return 0;
}

// For a candidate that passed validation but may not run by policy. The 0 sends the caller to the
// interpreter.
int refused()
{
    s_would_run_native++;
    s_disp_interp++;
    return 0;
}

// Expects a physical address, the form in which overlay_loader_native_block_add stores them.
bool block_listed(u32 a)
{
    for (int i = 0; i < s_native_block_n; i++)
        if (s_native_block[i] == a)
            return true;
    return false;
}

// State changes in this file go through here to keep s_valid_count equal to the number of valid
// candidates; writing c.state directly would make the reported count drift.
void set_state(OverlayCandidate& c, int state)
{
    if (c.state == CAND_VALID && state != CAND_VALID) {
        if (s_valid_count > 0)
            s_valid_count--;
    } else if (c.state != CAND_VALID && state == CAND_VALID) {
        s_valid_count++;
    }
    c.state = state;
}

// The validation of both paths; by_range: a matching stale candidate becomes
// valid without counting a revalidation, and an unchanged valid one counts.
bool validate(OverlayCandidate& c, bool by_range)
{
    // Dead is final: a candidate killed for a write into its running code is not revived, even if
    // RAM holds the same bytes again.
    if (c.state == CAND_DEAD)
        return false;
    // Page generations are the cheap test. While their sum is unchanged the last verdict stands,
    // so a valid candidate runs and a stale one is refused without hashing.
    const u32 sum = overlay_ranges_pagegen_sum(c.start, c.len, c.count);
    if (sum == c.val_gen) {
        if (c.state == CAND_VALID) {
            s_gen_fastpath++;
            return true;
        }
        return false;
    }
    const u32 crc = overlay_ranges_crc(c.start, c.len, c.count);
    s_rehash++;
    s_last_crc = crc;
    // Stored before the verdict is known, so a mismatch is remembered as well. Otherwise a stale
    // candidate would be hashed again at every dispatch.
    c.val_gen = sum;
    // An equal CRC is not enough on its own; the ranges must also pass the delay slot test.
    if (crc == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.count)) {
        if (c.state == CAND_STALE && !by_range)
            s_revalidations++;
        set_state(c, CAND_VALID);
        return true;
    }
    s_rehash_miss++;
    s_stale_refused++;
    // Only the step from valid to stale is an invalidation. A stale candidate that fails another
    // hash adds to the miss counters alone.
    if (c.state == CAND_VALID)
        s_invalidations++;
    set_state(c, CAND_STALE);
    return false;
}

bool range_candidate_matches(int index, u32 a)
{
    OverlayCandidate& c = s_cand[index];
    if (c.state == CAND_DEAD || c.count < 1)
        return false;
    bool inside = false;
    u32 lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.count; r++) {
        // One unsigned comparison checks both bounds: for a = 0x100 and a start of 0x200 the
        // difference wraps to 0xFFFFFF00, which is not below the length.
        inside = inside || a - c.start[r] < c.len[r];
        lowest = c.start[r] < lowest ? c.start[r] : lowest;
    }
    // Only a candidate whose lowest range begins at its entry may be entered in the middle.
    // validate comes last because it may hash RAM and change the state.
    return inside && lowest == c.entry && validate(c, true);
}

// Live candidates whose ranges contain a (the probe's count).
int live_in_range(u32 a)
{
    int n = 0;
    for (int i = 0; i < s_cand_n; i++) {
        const OverlayCandidate& c = s_cand[i];
        // Nothing is validated here, so stale candidates are counted along with valid ones.
        if (c.state == CAND_DEAD)
            continue;
        for (int r = 0; r < c.count; r++)
            if (a - c.start[r] < c.len[r]) {
                // Counted once, even if several of its ranges hold the address.
                n++;
                break;
            }
    }
    return n;
}

// An owner without a listed module, such as one still being loaded, gets a placeholder, so the
// caller's %s never receives null.
const char* owner_path(int owner)
{
    const char* path = owner >= 0 && owner < overlay_loader_module_count() ? overlay_loader_module_path(owner) : nullptr;
    return path ? path : "<loading>";
}

// Bisection aid: candidates are numbered from 1 in the order they first ask to run natively, and
// those above the limit are refused. With a limit of 5 the sixth new candidate and all later ones
// are interpreted, so repeated runs with other limits narrow a fault down to one candidate.
bool native_rank_allows(int index, u32 pc)
{
    if (s_native_rank_limit == OVERLAY_RANK_LIMIT_OFF)
        return true;
    OverlayCandidate& c = s_cand[index];
    // Rank 0 means not numbered yet. The rank is kept in the candidate, so it is printed once and
    // the answer stays the same for a given limit.
    if (c.native_rank == 0) {
        c.native_rank = ++s_native_rank_next;
        std::printf("quorvalin: native-rank rank=%u candidate=%d owner=0x%08X pc=0x%08X crc=0x%08X dll=%s "
                    "frame=%llu cycle=%llu allow=%d\n",
                    c.native_rank, index, c.entry, pc, c.crc, owner_path(c.owner), (unsigned long long)s_frame_count,
                    (unsigned long long)psx_get_cycle_count(), c.native_rank <= s_native_rank_limit);
        std::fflush(stdout);
    }
    if (c.native_rank <= s_native_rank_limit)
        return true;
    s_native_rank_blocked++;
    return false;
}

bool diff_selected(int index, u32 pc)
{
    const OverlayCandidate& c = s_cand[index];
    return s_diff_mode && pc > 0xFFFFu && cand_selected_for_diff(index) && (s_diff_addr != 0 || c.diff_passes < 32);
}

// The test for 0 keeps an unset probe from matching a dispatch at address 0.
void probe_outcome(u32 a, int outcome)
{
    if (s_probe.pc != 0 && s_probe.pc == a)
        s_probe.outcome = outcome;
}

// Runs a validated candidate from its entry. The order of the gates matters: device access rules
// out native code altogether, and the shadow diff comes before the native switch, so diffs still
// run with native execution off.
int run_exact(CPUState* cpu, int index, u32 pc)
{
    OverlayCandidate& c = s_cand[index];
    if (c.device_touch)
        return interpreted();
    if (diff_selected(index, pc) && !s_in_shadow) {
        // No diff is started inside an exception; the dispatch is noted as gated and interpreted.
        if (psx_get_in_exception()) {
            overlay_shadow_note_gated();
            return interpreted();
        }
        // The 1 tells the dispatcher that this dispatch is done and must not be interpreted as
        // well.
        run_shadow_diff(cpu, index, pc);
        return 1;
    }
    if (!s_native_exec)
        return refused();
    if (block_listed(c.entry)) {
        s_native_block_hits++;
        return refused();
    }
    if (!native_rank_allows(index, pc))
        return refused();
    return overlay_run_candidate(cpu, index, pc, 0);
}

// Like run_exact, but for a pc inside the candidate's ranges, and it reports each outcome to the
// probe.
int run_range(CPUState* cpu, int index, u32 a, u32 pc)
{
    OverlayCandidate& c = s_cand[index];
    if (c.device_touch) {
        probe_outcome(a, 3);
        return interpreted();
    }
    // The candidate being compared re-enters its own code during the shadow run. This must come
    // before the diff test below, which would send the rest of the native side to the interpreter.
    if (s_in_shadow && s_shadow_cand == index) {
        probe_outcome(a, 2);
        return overlay_run_candidate(cpu, index, pc, 1);
    }
    // A diff begins only at a candidate's entry, so a selected candidate met in the middle is
    // interpreted.
    if (diff_selected(index, pc)) {
        probe_outcome(a, 5);
        overlay_shadow_note_gated();
        return interpreted();
    }
    // Listing either the function's entry or the exact pc blocks the run; when both are listed it
    // is still one hit.
    const bool entry_blocked = block_listed(c.entry), pc_blocked = block_listed(a);
    if (!s_native_exec || entry_blocked || pc_blocked) {
        if (entry_blocked || pc_blocked)
            s_native_block_hits++;
        probe_outcome(a, 4);
        return refused();
    }
    if (!native_rank_allows(index, pc)) {
        probe_outcome(a, 7);
        return refused();
    }
    probe_outcome(a, 2);
    return overlay_run_candidate(cpu, index, pc, 1);
}

void read_env()
{
    if (const char* v = std::getenv("PSX_NATIVE_BLOCK"); v && *v) {
        int added = 0;
        char* p = const_cast<char*>(v);
        while (*p) {
            if (*p == ',' || *p == ' ' || *p == '\t') {
                p++;
                continue;
            }
            char* end = nullptr;
            // Base 0 accepts decimal as well as 0x-prefixed hexadecimal numbers.
            const u32 n = strtoul32(p, &end, 0);
            if (end == p) { // not a number: skip to the next separator
                while (*p && *p != ',' && *p != ' ' && *p != '\t')
                    p++;
                continue;
            }
            p = end;
            const int before = s_native_block_n;
            // The add returns the new count, the old count for a duplicate and -1 when full, so
            // only real additions are counted. For "0x80010000,0x10000" that is one, since both
            // mask to 0x10000.
            if (n != 0 && overlay_loader_native_block_add(n) > before)
                added++;
        }
        overlay_loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies",
                           v);
    }
    if (const char* v = std::getenv("PSX_NATIVE_RANK_LIMIT"); v && *v) {
        // Ranks start at 1, so a limit of 0 refuses every candidate.
        const u32 n = strtoul32(v, nullptr, 0);
        s_native_rank_limit = n == 0xFFFFFFFFu ? 0xFFFFFFFEu : n;
        std::printf("quorvalin: PSX_NATIVE_RANK_LIMIT=%u: first-seen candidate bisection ON\n", s_native_rank_limit);
        std::fflush(stdout);
    }
    if (env_set_not_0("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        overlay_loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    overlay_irq_env_init();
    if (env_set_not_0("PSX_OVERLAY_DIFF")) {
        s_diff_mode = 1;
        overlay_loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        // This only narrows the diff; PSX_OVERLAY_DIFF is what turns it on. A value that parses to
        // 0 leaves it unrestricted.
        s_diff_addr = strtoul32(v, nullptr, 0);
        overlay_loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
}

} // namespace

// Returns the caches, counters, switches and frame tracking of the dispatcher to their start
// values. The candidate table is not touched here.
void overlay_dispatch_init(void)
{
    std::memset(s_range_pc_cache, 0, sizeof s_range_pc_cache);
    std::memset(s_nring, 0, sizeof s_nring);
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    std::memset(s_static_match_cache, 0, sizeof s_static_match_cache);
    overlay_lazy_miss_cache_clear();
    s_nring_seq = 1;
    s_native_calls_total = 0;
    s_static_rehash = s_static_miss = s_static_fast = 0;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_native_rank_limit = OVERLAY_RANK_LIMIT_OFF;
    s_native_rank_next = 0;
    s_native_rank_blocked = 0;
    s_probe = Probe{};
    s_disp_interp = s_disp_native = s_would_run_native = 0;
    s_gen_fastpath = s_rehash = s_rehash_miss = s_stale_refused = 0;
    s_revalidations = s_invalidations = s_smc_blacklists = 0;
    s_smc_pc = s_smc_addr = s_smc_size = s_last_crc = 0;
    s_active_depth = 0;
    s_native_inprogress = 0;
    s_native_exec = 1;
    s_diff_mode = 0;
    s_diff_addr = 0;
    // Has to be last: the resets above would wipe the block list, rank limit and switches taken
    // from the environment.
    read_env();
}

// Not a plain query: it may hash guest RAM, change the candidate's state and move the validation
// counters.
int overlay_cand_usable(int index) { return validate(s_cand[index], false); }

// Bars later dispatches only. A native call of the candidate that is already running goes on to
// its end.
void overlay_cand_kill(int index)
{
    set_state(s_cand[index], CAND_DEAD);
}

// Finds the best live candidate that contains a physical address, or -1. It serves a pc in the
// middle of a function, where no entry is registered.
int overlay_find_by_range(u32 a)
{
    // The RAM bound also protects the page table index further down.
    if (a >= PSX_RAM_SIZE || !s_active.load(std::memory_order_relaxed))
        return -1;
    RangeEntry& e = s_range_pc_cache[(a * 0x9E3779B1u) & (RANGE_SLOTS - 1)];
    // The generation covers changes to the candidate set, not to RAM, so a cached candidate is
    // validated again before it is returned.
    if (e.gen == s_range_candidate_generation && e.pc == a && e.cand >= 0 && range_candidate_matches(e.cand, a))
        return e.cand;
    int best = -1;
    // The highest rank wins and a tie goes to the higher index. The ranks are compared first so
    // that RAM is hashed only for a candidate that would beat the best so far.
    const auto consider = [&](int i) {
        if ((best < 0 || s_cand[i].rank > s_cand[best].rank || (s_cand[i].rank == s_cand[best].rank && i > best)) &&
            range_candidate_matches(i, a))
            best = i;
    };
    // After an overflow the page lists may lack some candidates, so all of them are scanned
    // instead.
    if (s_range_index_overflow) {
        for (int i = 0; i < s_cand_n; i++)
            consider(i);
    } else {
        // The lists are kept per 4 KiB page: address 0x12345 walks the list of page 0x12.
        for (int l = s_range_page_head[a >> 12]; l >= 0; l = s_range_links[l].next)
            consider(s_range_links[l].cand);
    }
    e = {a, s_range_candidate_generation, best};
    return best;
}

// Calls the module function with all bookkeeping around it. Returns 1 when the guest moved on, or
// 0 when the interpreter has to take over from cpu->pc. The caller must have validated the
// candidate.
int overlay_run_candidate(CPUState* cpu, int index, u32 pc, int range)
{
    OverlayCandidate& c = s_cand[index];
    s_native_calls_total++;
    const u64 seq = s_nring_seq++;
    const int slot = (int)(seq & (RING_SLOTS - 1));
    s_nring[slot] = {range ? pc : c.entry, c.crc, (u32)s_frame_count, seq, 0}; // a range run by its pc as dispatched
    // Kept in a local so that nested native calls unwind to the right outer entry.
    const u32 outer = s_native_inprogress;
    s_native_inprogress = c.entry;
    if (s_native_hot_enabled) {
        HotSlot& h = s_native_hot[((c.entry >> 2) * 0x9E3779B1u) & (HOT_SLOTS - 1)];
        if (h.address != c.entry)
            h = {c.entry, 0};
        h.count++;
    }
    // Every frame is counted, the first 64 recorded: a frame still running
    // keeps its record however deep the calls inside it went.
    const int depth = s_active_depth++;
    if (depth < OVERLAY_ACTIVE_MAX)
        s_active_stack[depth] = index;
    s_disp_native++;
    // The same function serves both kinds of run, so a start in the middle is passed through
    // cpu->pc.
    if (range)
        cpu->pc = pc;
    if (!range)
        dirty_ram_log_marker(c.entry, (u32)seq, 0);
    overlay_call_module(c.fn, c.owner, cpu);
    if (!range)
        dirty_ram_log_marker(c.entry, (u32)seq, 1);
    // Runs before the frame is popped, so a handler that overwrites this candidate's code can
    // still find it on the active stack.
    overlay_post_dispatch_irq_pump(cpu);
    s_active_depth = depth; // frames a long jump left behind go with this one
    s_native_inprogress = outer;
    // Calls nested inside may have gone round the 16384 slots, in which case the slot now belongs
    // to a newer call and must not be marked.
    if (s_nring[slot].seq == seq)
        s_nring[slot].returned = 1;
    // Left where it was entered, it ran nothing the interpreter would not run
    // again from there (the instruction there is one it hands back, an LWC2 or
    // an overflowing ADD): dispatched again, it would do the same for good.
    const bool no_progress = phys(cpu->pc) == (range ? phys(pc) : c.entry);
    // The dispatch is moved from the native to the interpreted count. The call total and the ring
    // keep the attempt. The flag is cleared so that it cannot fail the next call.
    if (g_native_bad_entry || no_progress) {
        g_native_bad_entry = 0;
        s_disp_native--;
        s_disp_interp++;
        return 0;
    }
    return 1;
}

// Tries candidates registered at this exact address, then, in CPS mode, those whose ranges contain
// it, and loads a module at most once in between. Returns 1 when the code was run and 0 when the
// caller must interpret.
int overlay_loader_dispatch(CPUState* cpu, u32 pc)
{
    if (!s_active.load(std::memory_order_relaxed))
        return 0;
    const u32 a = phys(pc);
    const bool static_text = clean_static_text(a);
    // Spares the whole search for an address that recently had nothing to run and for which
    // nothing has changed since.
    if (!static_text && miss_hit(a))
        return interpreted();
    bool loaded = false;
    // Goes round twice at most: the second pass looks again after a successful load, and loaded
    // prevents a third.
    for (;;) {
        int head = overlay_cand_head(a);
        if (head >= 0) {
            for (int i = head; i >= 0; i = s_cand[i].next)
                if (overlay_cand_usable(i))
                    return run_exact(cpu, i, pc);
            // Candidates exist here but none matches RAM. Outside clean static text another module
            // may hold the code now present, so one load is tried before giving up.
            if (loaded || static_text)
                return miss(a);
            // Nothing is loaded while loads are frozen or netplay is resimulating; the address is
            // then recorded as a miss like a failed load.
            if (overlay_loader_load_frozen() || psx_netplay_is_resimulating() || !try_load_region(a))
                return miss(a);
            loaded = true;
            continue;
        }
        int range = g_psx_cps_mode ? overlay_find_by_range(a) : -1;
        // This return is deliberately plain: neither the interpreted counter nor the miss cache
        // changes.
        if (static_text && range < 0) {
            probe_outcome(a, 0);
            return 0;
        }
        // A range candidate that touches a device would be interpreted anyway, so when the lazy
        // manifest names an entry at this very address, loading it may give an exact candidate
        // instead.
        if (range < 0 || (s_cand[range].device_touch && overlay_lazy_entry_at(a))) {
            if (!loaded && !overlay_loader_load_frozen() && !psx_netplay_is_resimulating() && try_load_region(a)) {
                loaded = true;
                continue;
            }
            if (range < 0) {
                probe_outcome(a, 0);
                return miss(a);
            }
            probe_outcome(a, 3);
            return 0;
        }
        if (s_probe.pc != 0 && s_probe.pc == a) {
            s_probe.count++;
            s_probe.cand = range;
            s_probe.entry = s_cand[range].entry;
            s_probe.ranges = s_cand[range].count;
            s_probe.matched = 1;
            s_probe.in_range = live_in_range(a);
        }
        return run_range(cpu, range, a, pc);
    }
}

// The entry for guest calls. It declines at once unless a candidate is registered or a lazy
// manifest entry exists at the target, so a call never starts in the middle of a function unless
// loading left it no exact match.
int overlay_loader_call_native(CPUState* cpu, u32 pc)
{
    if (!s_active.load(std::memory_order_relaxed) || !s_native_exec)
        return 0;
    const u32 a = phys(pc);
    if (overlay_cand_head(a) < 0 && !overlay_lazy_entry_at(a))
        return 0;
    const bool fp = overlay_fp_enabled() != 0;
    u32 before[34];
    if (fp)
        overlay_regs_snap(before, cpu);
    const bool unit = overlay_unit_defer_enabled() != 0;
    // Raised for the length of the call so that interrupt checks can see they are inside a call
    // unit. A long jump skips the decrement below; overlay_loader_frame_back then restores the
    // depth.
    if (unit)
        g_call_unit_depth++;
    const int ran = overlay_loader_dispatch(cpu, pc);
    if (unit)
        g_call_unit_depth--;
    if (ran && fp)
        overlay_fp_log(pc, before, cpu, 1);
    return ran;
}

// Tells whether RAM still holds the code a static variant was compiled from. The verdict is cached
// under the table's address, count and CRC, and reused until the page generation sum changes.
// Since the table is known by its address, its contents must not change.
int psx_overlay_static_code_matches(const PsxCodeRange* ranges, u32 count, u32 crc)
{
    if (!g_psx_ram || !ranges || count < 1 || count > 4096) {
        s_static_miss++;
        return 0;
    }
    u32 sum = 0;
    for (u32 i = 0; i < count; i++) {
        const PsxCodeRange& r = ranges[i];
        const u32 s = phys(r.start);
        // Comparing the length with the room left avoids an overflow in start plus length. With 2
        // MiB of RAM, a start of 0x1FFFF0 leaves 0x10 bytes, so a length of 0x20 is refused.
        if (s >= PSX_RAM_SIZE || r.length == 0 || r.length > PSX_RAM_SIZE - s) {
            s_static_miss++;
            return 0;
        }
        sum += overlay_watch_pagegen_sum(s, r.length);
    }
    const uintptr_t p = reinterpret_cast<uintptr_t>(ranges);
    u32 h = (u32)(crc ^ (count * 0x9E3779B9u) ^ (u32)(p >> 4) ^ (u32)(p >> 19));
    StaticSlot* slot = nullptr;
    // Linear probing: the search ends at the matching slot or the first free one. Slots are only
    // ever cleared all together, so no gap can hide a later entry. With the table full, slot stays
    // null and the verdict is computed but not stored.
    for (int probes = 0; probes < STATIC_SLOTS; probes++, h++) {
        StaticSlot& s = s_static_match_cache[h & (STATIC_SLOTS - 1)];
        if (!s.ranges || (s.ranges == ranges && s.count == count && s.crc == crc)) {
            slot = &s;
            break;
        }
    }
    // A remembered mismatch is returned from here as readily as a match.
    if (slot && slot->ranges && slot->sum == sum) {
        s_static_fast++;
        return (int)slot->result;
    }
    // One CRC-32 runs over all ranges as if they were joined, so their order in the table counts.
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; i++) {
        // The range is put under watch so that later writes show up in its page generations; the
        // cached verdict depends on that.
        overlay_watch_set_range(phys(ranges[i].start), ranges[i].length);
        c = crc32_update(c, g_psx_ram + phys(ranges[i].start), ranges[i].length);
    }
    s_static_rehash++;
    const u32 result = ~c == crc;
    if (!result)
        s_static_miss++;
    if (slot)
        *slot = {ranges, count, crc, sum, result};
    return (int)result;
}

// Kills any running candidate whose own code a store overwrites. Ranges are half open: for code at
// 0x10000 of length 0x100, a 4-byte write at 0x100FC hits and one at 0x10100 does not.
void overlay_loader_active_write_check(u32 address, u32 size)
{
    const u32 lo = phys(address), hi = lo + size;
    // Deeper frames were counted but never stored, so the walk stops at the end of the array.
    const int recorded = s_active_depth < OVERLAY_ACTIVE_MAX ? s_active_depth : OVERLAY_ACTIVE_MAX;
    for (int k = 0; k < recorded; k++) {
        const int index = s_active_stack[k];
        OverlayCandidate& c = s_cand[index];
        // A recursive function sits on the stack more than once; this keeps it from being counted
        // and logged again.
        if (c.state == CAND_DEAD)
            continue;
        for (int r = 0; r < c.count; r++) {
            if (lo < c.start[r] + c.len[r] && c.start[r] < hi) {
                overlay_cand_kill(index);
                s_smc_blacklists++;
                s_smc_pc = g_debug_last_store_pc;
                s_smc_addr = address;
                s_smc_size = size;
                overlay_loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
                break;
            }
        }
    }
}

// After a restore RAM may differ although the generations look the same, so earlier verdicts must
// not be reused. States are kept until the next validation decides.
void overlay_loader_resync_validation_after_restore(void)
{
    // Flips the top bit, 5 becoming 0x80000005, so a value that agreed with its page sum no longer
    // does and validate hashes RAM.
    for (int i = 0; i < s_cand_n; i++)
        s_cand[i].val_gen += 0x80000000u;
    // Zeroed slots have null ranges and count as free, so every static variant is hashed again.
    std::memset(s_static_match_cache, 0, sizeof s_static_match_cache);
}

void overlay_lazy_miss_cache_clear(void) { std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache); }

// Records the native nesting before something that may leave frames by a long jump. The stack
// entries need no copy, because frames started later write only at or above the saved depth.
OverlayFrameMark overlay_loader_frame_mark(void)
{
    return {s_active_depth, s_native_inprogress, g_call_unit_depth, g_overlay_flush_pending_cycles};
}

void overlay_loader_frame_back(const OverlayFrameMark* mark)
{
    s_active_depth = mark->active_depth;
    s_native_inprogress = mark->inprogress;
    g_call_unit_depth = mark->unit_depth;
    // Unchanged on most deliveries (a handler that ran no native frame): no modes refresh then.
    if (g_overlay_flush_pending_cycles != mark->flush) {
        // The pointer and the store hook change together: the hook is armed exactly when a flush
        // counter is set.
        g_overlay_flush_pending_cycles = mark->flush;
        psx_store_hook_arm(PSX_STORE_HOOK_OVERLAY_FLUSH, mark->flush != nullptr);
    }
}

// Only for when no native frame will return any more. One that did would write back the depth and
// entry it had saved.
void overlay_loader_native_frames_abandoned(void)
{
    s_active_depth = 0;
    s_native_inprogress = 0;
}

// ---- switches, lists and the probe ----

void overlay_loader_set_native_exec(int on) { s_native_exec = on != 0; }
int overlay_loader_get_native_exec(void) { return s_native_exec; }
u32 overlay_loader_native_inprogress(void) { return s_native_inprogress; }
u32 overlay_loader_get_inprogress(void) { return s_native_inprogress; }

// Returns the number of entries, unchanged for a duplicate, or -1 when the list is full. Any
// mirror of an address may be given.
int overlay_loader_native_block_add(u32 address)
{
    const u32 a = phys(address);
    if (block_listed(a))
        return s_native_block_n;
    if (s_native_block_n >= OVERLAY_NATIVE_BLOCK_MAX)
        return -1;
    s_native_block[s_native_block_n++] = a;
    return s_native_block_n;
}

void overlay_loader_native_block_clear(void)
{
    s_native_block_n = 0;
    s_native_block_hits = 0;
}

// Returns the full count whatever max is, so a caller can pass null first to learn the size.
int overlay_loader_native_block_list(u32* out, int max)
{
    for (int i = 0; out && i < max && i < s_native_block_n; i++)
        out[i] = s_native_block[i];
    return s_native_block_n;
}

u64 overlay_loader_native_block_hits(void) { return s_native_block_hits; }

// Forgets the results of the earlier probe; a pc of 0 turns probing off.
void overlay_loader_cps_probe_set(u32 pc)
{
    s_probe = Probe{};
    s_probe.pc = phys(pc);
}

u32 overlay_loader_cps_probe_get(u32* count, u32* found_entry, int* candidate, int* ranges, int* matched,
                                 int* outcome, int* in_range)
{
    if (count)
        *count = s_probe.count;
    if (found_entry)
        *found_entry = s_probe.entry;
    if (candidate)
        *candidate = s_probe.cand;
    if (ranges)
        *ranges = s_probe.ranges;
    if (matched)
        *matched = s_probe.matched;
    if (outcome)
        *outcome = s_probe.outcome;
    if (in_range)
        *in_range = s_probe.in_range;
    return s_probe.pc;
}

// ---- getters ----

void overlay_loader_get_counters(u32* loads, u32* invalidations, u32* unlisted_exports, u64* native_dispatches,
                                 u64* interp_dispatches, u64* stale_blocked, u32* smc_pc, u32* smc_address,
                                 u32* smc_size, u32* module_count, u32* revalidations)
{
    const u32 modules = (u32)overlay_loader_module_count();
    if (loads)
        *loads = modules;
    if (invalidations)
        *invalidations = s_invalidations;
    if (unlisted_exports)
        *unlisted_exports = overlay_loader_unlisted_exports();
    if (native_dispatches)
        *native_dispatches = s_disp_native;
    if (interp_dispatches)
        *interp_dispatches = s_disp_interp;
    // Counts failed hashes only. A stale candidate refused on unchanged generations does not add
    // to it.
    if (stale_blocked)
        *stale_blocked = s_stale_refused;
    if (smc_pc)
        *smc_pc = s_smc_pc;
    if (smc_address)
        *smc_address = s_smc_addr;
    if (smc_size)
        *smc_size = s_smc_size;
    if (module_count)
        *module_count = modules;
    if (revalidations)
        *revalidations = s_revalidations;
}

void overlay_loader_get_reload_debug(int* valid, u32* smc_blacklists, int* registered, u32* modules, u32* last_crc,
                                     u64* rehashes, u64* rehash_misses, u32* last_crc_again)
{
    if (valid)
        *valid = s_valid_count;
    if (smc_blacklists)
        *smc_blacklists = s_smc_blacklists;
    if (registered)
        *registered = s_cand_n;
    if (modules)
        *modules = (u32)overlay_loader_module_count();
    if (last_crc)
        *last_crc = s_last_crc;
    if (rehashes)
        *rehashes = s_rehash;
    if (rehash_misses)
        *rehash_misses = s_rehash_miss;
    if (last_crc_again)
        *last_crc_again = s_last_crc;
}

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, u32* regions, int max_regions,
                               int* region_count, u32* last_crc, int* last_file_found)
{
    if (active)
        *active = s_active.load();
    if (valid_count)
        *valid_count = s_valid_count;
    if (regions_checked)
        *regions_checked = s_checked_n;
    if (cache_dir && cache_dir_size)
        std::snprintf(cache_dir, cache_dir_size, "%s", overlay_loader_cache_root());
    if (game_id && game_id_size)
        std::snprintf(game_id, game_id_size, "%s", overlay_loader_game_id());
    // region_count is the number copied out, limited by max_regions, while regions_checked is the
    // true total.
    int n = 0;
    for (; regions && n < max_regions && n < s_checked_n; n++)
        regions[n] = s_checked[n];
    if (region_count)
        *region_count = n;
    if (last_crc)
        *last_crc = s_last_crc;
    if (last_file_found)
        *last_file_found = s_lazy_files_found != 0;
}

// Candidates valid at present, not all those in the table; the reload debug getter reports the
// latter as registered.
int overlay_loader_registered_count(void) { return s_valid_count; }
u64 overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
int overlay_loader_range_link_count(void) { return s_range_link_n; }
int overlay_loader_range_index_overflow(void) { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_count(void) { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_man_overflow; }
u64 overlay_loader_candidate_overflow(void) { return overlay_loader_dropped_candidates(); }
u64 overlay_loader_would_run_native(void) { return s_would_run_native; }
u64 overlay_loader_native_calls_total(void) { return s_native_calls_total; }

void overlay_loader_static_match_stats(u64* rehashes, u64* crc_misses, u64* fast_paths)
{
    if (rehashes)
        *rehashes = s_static_rehash;
    if (crc_misses)
        *crc_misses = s_static_miss;
    if (fast_paths)
        *fast_paths = s_static_fast;
}

// Returns the most called entry since the last take and restarts every count. With no calls noted
// both outputs are 0, and on a tie the earlier slot wins.
void overlay_loader_take_hot_native(u32* address, u64* count)
{
    HotSlot best{0, 0};
    for (HotSlot& h : s_native_hot) {
        if (h.count > best.count)
            best = h;
        h.count = 0;
    }
    if (address)
        *address = best.address;
    if (count)
        *count = best.count;
}

// ---- dumps ----

namespace {

int candidate_json(char* buf, int size, int at, bool* full, const char* sep, int i, bool with_index)
{
    const OverlayCandidate& c = s_cand[i];
    // Hashed at the time of the dump and not written back, so match can be 1 for a candidate still
    // marked stale until its next validation.
    const u32 live = overlay_ranges_crc(c.start, c.len, c.count);
    const u32 gen = overlay_ranges_pagegen_sum(c.start, c.len, c.count);
    char index[24] = "", touch[32] = "";
    if (with_index) {
        std::snprintf(index, sizeof index, "\"index\":%d,", i);
        std::snprintf(touch, sizeof touch, ",\"device_touch\":%u", c.device_touch);
    }
    return overlay_text_append(buf, size, at, 2, full,
                               "%s{%s\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                               "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u%s}",
                               sep, index, c.entry, c.state, c.count, c.crc, live, live == c.crc, c.val_gen, gen,
                               c.owner, c.diff_passes, touch);
}

} // namespace

int overlay_loader_dump_native_ring(char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    bool full = false;
    // The 3 leaves room for the closing "]}" and the terminator; the array dumps below pass 2 for
    // "]".
    int at = overlay_text_append(
        buf, size, 0, 3, &full,
        "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, (unsigned long long)s_native_calls_total, (unsigned long long)s_would_run_native,
        s_native_inprogress);
    const u64 newest = s_nring_seq - 1;
    // Walks back from the newest call, so a small buffer loses the oldest ones. A seq of 0 means
    // the ring has not filled yet.
    for (int k = 0; k < RING_SLOTS && !full; k++) {
        const RingEntry& e = s_nring[(newest - (u64)k) & (RING_SLOTS - 1)];
        if (e.seq == 0)
            break;
        at = overlay_text_append(buf, size, at, 3, &full,
                                 "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                                 k ? "," : "", e.address, e.crc, e.frame, (unsigned long long)e.seq, (int)e.returned);
    }
    // A fresh flag, because full may already be set and the closing text must still go into the
    // reserved room.
    bool end = false;
    return overlay_text_append(buf, size, at, 0, &end, "]}");
}

int overlay_loader_dump_candidates(char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    bool full = false;
    int at = overlay_text_append(buf, size, 0, 2, &full, "[");
    for (int i = 0; i < s_cand_n && !full; i++)
        at = candidate_json(buf, size, at, &full, i ? "," : "", i, false);
    bool end = false;
    return overlay_text_append(buf, size, at, 0, &end, "]");
}

int overlay_loader_dump_candidates_at(u32 address, char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    bool full = false, first = true;
    int at = overlay_text_append(buf, size, 0, 2, &full, "[");
    // Commas depend on first and not on the index, since candidates with other entries are
    // skipped.
    for (int i = 0; i < s_cand_n && !full; i++) {
        if (s_cand[i].entry != phys(address))
            continue;
        at = candidate_json(buf, size, at, &full, first ? "" : ",", i, true);
        first = false;
    }
    bool end = false;
    return overlay_text_append(buf, size, at, 0, &end, "]");
}
