// Guest traps: BREAK, overflow and unaligned accesses end the run with a
// crash line; unrecognised dispatch targets are resolved through the jump
// trampolines the recompiler cannot follow, or reported. Also the call-bail
// flags shared with the dispatchers, the bail ledger and the ra trip-wire.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_call_bail;
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
extern u64 g_psx_bail_flattened; // bails dissolved at the outermost dispatch
extern u64 g_psx_bail_anomaly;   // bails still pending when an interrupt was delivered

typedef struct BailLedgerEntry {
    u32 site, target, site_sp, guest_sp;
    u64 count;
    u32 frame;
    u8 used;
} BailLedgerEntry;

extern u32 g_bail_first_site_ra, g_bail_first_site_sp, g_bail_first_wild_pc, g_bail_first_guest_sp;
extern u32 g_bail_first_frame, g_bail_first_in_exc;
extern u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

// 1 unless pc is 0 or the exception sentinel.
int psx_is_dispatchable(u32 pc);
// Writes msg as one line to psx_crash.txt, then halts; does not return.
void trap_crash(const char* msg);
// Writes one line to psx_crash.txt (created or truncated); 0 when it cannot be opened.
int trap_write_crash_file(const char* msg);
void psx_bail_record(u32 site, u32 site_sp, u32 target, u32 guest_sp);
void psx_bail_ledger_top(u32* site, u32* target, u32* site_sp, u32* guest_sp, u64* count, u32* unique);
void psx_ra_tripwire(CPUState* cpu, u32 prev_ra, u32 pc, u32 site);

// Records a call bail in the ledger (the four words identify where and why).
void psx_bail_record(u32 site, u32 site_sp, u32 target, u32 guest_sp);

#ifdef __cplusplus
}
#endif
