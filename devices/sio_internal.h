// What the port, the pad and the cards share inside devices/: the bus fields
// a device answers through, the card routing steps and the hand-off hooks.
#pragma once

#include "devices/sio_card.h"
#include "runtime/psx_runtime.h"

enum { SIO_DEV_NONE = 0, SIO_DEV_PAD = 1, SIO_DEV_CARD = 2 };

struct SioBus {
    u8 rx_data;        // the byte the device answered
    u16 stat;          // STAT; devices set bit 7 (acknowledge) and 0x0007
    u16 ctrl;
    int selected_slot; // CTRL bit 13 at the exchange's first byte
    int active_device; // SIO_DEV_*
};
extern SioBus g_sio_bus;

// The pad protocol (devices/pad.cpp).
void pad_process_byte(u8 b);
void pad_protocol_idle(void);
void pad_reset_for_init(void);
int pad_protocol_state(void);

// Card routing (devices/sio_card.cpp).
// sio_init: working and parked states idle, both slots' FLAG 0x08, no transaction open.
void mc_reset_for_init(void);
// Copies a slot's parked state (and FLAG) into the working state.
void mc_load_slot(int slot);
// Parks the working state into its slot and idles the working state.
void mc_park(void);
// Ends an exchange found parked in slot at a new probe: counted as an abort, its transaction "abort_reselect".
void mc_abort_parked(int slot);
// Ends the working exchange without a parked copy: counted as an abort.
void mc_count_abort(u16 ctrl);
// Working state idle (FLAG and data kept).
void mc_idle_working(void);
// Working and both parked states idle (select release, CTRL reset).
void mc_idle_all(void);
// Stores the working FLAG into the slot of the exchange (select release).
void mc_store_flag(void);
int mc_current_slot(void);
int mc_data_index(void);
// A 0x81 probe: counted when it starts a frame's card exchange; remembers the caller.
void mc_note_probe(int counted);
// Opens a transaction unless one is open.
void sio_txn_begin(int slot, u32 byte_seq);
// Feeds one card byte after the protocol step; closes the transaction when the exchange ended.
void sio_txn_note_byte(u8 tx, u8 rx, int pre_state, int acked, u32 byte_seq);
void sio_txn_close(int reason, int terminal_state);
int sio_txn_is_open(void);

// Hand-off and unstick (devices/sio_handoff.cpp).
void sio_card_handoff_arm(void);
// Runs the unstick check when one is pending, the workaround is on and no transaction is open.
void sio_card_unstick_poll(void);
// After a transaction closed: marks a check pending and runs it (workaround on).
void sio_card_unstick_after_close(void);
// A read released after its third byte: arms recording and nudges the waiting driver.
void sio_card_torn_read_check(const CardTxnRecord* r);

// The port (devices/sio.cpp): no thread switch before this cycle after a card acknowledge.
void sio_card_defer_thread_switch_until(u64 cycle);
u64 sio_card_defer_thread_switch_cycle(void);

// Snapshot access (devices/sio_snapshot.cpp): the port's and the pad's own
// fields, each at the width the block stores it.
struct SioPortState {
    u8 tx_data;
    u16 mode, baud;
    s32 timing_active, shift_active;
    u8 shift_byte;
    s32 shift_remaining, tx_buffered;
    u8 tx_buffer;
    s32 shift_ack_irq_en, tx_buffer_ack_irq_en, pending_ack, ack_remaining, pending_ack_irq_en;
    s32 bus_owner, bus_byte_index, irq_pending, irq_countdown, ack_visible_reads;
    u8 irq_source, irq_slot, irq_delay, irq_mc_state;
    u32 irq_byte_seq;
};
void sio_port_get(SioPortState* out);
// Installs the fields; the byte sequence continues from irq_byte_seq.
void sio_port_set(const SioPortState* s);

struct PadSnapState {
    u8 analog, connected;
    s32 state; // 0 idle, 1 selected, 2 replying
    u8 response[8];
    u8 len, idx, cmd, in_config;
    s16 type_req; // -1 none
    u8 rumble_map[6];
    u8 rumble_small, rumble_large;
    u8 mode_locked; // by the guest's 0x44 command
};
void pad_get_snap(PadSnapState* out);
// Installs the fields (a reply longer than 8 idles the protocol) and the active pad.
void pad_set_snap(const PadSnapState* s, int active_logical);
int pad_get_active_logical(void);
