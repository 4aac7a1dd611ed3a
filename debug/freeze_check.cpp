// The freeze_check command. Runs on the main thread inside debug_server_poll.

#include "debug/freeze_check.h"

#include <cstdio>

#include "common/json.h"
#include "debug/debug_calls_rings.h"
#include "debug/debug_commands.h"
#include "debug/debug_frames.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "devices/sio_card.h"
#include "devices/sio_diag.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/precise_slice.h"

// Makes one pass over funcs, then sorts the table. A count can be lower than the true number: a
// function that was replaced and comes back starts again at 1, and one met while the table is full
// of larger counts is left out. With n of 0 nothing is written and the result is 0.
int freeze_check_count_funcs(const u32* funcs, int n, FreezeFuncCount out[16])
{
    int used = 0;
    for (int i = 0; i < n; i++) {
        int at = -1;
        for (int j = 0; j < used && at < 0; j++)
            if (out[j].func == funcs[i])
                at = j;
        if (at >= 0) {
            out[at].count++;
        } else if (used < 16) {
            out[used++] = FreezeFuncCount{funcs[i], 1};
        } else {
            // The strict compare keeps the first of several equal lows. If all 16 counts are 2 or
            // more, the new function is dropped; if only pairs 3 and 7 stand at 1, it takes pair
            // 3.
            int low = 0;
            for (int j = 1; j < used; j++)
                if (out[j].count < out[low].count)
                    low = j;
            if (out[low].count == 1)
                out[low] = FreezeFuncCount{funcs[i], 1};
        }
    }
    // Equal counts keep their table order because only strictly smaller ones move up: 1, 3, 3
    // becomes 3, 3, 1 with the two threes in the order they had.
    for (int i = 1; i < used; i++) { // insertion sort: stable
        const FreezeFuncCount x = out[i];
        int j = i - 1;
        for (; j >= 0 && out[j].count < x.count; j--)
            out[j + 1] = out[j];
        out[j + 1] = x;
    }
    return used;
}

// Collects the counters first, then the recent functions, and formats everything into one reply.
// It changes no emulation state of its own; only s_recent is written.
static void cmd_freeze_check(int id, const char* line)
{
    int window = json_get_int(line, "window", 256);
    // The upper limit is also the size of s_recent below, so the two must change together.
    window = window < 1 ? 1 : window > 65536 ? 65536 : window;

    u64 total_checks = 0, entries = 0, reentry = 0;
    s32 dispatch_count = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &entries, &reentry);
    int irq_pending = 0, card_active = 0;
    u32 countdown = 0;
    u16 stat = 0, ctrl = 0;
    sio_get_freeze_diag(&irq_pending, &countdown, &stat, &ctrl, &card_active);

    // Static because 256 KiB is a lot for a stack frame. One shared copy is enough as commands run
    // on the main thread only.
    static u32 s_recent[65536];
    // Without an entry ring the total counts as 0, which makes n 0 and keeps the loop from
    // touching the null pointer.
    const u64 written = s_fn_entry ? s_fn_entry_seq : 0;
    const u64 held = written < FN_RING_SIZE ? written : FN_RING_SIZE;
    // The smallest of the window, the records written and the ring size, so a young ring yields
    // fewer than were asked for.
    const int n = (int)((u64)window < held ? (u64)window : held);
    u32 lo = 0, hi = 0;
    for (int i = 0; i < n; i++) {
        // Walks the last n entries oldest first, the order freeze_check_count_funcs expects. With
        // 300 written and a window of 256 it reads entries 44 to 299, each taken modulo the ring
        // size.
        const u32 f = s_fn_entry[(written - (u64)n + (u64)i) % FN_RING_SIZE].func;
        s_recent[i] = f;
        // The first entry seeds both bounds. Starting from the 0 they hold would pin the minimum
        // there; with no entries both stay 0.
        lo = i == 0 || f < lo ? f : lo;
        hi = i == 0 || f > hi ? f : hi;
    }
    FreezeFuncCount table[16];
    const int pairs = freeze_check_count_funcs(s_recent, n, table);

    char* buf = debug_reply_buffer(id, 8192, "oom");
    if (!buf)
        return;
    // The arguments follow the order of the format, so a new field has to go into both at the same
    // place. Several keys, such as paused, step_count and the nestgate group, are fixed at 0, and
    // so are the async_rfe_resume_pc, async_rfe_set and reach_async arguments. The hist array is
    // left open for the loop below.
    int at = std::snprintf(
        buf, 8192,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%d,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%u,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":%llu,"
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":%u,\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
        "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%d,\"fn_entry_total\":%llu,\"sio_irq_total\":%u,"
        "\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,\"mc_read_done\":%u,\"tx_writes\":%u,"
        "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
        "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
        "\"recent_total\":%d,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":0,\"pczero_dirty_safe\":%u,\"nestgate_depth\":0,"
        "\"nestgate_rfepend\":0,\"nestgate_escreason\":0,\"nestgate_iec\":0,\"hist\":[",
        id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)total_checks, dispatch_count, in_exc,
        cooldown, (unsigned long long)entries, (unsigned long long)reentry, irq_pending, countdown, stat, ctrl,
        card_active, i_stat, i_mask, 0u, g_dirty_safe_resume_pc, 0ull, (unsigned long long)g_async_rfe_fire_count,
        (unsigned long long)g_sentinel_reach_dirty, (unsigned long long)g_sentinel_reach_traps, 0ull,
        (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
        (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
        (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
        g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
        g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable, (unsigned long long)written,
        sio_get_irq_ring(nullptr, nullptr), (u32)sio_get_seq(),
        sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(), sio_get_tx_writes(),
        (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count, window, lo, hi, n,
        (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe);
    // Stops 64 bytes before the end. An entry takes at most 36 characters, since no count exceeds
    // the window's 65536, and the closing two and the terminator still fit after it.
    for (int i = 0; i < pairs && at < 8128; i++)
        at = json_appendf(buf, 8192, at, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", table[i].func,
                          table[i].count);
    json_appendf(buf, 8192, at, "]}");
    debug_reply_send_free(buf);
}

extern const DebugCommand debug_heartbeat_commands[] = {
    {"freeze_check", cmd_freeze_check},
    {nullptr, nullptr},
};
