// The cache index, the lazy manifest index and lazy region loading.
//
// The index holds one entry per module file found (only appended; the ABI
// sweep is the one thing that removes entries). The lazy index holds every
// function of every parsed manifest, by address hash, by module and by RAM
// page, and is rebuilt from scratch on every scan. Manifest matching
// remembers the page-generation sum of its ranges, so a CRC is recomputed
// only after a store reached one of their pages.

#include "overlay/overlay_index.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "overlay/overlay_cache.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_posix.h"
#include "overlay/overlay_registry.h"
#include "overlay/overlay_warm.h"
#include "runtime/code_validity.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

// Indexes the module files of the cache folders, parses their manifests into lists of functions,
// and loads a module once guest RAM holds the code it was built from. scan_cache_dir comes first:
// it fills s_cache_idx, drops modules that fail the ABI check and only then builds the lazy lists,
// which store positions in s_cache_idx. try_load_region then goes from an address to manifest
// functions, through lazy_man_matches to their modules, and hands the best one to load_one_dll.
// The tables are shared by these steps and link to each other by position, with -1 ending a list.
OverlayCacheEntry s_cache_idx[CACHE_IDX_CAP];
int s_cache_n;
OverlayLazyManifest s_lazy_man[LAZY_MAN_CAP];
int s_lazy_man_n;
int s_lazy_man_overflow;
u32 s_checked[256];
int s_checked_n;
u64 s_lazy_files_found;

