// DMA controller.
//
// Block transfers of the GPU, SPU, PIO and OTC channels move every word
// inside the CHCR write and leave one timed event behind (a delayed
// completion: 1 cycle a word for the GPU, 48 for the SPU), so a large
// transfer costs the scheduler one event. The MDEC and CD-ROM channels are
// word streams stepped by dma_advance while their device is ready; a device
// that is not ready stalls them without banking cycles. The GPU linked-list
// channel is stepped by the walker of gpu/gpu_dma_walker through this
// module's six callbacks. DPCR priorities are stored but not used: channels
// are always serviced in the fixed order of dma_advance.
//
// A completion clears CHCR bits 24 and 28 and, when its DICR enable and the
// master enable are set, sets its flag; interrupt 3 is raised on each rising
// edge of the DICR line (bit 15, or bit 23 with any flag).

#include "devices/dma.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "devices/audio_trace.h"
#include "devices/dma_diag.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_dma_walker.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_hooks.h"
#include "runtime/code_validity.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

extern "C" {
int g_dma_exec_depth;
u32 g_dma_initiator_pc;
s32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr;
u32 g_dma_cur_bcr;
}

struct DmaChannel {
    u32 madr, bcr, chcr;
};

// A word stream stepped over time (channels 0, 1 and 3).
struct DmaAsyncTransfer {
    u8 active;
    u8 started;
    u32 total_words;
    u32 remaining_words;
    u32 cycle_budget; // cycles banked but not yet spent on words
    u32 start_addr;   // channel 3 only
};

struct DmaDelayedComplete {
    u8 pending;
    u32 words;
    u32 cycles_left;
};

static const u32 k_ram_mask = 0x1FFFFCu;
static const u32 k_start = 1u << 24;
static const u32 k_trigger = 1u << 28;
static const u32 k_dicr_force = 1u << 15;
static const u32 k_dicr_master = 1u << 23;
static const u32 k_dicr_flags = 0x7F000000u;
static const u32 k_list_end = 0x00FFFFFFu;
static const u32 k_node_limit = 0x40000u;
static const u32 k_insane_words = 0x80000u;
static const u32 k_capture_ceiling = 0x1C0000u;

static DmaChannel channels[7];
static u32 dpcr = 0x07654321u;
static u32 dicr;
static DmaAsyncTransfer mdec_async[2];
static DmaAsyncTransfer cdrom_async;
static DmaGpuLlState gpu_linked_list;
// The words_moved value the walk's completing step leaves (a count of the
// walk's own steps, so it holds however the walk is advanced or stalled). A
// list the guest rewrites under a running walk can end sooner; that walk then
// completes at the end of the scheduler's step.
static u32 s_walk_final;
static bool s_walk_final_known;
static void walk_forget_final(void) { s_walk_final_known = false; }
static DmaDelayedComplete delayed_complete[7];
static u32 s_dma_ch_initiator_pc[7];

static void complete_transfer(int n);

// ---- small rules ----

