// The interrupt controller as the guest sees it, and the two periodic events
// it owns. The vblank falls every frame's worth of cycles, but is held back
// while a memory-card exchange keeps moving bytes, so that a save in progress
// is not cut by a frame; the SPU sample event falls on every multiple of 768
// cycles and lets the host render audio in the middle of a frame.
//
// Delivering a pending interrupt is the interrupt check's job, not this one.

#include "runtime/interrupts.h"

#include <cstdlib>
#include <cstring>

#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "runtime/cycles.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/lockstep.h"
#include "runtime/root_counters.h"

extern "C" {
u32 i_stat;
u32 i_mask;
u32 vblank_cycles = PSX_VBLANK_CYCLES_NTSC;
int dispatch_count;
u64 g_vblank_raise_count;
int g_spu_sample_events = -1;

u64 g_spu_sample_deadline_queries;
u64 g_spu_sample_mode_rejects;
u64 g_spu_sample_pump_null_rejects;
u64 g_spu_sample_ctrl_rejects;
u64 g_spu_sample_enabled_queries;
u64 g_spu_sample_service_checks;
u64 g_spu_sample_enabled_services;
u64 g_spu_sample_raw_boundaries;
u64 g_spu_sample_deferred_mismatches;
u64 g_spu_sample_service_pumps;
u32 g_spu_sample_last_query_phase;
u32 g_spu_sample_last_query_delta;
u32 g_spu_sample_last_service_phase;
}

static u32* s_cause_ptr;
static void (*s_midframe_audio_pump)(void);
static u32 cycles_since_vblank;
static int last_sio_seq_seen;
static u64 last_sio_progress_cycle;

// A card exchange may hold the vblank back for this many frames without progress.
static const u64 k_card_hold_frames = 10;

static const PsxIrqServices s_real_services = {
    sio_get_seq, sio_card_protocol_active, spu_ctrl_read, gpu_vblank_tick, psx_get_in_exception,
};
static const PsxIrqServices* s_svc = &s_real_services;

void interrupts_set_services(const PsxIrqServices* services)
{
    s_svc = services ? services : &s_real_services;
}

// ---- lines and the Cause mirror ----

void psx_irq_refresh_cause_ip2(void)
{
    if (!s_cause_ptr)
        return;
    if (i_stat & i_mask & PSX_IRQ_LINES_MASK)
        *s_cause_ptr |= PSX_CAUSE_IP2;
    else
        *s_cause_ptr &= ~PSX_CAUSE_IP2;
}

void psx_irq_set_cause_ptr(u32* cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }

void psx_irq_raise(int line, int source)
{
    i_stat |= 1u << (static_cast<u32>(line) & 31u);
    psx_irq_refresh_cause_ip2();
    device_trace_note(line, source);
}

// ---- vblank ----