namespace {

// Runs parallel to s_cache_idx: whatever moves an entry there must move its hash here, or
// cache_index_find misses the path.
u64 s_path_hash[CACHE_IDX_CAP]; // FNV-1a of each entry's path, to find paths fast
// Functions by hash of their entry address. The tail lets lazy_add append without a walk and keeps
// each list in index order.
s32 s_lazy_entry_head[OVERLAY_IDX_SLOTS], s_lazy_entry_tail[OVERLAY_IDX_SLOTS];
// Functions by owning module, indexed by position in s_cache_idx.
s32 s_lazy_bundle_head[CACHE_IDX_CAP], s_lazy_bundle_tail[CACHE_IDX_CAP];
// One link per function and page it touches, so a function whose ranges lie on three pages takes
// three links from this pool.
OverlayRangeLink s_lazy_range_links[LAZY_LINK_CAP];
int s_lazy_link_n;
s32 s_lazy_page_head[OVERLAY_RAM_PAGES], s_lazy_page_tail[OVERLAY_RAM_PAGES];

u64 path_hash(const char* path) { return psx_fnv64_update(PSX_FNV64_BASIS, path, std::strlen(path)); }

// Drops the segment bits so that mirrors compare equal: 0x80012340 and 0xA0012340 both become
// 0x00012340.
u32 phys(u32 address) { return address & 0x1FFFFFFFu; }

// Filling with 0xFF bytes sets each s32 to -1, the end of a list. The functions and links
// themselves stay in place; with the counts at zero and no head pointing at them they are out of
// reach until overwritten.
void lazy_reset()
{
    s_lazy_man_n = 0;
    s_lazy_man_overflow = 0;
    s_lazy_link_n = 0;
    std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
    std::memset(s_lazy_entry_tail, 0xFF, sizeof s_lazy_entry_tail);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
    std::memset(s_lazy_bundle_tail, 0xFF, sizeof s_lazy_bundle_tail);
    std::memset(s_lazy_page_head, 0xFF, sizeof s_lazy_page_head);
    std::memset(s_lazy_page_tail, 0xFF, sizeof s_lazy_page_tail);
}

// The lists end at -1: empty from the start, so that a lookup before the
// first index (the cache off, a debug query) ends instead of circling slot 0.
[[maybe_unused]] const bool s_lazy_lists_empty = (lazy_reset(), true);

// 1 when path names a file directly inside dir.
bool in_dir(const char* path, const char* dir)
{
    // dir must come without a trailing slash. The test for '/' at path[n] keeps a folder "gcc"
    // from claiming files of "gcc2", and the strchr refuses files in deeper folders.
    const std::size_t n = std::strlen(dir);
    return std::strncmp(path, dir, n) == 0 && path[n] == '/' && !std::strchr(path + n + 1, '/');
}

// Fills the hole with the last entry instead of shifting, so position i may name another module
// afterwards. The lazy lists are not adjusted, so a removal has to be followed by
// rebuild_lazy_index.
void remove_entry(int i)
{
    const int last = s_cache_n - 1;
    // A pre-warm slot belongs to an index position: settle both before one moves.
    for (int slot : {i, last}) {
        overlay_image_warm_cancel(slot);
        overlay_image_warm_release(slot);
    }
    if (i != last) {
        s_cache_idx[i] = s_cache_idx[last];
        s_path_hash[i] = s_path_hash[last];
    }
    s_cache_n--;
}

// Maps the module (after the file checks) and asks its ABI.
bool module_answers_abi(const char* path)
{
    char manifest_path[OVERLAY_PATH_MAX + 16];
    int count = 0, has_pair = 0;
    u64 pair = 0;
    OverlayManifestFunc* funcs = nullptr;
    if (overlay_cache_side_path(path, ".ranges", manifest_path, sizeof manifest_path))
        funcs = parse_manifest(manifest_path, &count, &pair, &has_pair, nullptr);
    // ref only borrows the functions, so hold keeps them alive through the load and frees them on
    // each return.
    std::unique_ptr<OverlayManifestFunc, decltype(&std::free)> hold(funcs, &std::free);
    const OverlayManifestRef ref{funcs, count, has_pair, pair};
    OverlayModuleFile module;
    if (!overlay_module_file_load(overlay_loader_root_for(path), path, funcs ? &ref : nullptr, &module))
        return false;
    // The function lives in the mapped module, so it has to be called before the release. A module
    // without the symbol counts as a wrong ABI.
    const auto abi = reinterpret_cast<PsxOverlayAbiFn>(psx_overlay_posix_library_symbol(module.handle, "overlay_abi"));
    const bool ok = abi && abi() == PSX_OVERLAY_ABI;
    overlay_module_file_release(&module);
    return ok;
}

// Adds a manifest function of entry cache to the lazy index; false when a table is full.
bool lazy_add(int cache, const OverlayManifestFunc& f)
{
    // Both tables are checked for room before anything is changed, so a refusal leaves no function
    // half linked.
    u32 pages[OVERLAY_RAM_PAGES];
    const int npages = overlay_ranges_pages(f.start, f.len, f.count, pages);
    if (s_lazy_man_n >= LAZY_MAN_CAP || LAZY_LINK_CAP - s_lazy_link_n < npages)
        return false;
    overlay_exact_bitmap_set(phys(f.entry));
    const int i = s_lazy_man_n++;
    OverlayLazyManifest& m = s_lazy_man[i];
    m.cache = cache;
    m.func = f;
    m.sum = 0;
    // A real page-generation sum can also be 0, so the state, not the sum, is what forces the
    // first CRC.
    m.state = LAZY_UNCHECKED;
    m.last_crc = 0;
    m.next_hash = m.next_bundle = -1;
    const u32 h = overlay_addr_hash(phys(f.entry));
    if (s_lazy_entry_tail[h] >= 0)
        s_lazy_man[s_lazy_entry_tail[h]].next_hash = i;
    else
        s_lazy_entry_head[h] = i;
    s_lazy_entry_tail[h] = i;
    if (s_lazy_bundle_tail[cache] >= 0)
        s_lazy_man[s_lazy_bundle_tail[cache]].next_bundle = i;
    else
        s_lazy_bundle_head[cache] = i;
    s_lazy_bundle_tail[cache] = i;
    // whole_module_matches compares this count with func_count to tell whether the manifest was
    // indexed completely.
    s_cache_idx[cache].indexed++;
    overlay_ranges_watch(f.start, f.len, f.count);
    // These links let try_load_region find the function from an address in its middle, where the
    // entry hash does not help.
    for (int k = 0; k < npages; k++)
        overlay_page_list_append(s_lazy_range_links, &s_lazy_link_n, s_lazy_page_head, s_lazy_page_tail, pages[k], i);
    return true;
}

// Once a table is full, the modules after that point keep zero counts and no manifest, so they are
// not chosen for loading. The module that hit the limit keeps func_count above indexed and can no
// longer match as a whole.
void rebuild_lazy_index()
{
    overlay_exact_bitmap_clear();
    lazy_reset();
    for (int i = 0; i < s_cache_n; i++) {
        OverlayCacheEntry& e = s_cache_idx[i];
        e.func_count = e.indexed = 0;
        e.manifest_ok = 0;
        if (s_lazy_man_overflow)
            continue;
        char manifest_path[OVERLAY_PATH_MAX + 16];
        int count = 0;
        OverlayManifestFunc* funcs = nullptr;
        if (overlay_cache_side_path(e.path, ".ranges", manifest_path, sizeof manifest_path))
            funcs = parse_manifest(manifest_path, &count, nullptr, nullptr, nullptr);
        if (!funcs)
            continue;
        e.manifest_ok = 1;
        e.func_count = count;
        for (int f = 0; f < count; f++) {
            // A skipped function still counts in func_count. Its module therefore never matches as
            // a whole, but can still be chosen through one of its other functions.
            if (!funcs[f].present || funcs[f].count < 1)
                continue;
            if (!lazy_add(i, funcs[f])) {
                s_lazy_man_overflow = 1;
                break;
            }
        }
        std::free(funcs);
    }
}

void print_inventory()
{
    // Unset, or a value beginning with 0, prints nothing; an empty value counts as on.
    const char* v = std::getenv("PSX_OVERLAY_CACHE_INVENTORY");
    if (!v || v[0] == '0')
        return;
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_n,
                 overlay_loader_arch_abi());
    for (int i = 0; i < s_cache_n; i++) {
        const OverlayCacheEntry& e = s_cache_idx[i];
        const char* slash = std::strrchr(e.path, '/');
        std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.base,
                     e.func_count, e.bios_resident ? ", BIOS-resident" : "");
    }
    std::fflush(stderr);
}