static bool enabled(int n) { return (dpcr >> (4 * n + 3)) & 1; }
static u32 sync_mode(u32 chcr)
{
    const u32 m = (chcr >> 9) & 3;
    return m == 3 ? 0 : m;
}
static u32 step_of(u32 chcr) { return (chcr & 2) ? 0xFFFFFFFCu : 4u; }
static bool to_device(u32 chcr) { return chcr & 1; }
static u32 block_size(u32 bcr) { return (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000u; }
static u32 block_count(u32 bcr) { return (bcr >> 16) ? (bcr >> 16) : 1u; }
static u32 literal_blocks(u32 bcr) { return (bcr & 0xFFFF) * (bcr >> 16); }

// Only a flag whose channel enable is on holds the line: a channel whose
// enable is turned off with its flag left standing must not hide the next
// completion's edge.
static bool line_high(u32 d)
{
    return (d & k_dicr_force) || ((d & k_dicr_master) && ((d >> 24) & (d >> 16) & 0x7Fu));
}
static u32 guest_dicr(u32 d) { return line_high(d) ? (d | 0x80000000u) : (d & 0x7FFFFFFFu); }
static bool flag_enabled(int n) { return ((dicr >> (16 + n)) & 1) && (dicr & k_dicr_master); }

static u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
static u32 sat_add(u32 a, u32 b) { return a + b < a ? 0xFFFFFFFFu : a + b; }

static DmaTraceRecord channel_record(u32 kind, int n, u32 words)
{
    DmaTraceRecord r{};
    r.kind = kind;
    r.ch = n;
    r.words = words;
    r.madr = channels[n].madr;
    r.bcr = channels[n].bcr;
    r.chcr = channels[n].chcr;
    r.dpcr = dpcr;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    return r;
}

// Words a start asks for: BS (0 = 65536), times BA (0 = 1) in block mode;
// an unsized CD-ROM transfer takes the current sector.
static u64 requested_words(int n, u32 bcr, u32 chcr)
{
    if (n == 3 && (bcr & 0xFFFF) == 0)
        return cdrom_dma_sector_word_count();
    u64 words = block_size(bcr);
    if (sync_mode(chcr) == 1)
        words *= block_count(bcr);
    return words;
}

static void clear_slot(int n) { delayed_complete[n] = DmaDelayedComplete{}; }

static void arm_slot(int n, u32 words, u32 cycles, u32 chcr)
{
    delayed_complete[n] = DmaDelayedComplete{1, words, cycles};
    event_ring_record_aux(EVENT_DMA_SCHED, n, chcr);
}

// ---- the channels' actions at a start ----

static void gpu_block_to_gpu(u32 addr, u32 words, u32 step)
{
    for (u32 i = 0; i < words; i++) {
        const u32 w = psx_read_word(addr);
        gpu_set_gp0_source(addr);
        gpu_write_gp0(w);
        addr = (addr + step) & k_ram_mask;
    }
    channels[2].madr = addr;
}

static void start_gpu(u32 a, u32 step)
{
    DmaChannel& c = channels[2];
    const u32 mode = sync_mode(c.chcr);
    if (to_device(c.chcr)) {
        if (mode == 2) {
            if (gpu_linked_list.active) {
                dma_diag_ot_dropped();
                return;
            }
            const u32 list = psx_mod_gpu_dma_resolve_address(c.madr);
            gpu_ws_begin_linked_list();
            gpu_ws_prepass_linked_list(list);
            dma_gpu_ll_start(&gpu_linked_list, list, k_node_limit);
            walk_forget_final();
            event_ring_record_aux(EVENT_DMA_SCHED, 2, c.chcr);
            dma_diag_ot_start();
            return;
        }
        const u32 words = mode == 1 ? literal_blocks(c.bcr) : block_size(c.bcr);
        if (words == 0) {
            c.madr = a;
            complete_transfer(2);
            return;
        }
        gpu_block_to_gpu(a, words, step);
        arm_slot(2, words, words, c.chcr);
        return;
    }
    if (mode != 1) {
        complete_transfer(2);
        return;
    }
    const u32 words = literal_blocks(c.bcr);
    if (words == 0) {
        c.madr = a;
        complete_transfer(2);
        return;
    }
    u32 addr = a;
    for (u32 i = 0; i < words; i++) {
        psx_write_word(addr, gpu_read_gpuread());
        addr = (addr + step) & k_ram_mask;
    }
    c.madr = addr;
    arm_slot(2, words, words, c.chcr);
}

static void start_cdrom(u32 a)
{
    DmaChannel& c = channels[3];
    if (to_device(c.chcr)) {
        c.chcr &= ~(k_start | k_trigger);
        return;
    }
    if (cdrom_async.active)
        return;
    u32 words;
    if ((c.bcr & 0xFFFF) == 0)
        words = cdrom_dma_sector_word_count();
    else
        words = sync_mode(c.chcr) == 1 ? (c.bcr & 0xFFFF) * block_count(c.bcr) : (c.bcr & 0xFFFF);
    cdrom_async = DmaAsyncTransfer{1, 1, words, words, 0, a};
    dma_diag_cd_open(a, words, c.bcr, c.chcr, dpcr, guest_dicr(dicr));
    if (words == 0) {
        dma_diag_cd_close(a, 1, guest_dicr(dicr));
        cdrom_async = DmaAsyncTransfer{};
        clear_slot(3);
        complete_transfer(3);
    }
}

static void start_spu(u32 a, u32 step, u32 words)
{
    DmaChannel& c = channels[4];
    const u64 cycles = 48ull * words;
    u32 addr = a;
    if (to_device(c.chcr)) {
        for (u32 i = 0; i < words; i++, addr = (addr + step) & k_ram_mask)
            spu_dma_write(psx_read_word(addr));
        audio_trace_event(8, words, a);
    } else {
        for (u32 i = 0; i < words; i++, addr = (addr + step) & k_ram_mask)
            psx_write_word(addr, spu_dma_read());
        audio_trace_event(11, words, a);
    }
    c.madr = addr;
    arm_slot(4, words, cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)cycles, c.chcr);
}

