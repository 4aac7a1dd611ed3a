// Load accelerator: runs the game's vertical-sync query in the runtime, with
// the guest-visible effects and cycle charges of its compiled code, and while
// the CD-ROM loads moves the guest clock on to the next device event when the
// query is called from a configured site.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_SITES_MAX 48

// Stores the query function's entry and its four guest variables; 0 turns it off.
void psx_vsync_query_hle_configure(u32 func, u32 counter_addr, u32 gpustat_ptr_addr, u32 timer1_ptr_addr,
                                   u32 timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
// Lets every call site skip; returns the stored value.
int psx_vsync_query_hle_set_horizon_any(int on);
// Appends a call site (return address); 0, a duplicate or a 49th site is ignored.
void psx_vsync_query_hle_add_event_horizon_site(u32 pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(u32 pc);
// Nonzero when the accelerator ran the call at this compiled game address itself.
int psx_vsync_query_hle_try(CPUState* cpu, u32 address);
extern u32 g_vsync_hle_func; // 0 when no query function is configured
// The same for explicit addresses, without the address test.
int psx_vsync_query_hle_enter(CPUState* cpu, u32 func, u32 counter_addr, u32 gpustat_ptr_addr,
                              u32 timer1_ptr_addr, u32 timer1_cache_addr);
// Switches, counters and site counts as a JSON object body; the length the full text needs.
int psx_vsync_query_hle_stats_json(char* buf, int size);
// Skips and skipped cycles of both site lists together; either pointer may be null.
void psx_vsync_query_hle_horizon_totals(u64* hits, u64* cycles);

// The neighbour services the accelerator asks about the machine.
typedef struct PsxLoadAccelServices {
    int (*cdrom_load_in_progress)(void);
    u32 (*cdrom_cycles_to_irq)(u32 imask);
    u32 (*cycles_to_next_event)(void);
} PsxLoadAccelServices;

// Replaces the neighbour services (tests); null restores the real ones.
void psx_vsync_query_hle_set_services(const PsxLoadAccelServices* services);

#ifdef __cplusplus
}
#endif