// Loadable now: not failed, suppressed or loaded.
bool entry_open(int cache)
{
    const OverlayCacheEntry& e = s_cache_idx[cache];
    return !e.load_failed && !e.suppressed && !e.loaded;
}

// Every indexed function of the module matches RAM, and all of its functions are indexed.
bool whole_module_matches(int cache)
{
    const OverlayCacheEntry& e = s_cache_idx[cache];
    // Without the test for at least one function, a module with an empty list would pass the loop
    // below and match any RAM.
    if (e.func_count != e.indexed || e.indexed < 1)
        return false;
    for (int i = s_lazy_bundle_head[cache]; i >= 0; i = s_lazy_man[i].next_bundle)
        if (!lazy_man_matches(i))
            return false;
    return true;
}

// Gathers the best modules over one round of try_load_region; -1 means none was offered yet.
struct Choice {
    int exact = -1; // best module with a matching function here whose base is the region start
    int whole = -1; // best module that matches RAM as a whole
    void offer(int* best, int cache)
    {
        if (*best < 0 || cache_entry_before(s_cache_idx[cache], s_cache_idx[*best]))
            *best = cache;
    }
    void consider(int lazy, u32 region, bool whole_needs_region)
    {
        const int cache = s_lazy_man[lazy].cache;
        // The flags are tested first because a match may cost a CRC over guest RAM.
        if (!entry_open(cache) || !lazy_man_matches(lazy))
            return;
        const bool at_region = phys(s_cache_idx[cache].base) == region;
        if (at_region)
            offer(&exact, cache);
        // A hit on a function's entry accepts a whole match from a module with another base; a hit
        // inside a function's range accepts only modules based at the region.
        if ((at_region || !whole_needs_region) && whole_module_matches(cache))
            offer(&whole, cache);
    }
};

bool range_contains(const OverlayManifestFunc& f, u32 a)
{
    // One unsigned comparison tests both ends. With start 0x10000 and length 0x100, 0x100FF gives
    // 0xFF and is inside, 0x10100 gives 0x100 and is outside, and 0xFFFF wraps to 0xFFFFFFFF and
    // is outside.
    for (int r = 0; r < f.count; r++)
        if (a - phys(f.start[r]) < f.len[r])
            return true;
    return false;
}

