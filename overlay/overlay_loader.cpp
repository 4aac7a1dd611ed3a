// The overlay loader: its identity, module loading and registration, the
// BIOS-resident preload, candidate shortfall, duplicate pairs, publication
// and rescans. The cache index and lazy loading are in overlay_index.cpp,
// the pre-warm thread in overlay_warm.cpp, the tables in overlay_registry.cpp.
//
// A module is mapped only after its file passed the checks of
// overlay_module_file (its constructors run as it maps), and receives the
// services table only after acceptance (overlay_accept). Modules are never
// unloaded once they registered code; their descriptors stay open with them.

#include "overlay/overlay_loader.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/hex.h"
#include "overlay/datashard.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_dispatch.h"
#include "overlay/overlay_index.h"
#include "overlay/overlay_posix.h"
#include "overlay/overlay_registry.h"
#include "overlay/overlay_services.h"
#include "overlay/overlay_warm.h"
#include "platform/clock.h"
#include "savestate/netplay.h"

int s_native_hot_enabled;

namespace {

char s_cache_root[512];
char s_game_id[64];
// Only stored and handed back through overlay_loader_config_hash here; overlay_loader_init
// replaces it.
u32 s_config_hash;
// While 1, overlay_loader_rescan does nothing and overlay_loader_commit_published refuses.
// forget_modules clears it, so a new overlay_loader_init lifts a freeze.
int s_load_freeze;

// The canonical root is computed on the publication worker or the emulation
// thread, whichever publishes first.
std::mutex s_canon_lock;
// Holds a usable path only while s_canon_ok is true; both are written under s_canon_lock.
char s_canon_root[OVERLAY_PATH_MAX];
bool s_canon_ok;

// One slot per module that registered code or proved a duplicate pair, in load order. The same
// index in s_loaded_canonical names the same file.
char s_loaded_paths[MAX_LOADED_DLLS][OVERLAY_PATH_MAX];
static char s_loaded_canonical[MAX_LOADED_DLLS][OVERLAY_PATH_MAX]; // the same files by their canonical paths
int s_nloaded_paths;
// Also the owner number the next module gets. It grows only in load_one_dll after candidates were
// registered, so owners stay dense from 0 and a refused load leaves its number for the next one.
int s_ndlls;
int s_owner_path[OVERLAY_MAX_OWNERS]; // index into s_loaded_paths
OverlayModuleFile s_dll_module[OVERLAY_MAX_OWNERS];

// A module whose every manifest function became a candidate, kept so that a later file with the
// same functions can be recognised as a duplicate. The functions are compared too, because an
// equal pair_id alone proves nothing about the ranges.
struct LoadedPair {
    u64 pair_id;
    OverlayManifestFunc* funcs; // own copy
    int count;
    int rank;
    int provenance;
};
LoadedPair s_loaded_pairs[OVERLAY_MAX_PAIRS];
int s_npairs;

u64 s_pair_aliases;
// Counts manifest candidates that got no slot: whole modules refused or suppressed for shortfall,
// and single exports met by a full table.
u64 s_dropped;
u32 s_no_manifest;
u64 s_load_total_us, s_load_max_us, s_load_last_us;

// A null source gives an empty string, and a source longer than the buffer is cut but still ends
// in NUL.
void copy_text(char* dst, std::size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

u64 monotonic_us() { return platform_monotonic_ns() / 1000u; }

// The cache root belongs to the running user alone: module files below it
// are trusted only in folders nobody else can write.
void secure_cache_root(const char* root)
{
    // An empty root is left alone. A folder created here already has its private mode, so only an
    // existing one goes on to the checks below.
    if (!*root || mkdir(root, 0700) == 0)
        return;
    struct stat st;
    // The mode is changed only for a folder the effective user owns; for another user's folder
    // chmod is not even tried.
    if (stat(root, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0700)
        chmod(root, 0700);
}

// Every loaded module keeps a descriptor open: make room for the tables' worth.
void raise_descriptor_limit()
{
    rlimit lim;
    // Two descriptors per table slot and 1024 for everything else: 4096 * 2 + 1024 = 9216.
    const rlim_t want = MAX_LOADED_DLLS * 2 + 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= want)
        return;
    // The soft limit rises to want or, if the hard limit is lower, to the hard limit. With a soft
    // limit of 1024, a hard limit of 4096 gives 4096 and a hard limit of 65536 gives 9216. A
    // failure is ignored and the old limit stays.
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= want ? want : lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

// Empties the tables and counters of this file for a fresh overlay_loader_init. The path texts may
// stay, since nothing reads them past s_nloaded_paths.
void forget_modules()
{
    for (int i = 0; i < s_npairs; i++)
        std::free(s_loaded_pairs[i].funcs);
    s_npairs = 0;
    s_nloaded_paths = 0;
    // Covers every possible owner, not just the first s_ndlls, so no flush hook of an earlier set
    // of modules survives under a number that will be given out again.
    for (int i = 0; i < OVERLAY_MAX_OWNERS; i++) {
        overlay_owner_set_flush(i, nullptr);
        s_dll_module[i] = OverlayModuleFile{}; // still mapped: modules are never unloaded
    }
    s_ndlls = 0;
    s_pair_aliases = s_dropped = 0;
    s_no_manifest = 0;
    s_load_total_us = s_load_max_us = s_load_last_us = 0;
    s_load_freeze = 0;
}

// Resolves the root on first use and keeps the result. Only success is kept: a root that does not
// resolve yet is tried again at the next call. Null for an empty root or one that does not
// resolve.
const char* canonical_root()
{
    std::lock_guard<std::mutex> hold(s_canon_lock);
    if (!s_canon_ok && s_cache_root[0])
        s_canon_ok = overlay_path_canonicalize(s_cache_root, s_canon_root, sizeof s_canon_root) != 0;
    return s_canon_ok ? s_canon_root : nullptr;
}

// A published module: a module file name directly below the canonical root's tree.
bool published_path_ok(const char* path, const char* root)
{
    if (!cache_path_has_root(path, root))
        return false;
    // The name test takes the part after the last slash, or the whole path when it has none.
    const char* slash = std::strrchr(path, '/');
    return psx_overlay_cache_name_parse(slash ? slash + 1 : path, nullptr, nullptr) != 0;
}

// Compares all that makes two manifest functions interchangeable. Ranges must come in the same
// order; their starts are compared as physical addresses, so 0x80010000 equals 0x00010000. Entries
// need no mask because the manifest parser has already put them all into the 0x80000000 segment.
bool same_function(const OverlayManifestFunc& a, const OverlayManifestFunc& b)
{
    if (a.entry != b.entry || a.crc != b.crc || a.present != b.present || a.count != b.count)
        return false;
    for (int r = 0; r < a.count && r < OVERLAY_MANIFEST_MAX_RANGES; r++)
        if ((a.start[r] & 0x1FFFFFFFu) != (b.start[r] & 0x1FFFFFFFu) || a.len[r] != b.len[r])
            return false;
    return true;
}

// The file's canonical path into out; false when it does not resolve.
static bool canonical_path(const char* path, char out[OVERLAY_PATH_MAX])
{
    char* resolved = realpath(path, nullptr);
    if (!resolved)
        return false;
    copy_text(out, OVERLAY_PATH_MAX, resolved);
    std::free(resolved);
    return true;
}

// Appends the path under both its names and marks its index entry. With a full table it records
// nothing, so callers check overlay_loader_loaded_table_full before they load.
void record_loaded_path(const char* path)
{
    if (s_nloaded_paths >= MAX_LOADED_DLLS)
        return;
    // A file that no longer resolves is recorded by the given path, so the slot does not keep the
    // text of an earlier use.
    if (!canonical_path(path, s_loaded_canonical[s_nloaded_paths]))
        copy_text(s_loaded_canonical[s_nloaded_paths], OVERLAY_PATH_MAX, path);
    copy_text(s_loaded_paths[s_nloaded_paths++], OVERLAY_PATH_MAX, path);
    const int index = cache_index_find(path);
    if (index >= 0)
        s_cache_idx[index].loaded = 1;
}

// What load_steps knows of one module, passed through overlay_module_accept to loader_checks as an
// untyped pointer. funcs is borrowed from load_steps and ends with it. duplicate travels the other
// way: it lets load_steps tell a duplicate (-1) from a refusal (0), as loader_checks returns 0 for
// both.
struct LoadContext {
    const char* path;
    int rank;
    int provenance;
    int has_pair;
    u64 pair_id;
    const OverlayManifestFunc* funcs;
    int count;
    bool duplicate;
};

// Steps between acceptance and overlay_init: a duplicate pair, the owner
// table and room for every manifest function.
int loader_checks(void* p)
{
    LoadContext& c = *static_cast<LoadContext*>(p);
    // Tested before the room checks because a duplicate needs neither an owner nor candidate
    // slots. An unknown provenance never counts as a duplicate, even when the functions are equal.
    if (c.has_pair && c.provenance != OVERLAY_PROVENANCE_UNKNOWN &&
        loaded_pair_find(c.rank, c.provenance, c.pair_id, c.funcs, c.count) >= 0) {
        s_pair_aliases++;
        overlay_loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", c.path);
        c.duplicate = true;
        return 0;
    }
    if (s_ndlls >= OVERLAY_MAX_OWNERS) {
        overlay_loader_log("overlay DLL owner table full for %s", c.path);
        return 0;
    }
    // All or nothing: with 10 slots left, a module of 12 manifest functions is refused whole
    // instead of registering 10 of them.
    if (CAND_CAP - s_cand_n < c.count) {
        s_dropped += (u64)c.count;
        overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                           "native coverage is falling back to the interpreter",
                           CAND_CAP, c.path, c.count);
        return 0;
    }
    return 1;
}

// "func_" and 8 hexadecimal digits: the guest address, else 0.
u32 export_entry(const std::string& name)
{
    // 13 is the 5 characters of the prefix plus 8 digits: "func_80010000" gives 0x80010000. Since
    // 0 means no entry, "func_00000000" is passed over like any foreign export.
    if (name.size() != 13 || name.compare(0, 5, "func_") != 0)
        return 0;
    u32 v = 0;
    for (std::size_t i = 5; i < 13; i++) {
        const int d = hex_digit_value(name[i]);
        if (d < 0)
            return 0;
        v = v << 4 | (u32)d;
    }
    return v;
}

// The outcome of one register_exports call; dropped counts only this module's exports that met a
// full table.
struct Registered {
    int count = 0;
    u64 dropped = 0;
};

// One candidate per "func_" export that its manifest describes.
Registered register_exports(const LoadContext& c, void* handle, const OverlayExports& exports, int owner)
{
    // Pairs of entry address and manifest index, sorted so that each export finds its function by
    // binary search. The manifest parser refuses repeated entries, so an address has at most one
    // match.
    std::vector<std::pair<u32, int>> by_entry((std::size_t)c.count);
    for (int i = 0; i < c.count; i++)
        by_entry[(std::size_t)i] = {c.funcs[i].entry, i};
    std::sort(by_entry.begin(), by_entry.end());
    Registered out;
    for (const std::string& name : exports.names) {
        const u32 entry = export_entry(name);
        if (entry == 0)
            continue;
        // Index -1 sorts before every real index, so the search lands on the pair with this
        // address if there is one. Manifest entries lie in the 0x80000000 segment, so an export
        // named with another segment's address finds nothing and counts as unlisted.
        const auto it = std::lower_bound(by_entry.begin(), by_entry.end(), std::make_pair(entry, -1));
        if (it == by_entry.end() || it->first != entry || c.funcs[it->second].count < 1) {
            s_no_manifest++;
            continue;
        }
        if (s_cand_n >= CAND_CAP) {
            out.dropped++;
            s_dropped++;
            continue;
        }
        const OverlayManifestFunc& f = c.funcs[it->second];
        // Stricter than the parser, which applies this test only to the last function of a
        // manifest. A function skipped here keeps the count below c.count, and so the module is
        // not recorded as a complete pair.
        if (!man_structurally_valid(&f))
            continue;
        OverlayCandidate cand{};
        // Candidates hold physical addresses, for the entry here and for each range below; the
        // segment bits are dropped.
        cand.entry = entry & 0x1FFFFFFFu;
        cand.fn = reinterpret_cast<PsxOverlayFuncFn>(psx_overlay_posix_library_symbol(handle, name.c_str()));
        cand.owner = owner;
        cand.rank = (u8)c.rank;
        cand.count = f.count;
        for (int r = 0; r < f.count; r++) {
            cand.start[r] = f.start[r] & 0x1FFFFFFFu;
            cand.len[r] = f.len[r];
        }
        cand.crc = f.crc;
        // An export whose symbol does not resolve, or that the registry refuses, is left out of
        // the count without stopping the others.
        if (cand.fn && overlay_cand_register(cand) >= 0)
            out.count++;
    }
    return out;
}

// Remembers a completely registered module for loaded_pair_find. If the table is full or memory
// runs out nothing is recorded, and the only effect is that a later duplicate loads as a module of
// its own.
void record_pair(const LoadContext& c)
{
    if (s_npairs >= OVERLAY_MAX_PAIRS || loaded_pair_find(c.rank, c.provenance, c.pair_id, c.funcs, c.count) >= 0)
        return;
    auto* copy = static_cast<OverlayManifestFunc*>(std::malloc((std::size_t)c.count * sizeof *c.funcs));
    if (!copy)
        return;
    // The copy is needed because load_steps frees the parsed manifest when it returns.
    std::memcpy(copy, c.funcs, (std::size_t)c.count * sizeof *c.funcs);
    s_loaded_pairs[s_npairs++] = {c.pair_id, copy, c.count, c.rank, c.provenance};
}

// Takes one module from path to registered candidates: manifest, duplicate and room checks,
// mapping, acceptance, registration. On success it moves the module into s_dll_module and empties
// the caller's; otherwise the module stays with load_one_dll, which releases it.
int load_steps(const char* path, OverlayModuleFile& module)
{
    const int index = cache_index_find(path);
    // The index knows the rank of a scanned file. A path outside the index, such as a freshly
    // published one, is ranked by its folder, gcc above tcc, and gets 0 when it has neither.
    const int rank = index >= 0                        ? s_cache_idx[index].rank
                     : path_component_eq(path, "gcc") ? 2
                     : path_component_eq(path, "tcc") ? 1
                                                      : 0;
    char manifest_path[OVERLAY_PATH_MAX + 16];
    LoadContext c{path, rank, 0, 0, 0, nullptr, 0, false};
    OverlayManifestFunc* funcs = nullptr;
    if (overlay_cache_side_path(path, ".ranges", manifest_path, sizeof manifest_path))
        funcs = parse_manifest(manifest_path, &c.count, &c.pair_id, &c.has_pair, &c.provenance);
    else
        copy_text(manifest_path, sizeof manifest_path, path);
    // Frees the manifest on every way out; c.funcs and ref only borrow it.
    std::unique_ptr<OverlayManifestFunc, decltype(&std::free)> hold(funcs, &std::free);
    c.funcs = funcs;
    if (!funcs || c.count < 1) {
        overlay_loader_log("no/empty manifest %s — DLL left to interpreter", manifest_path);
        return 0;
    }
    // Found before the shortfall test, so that a duplicate, which takes no slots, does not get its
    // index entry suppressed. loader_checks repeats the search and is the one that counts and
    // reports it.
    const bool duplicate = c.has_pair && c.provenance != OVERLAY_PROVENANCE_UNKNOWN &&
                           loaded_pair_find(rank, c.provenance, c.pair_id, funcs, c.count) >= 0;
    if (!duplicate && index >= 0) {
        const OverlayCacheEntry& e = s_cache_idx[index];
        if (s_cand_n >= CAND_CAP && e.suppressed)
            return 0;
        // The indexed count is preferred, then the manifest's own count, then 1 as the least a
        // module can need. An entry with indexed 0 and func_count 7 asks for 7 slots.
        const int needed = e.indexed > 0 ? e.indexed : e.func_count > 0 ? e.func_count : 1;
        if (cache_entry_suppress_for_shortfall(index, needed))
            return 0;
    }
    const OverlayManifestRef ref{funcs, c.count, c.has_pair, c.pair_id};
    // A published module arrives already mapped, so only a module without a handle is opened and
    // mapped here.
    if (!module.handle && !overlay_module_file_load(overlay_loader_root_for(path), path, &ref, &module))
        return 0;
    const int owner = s_ndlls;
    OverlayModuleSyms syms;
    OverlayExports exports;
    if (!overlay_module_accept(module.handle, path, module.fd, ref, owner, loader_checks, &c, &syms, &exports))
        return c.duplicate ? -1 : 0;
    const Registered reg = register_exports(c, module.handle, exports, owner);
    // Only a full set may stand in for later duplicates. If 11 of 12 functions registered,
    // recording the pair would turn away a second file that might still supply the twelfth.
    if (c.has_pair && c.provenance != OVERLAY_PROVENANCE_UNKNOWN && reg.count == c.count && reg.count > 0)
        record_pair(c);
    if (reg.dropped == 0)
        overlay_loader_log("loaded %s -> %d candidates (%u no-manifest)", path, reg.count, s_no_manifest);
    else
        overlay_loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage "
                           "is falling back to the interpreter. Raise CAND_CAP.",
                           CAND_CAP, path, reg.count, (unsigned long long)s_dropped);
    // Nothing registered, so the owner number is not used up. Its flush hook is withdrawn because
    // the next module will get the same number.
    if (reg.count == 0) {
        overlay_owner_set_flush(owner, nullptr);
        return 0;
    }
    // The module now belongs to the owner table. Emptying the caller's copy keeps load_one_dll
    // from releasing a module whose functions are registered.
    s_dll_module[owner] = module;
    module = OverlayModuleFile{};
    return reg.count;
}

} // namespace