static void start_pio(u32 a, u32 step, u32 words)
{
    DmaChannel& c = channels[5];
    u32 addr = a;
    for (u32 i = 0; i < words; i++, addr = (addr + step) & k_ram_mask) {
        if (to_device(c.chcr))
            (void)psx_read_word(addr);
        else
            psx_write_word(addr, 0);
    }
    c.madr = addr;
    complete_transfer(5);
}

// Builds an empty ordering table downwards from MADR; the last entry ends the list.
static void start_otc(u32 a)
{
    const u32 words = block_size(channels[6].bcr);
    for (u32 i = 0; i < words; i++) {
        const u32 addr = (a - 4 * i) & k_ram_mask;
        psx_write_word(addr, i == words - 1 ? k_list_end : ((addr - 4) & k_list_end));
    }
    complete_transfer(6);
}

static void try_execute(int n)
{
    DmaChannel& c = channels[n];
    if (!(c.chcr & k_start) || !enabled(n))
        return;
    c.chcr &= ~k_trigger;
    const u64 words = requested_words(n, c.bcr, c.chcr);

    DmaTraceRecord r = channel_record(DMA_TRACE_START, n, (u32)words);
    r.dicr_before = r.dicr_after = guest_dicr(dicr);
    r.i_stat_before = r.i_stat_after = i_stat;
    dma_diag_trace(r);
    event_ring_record_aux(EVENT_DMA_KICK, n, c.chcr);
    event_ring_record_aux(EVENT_ENQ, n + 1, (u32)words);

    const bool list = n == 2 && sync_mode(c.chcr) == 2;
    const bool sized_check = sync_mode(c.chcr) == 1 || (n == 3 && (c.bcr & 0xFFFF) == 0);
    if (!list && sized_check && words > k_insane_words) {
        static char msg[160];
        std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", n,
                      (u32)words, c.madr, c.bcr, c.chcr);
        psx_fatal_halt(msg);
    }

    g_dma_cur_ch = n;
    g_dma_cur_bcr = c.bcr;
    s_dma_ch_initiator_pc[n] = g_dma_initiator_pc = g_debug_last_store_pc;
    g_dma_exec_depth++;
    g_dma_cur_madr = c.madr;

    const u32 a = c.madr & k_ram_mask;
    const u32 step = step_of(c.chcr);
    switch (n) {
    case 0:
    case 1:
        if (!mdec_async[n].active) {
            mdec_async[n] = DmaAsyncTransfer{1, 0, (u32)words, (u32)words, 0, 0};
            if (n == 0)
                mdec_debug_dma_in_start(a, (u32)words);
            else
                mdec_debug_dma_out_start(a, (u32)words);
            mdec_async[n].started = 1;
        }
        break;
    case 2:
        start_gpu(a, step);
        break;
    case 3:
        start_cdrom(a);
        break;
    case 4:
        start_spu(a, step, (u32)words);
        break;
    case 5:
        start_pio(a, step, (u32)words);
        break;
    default:
        start_otc(a);
        break;
    }

    g_dma_exec_depth--;
    g_dma_cur_ch = -1;
}

static void cancel_async_transfer(int n)
{
    if (n == 0 || n == 1) {
        mdec_async[n] = DmaAsyncTransfer{};
    } else if (n == 3) {
        dma_diag_cd_close(channels[3].madr & k_ram_mask, 0, guest_dicr(dicr));
        cdrom_async = DmaAsyncTransfer{};
    } else if (n == 2 && gpu_linked_list.active) {
        dma_diag_ot_end(gpu_linked_list.nodes, gpu_linked_list.words_moved, 0, g_debug_last_store_pc, channels[2].chcr);
        gpu_ws_end_linked_list();
        dma_gpu_ll_cancel(&gpu_linked_list);
    }
    clear_slot(n);
}

static void complete_transfer(int n)
{
    DmaChannel& c = channels[n];
    DmaTraceRecord r = channel_record(DMA_TRACE_COMPLETE, n, 0);
    r.dicr_before = guest_dicr(dicr);
    r.i_stat_before = i_stat;
    c.chcr &= ~(k_start | k_trigger);
    if (flag_enabled(n)) {
        const bool was_high = line_high(dicr);
        dicr |= 1u << (24 + n);
        if (!was_high)
            psx_irq_raise(3, (int)((dicr >> 24) & 0x7F));
    }
    r.chcr = c.chcr;
    r.dicr_after = guest_dicr(dicr);
    r.i_stat_after = i_stat;
    dma_diag_trace(r);
    event_ring_record_aux(EVENT_DMA_DONE, n, c.chcr);
    event_ring_record_aux(EVENT_DEQ, n + 1, c.chcr);
}

