// The guest cycle counter and the device scheduler.
//
// The CPU side charges cycles through the inline functions of psx_runtime.h;
// when the counter reaches the next service point, the scheduler replays the
// span since the devices were last synced in chunks that never jump over a
// device event: a chunk that ends on an event is split so that the event
// fires in a one-cycle step. It never looks more than 16,384 cycles ahead.

#include "runtime/cycles.h"

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "disc/cdrom.h"
#include "runtime/dirty_dispatch.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/root_counters.h"

extern "C" {
u64 psx_cycle_count;
u32 g_psx_cyc_batch;
u32 g_psx_cyc_batch_limit;
int g_psx_cyc_bb_defer;
u32* g_psx_cyc_local_acc;
u64 psx_next_service_cycle;
int psx_in_device_service;
int g_event_step_conservative;
u32 g_psx_modes_usual;

void psx_modes_refresh(void)
{
    g_psx_modes_usual = !(g_ls_replay_active | g_event_step_conservative | g_ls_mode | g_ds_recording |
                          g_debug_cyc_observe_armed | g_psx_precise_slice | g_idle_skip_enabled | g_ls_suppress_record |
                          g_psx_store_hooks) &&
                        g_psx_icache_active > 0 && g_psx_load_delay > 0;
}

u32 psx_watchdog_throttle;
u32 psx_pc_sample_throttle;
int g_plp_cycle_diag;
u64 g_plp_svc_calls;
u32 g_psx_service_runs;
}

static u64 s_devices_synced_cycle;
static u64 s_next_watchdog;
static u64 s_next_pc_sample;
static int s_cycle_replay_active;
static u64 s_cycle_replay_live;

// ---- the real device set ----

static u32 cdrom_event(void) { return cdrom_cycles_to_irq(0xFFFFFFFFu); }
static u32 timers_event(void) { return timers_cycles_to_irq(0xFFFFFFFFu); }
static u32 vblank_irq(u32) { return interrupts_cycles_to_vblank(); }
static void spu_advance(u32) { psx_spu_sample_event_service(); }
// The SPU sample event only matters to an idle loop that takes SPU interrupts.
static u32 spu_irq(u32 imask) { return (imask & (1u << 9)) ? psx_spu_sample_event_cycles_to_next() : 0xFFFFFFFFu; }

static const PsxSchedDevices s_real_devices = {
    {
        {"sio", sio_cycles_to_event, sio_cycles_to_irq, sio_advance},
        {"cdrom", cdrom_event, cdrom_cycles_to_irq, cdrom_advance},
        {"dma", dma_cycles_to_internal_event, dma_cycles_to_deliverable_irq, dma_advance},
        {"timers", timers_event, timers_cycles_to_irq, timers_advance},
        {"interrupts", interrupts_cycles_to_vblank, vblank_irq, interrupts_advance_cycles},
        {"spu", psx_spu_sample_event_cycles_to_next, spu_irq, spu_advance},
    },
    interrupts_service_scheduled_events,
};

static const PsxSchedDevices* s_devices = &s_real_devices;

void psx_sched_set_devices(const PsxSchedDevices* devices)
{
    s_devices = devices ? devices : &s_real_devices;
}

const PsxSchedDevices* psx_sched_devices(void) { return s_devices; }

u32 psx_sched_next_event(void)
{
    u32 next = 0xFFFFFFFFu;
    for (const PsxSchedDevice& d : s_devices->device) {
        u32 e = d.cycles_to_event();
        if (e < next)
            next = e;
    }
    return next ? next : 1;
}

// Raises the counter by k, then advances every device by k in service order.
static void advance_devices(u32 k)
{
    psx_cycle_count += k;
    for (const PsxSchedDevice& d : s_devices->device)
        d.advance(k);
}

static void service_events(void) { s_devices->service_scheduled_events(); }

static u64 next_service_point(void)
{
    u32 e = psx_sched_next_event();
    if (e > PSX_SCHED_LOOKAHEAD_MAX)
        e = PSX_SCHED_LOOKAHEAD_MAX;
    return psx_cycle_count + e;
}