// ---- identity ----

const char* overlay_loader_cache_root(void) { return s_cache_root; }
const char* overlay_loader_game_id(void) { return s_game_id; }
u32 overlay_loader_config_hash(void) { return s_config_hash; }

// Tries the root as given first, so the canonical root is worked out only for a path that is not
// below it.
const char* overlay_loader_root_for(const char* path)
{
    if (!s_cache_root[0])
        return nullptr;
    if (cache_path_has_root(path, s_cache_root))
        return s_cache_root;
    const char* canon = canonical_root();
    return canon && cache_path_has_root(path, canon) ? canon : nullptr;
}

// The order matters. The loader is inactive and the warm thread idle before any table is emptied;
// the root is stored before the steps that read it; the services table is filled and the index
// built before the first module loads. Activation comes last, so publication and rescans are
// refused until all of it is ready.
void overlay_loader_init(const char* cache_root, const char* game_id, u32 config_hash)
{
    s_active.store(0);
    overlay_image_warm_wait_idle();
    s_native_hot_enabled = env_set_not_0("PSX_RUNTIME_PERF_DIAG");
    overlay_registry_reset();
    forget_modules();
    overlay_index_reset();
    copy_text(s_cache_root, sizeof s_cache_root, cache_root);
    copy_text(s_game_id, sizeof s_game_id, game_id);
    s_config_hash = config_hash;
    {
        std::lock_guard<std::mutex> hold(s_canon_lock);
        // Makes canonical_root resolve the new root instead of returning the one of an earlier
        // call.
        s_canon_ok = false;
    }
    secure_cache_root(s_cache_root);
    raise_descriptor_limit();
    ds_init(s_cache_root[0] ? s_cache_root : nullptr, s_game_id);
    overlay_services_fill();
    scan_cache_dir();
    load_bios_resident_shards();
    // The monotonic clock in milliseconds plus the delay: the pre-warm gets a point in time, not a
    // duration.
    overlay_image_warm_configure(platform_monotonic_ns() / 1000000u + overlay_image_warm_delay_ms());
    overlay_image_warm_seed_boot_text();
    overlay_dispatch_init();
    s_active.store(1);
}

