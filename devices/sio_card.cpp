// The memory card's side of the serial port. One working protocol state
// serves whichever slot is addressed; each slot keeps its FLAG byte and can
// park an unfinished exchange while a pad exchange borrows the port. A write
// is saved to the card as soon as its checksum matched; a save that cannot
// reach the card's file ends the exchange with the card's error answer
// (0xFF) instead of "G", so the game does not report it saved. Every exchange is
// also logged as a transaction for the debug server; closing one is where the
// torn-read check and the title unstick of devices/sio_handoff.cpp hook in.

#include <cstring>

#include "debug/diagnostics.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"

static McWorkState s_mc = {0, 0, 0, 0, 0, 0, {}, 0, 0, 0x08};
static McSlotState s_mc_slots[2];

static CardTxnRecord s_txn_buf[SIO_TXN_RING];
static CardTxnRecord s_txn_cur;
static int s_txn_open;
static u32 s_txn_idx, s_txn_seq;

static int s_hold_armed;
static u32 s_hold_seq;
static u64 s_hold_progress_cyc;
static const u64 kHoldCycles = 5644800; // ten NTSC frame periods

static u32 s_probe_count, s_ack_count, s_cmd_count, s_read_count, s_read_done, s_last_caller;
static u32 s_abort_count, s_abort_state, s_abort_ctrl, s_max_state;

// ---- protocol ----

static u8 sector_checksum(const u8* data)
{
    u8 x = s_mc.sector_msb ^ s_mc.sector_lsb;
    for (int i = 0; i < 128; i++)
        x ^= data[i];
    return x;
}

static void prepare_read(void)
{
    if (s_mc.sector > 0x3FF || memcard_read_sector(s_mc.slot, s_mc.sector, s_mc.data) != 0)
        std::memset(s_mc.data, 0xFF, sizeof s_mc.data);
    s_mc.checksum = sector_checksum(s_mc.data);
}

// The guest's checksum decides; the end code waits in checksum until state 18.
static void commit_write(u8 guest_checksum)
{
    const bool in_range = s_mc.sector <= 0x3FF;
    if (guest_checksum != sector_checksum(s_mc.data)) {
        s_mc.checksum = in_range ? 0x4E : 0xFF;
        return;
    }
    const bool saved = in_range && memcard_save_sector(s_mc.slot, s_mc.sector, s_mc.data) == 0;
    s_mc.checksum = saved ? 0x47 : 0xFF;
}

int mc_process_byte(u8 b)
{
    if ((u32)s_mc.state > s_max_state)
        s_max_state = (u32)s_mc.state;
    u8 rx = 0xFF;
    int ack = 1, next = 0;
    switch (s_mc.state) {
    case 0:
        s_mc.slot = g_sio_bus.selected_slot;
        ack = memcard_is_present(s_mc.slot);
        if (ack) {
            s_ack_count++;
            next = 1;
        }
        break;
    case 1:
        s_cmd_count++;
        s_mc.cmd = b;
        if (b == 0x52 || b == 0x57 || b == 0x53) {
            s_read_count += b == 0x52;
            rx = s_mc.flag;
            next = 2;
        } else {
            ack = 0;
        }
        break;
    case 2: rx = 0x5A; next = 3; break;
    case 3: rx = 0x5D; next = s_mc.cmd == 0x53 ? 19 : 4; break;
    case 4:
        s_mc.sector_msb = b;
        rx = 0x00;
        next = 5;
        break;
    case 5:
        s_mc.sector_lsb = b;
        s_mc.sector = (u16)(s_mc.sector_msb << 8 | b);
        s_mc.data_idx = 0;
        if (s_mc.cmd == 0x52) {
            prepare_read();
            rx = 0x00;
            next = 6;
        } else {
            rx = s_mc.sector_msb;
            next = 13;
        }
        break;
    case 6: rx = 0x5C; next = 7; break;
    case 7: rx = 0x5D; next = 8; break;
    case 8: rx = s_mc.sector_msb; next = 9; break;
    case 9:
        s_mc.data_idx = 0;
        rx = s_mc.sector_lsb;
        next = 10;
        break;
    case 10:
        // A restored state cannot index past the buffer: the index is checked on the way in.
        rx = s_mc.data[s_mc.data_idx++ & 127];
        next = s_mc.data_idx >= 128 ? 11 : 10;
        break;
    case 11: rx = s_mc.checksum; next = 12; break;
    case 12:
        s_read_done++;
        card_read_summary_record(s_mc.slot, s_mc.cmd, s_mc.sector, s_mc.checksum, s_mc.data_idx, s_mc.data);
        rx = s_mc.sector <= 0x3FF ? 0x47 : 0xFF;
        ack = 0;
        break;
    case 13:
        s_mc.data[s_mc.data_idx++ & 127] = b;
        rx = s_mc.sector_lsb;
        next = 14;
        break;
    case 14:
        s_mc.data[s_mc.data_idx++ & 127] = b;
        rx = 0x00;
        next = s_mc.data_idx >= 128 ? 15 : 14;
        break;
    case 15:
        commit_write(b);
        rx = 0x00;
        next = 16;
        break;
    case 16: rx = 0x5C; next = 17; break;
    case 17: rx = 0x5D; next = 18; break;
    case 18:
        s_mc.flag = 0x00;
        rx = s_mc.checksum;
        ack = 0;
        break;
    case 19: rx = 0x04; next = 20; break;
    case 20: rx = 0x00; next = 21; break;
    case 21: rx = 0x00; next = 22; break;
    case 22: rx = 0x80; ack = 0; break;
    default: ack = 0; break;
    }
    g_sio_bus.rx_data = rx;
    if (ack)
        g_sio_bus.stat |= 0x0080;
    g_sio_bus.stat |= 0x0007;
    s_mc.state = next;
    return ack;
}