// ---- the linked-list walker's callbacks ----

static u32 gpu_ll_resolve_address(void*, u32 address) { return psx_mod_gpu_dma_resolve_address(address); }
static u32 gpu_ll_read_word(void*, u32 address) { return psx_read_word(address); }
static void gpu_ll_observe_header(void*, u32 address, u32 header) { gpu_ws_validate_linked_list_header(address, header); }

static int gpu_ll_begin_node(void*, u32 address, u32 words)
{
    gpu_ws_validate_linked_list_node(address, words);
    gpu_set_gp0_linked_list_node(address, words);
    return 1;
}

static void gpu_ll_emit_word(void*, u32 address, u32 word)
{
    gpu_set_gp0_source(address);
    gpu_write_gp0(word);
}

static void gpu_ll_complete(void*, bool error)
{
    dma_diag_ot_end(gpu_linked_list.nodes, gpu_linked_list.words_moved, 1, 0, 0);
    channels[2].madr = error ? gpu_linked_list.node_addr : k_list_end;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

static const DmaGpuLlOps gpu_ll_ops = {
    gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
    gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete,
};

// ---- registers ----

void dma_init(void)
{
    std::memset(channels, 0, sizeof channels);
    mdec_async[0] = mdec_async[1] = cdrom_async = DmaAsyncTransfer{};
    dma_gpu_ll_cancel(&gpu_linked_list);
    for (int n = 0; n < 7; n++)
        clear_slot(n);
    dpcr = 0x07654321u;
    dicr = 0;
    g_dma_cur_ch = -1;
    g_dma_exec_depth = 0;
    dma_diag_reset();
}

u32 dma_read(u32 address)
{
    if (address == 0x1F8010F0u)
        return dpcr;
    if (address == 0x1F8010F4u)
        return guest_dicr(dicr);
    if (address >= 0x1F801080u && address < 0x1F8010F0u && (address & 3) == 0) {
        const u32 off = address - 0x1F801080u;
        const int n = (int)(off >> 4);
        switch (off & 15) {
        case 0:
            return channels[n].madr;
        case 4:
            return channels[n].bcr;
        case 8:
            if (n == 2)
                dma_diag_ot_poll(gpu_linked_list.active);
            return channels[n].chcr;
        default:
            return 0;
        }
    }
    g_io_openbus_reads++;
    return 0;
}

static void write_dicr(u32 value, u32 mask)
{
    const u32 replaced = (0x7Fu | k_dicr_force | 0x00FF0000u) & mask;
    DmaTraceRecord r{};
    r.kind = DMA_TRACE_DICR_WRITE;
    r.ch = -1;
    r.reg_addr = 0x1F8010F4u;
    r.reg_value = value;
    r.reg_mask = mask;
    r.dpcr = dpcr;
    r.dicr_before = guest_dicr(dicr);
    r.i_stat_before = i_stat;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;

    const u32 old = dicr;
    dicr = ((old & ~replaced) | (value & replaced)) & ~(value & mask & k_dicr_flags) & 0x7FFFFFFFu;
    if (!line_high(old) && line_high(dicr))
        psx_irq_raise(3, (int)((dicr >> 24) & 0x7F));

    r.dicr_after = guest_dicr(dicr);
    r.i_stat_after = i_stat;
    dma_diag_trace(r);
}

static void write_register(u32 address, u32 value, u32 mask)
{
    if (address == 0x1F8010F0u) {
        dpcr = (dpcr & ~mask) | (value & mask);
        return;
    }
    if (address == 0x1F8010F4u) {
        write_dicr(value, mask);
        return;
    }
    if (address >= 0x1F801080u && address < 0x1F8010F0u && (address & 3) == 0) {
        const u32 off = address - 0x1F801080u;
        const int n = (int)(off >> 4);
        DmaChannel& c = channels[n];
        switch (off & 15) {
        case 0:
            c.madr = (c.madr & ~mask) | (value & mask);
            return;
        case 4:
            c.bcr = (c.bcr & ~mask) | (value & mask);
            return;
        case 8:
            c.chcr = (c.chcr & ~mask) | (value & mask);
            // A narrow store that misses bit 24 only merges.
            if (mask & k_start) {
                if (c.chcr & k_start)
                    try_execute(n);
                else
                    cancel_async_transfer(n);
            }
            return;
        default:
            return;
        }
    }
    g_io_openbus_writes++;
}

void dma_write(u32 address, u32 value) { write_register(address, value, 0xFFFFFFFFu); }
void dma_write_masked(u32 address, u32 value, u32 mask) { write_register(address, value, mask); }

u32 dma_get_dicr(void) { return guest_dicr(dicr); }
u32 dma_get_dpcr(void) { return dpcr; }

int dma_cdrom_transfer_active(void)
{
    const u32 chcr = channels[3].chcr;
    return cdrom_async.active && (chcr & k_start) && !(chcr & 1) && enabled(3);
}

// ---- stepping ----

static void end_mdec(int n, u32 addr)
{
    if (n == 0)
        mdec_debug_dma_in_end(addr, mdec_async[0].total_words);
    else
        mdec_debug_dma_out_end(addr, mdec_async[1].total_words);
    mdec_async[n] = DmaAsyncTransfer{};
    clear_slot(n);
    complete_transfer(n);
}

static void step_mdec(int n, u32 cycles)
{
    DmaChannel& c = channels[n];
    DmaAsyncTransfer& t = mdec_async[n];
    if (!(c.chcr & k_start) || !enabled(n))
        return;
    if (to_device(c.chcr) != (n == 0)) {
        end_mdec(n, c.madr & k_ram_mask);
        return;
    }
    if (n == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready())
        return;
    const u32 cost = n == 0 ? 1 : 14;
    t.cycle_budget = sat_add(t.cycle_budget, cycles);
    if (t.cycle_budget < cost)
        return;
    u32 allowance = t.cycle_budget / cost;
    const u32 step = step_of(c.chcr);
    u32 addr = c.madr & k_ram_mask;
    u32 moved = 0;
    if (n == 0 && step == 4) {
        const u8* ram = memory_get_ram_ptr();
        while (allowance && t.remaining_words && mdec_dma_write_ready()) {
            const u32 chunk = min_u32(min_u32(t.remaining_words, allowance), (0x200000u - addr) / 4);
            const u32 taken = min_u32(mdec_dma_write_words(reinterpret_cast<const u32*>(ram + addr), chunk), chunk);
            if (taken == 0)
                break;
            addr = (addr + 4 * taken) & k_ram_mask;
            allowance -= taken;
            t.remaining_words -= taken;
            moved += taken;
        }
    } else if (n == 0) {
        while (allowance && t.remaining_words && mdec_dma_write_ready()) {
            mdec_dma_write_word(psx_read_word(addr));
            addr = (addr + step) & k_ram_mask;
            allowance--;
            t.remaining_words--;
            moved++;
        }
    } else {
        g_dma_cur_ch = 1;
        g_dma_exec_depth++;
        g_dma_cur_bcr = c.bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[1];
        while (allowance && t.remaining_words && mdec_dma_read_ready()) {
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = (addr + step) & k_ram_mask;
            allowance--;
            t.remaining_words--;
            moved++;
        }
        g_dma_exec_depth--;
        g_dma_cur_ch = -1;
    }
    if (moved == 0)
        return;
    t.cycle_budget -= moved * cost;
    c.madr = addr;
    if (t.remaining_words == 0)
        end_mdec(n, addr);
}

static void step_cdrom(u32 cycles)
{
    DmaChannel& c = channels[3];
    DmaAsyncTransfer& t = cdrom_async;
    t.cycle_budget = sat_add(t.cycle_budget, cycles);
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = c.bcr;
    g_dma_initiator_pc = s_dma_ch_initiator_pc[3];
    const u32 step = step_of(c.chcr);
    u32 addr = c.madr & k_ram_mask;
    if (t.remaining_words == t.total_words && t.cycle_budget && addr < k_capture_ceiling) {
        const u64 bytes = 4ull * t.total_words;
        overlay_capture_before_dma(addr, (u32)(bytes < 0x200000u - addr ? bytes : 0x200000u - addr));
    }
    u32 moved = 0;
    while (moved < t.cycle_budget && t.remaining_words && cdrom_dma_ready()) {
        const u32 w = cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, w);
        dma_diag_cd_word(w);
        dirty_ram_mark_executable_range(addr, 4);
        t.remaining_words--;
        addr = (addr + step) & k_ram_mask;
        moved++;
    }
    if (moved == 0)
        return;
    t.cycle_budget -= moved;
    c.madr = addr;
    if (t.remaining_words)
        return;
    dma_diag_cd_close(addr, 1, guest_dicr(dicr));
    const u64 bytes = 4ull * t.total_words;
    if (step == 4 && bytes && t.start_addr < k_capture_ceiling) {
        const u32 len = (u32)(bytes < 0x200000u - t.start_addr ? bytes : 0x200000u - t.start_addr);
        const s32 lba = cdrom_get_setloc_lba();
        if (lba >= 0)
            dma_diag_cd_log(lba, t.start_addr, len);
        overlay_capture_on_dma(t.start_addr, len, memory_get_ram_ptr() + t.start_addr);
    }
    t = DmaAsyncTransfer{};
    clear_slot(3);
    complete_transfer(3);
}