// ---- loading ----

int overlay_loader_path_loaded(const char* path)
{
    // Plain names are compared first; the file system is asked only when none of them matches.
    for (int i = 0; i < s_nloaded_paths; i++)
        if (cache_path_equal(s_loaded_paths[i], path))
            return 1;
    // The same file named another way: a cache root reached through a link.
    char want[OVERLAY_PATH_MAX];
    if (!canonical_path(path, want))
        return 0;
    for (int i = 0; i < s_nloaded_paths; i++)
        if (cache_path_equal(s_loaded_canonical[i], want))
            return 1;
    return 0;
}

int overlay_loader_loaded_table_full(const char* path)
{
    if (s_nloaded_paths < MAX_LOADED_DLLS)
        return 0;
    overlay_loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                       "MAX_LOADED_DLLS.",
                       MAX_LOADED_DLLS, path);
    return 1;
}

// Wraps load_steps with ownership, timing and bookkeeping. A module passed in is taken over at
// once, so the caller's copy is empty whatever the result. The timing covers refused loads as
// well.
int load_one_dll(const char* path, OverlayModuleFile* given)
{
    OverlayModuleFile module;
    if (given) {
        module = *given;
        *given = OverlayModuleFile{};
    }
    const u64 start = monotonic_us();
    const int result = load_steps(path, module);
    overlay_module_file_release(&module); // whatever was not kept
    const u64 took = monotonic_us() - start;
    s_load_total_us += took;
    s_load_max_us = std::max(s_load_max_us, took);
    s_load_last_us = took;
    // A duplicate (-1) is recorded as loaded too, so its file is not tried again, but it gets no
    // owner. A refusal (0) leaves no trace here; load_bios_resident_shards marks the entry failed
    // itself.
    if (result != 0) {
        overlay_gen_bump(&s_lazy_loader_gen);
        record_loaded_path(path);
        // The path was appended just above, so it is the last one. This holds only if the path
        // table had room before the load.
        if (result > 0)
            s_owner_path[s_ndlls++] = s_nloaded_paths - 1;
    }
    return result;
}