// Walks down from the page of a while the page below is marked in the dirty bitmap. With pages
// 0x12 to 0x14 marked and 0x11 not, and a floor below them, address 0x14ABC gives region 0x12000.
u32 region_start(u32 a)
{
    // The walk stays within the zone of the address: below 0x10000 it may reach page 0, from there
    // up to g_overlay_region_floor it stops at page 16, and above that at the floor's own page.
    const u32 floor = a < 0x10000u ? 0 : a < g_overlay_region_floor ? 16 : g_overlay_region_floor >> 12;
    u32 page = a >> 12;
    while (page > floor && ((dirty_ram_get_bitmap_word((page - 1) >> 5) >> ((page - 1) & 31)) & 1))
        page--;
    return page << 12;
}

// Keeps each region once and drops new ones after 256. This is only a record: a region listed here
// can be tried again.
void note_checked(u32 region)
{
    for (int i = 0; i < s_checked_n; i++)
        if (s_checked[i] == region)
            return;
    if (s_checked_n < 256)
        s_checked[s_checked_n++] = region;
}

} // namespace

// ---- the index ----

void overlay_index_reset(void)
{
    s_cache_n = 0;
    s_checked_n = 0;
    s_lazy_files_found = 0;
    lazy_reset();
}

int cache_index_find(const char* path)
{
    if (!path)
        return -1;
    // The hash only saves string compares; cache_path_equal decides, so two paths with the same
    // hash are not confused.
    const u64 h = path_hash(path);
    for (int i = 0; i < s_cache_n; i++)
        if (s_path_hash[i] == h && cache_path_equal(s_cache_idx[i].path, path))
            return i;
    return -1;
}

// Higher rank wins, then the later write time, then the greater path, so the choice does not
// depend on the order in which a folder was read. An older module of rank 2 still goes before a
// newer one of rank 1.
int cache_entry_before(const OverlayCacheEntry& a, const OverlayCacheEntry& b)
{
    if (a.rank != b.rank)
        return a.rank > b.rank;
    if (a.write_time != b.write_time)
        return a.write_time > b.write_time;
    return std::strcmp(a.path, b.path) > 0;
}

void scan_one_cache_dir(const char* dir, int rank)
{
    std::vector<OverlayCacheFile> files;
    psx_overlay_posix_scan_cache_dir(dir, &files);
    for (const OverlayCacheFile& f : files) {
        char path[OVERLAY_PATH_MAX];
        // snprintf returns the length it wanted to write, so a result of the buffer size or more
        // means a cut path, which would name another file.
        if (std::snprintf(path, sizeof path, "%s/%s", dir, f.name.c_str()) >= (int)sizeof path)
            continue;
        // A rescan keeps the existing entry, and with it flags such as load_failed.
        if (cache_index_find(path) >= 0)
            continue;
        if (s_cache_n >= CACHE_IDX_CAP) {
            overlay_loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will "
                               "run interpreted. Raise CACHE_IDX_CAP.",
                               CACHE_IDX_CAP, dir);
            return;
        }
        struct stat st;
        OverlayCacheEntry& e = s_cache_idx[s_cache_n];
        // The entry is built one past the end and joins the index only when s_cache_n grows.
        std::memset(&e, 0, sizeof e);
        e.base = f.base;
        e.hash = f.hash;
        // If lstat fails, the time stays 0 and the module sorts as the oldest of its rank.
        if (lstat(path, &st) == 0)
            e.write_time = (u64)st.st_mtim.tv_sec * 1000000000ull + (u64)st.st_mtim.tv_nsec;
        e.rank = (u8)rank;
        e.bios_resident = cache_path_is_bios_resident(path);
        // A module published while the program ran is loaded under its
        // canonical path and was never indexed: found again by a rescan it is
        // loaded already, and loading it twice would bring back candidates
        // that were put out for good.
        char canonical[PATH_MAX];
        e.loaded = overlay_loader_path_loaded(path) ||
                   (realpath(path, canonical) && overlay_loader_path_loaded(canonical));
        std::memcpy(e.path, path, std::strlen(path) + 1);
        s_path_hash[s_cache_n] = path_hash(path);
        s_cache_n++;
    }
}