static bool walk_runs(void) { return gpu_linked_list.active && (channels[2].chcr & k_start) && enabled(2); }

// The walk's next event is the step that completes it: everything before
// feeds the GPU, which the guest sees only through its ports, and a port
// access brings the devices up to date first. That step is read off the list
// once and read again when the walk gets past it (and after a start or a
// restore, which forget it).
static int gpu_ll_peek(void*, u32 address, u32* word)
{
    if (address & 0x1F800000u)
        return 0; // not RAM: its reads may have effects
    std::memcpy(word, memory_get_ram_ptr() + (address & (PSX_RAM_SIZE - 4)), 4);
    return 1;
}

static u32 walk_cycles_to_event(void)
{
    const DmaGpuLlState& w = gpu_linked_list;
    const u32 wait = w.wait_cycles ? w.wait_cycles : 1;
    if (!s_walk_final_known || w.words_moved >= s_walk_final) {
        s_walk_final = dma_gpu_ll_final_step(&w, gpu_ll_resolve_address, gpu_ll_peek, nullptr,
                                             PSX_SCHED_LOOKAHEAD_MAX);
        s_walk_final_known = s_walk_final > w.words_moved;
        if (!s_walk_final_known)
            return dma_gpu_ll_cycles_to_event(&w);
    }
    return s_walk_final - w.words_moved - 1 + wait;
}