void load_bios_resident_shards(void)
{
    int modules = 0, candidates = 0;
    for (int i = 0; i < s_cache_n; i++) {
        OverlayCacheEntry& e = s_cache_idx[i];
        // An entry qualifies only when every function of its manifest is indexed. The table-full
        // test stands last because it logs a message, which should appear only for a module that
        // would otherwise load.
        if (!e.bios_resident || e.func_count <= 0 || e.func_count != e.indexed || e.suppressed || e.load_failed ||
            e.loaded || overlay_loader_loaded_table_full(e.path))
            continue;
        const int n = load_one_dll(e.path, nullptr);
        if (n > 0) {
            modules++;
            candidates += n;
        } else if (n == 0) {
            // A duplicate (-1) is neither counted nor marked failed; record_loaded_path has
            // already marked its entry loaded.
            e.load_failed = 1;
        }
    }
    if (modules > 0)
        overlay_loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", modules, candidates);
}

int cache_entry_suppress_for_shortfall(int index, int needed)
{
    // With 10 slots left, a need of 10 passes and a need of 11 suppresses. An unknown index or a
    // need below 1 suppresses nothing.
    if (index < 0 || index >= s_cache_n || needed < 1 || CAND_CAP - s_cand_n >= needed)
        return 0;
    OverlayCacheEntry& e = s_cache_idx[index];
    // Returning here keeps the same module from being added to s_dropped or logged a second time.
    if (e.suppressed)
        return 1;
    // overlay_image_warm_drop_all is tried only when not a single slot is left. If slots remain,
    // or it reports 0, just this entry's warm-up is given up.
    if (!(s_cand_n >= CAND_CAP && overlay_image_warm_drop_all())) {
        overlay_image_warm_cancel(index);
        overlay_image_warm_release(index);
    }
    e.suppressed = 1;
    s_dropped += (u64)needed;
    overlay_loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                       "native coverage is falling back to the interpreter",
                       CAND_CAP, e.path, needed, CAND_CAP - s_cand_n);
    return 1;
}

