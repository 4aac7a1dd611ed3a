// Native overlay dispatch: whether a registered candidate may run for a guest
// pc, and running it. Native code runs only while the RAM it was compiled
// from is unchanged (page-generation sums as the fast path, the CRC of its
// ranges otherwise, and the delay-slot rule). A negative cache makes misses
// cost one lookup, a per-pc cache serves range lookups, stores into code that
// is running natively blacklist it, and a restore makes every candidate
// rehash once. The entry points the runtime calls are in overlay_hooks.h.
// Emulation thread only.
#pragma once

#include "overlay/overlay_registry.h"

constexpr int OVERLAY_ACTIVE_MAX = 64;
constexpr int OVERLAY_NATIVE_BLOCK_MAX = 64;
constexpr u32 OVERLAY_RANK_LIMIT_OFF = 0xFFFFFFFFu;

// Candidates of native functions on the host stack, outermost first. The
// depth counts every frame; only the first 64 are recorded.
extern s32 s_active_stack[OVERLAY_ACTIVE_MAX];
extern int s_active_depth;
// The innermost native function running (its entry), 0 when none.
extern u32 s_native_inprogress;
extern int s_native_exec;
extern int s_diff_mode;
extern u32 s_diff_addr;

// Reads the dispatch, interrupt-check and shadow environment into the
// switches (messages into the last-message buffer) and resets counters, the
// caches, the ring and the rank state. Called by overlay_loader_init.
void overlay_dispatch_init(void);

// The exact validation of a candidate: 1 when it may run now.
int overlay_cand_usable(int index);
// The best range candidate whose ranges contain the physical address and
// whose entry is its lowest range start, or -1.
int overlay_find_by_range(u32 address);
// Runs a candidate for pc as a native dispatch does (range runs set cpu->pc
// first): 1, or 0 after a bad entry.
int overlay_run_candidate(CPUState* cpu, int index, u32 pc, int range);
// Takes a candidate out of the valid count for good.
void overlay_cand_kill(int index);

extern "C" {
void overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec(void);
u32 overlay_loader_native_inprogress(void);
// The new length, the unchanged length when listed already, -1 when 64 are listed.
int overlay_loader_native_block_add(u32 address);
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(u32* out, int max);
u64 overlay_loader_native_block_hits(void);
// Arms the lookup probe for pc (0 disarms).
void overlay_loader_cps_probe_set(u32 pc);
u32 overlay_loader_cps_probe_get(u32* count, u32* found_entry, int* candidate, int* ranges, int* matched,
                                 int* outcome, int* in_range);
void overlay_loader_get_reload_debug(int* valid, u32* smc_blacklists, int* registered, u32* modules, u32* last_crc,
                                     u64* rehashes, u64* rehash_misses, u32* last_crc_again);
u64 overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
u64 overlay_loader_candidate_overflow(void);
void overlay_loader_static_match_stats(u64* rehashes, u64* crc_misses, u64* fast_paths);
// Address and count of the hottest entry since the last call; resets the table.
void overlay_loader_take_hot_native(u32* address, u64* count);
// Refusals of candidates that would have run natively, and native calls made.
u64 overlay_loader_would_run_native(void);
u64 overlay_loader_native_calls_total(void);
int overlay_loader_dump_native_ring(char* buf, int size);
int overlay_loader_dump_candidates(char* buf, int size);
int overlay_loader_dump_candidates_at(u32 address, char* buf, int size);
}