static bool cdrom_stream_armed(void)
{
    return cdrom_async.active && (channels[3].chcr & k_start) && enabled(3);
}

void dma_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    g_dma_exec_depth++;
    for (int n = 0; n < 2; n++)
        if (mdec_async[n].active)
            step_mdec(n, cycles);
    if (walk_runs()) {
        g_dma_cur_ch = 2;
        g_dma_cur_madr = gpu_linked_list.node_addr;
        g_dma_cur_bcr = channels[2].bcr;
        g_dma_initiator_pc = s_dma_ch_initiator_pc[2];
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
    }
    if (cdrom_stream_armed() && !(channels[3].chcr & 1) && cdrom_dma_ready())
        step_cdrom(cycles);
    for (int n = 0; n < 7; n++) {
        DmaDelayedComplete& s = delayed_complete[n];
        if (!s.pending)
            continue;
        if (s.cycles_left <= cycles) {
            clear_slot(n);
            complete_transfer(n);
        } else {
            s.cycles_left -= cycles;
        }
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = -1;
}

u32 dma_cycles_to_internal_event(void)
{
    u32 best = 0xFFFFFFFFu;
    for (int n = 0; n < 2; n++) {
        const DmaAsyncTransfer& t = mdec_async[n];
        const u32 chcr = channels[n].chcr;
        if (!t.active || !t.remaining_words || !(chcr & k_start) || !enabled(n))
            continue;
        if (to_device(chcr) != (n == 0))
            return 1;
        if (n == 0 && mdec_dma_write_ready())
            best = min_u32(best, 1);
        if (n == 1 && mdec_dma_read_ready())
            best = min_u32(best, t.cycle_budget >= 13 ? 1 : 14 - t.cycle_budget);
    }
    // A CD-ROM stream whose CHCR was turned towards the drive moves nothing
    // until the guest rewrites it, so it is no event: reporting one would pin
    // the scheduler to single cycles.
    if (cdrom_stream_armed() && cdrom_async.remaining_words && !(channels[3].chcr & 1) && cdrom_dma_ready())
        best = min_u32(best, 1);
    if (walk_runs())
        best = min_u32(best, walk_cycles_to_event());
    for (const DmaDelayedComplete& s : delayed_complete)
        if (s.pending)
            best = min_u32(best, s.cycles_left);
    return best;
}

static u32 stream_irq_cycles(const DmaAsyncTransfer& t)
{
    return t.remaining_words > t.cycle_budget ? t.remaining_words - t.cycle_budget : 0;
}