// A match needs equal rank, provenance, id and count, and then every function equal at the same
// position. The same functions listed in another order are not a match.
int loaded_pair_find(int rank, int provenance, u64 pair_id, const OverlayManifestFunc* funcs, int count)
{
    for (int i = 0; i < s_npairs; i++) {
        const LoadedPair& p = s_loaded_pairs[i];
        if (p.rank != rank || p.provenance != provenance || p.pair_id != pair_id || p.count != count)
            continue;
        int f = 0;
        while (f < count && same_function(p.funcs[f], funcs[f]))
            f++;
        if (f == count)
            return i;
    }
    return -1;
}

// ---- publication ----

struct OverlayPrepared {
    OverlayModuleFile module;
    char path[OVERLAY_PATH_MAX];
};

// Runs off the emulation thread, so it fills a record of its own and leaves the candidate, owner
// and path tables alone. The caller owns the returned record and must commit or discard it. Null
// on any refusal.
OverlayPrepared* overlay_loader_prepare_published(const char* path)
{
    if (!s_active.load() || !path || !*path)
        return nullptr;
    const char* root = canonical_root();
    if (!root) {
        overlay_loader_log("publication rejected: cache root %s does not canonicalize", s_cache_root);
        return nullptr;
    }
    char canon[OVERLAY_PATH_MAX];
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !published_path_ok(canon, root)) {
        overlay_loader_log("publication rejected: %s is no module file below %s", path, root);
        return nullptr;
    }
    int fd;
    if (!overlay_module_file_open(root, canon, &fd))
        return nullptr;
    // The file opened is the one checked from here on, wherever its name now leads.
    auto prepared = std::make_unique<OverlayPrepared>();
    // The name is resolved again from the open descriptor, because the path may have been
    // redirected between the first check and the open. All later steps use this name.
    if (!overlay_path_canonicalize_handle(fd, prepared->path, sizeof prepared->path) ||
        !published_path_ok(prepared->path, root)) {
        overlay_loader_log("publication rejected: %s is no module file below %s", canon, root);
        close(fd);
        return nullptr;
    }
    char manifest_path[OVERLAY_PATH_MAX + 16];
    int count = 0, has_pair = 0;
    u64 pair_id = 0;
    OverlayManifestFunc* funcs = nullptr;
    if (overlay_cache_side_path(prepared->path, ".ranges", manifest_path, sizeof manifest_path))
        funcs = parse_manifest(manifest_path, &count, &pair_id, &has_pair, nullptr);
    std::unique_ptr<OverlayManifestFunc, decltype(&std::free)> hold(funcs, &std::free);
    const OverlayManifestRef ref{funcs, count, has_pair, pair_id};
    // Without a readable manifest the check runs with none. The manifest parsed here serves this
    // check only; load_steps reads it again at commit and refuses the module if it is missing.
    if (!overlay_module_file_check_exports(fd, prepared->path, funcs ? &ref : nullptr)) {
        close(fd);
        return nullptr;
    }
    if (!overlay_module_file_map(fd, prepared->path, &prepared->module))
        return nullptr;
    return prepared.release();
}

