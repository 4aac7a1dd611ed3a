// Read-only diagnostics of the serial port for the debug server and the
// freeze tools: the byte-trace and interrupt rings, the acknowledge audits,
// the pacing state and the port's counters. Nothing here changes the port.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_TRACE_RING 1048576u
#define SIO_IRQ_RING 1048576u

// One routed byte.
typedef struct SioTraceRecord {
    u32 seq; // byte sequence
    u8 tx, rx;
    u8 mc_pre, mc_post;   // card state before and after
    u8 dev_pre, dev_post; // active device before and after
    u16 ctrl;
    u32 func;   // current guest function
    u8 abort;   // 1 when a card abort was counted during the byte
    u8 irq_cd;  // legacy countdown at entry, capped at 255
    u8 in_exc;  // guest inside an exception
    u8 ctr;     // guest RAM byte 0x7514
    u32 sr;     // guest status register
    u8 slot0, slot1; // low byte of each parked slot state
} SioTraceRecord;

// One interrupt 7 raised by an acknowledge pulse or the legacy countdown.
typedef struct SioIrqRecord {
    u32 seq, byte_seq, i_stat_before, i_stat_after, mc_state, active_device, ctrl, func, counter_7514;
    u8 src; // 1 card, 2 pad
    u8 slot, delay;
} SioIrqRecord;

typedef struct SioArmAudit {
    u32 tx_total, armed, no_ack, no_ackirqen;
    u16 ctrl_last, stat_pre_last, stat_post_last;
    u32 countdown;
} SioArmAudit;

// model (1 "cycle_paced"), quantum, shift active, shift remaining, TX buffered, ack active, ack remaining,
// bus owner, bus byte index, TX writes buffered, dropped busy, dropped cross-device (0), buffer promoted,
// promoted during card, pad byte processed in card data, cross-device pad during card (0).
typedef struct SioPaceState {
    u64 model, quantum_cycles, shift_active, shift_remaining, tx_buffered, ack_active, ack_remaining, bus_owner,
        bus_byte_index, tx_writes_buffered, tx_writes_dropped_busy, tx_writes_dropped_cross_device,
        tx_buffer_promoted, tx_buffer_promoted_during_card, pad_byte_processed_in_card_data,
        cross_device_pad_during_card;
} SioPaceState;

// Burst statistics are not kept in this build: the record reads zero.
typedef struct SioBurstStats {
    u64 bursts, bytes, longest;
} SioBurstStats;

// The byte-trace ring and its next index; returns the byte sequence; outputs optional.
u32 sio_get_trace(const SioTraceRecord** ring, int* index);
// The interrupt ring and its next index; returns the interrupts recorded.
u32 sio_get_irq_ring(const SioIrqRecord** ring, int* index);
// Three audits (card, pad, none), each tx_total, armed, no_ack, no_ackirqen, ctrl, stat before, stat after.
void sio_get_card_arm_audit(u32 out[21]);
u32 sio_get_card_arm_countdown_after(void);
// owner 2 card, 1 pad, other none; armed: an acknowledge interrupt was scheduled.
void sio_card_arm_audit_record(int owner, u16 ctrl, u16 stat_before, u16 stat_after, int armed, u32 countdown);
u32 sio_get_tx_writes(void);
u32 sio_get_tx_gated(void);
u32 sio_get_last_ctrl_on_tx(void);
u64 sio_get_advance_called(void);
u64 sio_get_advance_with_work(void);
u32 sio_peek_stat(void);
u32 sio_peek_ctrl(void);
u32 sio_peek_rx_data(void);
// Legacy interrupt pending, its countdown, STAT, CTRL, card protocol active; each output optional.
void sio_get_freeze_diag(int* irq_pending, u32* countdown, u16* stat, u16* ctrl, int* card_active);
void sio_get_pace_state(SioPaceState* out); // null is ignored
void sio_get_burst_stats(SioBurstStats* out);

// Recorders the port calls (devices/sio.cpp).
void sio_trace_note(u32 seq, u8 tx, u8 mc_pre, u8 dev_pre, u32 aborts_before, int countdown);
void sio_irq_note(u32 i_stat_before, u32 byte_seq, u8 mc_state, u8 src, u8 slot, u8 delay);

#ifdef __cplusplus
}
#endif