static u32 cycles_to_completion(u32 imask, bool deliverable_only)
{
    if (!(imask & 8))
        return 0xFFFFFFFFu;
    u32 best = 0xFFFFFFFFu;
    auto counts = [&](int n) { return !deliverable_only || flag_enabled(n); };
    for (int n = 0; n < 2; n++)
        if (mdec_async[n].active && mdec_async[n].remaining_words && counts(n))
            best = min_u32(best, stream_irq_cycles(mdec_async[n]));
    if (cdrom_async.active && cdrom_async.remaining_words && counts(3))
        best = min_u32(best, stream_irq_cycles(cdrom_async));
    if (gpu_linked_list.active && counts(2))
        best = min_u32(best, walk_runs() ? walk_cycles_to_event() : dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int n = 0; n < 7; n++)
        if (delayed_complete[n].pending && counts(n))
            best = min_u32(best, delayed_complete[n].cycles_left);
    return best;
}

u32 dma_cycles_to_irq(u32 imask) { return cycles_to_completion(imask, false); }
u32 dma_cycles_to_deliverable_irq(u32 imask) { return cycles_to_completion(imask, true); }

// ---- snapshot block ----
//
// Channels, DPCR, DICR (stored form), the three streams, the walk and the
// seven delayed slots, little-endian without padding. A block is checked
// whole before any of it is applied, so a refused block changes nothing.