int mc_get_state(void) { return s_mc.state; }
int mc_current_slot(void) { return s_mc.slot; }
int mc_data_index(void) { return s_mc.data_idx; }
void mc_get_work(McWorkState* out) { *out = s_mc; }

void mc_get_slot_state(int slot, McSlotState* out)
{
    if ((unsigned)slot <= 1u)
        *out = s_mc_slots[slot];
}

// Data states index the buffer with data_idx: 128 there would step past it.
// A write's first data byte (state 13) always leads to state 14, so at 127 it
// would leave that state at 128.
static bool state_valid(u32 state, s32 data_idx)
{
    if (state > 22 || data_idx < 0 || data_idx > 128)
        return false;
    if (state == 13 && data_idx >= 127)
        return false;
    return !(data_idx == 128 && (state == 10 || state == 14));
}

int mc_work_state_valid(const McWorkState* s)
{
    return s && (u32)s->slot <= 1u && s->state >= 0 && state_valid((u32)s->state, s->data_idx);
}

int mc_slot_state_valid(const McSlotState* s) { return s && state_valid(s->state, s->data_idx); }

int mc_set_work(const McWorkState* s)
{
    if (!mc_work_state_valid(s))
        return 0;
    s_mc = *s;
    return 1;
}

int mc_set_slot_state(int slot, const McSlotState* s)
{
    if ((unsigned)slot > 1u || !mc_slot_state_valid(s))
        return 0;
    s_mc_slots[slot] = *s;
    return 1;
}

int sio_card_protocol_active(void) { return s_mc.state != 0 || s_mc_slots[0].state != 0 || s_mc_slots[1].state != 0; }

// ---- routing steps ----

void mc_reset_for_init(void)
{
    mc_idle_working();
    std::memset(s_mc_slots, 0, sizeof s_mc_slots);
    s_mc_slots[0].flag = s_mc_slots[1].flag = 0x08;
    s_txn_open = 0;
}

// The exchange fields shared by the working and the parked states (all but the slot).
template <typename To, typename From> static void copy_exchange(To& to, const From& from)
{
    to.state = (decltype(to.state))from.state;
    to.cmd = from.cmd;
    to.sector = from.sector;
    to.sector_msb = from.sector_msb;
    to.sector_lsb = from.sector_lsb;
    std::memcpy(to.data, from.data, sizeof to.data);
    to.data_idx = from.data_idx;
    to.checksum = from.checksum;
    to.flag = from.flag;
}

void mc_load_slot(int slot)
{
    if ((unsigned)slot <= 1u)
        copy_exchange(s_mc, s_mc_slots[slot]);
}

void mc_park(void)
{
    if ((unsigned)s_mc.slot <= 1u)
        copy_exchange(s_mc_slots[s_mc.slot], s_mc);
    mc_idle_working();
}

void mc_count_abort(u16 ctrl)
{
    s_abort_count++;
    s_abort_state = (u32)s_mc.state;
    s_abort_ctrl = ctrl;
}

void mc_abort_parked(int slot)
{
    mc_count_abort(g_sio_bus.ctrl);
    sio_txn_close(TXN_ABORT_RESELECT, s_mc.state);
    mc_idle_working();
    if ((unsigned)slot <= 1u)
        s_mc_slots[slot].state = 0;
}

// Idle: no exchange, address, index or end code; data and FLAG stay.
template <typename T> static void idle_exchange(T& s)
{
    s.state = 0;
    s.cmd = 0;
    s.sector = 0;
    s.sector_msb = s.sector_lsb = 0;
    s.data_idx = 0;
    s.checksum = 0;
}

void mc_idle_working(void) { idle_exchange(s_mc); }

void mc_idle_all(void)
{
    idle_exchange(s_mc);
    idle_exchange(s_mc_slots[0]);
    idle_exchange(s_mc_slots[1]);
}

