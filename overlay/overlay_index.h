// The cache index and lazy region loading. At start-up and on every rescan
// the loader indexes the module files of the gcc and tcc directories and
// every function of their manifests, but maps nothing except for the ABI
// sweep; a module is loaded only when guest code of its region is about to
// run and an indexed manifest proves it was compiled from exactly the code
// now in RAM. Emulation thread only.
#pragma once

#include "overlay/overlay_manifest.h"

constexpr int CACHE_IDX_CAP = 4096;
constexpr int LAZY_MAN_CAP = 65536;
constexpr int LAZY_LINK_CAP = 0x80000;
constexpr int OVERLAY_PATH_MAX = 768;

struct OverlayCacheEntry {
    u32 base;         // region base from the file name
    u32 hash;         // first name hash
    u64 write_time;   // last modification, ns since the epoch
    s32 func_count;   // manifest functions (0 until the manifest parsed)
    s32 indexed;      // lazy manifest entries made for it
    u8 rank;          // 2 gcc directory, 1 tcc directory
    u8 manifest_ok;
    u8 load_failed;   // a load failed: never tried again
    u8 loaded;        // its path is among the loaded modules
    s32 bios_resident;
    s32 suppressed;   // refused for candidate-table shortfall: never loaded
    char path[OVERLAY_PATH_MAX];
};

enum : u8 { LAZY_UNCHECKED = 255, LAZY_MATCHED = 0, LAZY_DIFFERS = 1 };

struct OverlayLazyManifest {
    s32 cache;        // index entry
    OverlayManifestFunc func;
    u32 sum;          // page-generation sum at the last check
    u8 state;         // LAZY_UNCHECKED, LAZY_MATCHED or LAZY_DIFFERS
    u32 last_crc;
    s32 next_hash;    // same address hash, -1 ends
    s32 next_bundle;  // same module, -1 ends
};

extern OverlayCacheEntry s_cache_idx[CACHE_IDX_CAP];
extern int s_cache_n;
extern OverlayLazyManifest s_lazy_man[LAZY_MAN_CAP];
extern int s_lazy_man_n;
extern int s_lazy_man_overflow;
extern u32 s_checked[256];
extern int s_checked_n;
// Lazy loads that found a module file to load (status).
extern u64 s_lazy_files_found;

// Forgets every index entry.
void overlay_index_reset(void);
// (Re)builds the index: new files appended, known paths kept, the ABI sweep,
// then the lazy index from scratch.
void scan_cache_dir(void);
void scan_one_cache_dir(const char* dir, int rank);
void abi_preflight_sweep(const char* dir, int rank);
// The index entry of a path, or -1.
int cache_index_find(const char* path);

// 1 when it loaded a module for the physical address (a dispatch miss).
int try_load_region(u32 address);
// 1 when a lazily indexed manifest function begins at the physical address.
int overlay_lazy_entry_at(u32 address);
// 1 when the lazily indexed manifest function matches guest RAM now.
int lazy_man_matches(int entry);
// 1 when an indexed, parsed, not failed module with this base and hash has
// every manifest function indexed and all of them match RAM now.
int overlay_loader_has_cached_crc(u32 base, u32 hash);
// 1 when module a goes before module b: higher rank, then newer file, then
// the greater path.
int cache_entry_before(const OverlayCacheEntry& a, const OverlayCacheEntry& b);

// The lazy entries beginning at an address, as JSON: the region a miss there
// would load for, and each entry's module and match; the length written.
extern "C" int overlay_loader_dump_lazy_at(u32 address, char* buf, int size);
