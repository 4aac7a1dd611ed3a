// The starvation ring and watchdog: the serial port and the device scheduler
// feed a 16384-entry ring; when guest time runs on but the host side stops
// beating, the ring is dumped to starvation_dump.jsonl and the run ends (2).
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STARVATION_RING_SIZE 16384u

typedef struct StarvationRingEntry {
    u64 seq;
    u64 cyc;
    u64 us;
    u32 func;
    u32 pc;
    u16 ctrl;
    u16 stat;
    u8 tx;
    u8 rx;
    u8 kind;
    u8 in_exc;
    u8 shift_act;
    u8 buf;
    u8 ack_pend;
    u8 owner;
    u8 dev;
    u8 mc;
    u8 pad;
    u8 slot;
    u8 gact;
    u8 tx_rdy;
    u8 tx_em;
    s32 shift_rem;
    s32 ack_rem;
    u32 bbidx;
    u32 i_stat;
    u32 i_mask;
} StarvationRingEntry;

// Appends a serial-port event (kinds 1..14) with the clocks, the current
// function, the last store pc and the interrupt registers.
void starvation_ring_record(int kind, u8 tx, u8 rx, u16 ctrl, u16 stat, u8 shift_act, s32 shift_rem, u8 buf,
                            u8 ack_pend, s32 ack_rem, u8 owner, u32 bbidx, u8 dev, u8 mc, u8 pad, u8 slot, u8 gact);
// Appends a pc sample (kind 15).
void starvation_ring_pc_sample(void);
// Entries ever written.
u64 starvation_ring_total(void);
// 1 and *out when entry seq is still held, else 0.
int starvation_ring_get(u64 seq, StarvationRingEntry* out);
// Empties the ring and disarms the watchdog until the next heartbeat (every boot).
void starvation_ring_reset(void);
// The host side is alive; safe from any thread.
void starvation_watchdog_heartbeat(void);
// Dumps and ends the run with code 2 when no heartbeat came for the timeout.
void starvation_watchdog_check(void);
// Writes the ring to path (null: starvation_dump.jsonl) once per reset.
void starvation_ring_dump(const char* path);
// The kind's name ("TX_WRITE" ... "PC_SAMPLE"), "?" for others.
const char* starvation_kind_name(int kind);

#ifdef __cplusplus
}
#endif
