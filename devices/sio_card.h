// The memory card on the serial port: the read, write and identify protocol,
// the card transactions logged for diagnostics, and the hand-off recorder and
// title unstick around them. The port routes bytes here (devices/sio.cpp);
// sector data lives in devices/memcard.
#pragma once

#include "runtime/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- protocol state ----
// The working state that serves whichever slot is addressed.
typedef struct McWorkState {
    s32 state; // 0 idle ... 22
    s32 slot;  // slot of the current or last exchange
    u8 cmd;
    u16 sector;
    u8 sector_msb, sector_lsb;
    u8 data[128];
    s32 data_idx; // 0-128
    u8 checksum;  // read: sent after the data; write: the end code
    u8 flag;      // FLAG answered to the command byte
} McWorkState;
// A slot's parked copy of an unfinished exchange, and its FLAG.
typedef struct McSlotState {
    u32 state;
    u8 cmd;
    u16 sector;
    u8 sector_msb, sector_lsb;
    u8 data[128];
    s32 data_idx;
    u8 checksum;
    u8 flag;
} McSlotState;

// One protocol byte: sets the answer, STAT bit 7 when the card acknowledges, STAT |= 7; 1 when acknowledged.
int mc_process_byte(u8 b);
int mc_get_state(void);
void mc_get_work(McWorkState* out);
void mc_get_slot_state(int slot, McSlotState* out);
// 1 when a state could come from the protocol (states 0-22, slot 0/1, data index in range).
int mc_work_state_valid(const McWorkState* s);
int mc_slot_state_valid(const McSlotState* s);
// Installs a state (snapshot restore): 1, or 0 and nothing changed when it is not valid.
int mc_set_work(const McWorkState* s);
int mc_set_slot_state(int slot, const McSlotState* s);
// 1 while a card exchange or transaction runs, or a card acknowledge was recent.
int sio_should_defer_thread_switch(void);

// ---- transactions ----
enum {
    TXN_OPEN = 0, TXN_SUCCESS, TXN_ABORT_RESELECT, TXN_ABORT_RESET, TXN_ABORT_SLOT, TXN_ABORT_BAD_CMD, TXN_ABORT_OTHER
};
#define SIO_TXN_RING 65536u
typedef struct CardTxnRecord {
    u32 txn_seq, start_byte_seq, end_byte_seq, start_func, end_func;
    u8 slot, cmd;
    u16 sector; // 0xFFFF until the address is complete
    u16 acks;
    u8 terminal_state, end_reason;
    u16 bytes; // keeps counting past 256
    u8 tx[256], rx[256];
} CardTxnRecord;
// "open", "success", "abort_reselect", "abort_reset", "abort_slot", "abort_bad_cmd", "abort_other"; "?" for others.
const char* sio_txn_end_reason_name(int reason);
// The ring of closed transactions and the number closed so far; outputs optional.
u32 sio_get_card_txns(const CardTxnRecord** ring, int* index, int* open);
// The live record, or null when none is open.
const CardTxnRecord* sio_get_card_txn_live(void);

// ---- counters ----
u32 sio_get_mc_probe_count(void);
u32 sio_get_mc_ack_count(void);
u32 sio_get_mc_cmd_count(void);
u32 sio_get_mc_read_count(void);
u32 sio_get_mc_read_done(void);
u32 sio_get_mc_last_caller(void);
u32 sio_get_mc_abort_count(void);
u32 sio_get_mc_abort_state(void);
u32 sio_get_mc_abort_ctrl(void);
u32 sio_get_mc_max_state(void);

// ---- hand-off recording and the title unstick ----
enum {
    HANDOFF_PROBE_ABORT = 1, HANDOFF_B7_SET, HANDOFF_B7_CLEAR, HANDOFF_TX, HANDOFF_CARD_ACK, HANDOFF_UNSTICK,
    HANDOFF_SELECT_FLUSH_ACK, HANDOFF_ACK_DEFERRED_ISTAT7, HANDOFF_NEST_IRQ_PULSE, HANDOFF_B7_HOLD
};
#define CARD_HANDOFF_RING 256
typedef struct CardHandoffEvent {
    u8 kind, byte;
    u16 i_mask; // & 0x7FF
    u32 store_pc, func;
    u32 a6c10, b4e30, b4e38;
    u64 cycle;
} CardHandoffEvent;
// Records an event with I_MASK, the last store pc, the function, the three driver words and the cycle.
void card_handoff_push(int kind, u8 byte);
// "probe_abort" ... "b7_hold"; "?" for others.
const char* card_handoff_kind_name(int kind);
const CardHandoffEvent* sio_get_card_handoff(int* index, int* count);
int sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
// The unstick check: pulses interrupt 7 while the driver words show a waiting driver.
void olv_card_unstick_maybe(void);
// Pulses since the count was last reset, a pending check, the I_MASK holds left (-1 idle).
int sio_olv_torn_pulses(void);
int sio_olv_unstick_pending(void);
int sio_card_hold_left(void);
// Forgets the ring, the unstick state and the cached switch, as at process start (tests).
void sio_card_handoff_reset(void);

#ifdef __cplusplus
}
#endif