static void put8(u8*& p, u8 v) { *p++ = v; }
static void put32(u8*& p, u32 v)
{
    for (int i = 0; i < 4; i++)
        *p++ = (u8)(v >> (8 * i));
}
static u8 get8(const u8*& p) { return *p++; }
static u32 get32(const u8*& p)
{
    const u32 v = (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
    p += 4;
    return v;
}

static void put_stream(u8*& p, const DmaAsyncTransfer& t)
{
    put8(p, t.active);
    put8(p, t.started);
    put32(p, t.total_words);
    put32(p, t.remaining_words);
    put32(p, t.cycle_budget);
    put32(p, t.start_addr);
}

static DmaAsyncTransfer get_stream(const u8*& p)
{
    DmaAsyncTransfer t;
    t.active = get8(p);
    t.started = get8(p);
    t.total_words = get32(p);
    t.remaining_words = get32(p);
    t.cycle_budget = get32(p);
    t.start_addr = get32(p);
    return t;
}

u32 dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(u8* buffer)
{
    if (!buffer)
        return;
    u8* p = buffer;
    for (const DmaChannel& c : channels) {
        put32(p, c.madr);
        put32(p, c.bcr);
        put32(p, c.chcr);
    }
    put32(p, dpcr);
    put32(p, dicr);
    put_stream(p, mdec_async[0]);
    put_stream(p, mdec_async[1]);
    put_stream(p, cdrom_async);
    const DmaGpuLlState& w = gpu_linked_list;
    put8(p, w.active);
    put8(p, w.phase);
    put8(p, w.node_accepted);
    put8(p, w.error);
    for (u32 v : {w.start_addr, w.node_addr, w.next_addr, w.word_count, w.word_index, w.wait_cycles, w.nodes,
                  w.node_limit, w.words_moved, (u32)w.empty_node_rank})
        put32(p, v);
    for (const DmaDelayedComplete& s : delayed_complete) {
        put8(p, s.pending);
        put32(p, s.words);
        put32(p, s.cycles_left);
    }
}

// A whole block, decoded.
struct DmaSnap {
    DmaChannel ch[7];
    u32 dpcr, dicr;
    DmaAsyncTransfer streams[3];
    DmaGpuLlState walk;
    DmaDelayedComplete slots[7];
};

// Decodes a whole block into s; false for a null buffer, a wrong size, an
// impossible stream or an inconsistent walk.
static bool decode(const u8* buffer, u32 size, DmaSnap& s)
{
    if (!buffer || size != DMA_SNAPSHOT_BYTES)
        return false;
    const u8* p = buffer;
    for (DmaChannel& c : s.ch) {
        c.madr = get32(p);
        c.bcr = get32(p);
        c.chcr = get32(p);
    }
    s.dpcr = get32(p);
    s.dicr = get32(p) & 0x7FFFFFFFu; // bit 31 is never stored
    for (DmaAsyncTransfer& t : s.streams)
        t = get_stream(p);
    DmaGpuLlState& w = s.walk;
    w.active = get8(p);
    w.phase = get8(p);
    w.node_accepted = get8(p);
    w.error = get8(p);
    w.start_addr = get32(p);
    w.node_addr = get32(p);
    w.next_addr = get32(p);
    w.word_count = get32(p);
    w.word_index = get32(p);
    w.wait_cycles = get32(p);
    w.nodes = get32(p);
    w.node_limit = get32(p);
    w.words_moved = get32(p);
    w.empty_node_rank = (s32)get32(p);
    for (DmaDelayedComplete& d : s.slots) {
        d.pending = get8(p);
        d.words = get32(p);
        d.cycles_left = get32(p);
    }
    // A stream is no longer than the longest transfer a guest may start, and
    // has no more words left than it had: a crafted count would hold the
    // controller for billions of words in one step.
    for (const DmaAsyncTransfer& t : s.streams)
        if (t.total_words > k_insane_words || t.remaining_words > t.total_words || (t.active && !t.remaining_words))
            return false;
    // An armed stream always has a word to go, and only the GPU and SPU block
    // transfers complete late: anything else would leave the channel busy for good.
    for (int n = 0; n < 7; n++)
        if (s.slots[n].pending && n != 2 && n != 4)
            return false;
    // A walk holds at most our own node limit, and no more empty nodes than
    // nodes: a larger limit lets a looping list run on for ever, a rank past
    // the node count overflows as it grows. A node holds at most 255 words
    // (its header's top byte) and the walk waits at most one cycle: more
    // would hold the controller for billions of cycles. A node being begun
    // or moved has a word left: with none, its next step would send the word
    // after the node and leave the index past the count.
    const bool in_node = w.phase == 2 || w.phase == 3;
    return !(w.word_count > 255u || w.wait_cycles > 1u || w.word_count < w.word_index ||
             (in_node && w.word_index >= w.word_count) || w.phase > 3 ||
             w.node_limit > k_node_limit || w.nodes > w.node_limit || w.empty_node_rank < -1 ||
             w.empty_node_rank > (s32)w.nodes);
}

int dma_snapshot_check(const u8* buffer, u32 size)
{
    DmaSnap s;
    return decode(buffer, size, s) ? 1 : 0;
}

int dma_snapshot_read(const u8* buffer, u32 size)
{
    DmaSnap s;
    if (!decode(buffer, size, s))
        return 0;
    const bool walk_was_active = gpu_linked_list.active;
    std::memcpy(channels, s.ch, sizeof channels);
    dpcr = s.dpcr;
    dicr = s.dicr;
    mdec_async[0] = s.streams[0];
    mdec_async[1] = s.streams[1];
    cdrom_async = s.streams[2];
    gpu_linked_list = s.walk;
    walk_forget_final();
    std::memcpy(delayed_complete, s.slots, sizeof delayed_complete);
    if (walk_was_active)
        gpu_ws_end_linked_list();
    if (gpu_linked_list.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(gpu_linked_list.start_addr);
        gpu_ws_restore_linked_list_rank(gpu_linked_list.empty_node_rank);
    }
    return 1;
}

// ---- debug view ----

DmaDebugState* dma_debug_get_state(DmaDebugState* out)
{
    if (!out)
        return nullptr;
    out->dpcr = dpcr;
    out->dicr = guest_dicr(dicr);
    for (int n = 0; n < 7; n++) {
        auto& o = out->ch[n];
        o.madr = channels[n].madr;
        o.bcr = channels[n].bcr;
        o.chcr = channels[n].chcr;
        const DmaAsyncTransfer* t = n < 2 ? &mdec_async[n] : n == 3 ? &cdrom_async : nullptr;
        if (t && t->active) {
            o.active = 1;
            o.remaining_words = t->remaining_words;
            o.cycles_accum = t->cycle_budget;
        } else if (n == 2 && gpu_linked_list.active) {
            o.active = 1;
            o.remaining_words = gpu_linked_list.word_count - gpu_linked_list.word_index;
            o.cycles_accum = gpu_linked_list.wait_cycles;
        } else {
            o.active = delayed_complete[n].pending;
            o.remaining_words = delayed_complete[n].words;
            o.cycles_accum = delayed_complete[n].cycles_left;
        }
    }
    return out;
}

void dma_debug_get_gpu_ot_stats(void* out)
{
    if (!out)
        return;
    GpuOtStats s;
    dma_diag_ot_stats(&s);
    s.initiator_pc = s_dma_ch_initiator_pc[2];
    s.active = gpu_linked_list.active;
    std::memcpy(out, &s, sizeof s);
}