static void scheduler_run(void)
{
    if (g_plp_cycle_diag)
        g_plp_svc_calls++;
    g_psx_service_runs++;
    const u64 target = psx_cycle_count;
    psx_in_device_service = 1;
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        service_events();
        while (psx_cycle_count < target) {
            u64 left = target - psx_cycle_count;
            u32 to_target = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)left;
            u32 to_event = psx_sched_next_event();
            u32 step = to_event < to_target ? to_event : to_target;
            if (step == 1 || to_target < to_event) {
                advance_devices(step);
            } else {
                // The chunk ends on an event: let it fire in a one-cycle step.
                advance_devices(step - 1);
                advance_devices(1);
            }
            service_events();
        }
        s_devices_synced_cycle = target;
    }
    psx_in_device_service = 0;
    psx_next_service_cycle = next_service_point();
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + 0x10000;
        starvation_watchdog_check();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + 0x100000;
        starvation_ring_pc_sample();
    }
}

void psx_devices_service_to_now(void)
{
    if (!psx_in_device_service)
        scheduler_run();
}

u64 psx_get_cycle_count(void) { return psx_cycle_count_now(); }

u64 psx_devices_synced_cycle(void) { return s_devices_synced_cycle; }

// One cycle at a time, for debugging device timing; a vblank that comes
// nearer than what remains once stepping is switched off is still hit exactly.
static void advance_conservative(u32 n)
{
    u32 left = n;
    for (;;) {
        service_events();
        while (g_event_step_conservative && left > 1) {
            advance_devices(1);
            service_events();
            left--;
        }
        u32 vblank = s_devices->device[4].cycles_to_event();
        if (vblank == 0 || vblank >= left)
            break;
        advance_devices(vblank);
        left -= vblank;
    }
    advance_devices(left);
    service_events();
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
}

void psx_advance_cycles_slow(u32 n)
{
    if (g_ls_replay_active) {
        // The replay clock runs on its own; the devices stay where they are.
        if (s_cycle_replay_active)
            psx_cycle_count += n;
        return;
    }
    if (n == 0)
        return;
    if (g_event_step_conservative) {
        advance_conservative(n);
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
            scheduler_run();
    }
    psx_watchdog_throttle += n;
    if (psx_watchdog_throttle > 0xFFFF) {
        psx_watchdog_throttle = 0;
        starvation_watchdog_check();
    }
    psx_pc_sample_throttle += n;
    if (psx_pc_sample_throttle > 0xFFFFF) {
        psx_pc_sample_throttle = 0;
        starvation_ring_pc_sample();
    }
}

void psx_devices_mmio_sync(void)
{
    psx_cyc_batch_flush();
    if (s_devices_synced_cycle == psx_cycle_count)
        psx_next_service_cycle = next_service_point();
    else if (!psx_in_device_service)
        scheduler_run();
}

int psx_cycle_replay_begin(u64 cycle)
{
    if (!g_ls_replay_active || s_cycle_replay_active)
        return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

u64 psx_cycle_replay_end(void)
{
    u64 now = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return now;
}

void psx_event_step_conservative_env_init(void)
{
    if (env_starts_with("PSX_EVENT_STEP_CONSERVATIVE", '1'))
        g_event_step_conservative = 1;
    psx_modes_refresh();
}

static void clear_batch(void)
{
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
}

void psx_cycles_resync_after_restore(CPUState* cpu)
{
    clear_batch();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_idle_reset();
    if (cpu) {
        for (u8& d : cpu->reg_delay)
            d = 0;
        cpu->delay_check_reg = 0;
        cpu->last_load_reg = PSX_NO_REG;
        cpu->pending_load_reg = PSX_NO_REG;
        cpu->pending_latency = 0;
        cpu->muldiv_ready_cycle = psx_cycle_count;
        cpu->gte_ready_cycle = psx_cycle_count;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_reset_for_boot(void)
{
    clear_batch();
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
}

void psx_cycles_watchdog_fire(void) { starvation_watchdog_check(); }

void psx_cycles_pc_sample_fire(void) { starvation_ring_pc_sample(); }
