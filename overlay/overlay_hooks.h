// Native overlay system hooks that the runtime calls or reads.
#pragma once

#include <stddef.h>

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_ds_recording; // nonzero while a data-shard capture records
// Set around native overlay calls: moves the module's locally counted cycles into the counter.
extern void (*g_overlay_flush_pending_cycles)(void);

struct PsxCodeRange;
// 1 when the CRC-32 of guest RAM over the ranges equals crc.
int psx_overlay_static_code_matches(const struct PsxCodeRange* ranges, u32 count, u32 crc);
extern int g_call_unit_depth; // open interpreter-to-native overlay call units
void overlay_loader_shadow_escape_fixup(u64 epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// 1 inside a shadow run of native code: the caller skips the thread switch.
int overlay_loader_shadow_native_thread_switch_bail(void);
void ds_note_thread_switch(void);
// 1 while the overlay fingerprint log is on.
int overlay_fp_enabled(void);
// 1 while the loader is active and a candidate or an indexed manifest
// function begins at this RAM word (any segment; 0 at or above 2 MiB).
int overlay_loader_is_candidate(u32 address);
// Runs a validated native overlay candidate for pc; 0 when the caller must interpret.
int overlay_loader_dispatch(CPUState* cpu, u32 pc);
void overlay_regs_snap(u32* dst, const CPUState* cpu);
void overlay_fp_log(u32 pc, const u32* before, const CPUState* after, int native);
void ds_note_read(u32 address, u32 count);
void ds_note_write(u32 address, u32 count);
void ds_note_dma_write(void);
// A store reached watched overlay code: bumps the watched-code generation.
void overlay_loader_note_code_write(void);
// Empties the dispatcher's cache of addresses where lazy loading found nothing.
void overlay_lazy_miss_cache_clear(void);
void overlay_loader_active_write_check(u32 offset, u32 width);
// The scheduler loop regained control: native frames a long jump left are gone.
void overlay_loader_native_frames_abandoned(void);
// The native frame marks at a delivery, and put back when its handler is left by a jump.
struct OverlayFrameMark {
    int active_depth;
    u32 inprogress;
    int unit_depth;
    void (*flush)(void);
};
struct OverlayFrameMark overlay_loader_frame_mark(void);
void overlay_loader_frame_back(const struct OverlayFrameMark* mark);
// The same jump left interrupt checks open: what they changed for their
// length goes back (a held CD-ROM line only on the live machine, not into
// a state just restored, which has its own).
void overlay_irq_checks_abandoned(int state_restored);
void overlay_loader_resync_validation_after_restore(void);
// Runs native overlay code for a call made by interpreted code; nonzero when it ran.
int overlay_loader_call_native(CPUState* cpu, u32 pc);
// Capture hooks around CD-ROM DMA into low RAM: before the words land, and with the loaded bytes.
void overlay_capture_before_dma(u32 address, u32 length);
void overlay_capture_on_dma(u32 address, u32 length, const u8* bytes);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// What the last-run report reads of the loader and the autocompiler. No
// loader runs yet: no reason, nothing active, loaded or counted.
const char* autocompile_degraded_reason(void);
// Outs in order, each optional: active, valid candidates, regions checked,
// cache folder and game id (copied into size bytes), the checked regions
// (up to max, with the number copied), the last CRC, last file found.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, u32* regions, int max_regions,
                               int* region_count, u32* last_crc, int* last_file_found);
// Outs in order, each optional: module loads, invalidations, exports without
// a manifest entry, native and interpreted dispatches, stale-blocked
// dispatches, the last self-modifying store's pc, address and size, module
// count, revalidations.
void overlay_loader_get_counters(u32* loads, u32* invalidations, u32* unlisted_exports, u64* native_dispatches,
                                 u64* interp_dispatches, u64* stale_blocked, u32* smc_pc, u32* smc_address,
                                 u32* smc_size, u32* module_count, u32* revalidations);
int overlay_loader_load_frozen(void);
int overlay_loader_registered_count(void);
// The guest address of the native overlay function running now, 0 for none.
u32 overlay_loader_get_inprogress(void);
// Shutdown, in this order: the autocompiler, periodic capture, pending capture writes, the capture index.
int autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
#ifdef __cplusplus
}
#endif