int overlay_loader_commit_published(OverlayPrepared* record)
{
    if (!record)
        return 0;
    std::unique_ptr<OverlayPrepared> hold(record);
    // The record is freed on every path below, so the module is moved out first and each refusal
    // releases it explicitly.
    OverlayModuleFile module = record->module;
    record->module = OverlayModuleFile{};
    // The state was last looked at during prepare, on another thread; a freeze, a resimulation or
    // a restart of the loader may have begun since.
    if (s_load_freeze || psx_netplay_is_resimulating() || !s_active.load() || !record->path[0]) {
        overlay_module_file_release(&module);
        return 0;
    }
    const char* root = canonical_root();
    if (!root) {
        overlay_loader_log("publication rejected: cache root %s does not canonicalize", s_cache_root);
        overlay_module_file_release(&module);
        return 0;
    }
    // Checked again because overlay_loader_init may have set a different root after the module was
    // prepared.
    if (!published_path_ok(record->path, root)) {
        overlay_loader_log("publication rejected: %s is no module file below %s", record->path, root);
        overlay_module_file_release(&module);
        return 0;
    }
    // A file already loaded gives 0, not -1; -1 is kept for another file with the same pair.
    if (overlay_loader_path_loaded(record->path) || overlay_loader_loaded_table_full(record->path)) {
        overlay_module_file_release(&module);
        return 0;
    }
    return load_one_dll(record->path, &module);
}

