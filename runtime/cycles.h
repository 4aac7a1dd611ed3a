// Guest time: the 64-bit cycle counter, the device scheduler that brings the
// devices up to date in chunks bounded by their next events, the exact-time
// sync before I/O accesses, the replay clock and the idle-loop skipper.
//
// The counter and batch globals themselves are declared in psx_runtime.h,
// because generated code touches them inline.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// How far the scheduler looks ahead at most: devices are serviced at least this often.
#define PSX_SCHED_LOOKAHEAD_MAX 0x4000u
#define PSX_SCHED_DEVICE_COUNT 6

extern u32 psx_watchdog_throttle;
extern u32 psx_pc_sample_throttle;
extern int g_plp_cycle_diag;
extern u64 g_plp_svc_calls;
// Device services run so far: a caller can tell whether a charge ran device work.
extern u32 g_psx_service_runs;

// Idle skip: -1 until PSX_IDLE_SKIP is read; the launcher may set it.
extern int g_idle_skip_enabled;
extern int g_idle_note_suppress;
extern u64 g_idle_skip_cycles;
extern u64 g_idle_skip_count;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// psx_get_cycle_count in line (the counter, the pending batch and the block
// accumulator), for hooks that run at every dispatch.
static inline u64 psx_cycle_count_now(void)
{
    u64 now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc)
        now += *g_psx_cyc_local_acc;
    return now;
}

// The counter value up to which the devices have been advanced.
u64 psx_devices_synced_cycle(void);
// Moves every pending cycle into the counter and makes the devices exactly current.
void psx_devices_mmio_sync(void);
int psx_cycle_replay_begin(u64 cycle);
u64 psx_cycle_replay_end(void);
// Turns on one-cycle stepping when PSX_EVENT_STEP_CONSERVATIVE starts with '1'.
void psx_event_step_conservative_env_init(void);
// After a restore has set psx_cycle_count; cpu may be null.
void psx_cycles_resync_after_restore(CPUState* cpu);
// At start-up, before the BIOS ROM is loaded.
void psx_cycles_reset_for_boot(void);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

int psx_idle_skip_is_enabled(void);
// The idle-loop detector, called by the interrupt check when nothing is deliverable.
void psx_idle_note_check(CPUState* cpu, u32 pc);
u32 psx_idle_cycles_to_next_observable_event(void);
// Resets the idle detector to a fresh start at the current counter.
void psx_idle_reset(void);

// One device as the scheduler sees it, in the fixed service order.
typedef struct PsxSchedDevice {
    const char* name;
    u32 (*cycles_to_event)(void);       // scheduler query: every source counts
    u32 (*cycles_to_irq)(u32 imask);    // idle-skip query: deliverable events only
    void (*advance)(u32 cycles);
} PsxSchedDevice;

// The devices in service order: serial port, CD-ROM, DMA, root counters,
// interrupt controller, SPU sample event; and the scheduled-event service.
typedef struct PsxSchedDevices {
    PsxSchedDevice device[PSX_SCHED_DEVICE_COUNT];
    void (*service_scheduled_events)(void);
} PsxSchedDevices;

// Replaces the device set (tests); null restores the real devices.
void psx_sched_set_devices(const PsxSchedDevices* devices);
const PsxSchedDevices* psx_sched_devices(void);
// The next event over all devices (scheduler query), 0 counting as 1.
u32 psx_sched_next_event(void);

#ifdef __cplusplus
}
#endif
