// Interrupt controller: I_STAT/I_MASK with the Cause IP2 mirror, the vblank
// event with its memory-card hold, and the periodic SPU sample event that
// drives the host's mid-frame audio pump.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VBLANK_CYCLES_NTSC 564480u
#define PSX_VBLANK_CYCLES_PAL 677376u
#define PSX_SPU_SAMPLE_CYCLES 768u

// Interrupt lines: bit 0 vblank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters,
// 7 and 8 serial ports, 9 SPU, 10 PIO.
#define PSX_IRQ_LINES_MASK 0x7FFu
#define PSX_CAUSE_IP2 0x400u

// The guest reads and writes these through the bus, which then calls
// psx_irq_refresh_cause_ip2.
extern u32 i_stat;
extern u32 i_mask;
extern u32 vblank_cycles;      // guest cycles per frame; the launcher sets the PAL value
extern int dispatch_count;     // interrupt checks outside handlers since the last vblank
extern u64 g_vblank_raise_count;
extern int g_spu_sample_events; // -1 until PSX_SPU_SAMPLE_EVENTS is read

// SPU sample event diagnostics.
extern u64 g_spu_sample_deadline_queries;
extern u64 g_spu_sample_mode_rejects;
extern u64 g_spu_sample_pump_null_rejects;
extern u64 g_spu_sample_ctrl_rejects;
extern u64 g_spu_sample_enabled_queries;
extern u64 g_spu_sample_service_checks;
extern u64 g_spu_sample_enabled_services;
extern u64 g_spu_sample_raw_boundaries;
extern u64 g_spu_sample_deferred_mismatches;
extern u64 g_spu_sample_service_pumps;
extern u32 g_spu_sample_last_query_phase;
extern u32 g_spu_sample_last_query_delta;
extern u32 g_spu_sample_last_service_phase;

// Binds the guest Cause word (null allowed) and refreshes IP2 at once.
void psx_irq_set_cause_ptr(u32* cause);
void psx_set_midframe_audio_pump(void (*pump)(void));
// Sets the line's I_STAT bit; source only goes to the device trace.
void psx_irq_raise(int line, int source);
// Cause bit 10 = (i_stat & i_mask & 0x7FF) != 0.
void psx_irq_refresh_cause_ip2(void);

void interrupts_advance_cycles(u32 cycles);
void interrupts_service_scheduled_events(void);
// Cycles until the vblank; 0 when it is due or held.
u32 interrupts_cycles_to_vblank(void);
// Cycles until the next event that can raise an interrupt enabled in i_mask.
u32 cycles_to_next_event(void);
u32 psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);

u32 interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(u32 cycles);
void interrupts_init(void);
void interrupts_resync_after_restore(void);
u64 interrupts_cosim_hash(u64 seed);
void interrupts_cosim_dump(u32* cycles_since_vblank_out, u32* in_exception_out);

// The neighbour services the controller calls.
typedef struct PsxIrqServices {
    int (*sio_get_seq)(void);
    int (*sio_card_protocol_active)(void);
    u16 (*spu_ctrl_read)(void);
    void (*gpu_vblank_tick)(void);
    int (*in_exception)(void);
} PsxIrqServices;

// Replaces the neighbour services (tests); null restores the real ones.
void interrupts_set_services(const PsxIrqServices* services);

#ifdef __cplusplus
}
#endif
