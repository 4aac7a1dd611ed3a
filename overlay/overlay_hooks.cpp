// Native overlay system: placeholders of dispatch that the runtime calls.
// Modules load, but none runs natively yet.

#include "overlay/overlay_hooks.h"

#include <initializer_list>

#include "runtime/game_tables.h"
#include "runtime/hash.h"
#include "runtime/memory.h"

// Without the loader's page-generation cache: every test computes the CRC.
int psx_overlay_static_code_matches(const PsxCodeRange* ranges, u32 count, u32 crc)
{
    // A null table, a count of zero or a count above 4096 is answered as no match before any range
    // is read.
    if (!ranges || count < 1 || count > 4096)
        return 0;
    // The CRC state starts at all ones and is inverted only after the last range, so the ranges
    // hash as one stream in table order: two ranges of 8 bytes give the CRC of their 16 bytes
    // joined.
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < count; i++) {
        // The length is compared with the room left after start, because start + length could wrap
        // in 32 bits: 0x1000 + 0xFFFFF000 gives 0, yet is refused here. Starts are plain RAM
        // offsets, so one with segment bits such as 0x80010000 is refused too.
        if (ranges[i].length == 0 || ranges[i].start >= PSX_RAM_SIZE || PSX_RAM_SIZE - ranges[i].start < ranges[i].length)
            return 0;
        c = crc32_update(c, g_psx_ram + ranges[i].start, ranges[i].length);
    }
    return ~c == crc;
}

int g_call_unit_depth;
void overlay_loader_shadow_escape_fixup(u64) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
int overlay_fp_enabled(void) { return 0; }
int overlay_loader_dispatch(CPUState*, u32) { return 0; }
// dst needs room for 34 words: the 32 general registers in order, then hi and lo.
void overlay_regs_snap(u32* dst, const CPUState* cpu)
{
    for (int i = 0; i < 32; i++)
        dst[i] = cpu->gpr[i];
    dst[32] = cpu->hi;
    dst[33] = cpu->lo;
}
void overlay_fp_log(u32, const u32*, const CPUState*, int) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}
int overlay_loader_call_native(CPUState*, u32) { return 0; }
// No dispatch yet, so no lazy-miss cache to empty.
void overlay_lazy_miss_cache_clear(void) {}


// The region list itself is left unwritten; the zero in region_count tells the caller that none of
// its elements were filled.
void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* cache_dir,
                               size_t cache_dir_size, char* game_id, size_t game_id_size, u32*, int, int* region_count,
                               u32* last_crc, int* last_file_found)
{
    for (int* out : {active, valid_count, regions_checked, region_count, last_file_found})
        if (out)
            *out = 0;
    // The terminator needs one byte, so a buffer of size zero is not touched.
    if (cache_dir && cache_dir_size)
        cache_dir[0] = '\0';
    if (game_id && game_id_size)
        game_id[0] = '\0';
    if (last_crc)
        *last_crc = 0;
}
void overlay_loader_get_counters(u32* loads, u32* invalidations, u32* unlisted_exports, u64* native_dispatches,
                                 u64* interp_dispatches, u64* stale_blocked, u32* smc_pc, u32* smc_address,
                                 u32* smc_size, u32* module_count, u32* revalidations)
{
    for (u32* out : {loads, invalidations, unlisted_exports, smc_pc, smc_address, smc_size, module_count, revalidations})
        if (out)
            *out = 0;
    for (u64* out : {native_dispatches, interp_dispatches, stale_blocked})
        if (out)
            *out = 0;
}
int overlay_loader_registered_count(void) { return 0; }
u32 overlay_loader_get_inprogress(void) { return 0; }