void overlay_loader_discard_prepared(OverlayPrepared* record)
{
    if (!record)
        return;
    overlay_module_file_release(&record->module);
    delete record;
}

const char* overlay_loader_prepared_path(const OverlayPrepared* record) { return record ? record->path : ""; }

// ---- rescans, freeze and status ----

void overlay_loader_rescan(void)
{
    if (!s_active.load() || s_load_freeze || psx_netplay_is_resimulating())
        return;
    // The scan comes first so that the BIOS-resident pass sees new files, and the lazy state is
    // cleared last so that addresses that missed before are tried against the new index.
    scan_cache_dir();
    load_bios_resident_shards();
    overlay_loader_clear_lazy_miss();
}

void overlay_loader_clear_lazy_miss(void)
{
    overlay_gen_bump(&s_lazy_loader_gen);
    s_checked_n = 0;
}

void overlay_loader_note_code_write(void) { overlay_gen_bump(&s_watched_code_gen); }

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on != 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }

void overlay_loader_check_cache(u32, u32, const u8*) {}

void overlay_loader_get_load_timing(u64* total_us, u64* max_us, u64* last_us)
{
    if (total_us)
        *total_us = s_load_total_us;
    if (max_us)
        *max_us = s_load_max_us;
    if (last_us)
        *last_us = s_load_last_us;
}

// Includes duplicate pairs, so it can exceed overlay_loader_module_count, which counts only
// modules with an owner.
int overlay_loader_loaded_count(void) { return s_nloaded_paths; }
const char* overlay_loader_loaded_path(int index)
{
    return index >= 0 && index < s_nloaded_paths ? s_loaded_paths[index] : nullptr;
}
int overlay_loader_module_count(void) { return s_ndlls; }
const char* overlay_loader_module_path(int owner)
{
    // Goes from owner to path slot to path, as duplicates take path slots without taking an owner
    // number.
    return owner >= 0 && owner < s_ndlls ? overlay_loader_loaded_path(s_owner_path[owner]) : nullptr;
}
u32 overlay_loader_unlisted_exports(void) { return s_no_manifest; }
u64 overlay_loader_pair_aliases(void) { return s_pair_aliases; }
u64 overlay_loader_dropped_candidates(void) { return s_dropped; }
