// The overlay loader: turns the overlay cache into the candidate registry.
// It indexes module files at start-up and loads a module when its region is
// about to run (lazy loading), at once when it is BIOS-resident, or when the
// recompiler publishes it. Every refusal and exhaustion goes only into the
// last-message buffer (overlay_loader_last_msg); the affected code stays
// interpreted. Everything runs on the emulation thread except the pre-warm
// thread and overlay_loader_prepare_published.
#pragma once

#include "overlay/overlay_hooks.h"
#include "overlay/overlay_module_file.h"
#include "overlay/overlay_msg.h"

constexpr int MAX_LOADED_DLLS = 4096;
constexpr int OVERLAY_MAX_PAIRS = 4096;

// Once, from the overlay set-up: makes cache_root private to the running user
// (created 0700, or set so when it is the user's), indexes the cache below it
// for the game and configuration hash, loads the BIOS-resident modules,
// queues the boot-text pre-warm, then activates the loader; an empty root
// indexes nothing. A later call starts again from empty tables (modules
// already mapped stay mapped).
void overlay_loader_init(const char* cache_root, const char* game_id, u32 config_hash);
// New module files are indexed (known ones kept), BIOS-resident ones loaded,
// and the lazy-miss state forgotten; nothing while frozen or resimulating.
void overlay_loader_rescan(void);
void overlay_loader_clear_lazy_miss(void);
// While set no module is loaded, committed or rescanned.
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen(void);

// Publication by the recompiler. Prepare (on the publication worker) checks
// and maps a module file below the cache; commit (emulation thread) registers
// it: the candidates registered, 0 on refusal, -1 for a duplicate pair.
// Commit and discard release the record.
struct OverlayPrepared;
OverlayPrepared* overlay_loader_prepare_published(const char* path);
int overlay_loader_commit_published(OverlayPrepared* record);
void overlay_loader_discard_prepared(OverlayPrepared* record);
// The canonical path a prepared module was opened by ("" for null).
const char* overlay_loader_prepared_path(const OverlayPrepared* record);

// The capture's DMA hook calls it last; it has nothing to do.
void overlay_loader_check_cache(u32 offset, u32 length, const u8* bytes);
// Microseconds spent in module loads: total, longest and last.
void overlay_loader_get_load_timing(u64* total_us, u64* max_us, u64* last_us);
// The modules loaded so far (paths as loaded), and the number that registered code.
int overlay_loader_loaded_count(void);
const char* overlay_loader_loaded_path(int index);
int overlay_loader_module_count(void);
// The path of the module that owns candidates as owner, or null.
const char* overlay_loader_module_path(int owner);
// Exports without a manifest entry, over all loads.
u32 overlay_loader_unlisted_exports(void);
// Duplicate pairs found, and candidates dropped for a full table.
u64 overlay_loader_pair_aliases(void);
u64 overlay_loader_dropped_candidates(void);
// The PSX_RUNTIME_PERF_DIAG switch, read at initialisation.
extern int s_native_hot_enabled;

// ---- inside the overlay folder ----

// The cache root as given, the game id and the configuration hash.
const char* overlay_loader_cache_root(void);
const char* overlay_loader_game_id(void);
u32 overlay_loader_config_hash(void);
// The root a module path is checked against: the root as given when the path
// lies below it, else the canonical root; null when neither.
const char* overlay_loader_root_for(const char* path);
// Loads one module file (mapped here unless module is given, whose ownership
// passes in): the candidates registered, 0 on refusal, -1 for a duplicate pair.
int load_one_dll(const char* path, OverlayModuleFile* module);
void load_bios_resident_shards(void);
// 1 when the entry must not load for lack of candidate slots (suppressing it).
int cache_entry_suppress_for_shortfall(int index, int needed);
// The recorded pair equal to these functions, or -1.
int loaded_pair_find(int rank, int provenance, u64 pair_id, const OverlayManifestFunc* funcs, int count);
int overlay_loader_path_loaded(const char* path);
// "*** LOADED-DLL TABLE FULL" for path when 4096 modules are loaded; 1 then.
int overlay_loader_loaded_table_full(const char* path);