// The marker spares mapping every module on later scans. It is written only after a sweep that
// rejected nothing, so a folder with rejected modules is swept again next time.
void abi_preflight_sweep(const char* dir, int rank)
{
    if (overlay_abi_marker_present(dir))
        return;
    int rejected = 0, kept = 0;
    for (int i = 0; i < s_cache_n;) {
        const OverlayCacheEntry& e = s_cache_idx[i];
        if (e.rank != rank || !in_dir(e.path, dir)) {
            i++;
        } else if (module_answers_abi(e.path)) {
            kept++;
            i++;
        } else {
            rejected++;
            remove_entry(i); // the last entry moves here: look at i again
        }
    }
    if (rejected > 0)
        overlay_loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir);
    else
        overlay_abi_marker_write(dir);
}

void scan_cache_dir(void)
{
    static const struct {
        const char* compiler;
        int rank;
    } dirs[] = {{"gcc", 2}, {"tcc", 1}};
    const char* root = overlay_loader_cache_root();
    if (!root[0])
        return; // no cache: nothing to index
    for (const auto& d : dirs) {
        char dir[OVERLAY_PATH_MAX];
        if (!overlay_cache_module_dir(root, overlay_loader_game_id(), d.compiler, overlay_loader_config_hash(), dir,
                                      sizeof dir))
            continue;
        scan_one_cache_dir(dir, d.rank);
        abi_preflight_sweep(dir, d.rank);
    }
    // Entries kept from an earlier scan were skipped above, so the flag is worked out again for
    // the whole index.
    for (int i = 0; i < s_cache_n; i++)
        s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    // Has to follow both sweeps, since a removal changes positions. It also clears the exact
    // bitmap, so the candidates are added back after it.
    rebuild_lazy_index();
    overlay_exact_bitmap_add_candidates();
    if (s_cache_n == 0)
        for (const auto& d : dirs)
            warn_on_cgtag_mismatch(root, overlay_loader_game_id(), d.compiler, overlay_loader_config_hash());
    print_inventory();
}

// ---- matching and lazy loading ----

int lazy_man_matches(int entry)
{
    if (entry < 0 || entry >= s_lazy_man_n)
        return 0;
    OverlayLazyManifest& m = s_lazy_man[entry];
    const OverlayManifestFunc& f = m.func;
    // Checked before the ranges are used to read RAM; a malformed function never matches.
    if (!man_structurally_valid(&f)) {
        m.state = LAZY_DIFFERS;
        return 0;
    }
    const u32 sum = overlay_ranges_pagegen_sum(f.start, f.len, f.count);
    // An unchanged sum means the last verdict still holds. If the two pages of a function stand at
    // generations 3 and 5, the sum is 8; a store that moves one of them on makes it 9, and the CRC
    // runs again.
    if (sum == m.sum && m.state != LAZY_UNCHECKED)
        return m.state == LAZY_MATCHED;
    const u32 crc = overlay_ranges_crc(f.start, f.len, f.count);
    m.sum = sum;
    m.last_crc = crc;
    // An equal CRC is not enough: ranges_delay_slots_hashed has to accept the ranges as well.
    const bool match = crc == f.crc && ranges_delay_slots_hashed(f.start, f.len, f.count);
    m.state = match ? LAZY_MATCHED : LAZY_DIFFERS;
    return match;
}

// Different addresses can share a hash list, hence the compare. A 1 says only that a manifest
// function begins here, not that RAM matches it or that its module can be loaded.
int overlay_lazy_entry_at(u32 address)
{
    const u32 a = phys(address);
    for (int i = s_lazy_entry_head[overlay_addr_hash(a)]; i >= 0; i = s_lazy_man[i].next_hash)
        if (phys(s_lazy_man[i].func.entry) == a)
            return 1;
    return 0;
}