void mc_store_flag(void)
{
    if ((unsigned)s_mc.slot <= 1u)
        s_mc_slots[s_mc.slot].flag = s_mc.flag;
}

void mc_note_probe(int counted)
{
    s_probe_count += counted != 0;
    s_last_caller = g_debug_current_func_addr;
}

// ---- transactions ----

void sio_txn_begin(int slot, u32 byte_seq)
{
    if (s_txn_open)
        return;
    std::memset(&s_txn_cur, 0, sizeof s_txn_cur);
    s_txn_cur.txn_seq = s_txn_seq;
    s_txn_cur.start_byte_seq = byte_seq;
    s_txn_cur.start_func = g_debug_current_func_addr;
    s_txn_cur.slot = (u8)slot;
    s_txn_cur.sector = 0xFFFF;
    s_txn_open = 1;
}

static int end_reason_for(int pre_state)
{
    if (pre_state == 1)
        return TXN_ABORT_BAD_CMD;
    if (pre_state == 12 || pre_state == 18 || pre_state == 22)
        return TXN_SUCCESS;
    return TXN_ABORT_OTHER;
}

void sio_txn_note_byte(u8 tx, u8 rx, int pre_state, int acked, u32 byte_seq)
{
    if (!s_txn_open)
        return;
    CardTxnRecord& r = s_txn_cur;
    if (r.bytes < 256) {
        r.tx[r.bytes] = tx;
        r.rx[r.bytes] = rx;
    }
    r.end_byte_seq = byte_seq;
    if (r.bytes < 0xFFFF)
        r.bytes++;
    // The command byte of this exchange, not one left from the frame's last.
    if (!r.cmd && pre_state >= 1)
        r.cmd = s_mc.cmd;
    if (s_mc.state > 5)
        r.sector = s_mc.sector;
    if (acked && pre_state == 0)
        r.acks++;
    if (pre_state != 0 && s_mc.state == 0)
        sio_txn_close(end_reason_for(pre_state), pre_state);
}

void sio_txn_close(int reason, int terminal_state)
{
    if (!s_txn_open)
        return;
    s_txn_cur.end_reason = (u8)reason;
    s_txn_cur.terminal_state = (u8)terminal_state;
    s_txn_cur.end_func = g_debug_current_func_addr;
    if (reason == TXN_ABORT_OTHER)
        sio_card_torn_read_check(&s_txn_cur);
    s_txn_buf[s_txn_idx] = s_txn_cur;
    s_txn_seq++;
    s_txn_open = 0;
    s_txn_idx = (s_txn_idx + 1) % SIO_TXN_RING;
    sio_card_unstick_after_close();
}

int sio_txn_is_open(void) { return s_txn_open; }

const char* sio_txn_end_reason_name(int reason)
{
    static const char* const names[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                        "abort_slot", "abort_bad_cmd", "abort_other"};
    return (unsigned)reason < 7u ? names[reason] : "?";
}

u32 sio_get_card_txns(const CardTxnRecord** ring, int* index, int* open)
{
    if (ring)
        *ring = s_txn_buf;
    if (index)
        *index = (int)s_txn_idx;
    if (open)
        *open = s_txn_open;
    return s_txn_seq;
}

const CardTxnRecord* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_cur : nullptr; }

// ---- presentation hold and thread switches ----

int sio_hold_present_for_card(void)
{
    if (!sio_card_protocol_active()) {
        s_hold_armed = 0;
        return 0;
    }
    const u32 seq = (u32)sio_get_seq();
    const u64 now = psx_get_cycle_count();
    if (s_hold_armed && seq == s_hold_seq)
        return now - s_hold_progress_cyc < kHoldCycles;
    s_hold_progress_cyc = now;
    s_hold_seq = seq;
    s_hold_armed = 1;
    return 1;
}

int sio_should_defer_thread_switch(void)
{
    if (sio_card_protocol_active() || s_txn_open)
        return 1;
    return psx_get_cycle_count() < sio_card_defer_thread_switch_cycle();
}

// ---- counters ----

u32 sio_get_mc_probe_count(void) { return s_probe_count; }
u32 sio_get_mc_ack_count(void) { return s_ack_count; }
u32 sio_get_mc_cmd_count(void) { return s_cmd_count; }
u32 sio_get_mc_read_count(void) { return s_read_count; }
u32 sio_get_mc_read_done(void) { return s_read_done; }
u32 sio_get_mc_last_caller(void) { return s_last_caller; }
u32 sio_get_mc_abort_count(void) { return s_abort_count; }
u32 sio_get_mc_abort_state(void) { return s_abort_state; }
u32 sio_get_mc_abort_ctrl(void) { return s_abort_ctrl; }
u32 sio_get_mc_max_state(void) { return s_max_state; }