static void note_serial_progress(void)
{
    int seq = s_svc->sio_get_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// A card exchange that is still producing bytes holds the vblank back.
static bool vblank_held(void)
{
    if (!s_svc->sio_card_protocol_active())
        return false;
    u64 now = psx_get_cycle_count();
    u64 idle = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
    return idle < k_card_hold_frames * vblank_cycles;
}

static void raise_vblank(void)
{
    cycles_since_vblank -= vblank_cycles;
    dispatch_count = 0;
    u32 now = static_cast<u32>(psx_get_cycle_count());
    event_ring_record_aux(EVENT_DEQ, 16, now);
    event_ring_record_aux(EVENT_ENQ, 16, now + vblank_cycles);
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    // The GPU's vblank tick below raises line 0 again through psx_irq_raise,
    // which notes it in the device trace: noting it here too would list
    // every vblank twice.
    g_vblank_raise_count++;
    event_ring_record(EVENT_ISTAT_RAISE, 0);
    s_svc->gpu_vblank_tick();
    if (s_midframe_audio_pump)
        s_midframe_audio_pump();
}

// One vblank per frame's worth of accumulated cycles, never inside a handler.
// A zero frame length would never stop raising, so it means no vblank.
static void vblank_catch_up(void)
{
    if (s_svc->in_exception() || vblank_cycles == 0)
        return;
    while (cycles_since_vblank >= vblank_cycles && !vblank_held())
        raise_vblank();
}

void interrupts_advance_cycles(u32 cycles)
{
    cycles_since_vblank += cycles;
    note_serial_progress();
    vblank_catch_up();
}

void interrupts_service_scheduled_events(void)
{
    note_serial_progress();
    vblank_catch_up();
}

u32 interrupts_cycles_to_vblank(void)
{
    if (vblank_cycles == 0)
        return 0xFFFFFFFFu;
    if (cycles_since_vblank >= vblank_cycles)
        return 0;
    return vblank_cycles - cycles_since_vblank;
}

u32 cycles_to_next_event(void)
{
    u32 next = (i_mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    const u32 sources[] = {
        timers_cycles_to_irq(i_mask),
        cdrom_cycles_to_irq(i_mask),
        dma_cycles_to_irq(i_mask),
        sio_cycles_to_irq(i_mask),
    };
    for (u32 s : sources)
        if (s < next)
            next = s;
    return next;
}

// ---- SPU sample event ----

// Only the exact value "0" turns the event off.
static bool spu_sample_events_on(void)
{
    if (g_spu_sample_events < 0) {
        const char* v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        g_spu_sample_events = !(v && std::strcmp(v, "0") == 0);
    }
    return g_spu_sample_events != 0;
}

static bool spu_irq_enabled(void) { return (s_svc->spu_ctrl_read() & 0x40u) != 0; }

u32 psx_spu_sample_event_cycles_to_next(void)
{
    g_spu_sample_deadline_queries++;
    if (!spu_sample_events_on()) {
        g_spu_sample_mode_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        g_spu_sample_pump_null_rejects++;
        return 0xFFFFFFFFu;
    }
    if (!spu_irq_enabled()) {
        g_spu_sample_ctrl_rejects++;
        return 0xFFFFFFFFu;
    }
    g_spu_sample_enabled_queries++;
    u32 phase = static_cast<u32>(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_CYCLES - phase;
    return g_spu_sample_last_query_delta;
}

static void note_raw_boundary(u32 raw)
{
    if (raw != 0)
        return;
    g_spu_sample_raw_boundaries++;
    if (psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES != 0)
        g_spu_sample_deferred_mismatches++;
}

void psx_spu_sample_event_service(void)
{
    g_spu_sample_service_checks++;
    if (!spu_sample_events_on() || !s_midframe_audio_pump)
        return;
    u32 raw = static_cast<u32>(psx_cycle_count % PSX_SPU_SAMPLE_CYCLES);
    if (!spu_irq_enabled()) {
        note_raw_boundary(raw);
        return;
    }
    g_spu_sample_enabled_services++;
    g_spu_sample_last_service_phase = raw;
    note_raw_boundary(raw);
    if (psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES == 0) {
        g_spu_sample_service_pumps++;
        s_midframe_audio_pump();
    }
}

// ---- lifecycle and state comparison ----

u32 interrupts_get_cycles_since_vblank(void) { return cycles_since_vblank; }

void interrupts_set_cycles_since_vblank(u32 cycles) { cycles_since_vblank = cycles; }

static void serial_progress_restart(void)
{
    last_sio_seq_seen = s_svc->sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_init(void)
{
    i_stat = 0;
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
    cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    dispatch_count = 0;
    serial_progress_restart();
    psx_exception_state_reset();
    psx_exception_totals_reset();
    g_psx_dispatch_depth = 0;
}

void interrupts_resync_after_restore(void)
{
    dispatch_count = 0;
    serial_progress_restart();
    psx_exception_state_reset();
    g_ls_suppress_record = 0;
    psx_modes_refresh();
    gpu_vblank_clear_deferred_present();
}

static u64 fnv_fold(u64 h, u64 value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
        h = (h ^ ((value >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
    }
    return h;
}

u64 interrupts_cosim_hash(u64 seed)
{
    u64 h = fnv_fold(seed, cycles_since_vblank, 4);
    h = fnv_fold(h, last_sio_progress_cycle, 8);
    return fnv_fold(h, static_cast<u32>(s_svc->in_exception()) & 0xFFu, 1);
}

void interrupts_cosim_dump(u32* cycles_since_vblank_out, u32* in_exception_out)
{
    if (cycles_since_vblank_out)
        *cycles_since_vblank_out = cycles_since_vblank;
    if (in_exception_out)
        *in_exception_out = static_cast<u32>(s_svc->in_exception());
}