int try_load_region(u32 address)
{
    if (!s_active.load(std::memory_order_relaxed) || overlay_loader_load_frozen())
        return 0;
    const u32 a = phys(address);
    // Keeps a >> 12 inside the page table and the dirty bitmap; a BIOS address such as 0x1FC00000
    // ends here.
    if (a >= PSX_RAM_SIZE)
        return 0;
    const u32 region = region_start(a);
    note_checked(region);
    // Each round tries one module. A failure sets load_failed, which entry_open refuses, so the
    // next round picks another, and there are at most as many rounds as entries.
    for (int round = 0; round < s_cache_n; round++) {
        Choice c;
        for (int i = s_lazy_entry_head[overlay_addr_hash(a)]; i >= 0; i = s_lazy_man[i].next_hash)
            if (phys(s_lazy_man[i].func.entry) == a)
                c.consider(i, region, false);
        // Only without an exact hit on the entry are functions considered that merely contain the
        // address.
        if (c.exact < 0)
            for (int l = s_lazy_page_head[a >> 12]; l >= 0; l = s_lazy_range_links[l].next)
                if (range_contains(s_lazy_man[s_lazy_range_links[l].cand].func, a))
                    c.consider(s_lazy_range_links[l].cand, region, true);
        // A whole match is preferred unless the exact one has a higher rank: exact at rank 2 beats
        // whole at rank 1, while at equal ranks whole wins.
        int pick = c.whole >= 0 ? c.whole : c.exact;
        if (c.exact >= 0 && c.whole >= 0 && s_cache_idx[c.exact].rank > s_cache_idx[c.whole].rank)
            pick = c.exact;
        if (pick < 0)
            return 0;
        OverlayCacheEntry& e = s_cache_idx[pick];
        if (!entry_open(pick) || e.func_count < 1)
            return 0;
        overlay_image_warm_cancel(pick);
        s_lazy_files_found++;
        // A full loaded table is handled like a failed load: the module is marked and the next
        // round goes on without it.
        const int loaded = overlay_loader_loaded_table_full(e.path) ? 0 : load_one_dll(e.path, nullptr);
        overlay_image_warm_release(pick);
        if (loaded > 0)
            return 1;
        e.load_failed = 1;
    }
    return 0;
}

// The base is compared as given, segment bits included. A module that is already loaded still
// counts, as long as its whole manifest is indexed and matches RAM now.
int overlay_loader_has_cached_crc(u32 base, u32 hash)
{
    for (int i = 0; i < s_cache_n; i++) {
        const OverlayCacheEntry& e = s_cache_idx[i];
        if (e.base != base || e.hash != hash || !e.manifest_ok || e.load_failed || e.func_count < 1 ||
            e.func_count != e.indexed)
            continue;
        if (whole_module_matches(i))
            return 1;
    }
    return 0;
}

int overlay_loader_dump_lazy_at(u32 address, char* buf, int size)
{
    if (!buf || size < 3)
        return 0;
    const u32 a = phys(address);
    bool full = false;
    // The 3 holds back room for the closing "]}" and its terminator, which the last append uses by
    // passing 0.
    int at = overlay_text_append(buf, size, 0, 3, &full, "{\"recovered_region\":\"0x%08X\",\"entries\":[",
                                 a < PSX_RAM_SIZE ? region_start(a) : 0);
    bool first = true;
    for (int i = s_lazy_entry_head[overlay_addr_hash(a)]; i >= 0 && !full; i = s_lazy_man[i].next_hash) {
        const OverlayLazyManifest& m = s_lazy_man[i];
        if (phys(m.func.entry) != a)
            continue;
        const OverlayCacheEntry& e = s_cache_idx[m.cache];
        const char* slash = std::strrchr(e.path, '/');
        // Computed afresh, leaving the remembered verdict alone. "match" compares only the CRC, so
        // it can be 1 where lazy_man_matches refuses the function over its delay slots.
        const u32 live = overlay_ranges_crc(m.func.start, m.func.len, m.func.count);
        at = overlay_text_append(buf, size, at, 3, &full,
                                 "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
                                 "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
                                 first ? "" : ",", i, m.cache, e.base, slash ? slash + 1 : e.path, e.func_count,
                                 e.indexed, e.loaded, m.func.crc, live, live == m.func.crc, range_contains(m.func, a));
        first = false;
    }
    // A flag of its own, so that the JSON is closed even when the entries filled the buffer.
    bool end = false;
    return overlay_text_append(buf, size, at, 0, &end, "]}");
}
