// The first serial port: six registers, byte pacing (1088-cycle shifts, a
// one-byte buffer, 170-cycle acknowledge pulses), routing to the pad or a
// memory card (devices/sio_card.cpp), and interrupt 7.

#include "devices/sio.h"

#include <climits>
#include <cstdlib>

#include "debug/debug_server.h"
#include "debug/diagnostics.h"
#include "debug/event_ring.h"
#include "debug/starvation_ring.h"
#include "devices/sio_diag.h"
#include "devices/sio_internal.h"
#include "runtime/cycles.h"
#include "runtime/interrupts.h"

// Emulates the guest's side of the port. A write to the data register starts a shift or fills the
// buffer; sio_pace_walk counts cycles, hands the finished byte to the pad or card code, and later
// fires the acknowledge that raises interrupt 7. g_sio_bus holds the latches this code shares with
// the card code, which puts its answer in rx_data and marks its acknowledge in stat. The s_
// variables hold the pacing, which the scheduler follows through sio_cycles_to_event and
// sio_advance. A select opens a frame and its release ends it, cleaning up the device, transaction
// and pacing state together.
SioBus g_sio_bus = {0xFF, 0x0005, 0, 0, SIO_DEV_NONE};
int g_sio_timing_active;

enum { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_UNKNOWN = 3 };
enum { SRC_CARD = 1, SRC_PAD = 2 };
enum {
    K_TX_WRITE = 1, K_RX_READ, K_STAT_READ, K_CTRL_WRITE, K_MODE_WRITE, K_BAUD_WRITE, K_SHIFT_START,
    K_BUFFER_LOAD, K_TX_DROPPED, K_SHIFT_DONE, K_ACK_FIRE, K_SELECT_ASSERT, K_SELECT_DEASSERT, K_RESET
};
static const int kShiftCycles = 1088, kAckCycles = 170, kCardRetryCycles = 16;

static u8 s_tx_data;
static u16 s_mode, s_baud;

// The shifter, the one-byte buffer behind it and the acknowledge pulse run side by side. Each
// carries its own copy of the interrupt enable, so a byte keeps the CTRL bit 12 it was written
// under even if the guest changes CTRL before its pulse.
static int s_shift_active, s_shift_remaining, s_shift_ack_irq_en;
static u8 s_shift_byte;
static int s_tx_buffered, s_tx_buffer_ack_irq_en;
static u8 s_tx_buffer;
static int s_pending_ack, s_ack_remaining, s_pending_ack_irq_en;
static int s_bus_owner, s_bus_byte_index;

// Snapshot of the last byte taken by bookkeep_irq for the interrupt log. The source is more than a
// log value: card_pulse uses it to recognise a card's pulse after the device has been deselected.
static u8 s_irq_pending_source, s_irq_pending_slot, s_irq_pending_delay, s_irq_pending_mc_state;
static u32 s_irq_pending_byte_seq;
// STAT reads that will still show the acknowledge level. A pulse sets 2: the first read leaves 1,
// the second returns the bit and then clears it, so the third no longer sees it.
static int s_ack_visible_reads;
static int s_irq_pending, s_irq_countdown; // the legacy countdown; only a restored snapshot arms it
static u32 s_trace_seq;
// An absolute cycle count, not a duration. sio_should_defer_thread_switch holds thread switches
// back while the clock is below it.
static u64 s_card_ct_defer_until_cyc;
static u32 s_debug_poll_counter;
static int s_pad_sync_rx = -1;
// STAT reads are recorded only when the value differs from this one, so a guest polling in a loop
// does not flood the ring.
static u16 s_last_stat_observed = 0xFFFF;
static u16 s_last_tx_ctrl;

// Counters.
static u64 s_tx_writes, s_gated_writes, s_dropped, s_shift_done, s_ack_fired, s_advance_calls, s_advance_work;
static u64 s_card_promotions, s_promotions, s_buffered_writes, s_pad_in_card_data;

void sio_card_defer_thread_switch_until(u64 cycle) { s_card_ct_defer_until_cyc = cycle; }
u64 sio_card_defer_thread_switch_cycle(void) { return s_card_ct_defer_until_cyc; }

// A byte of the open selection; the count stops at its top instead of
// wrapping (only its being 0 or not matters to the port).
static void count_bus_byte(void)
{
    if (s_bus_byte_index < INT_MAX)
        s_bus_byte_index++;
}

static void record(int kind)
{
    starvation_ring_record(kind, s_tx_data, g_sio_bus.rx_data, g_sio_bus.ctrl, g_sio_bus.stat, (u8)s_shift_active,
                           s_shift_remaining, (u8)s_tx_buffered, (u8)s_pending_ack, s_ack_remaining,
                           (u8)s_bus_owner, (u32)s_bus_byte_index, (u8)g_sio_bus.active_device, (u8)mc_get_state(),
                           (u8)pad_protocol_state(), (u8)g_sio_bus.selected_slot, (u8)g_sio_timing_active);
}

static void poll_debug_server(void)
{
    if (++s_debug_poll_counter % 1024u == 0)
        debug_server_poll();
}

// Forgets bytes in flight and a pending pulse without running them. STAT, the bus owner and the
// byte index are left as they are, so a caller that ends a frame must reset those itself.
static void clear_pacing(void)
{
    s_shift_active = s_shift_remaining = s_shift_ack_irq_en = 0;
    s_shift_byte = 0;
    s_tx_buffered = s_tx_buffer_ack_irq_en = 0;
    s_tx_buffer = 0;
    s_pending_ack = s_ack_remaining = s_pending_ack_irq_en = 0;
    g_sio_timing_active = 0;
}

void sio_init(void)
{
    s_tx_data = 0;
    g_sio_bus.rx_data = 0xFF;
    g_sio_bus.stat = 0x0005;
    g_sio_bus.ctrl = 0;
    g_sio_bus.selected_slot = 0;
    g_sio_bus.active_device = SIO_DEV_NONE;
    s_mode = s_baud = 0;
    clear_pacing();
    s_bus_owner = s_bus_byte_index = 0;
    s_irq_pending_source = s_irq_pending_slot = s_irq_pending_delay = s_irq_pending_mc_state = 0;
    s_irq_pending_byte_seq = 0;
    s_ack_visible_reads = 0;
    s_irq_pending = s_irq_countdown = 0;
    s_last_stat_observed = 0xFFFF;
    s_card_ct_defer_until_cyc = 0; // a deadline of the last boot's clock
    mc_reset_for_init();
    pad_reset_for_init();
}

static int pad_sync_rx(void)
{
    // The environment is read once, on the first transmitted byte that gets past the enable check;
    // -1 means not read yet. Only the first character counts.
    if (s_pad_sync_rx < 0) {
        const char* v = getenv("PSX_SIO_PAD_SYNC_RX");
        s_pad_sync_rx = v && v[0] == '1';
    }
    return s_pad_sync_rx;
}

static void no_answer(void)
{
    // An undriven line reads as 0xFF. STAT bit 7 is not set here, so an unanswered byte adds no
    // acknowledge of its own.
    g_sio_bus.rx_data = 0xFF;
    g_sio_bus.stat |= 0x0005;
}

// One protocol step, fed to the open transaction.
static void card_byte(u8 b)
{
    // The state must be taken before the byte is processed: the transaction log sees an exchange
    // end by comparing a nonzero state before with state 0 after.
    const int pre = mc_get_state();
    const int acked = mc_process_byte(b);
    sio_txn_note_byte(b, g_sio_bus.rx_data, pre, acked, s_trace_seq);
}

// A 0x81 meets the card of the selected slot; an empty slot answers 0xFF without acknowledge.
static void card_probe(u8 b, int counted)
{
    mc_note_probe(counted);
    g_sio_bus.active_device = SIO_DEV_CARD;
    // The record must be open before the byte is fed, or the 0x81 and its answer would be missing
    // from it.
    sio_txn_begin(g_sio_bus.selected_slot, s_trace_seq);
    card_byte(b);
}

static void route_from_none(u8 b)
{
    // CTRL bit 13 picks the slot, and it is sampled here, when the first byte has finished
    // shifting, not when the select was asserted.
    const int slot = (g_sio_bus.ctrl >> 13) & 1;
    g_sio_bus.selected_slot = slot;
    if (b == 0x01) {
        // The card code has a single working state, so an unfinished exchange is copied back to
        // its slot before the pad takes the port.
        if (mc_get_state() != 0)
            mc_park();
        g_sio_bus.active_device = SIO_DEV_PAD;
        pad_process_byte(b);
        return;
    }
    // Loading replaces the working state with the slot's own, FLAG included, so the state tests
    // below see the addressed card and not the one used last. The load does not change the working
    // slot number, which is why the resume branch compares it.
    mc_load_slot(slot);
    if (b == 0x81) {
        // A new 0x81 on top of an unfinished exchange abandons it: the abort is counted and its
        // transaction closed before the probe opens a new one.
        if (mc_get_state() != 0)
            mc_abort_parked(slot);
        card_probe(b, 1);
    } else if (mc_get_state() != 0 && slot == mc_current_slot()) {
        // The exchange a pad byte parked goes on where it stopped.
        g_sio_bus.active_device = SIO_DEV_CARD;
        sio_txn_begin(slot, s_trace_seq);
        card_byte(b);
    } else {
        sio_txn_close(TXN_ABORT_SLOT, mc_get_state());
        no_answer();
        mc_idle_working();
    }
}

static void sio_process_byte(u8 b)
{
    // Taken before routing, which may change the device, the card state and the abort count; the
    // trace compares both sides.
    const u8 mc_pre = (u8)mc_get_state(), dev_pre = (u8)g_sio_bus.active_device;
    const u32 aborts = sio_get_mc_abort_count();
    const int countdown = s_irq_pending ? s_irq_countdown : 0;
    switch (g_sio_bus.active_device) {
    case SIO_DEV_PAD:
        pad_process_byte(b);
        break;
    case SIO_DEV_CARD:
        // An exchange can finish while select stays asserted. A further 0x81 then starts another
        // one in the same frame, 0x01 passes the port to the pad, and other bytes detach the card
        // and get no answer.
        if (mc_get_state() != 0) {
            card_byte(b);
        } else if (b == 0x81) {
            card_probe(b, 0);
        } else {
            g_sio_bus.active_device = SIO_DEV_NONE;
            g_sio_bus.selected_slot = (g_sio_bus.ctrl >> 13) & 1;
            if (b == 0x01) {
                g_sio_bus.active_device = SIO_DEV_PAD;
                pad_process_byte(b);
            } else {
                no_answer();
            }
        }
        break;
    default:
        route_from_none(b);
        break;
    }
    sio_trace_note(s_trace_seq, b, mc_pre, dev_pre, aborts, countdown);
    // Advanced last, so the transaction log and the trace give this byte the same number.
    s_trace_seq++;
}

static void bookkeep_irq(void)
{
    s_irq_pending_delay = kAckCycles;
    s_irq_pending_source = g_sio_bus.active_device == SIO_DEV_CARD ? SRC_CARD : SRC_PAD;
    s_irq_pending_slot = (u8)g_sio_bus.selected_slot;
    s_irq_pending_mc_state = (u8)mc_get_state();
    s_irq_pending_byte_seq = s_trace_seq;
}

// Only ever clears the flag; the code that arms a shift or a pulse sets it. Called after a pulse,
// when a shift may still be running.
static void update_timing_active(void)
{
    if (!s_shift_active && !s_tx_buffered && !s_pending_ack)
        g_sio_timing_active = 0;
}

// The device sees the byte at the end of its shift, so the answer cannot be read earlier. Two
// bytes written together at cycle 0 finish at 1088 and 2176, and the first one's pulse falls due
// at 1258, during the second shift.
static void sio_handle_shift_complete(void)
{
    record(K_SHIFT_DONE);
    const int mc_state = mc_get_state();
    if (s_shift_byte == 0x01 && mc_state >= 10 && mc_state <= 12) // a pad select amid the card's data out
        s_pad_in_card_data++;
    sio_process_byte(s_shift_byte);
    s_shift_done++;
    s_shift_active = 0;
    bookkeep_irq();
    // Bit 7 serves here as a message from the device code. It is turned into a 170-cycle countdown
    // and taken off STAT below, so the guest does not see the level before the pulse fires.
    if (g_sio_bus.stat & 0x0080) {
        s_pending_ack = 1;
        s_ack_remaining = kAckCycles;
        s_pending_ack_irq_en = s_shift_ack_irq_en;
    }
    g_sio_bus.stat &= (u16)~0x0080;
    // The waiting byte moves into the shifter at once, with its own interrupt enable, and frees
    // the buffer. It was left out of the index when it was promoted only in the sense that the
    // shift itself is new; its enable must move along or its pulse would use the wrong one.
    if (s_tx_buffered) {
        count_bus_byte();
        s_shift_byte = s_tx_buffer;
        s_shift_remaining = kShiftCycles;
        s_shift_ack_irq_en = s_tx_buffer_ack_irq_en;
        s_shift_active = 1;
        s_tx_buffered = 0;
        s_tx_buffer_ack_irq_en = 0;
        g_sio_bus.stat |= 0x0006;
        s_promotions++;
        if (s_bus_owner == OWNER_CARD)
            s_card_promotions++;
    } else {
        g_sio_bus.stat |= 0x0007;
        if (!s_pending_ack)
            g_sio_timing_active = 0;
    }
}

static bool card_pulse(void) { return s_irq_pending_source == SRC_CARD || g_sio_bus.active_device == SIO_DEV_CARD; }

// 1 when the pulse was postponed because I_STAT bit 7 was still set.
static int sio_fire_ack_irq(void)
{
    // The pulse counts as spent from here on; only the postponed path below arms it again.
    s_pending_ack = 0;
    s_ack_remaining = 0;
    const bool card = card_pulse();
    s_ack_visible_reads = 2;
    g_sio_bus.stat |= 0x0080;
    record(K_ACK_FIRE);
    // With neither the enable stored with the byte nor the current CTRL bit 12 set, the level
    // still rises for the guest to poll, but no interrupt follows.
    if (!s_pending_ack_irq_en && !(g_sio_bus.ctrl & 0x1000)) {
        update_timing_active();
        return 0;
    }
    // I_STAT keeps one bit per interrupt, so raising 7 again while it is set would merge two card
    // acknowledges into one. The pulse is tried again 16 cycles later, with its enable forced on
    // so that a later CTRL change cannot silence it.
    if (card && (i_stat & 0x80u)) {
        s_pending_ack = 1;
        s_ack_remaining = kCardRetryCycles;
        s_pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        if (sio_card_handoff_armed())
            card_handoff_push(HANDOFF_ACK_DEFERRED_ISTAT7, 0);
        return 1;
    }
    g_sio_bus.stat |= 0x0200;
    s_pending_ack_irq_en = 0;
    const u32 before = i_stat;
    psx_irq_raise(7, 0);
    sio_irq_note(before, s_irq_pending_byte_seq, s_irq_pending_mc_state, s_irq_pending_source, s_irq_pending_slot,
                 s_irq_pending_delay);
    event_ring_record_aux(EVENT_DEQ, 28, 0);
    if (card) {
        // Two NTSC frame periods of 564480 cycles. The deadline only moves forward, so an earlier,
        // longer one is kept.
        const u64 until = psx_get_cycle_count() + 1128960u;
        if (until > s_card_ct_defer_until_cyc)
            s_card_ct_defer_until_cyc = until;
        if (sio_card_handoff_armed())
            card_handoff_push(HANDOFF_CARD_ACK, 0);
    }
    s_ack_fired++;
    update_timing_active();
    return 0;
}

// A card pulse with nothing else outstanding while I_STAT bit 7 stays set: its
// retries every 16 cycles only set the ACK level again, until the guest
// acknowledges bit 7 (a bus write, which brings the port up to date first and
// then moves the service point), so the scheduler need not stop at them.
static bool card_pulse_waits_for_istat7(void)
{
    // The enable test mirrors the one in sio_fire_ack_irq: without it the pulse would simply end
    // instead of retrying. A running shift or a buffered byte rules this state out, because the
    // end of a shift is an event the scheduler must stop at.
    return s_pending_ack && !s_shift_active && !s_tx_buffered && (i_stat & 0x80u) && card_pulse() &&
           (s_pending_ack_irq_en || (g_sio_bus.ctrl & 0x1000));
}

// Handles one event and returns; cycles left over are not applied to whatever that event started.
// Callers that need exact timing therefore step no further than sio_cycles_to_event allows.
void sio_pace_walk(int n)
{
    if (n <= 0)
        return;
    if (!s_shift_active) {
        if (!s_pending_ack)
            return;
        if (s_ack_remaining <= n) {
            // A walk past the first retry (the scheduler no longer stops at
            // them) leaves what the retries one after another leave: the
            // level, and the phase of the next retry.
            const int past = n - s_ack_remaining;
            if (sio_fire_ack_irq() && past > 0)
                s_ack_remaining = kCardRetryCycles - past % kCardRetryCycles;
        } else {
            s_ack_remaining -= n;
        }
        return;
    }
    if (!s_pending_ack) {
        if (s_shift_remaining <= n) {
            s_shift_remaining = 0;
            sio_handle_shift_complete();
        } else {
            s_shift_remaining -= n;
        }
        return;
    }
    if (s_shift_remaining <= 0) {
        sio_handle_shift_complete();
        return;
    }
    if (s_ack_remaining <= 0) {
        sio_fire_ack_irq();
        return;
    }
    // With a shift and a pulse both running, the nearer one decides. For 1000 shift cycles, 170
    // pulse cycles and n at 500, m is 500, so the shift drops to 830 and the pulse fires.
    const int m = n < s_shift_remaining ? n : s_shift_remaining;
    if (m < s_ack_remaining) {
        s_shift_remaining -= m;
        s_ack_remaining -= m;
        if (s_shift_remaining == 0)
            sio_handle_shift_complete();
    } else if (m > s_ack_remaining) {
        s_shift_remaining -= s_ack_remaining;
        sio_fire_ack_irq();
    } else {
        // Both end on the same cycle when the shift reaches 0 too. The shift goes first, and the
        // old pulse stays due at 0 for the next walk unless the finished byte arms its own, which
        // replaces it.
        s_shift_remaining -= m;
        s_ack_remaining = 0;
        if (s_shift_remaining == 0)
            sio_handle_shift_complete();
        else
            sio_fire_ack_irq();
    }
}

// Counts calls, not cycles: sio_tick and sio_read each take one step, however much time has
// passed. At zero it raises the interrupt directly, without the pacing.
static void legacy_countdown_step(void)
{
    if (!s_irq_pending || s_irq_countdown <= 0)
        return;
    if (--s_irq_countdown > 0)
        return;
    g_sio_bus.stat |= 0x0285;
    s_irq_pending = 0;
    s_ack_visible_reads = 2;
    const u32 before = i_stat;
    psx_irq_raise(7, 1);
    sio_irq_note(before, s_irq_pending_byte_seq, s_irq_pending_mc_state, s_irq_pending_source, s_irq_pending_slot,
                 s_irq_pending_delay);
    event_ring_record_aux(EVENT_DEQ, 28, 1);
}

void sio_tick(int cycles)
{
    if (cycles > 0)
        sio_pace_walk(cycles);
    legacy_countdown_step();
    sio_card_unstick_poll();
}

void sio_tick_quantum(void) { sio_tick(64); }

void sio_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    s_advance_calls++;
    if (!g_sio_timing_active)
        return;
    s_advance_work++;
    // Clamped because sio_pace_walk takes an int and ignores values that are not positive; a huge
    // count would otherwise turn negative and be lost.
    sio_pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)cycles);
}

// The nearest of the countdown, the pulse and the end of the shift; 0 means due now. A shift's end
// raises nothing itself but counts because it can arm a pulse. With a shift at 918 and a pulse at
// 170 the answer is 170.
u32 sio_cycles_to_irq(u32 imask)
{
    if (!(imask & 0x80u))
        return 0xFFFFFFFFu;
    u32 next = (s_irq_pending && s_irq_countdown > 0) ? (u32)s_irq_countdown : 0xFFFFFFFFu;
    if (g_sio_timing_active) {
        // A pulse already due (its retry fell on a shift's end) fires at the next step.
        if (s_pending_ack && (u32)(s_ack_remaining > 0 ? s_ack_remaining : 0) < next)
            next = (u32)(s_ack_remaining > 0 ? s_ack_remaining : 0);
        if (s_shift_active && s_shift_remaining > 0 && (u32)s_shift_remaining < next)
            next = (u32)s_shift_remaining;
    }
    return next;
}

u32 sio_cycles_to_event(void)
{
    // The waiting pulse is left out, so only the countdown can set a service point here; otherwise
    // the scheduler would wake every 16 cycles for nothing.
    if (g_sio_timing_active && card_pulse_waits_for_istat7())
        return s_irq_pending && s_irq_countdown > 0 ? (u32)s_irq_countdown : 0xFFFFFFFFu;
    return sio_cycles_to_irq(0xFFFFFFFFu);
}

u32 sio_read(u32 address)
{
    poll_debug_server();
    legacy_countdown_step();
    sio_card_unstick_poll();
    switch (address) {
    case 0x1F801040: {
        const u8 v = g_sio_bus.rx_data;
        // Only the data-ready bit is cleared. The byte stays latched, so another read before the
        // next answer returns it again.
        g_sio_bus.stat &= (u16)~0x0002;
        const int state = mc_get_state();
        if (state >= 10 && state <= 12)
            card_data_writes_arm(v, state, mc_data_index(), mc_current_slot());
        record(K_RX_READ);
        return v;
    }
    case 0x1F801044: {
        // Copied before the visibility count below may clear bit 7, so the read that uses up the
        // count still returns the level.
        const u16 v = g_sio_bus.stat;
        if (v != s_last_stat_observed) {
            s_last_stat_observed = v;
            record(K_STAT_READ);
        }
        if (s_ack_visible_reads > 0 && --s_ack_visible_reads == 0)
            g_sio_bus.stat &= (u16)~0x0080;
        return v;
    }
    case 0x1F801048:
        return s_mode;
    case 0x1F80104A:
        return g_sio_bus.ctrl;
    case 0x1F80104E:
        return s_baud;
    default:
        return 0;
    }
}

// Order matters: the card's last pulse is delivered while the device is still known, the
// transaction is closed while its state is still readable, and only then is everything set idle.
static void deselect(void)
{
    int postponed = 0, remembered = 0;
    if (g_sio_bus.active_device == SIO_DEV_CARD) {
        if (s_shift_active && s_shift_remaining <= 0)
            sio_handle_shift_complete();
        if (s_pending_ack) {
            if (sio_card_handoff_armed())
                card_handoff_push(HANDOFF_SELECT_FLUSH_ACK, 0);
            postponed = sio_fire_ack_irq();
            remembered = s_ack_remaining;
        }
        if (mc_get_state() != 0)
            sio_txn_close(TXN_ABORT_OTHER, mc_get_state());
        // The next selection loads FLAG from the slot, so a FLAG cleared by a finished write would
        // come back if it were not stored here.
        mc_store_flag();
    }
    mc_idle_all();
    pad_protocol_idle();
    g_sio_bus.active_device = SIO_DEV_NONE;
    clear_pacing();
    s_bus_owner = s_bus_byte_index = 0; // the frame ends with the select
    // A pulse held up by I_STAT bit 7 outlives the frame, so it is armed again after clear_pacing.
    // Its source is set to the card because the active device is now none, and card_pulse must
    // still recognise it.
    if (postponed) {
        s_pending_ack = 1;
        s_pending_ack_irq_en = 1;
        s_irq_pending_source = SRC_CARD;
        s_ack_remaining = remembered > 0 ? remembered : kCardRetryCycles;
        g_sio_timing_active = 1;
    }
    g_sio_bus.stat |= 0x0005;
    sio_card_unstick_poll();
    record(K_SELECT_DEASSERT);
}

static void write_ctrl(u16 nv)
{
    const u16 old = g_sio_bus.ctrl;
    g_sio_bus.ctrl = nv;
    record(K_CTRL_WRITE);
    // Bit 4 acknowledges: the mask 0xFD7F clears the interrupt flag 0x0200 and the acknowledge
    // level 0x0080.
    if (nv & 0x0010) {
        g_sio_bus.stat &= 0xFD7F;
        s_ack_visible_reads = 0;
    }
    // Bit 6 resets the port and leaves CTRL at 0, so the edge tests below see select fall if it
    // was set. The deselect that follows then finds no active device and no pulse to deliver.
    if (nv & 0x0040) {
        if (sio_card_protocol_active())
            mc_count_abort(nv);
        sio_txn_close(TXN_ABORT_RESET, mc_get_state());
        g_sio_bus.stat = 0x0005;
        s_mode = g_sio_bus.ctrl = s_baud = 0;
        pad_protocol_idle();
        mc_idle_all();
        g_sio_bus.active_device = SIO_DEV_NONE;
        s_irq_pending = s_irq_countdown = 0;
        s_ack_visible_reads = 0;
        clear_pacing();
        s_bus_owner = s_bus_byte_index = 0;
        record(K_RESET);
    }
    const u16 cur = g_sio_bus.ctrl;
    if (!(old & 2) && (cur & 2)) {
        s_bus_owner = OWNER_NONE;
        s_bus_byte_index = 0;
        record(K_SELECT_ASSERT);
    }
    // Disabling transmit drops bytes in flight and any pending pulse. When one write clears both
    // this bit and select, the pulse is already gone by the time deselect runs.
    if ((old & 1) && !(cur & 1) && (s_shift_active || s_tx_buffered || s_pending_ack)) {
        clear_pacing();
        g_sio_bus.stat |= 0x0005;
        if (!(cur & 2))
            s_bus_owner = s_bus_byte_index = 0;
    }
    if ((old & 2) && !(cur & 2))
        deselect();
}

static void write_tx(u8 b)
{
    s_tx_data = b;
    s_tx_writes++;
    s_last_tx_ctrl = g_sio_bus.ctrl;
    if (b == 0x81 && (g_sio_bus.ctrl & 2))
        sio_card_handoff_arm();
    if (sio_card_handoff_armed() && (b == 0x81 || b == 0x52 || b == 0x53 || b == 0x57))
        card_handoff_push(HANDOFF_TX, b);
    record(K_TX_WRITE);
    if (!(g_sio_bus.ctrl & 1)) {
        s_gated_writes++;
        return;
    }
    // With the environment option on, pad bytes skip the shifter: the answer is in the data
    // register when the write returns, and only the interrupt is delayed. A selected card stays on
    // the paced path.
    if (pad_sync_rx() && g_sio_bus.active_device != SIO_DEV_CARD &&
        (g_sio_bus.active_device == SIO_DEV_PAD || b == 0x01 || s_bus_owner == OWNER_PAD)) {
        count_bus_byte();
        clear_pacing();
        s_bus_owner = OWNER_PAD;
        const u16 stat_before = g_sio_bus.stat;
        sio_process_byte(b);
        const u16 stat_after = g_sio_bus.stat;
        const bool armed = (stat_after & 0x0080) && (g_sio_bus.ctrl & 0x1000);
        sio_card_arm_audit_record(g_sio_bus.active_device, g_sio_bus.ctrl, stat_before, stat_after, armed,
                                  (u32)s_irq_countdown);
        if (armed) {
            g_sio_bus.stat &= 0xFF7A;
            s_pending_ack = 1;
            // The pulse comes when a paced byte's would, 1088 + 170 = 1258 cycles after the write.
            s_ack_remaining = kShiftCycles + kAckCycles;
            s_pending_ack_irq_en = 1;
            g_sio_timing_active = 1;
            event_ring_record_aux(EVENT_ENQ, 28, kShiftCycles + kAckCycles);
            bookkeep_irq();
        } else {
            g_sio_bus.stat |= 0x0005;
        }
        return;
    }
    // The first byte of a frame names the owner for the whole frame, which is why the index must
    // not wrap back to 0.
    if (s_bus_byte_index == 0)
        s_bus_owner = b == 0x81 ? OWNER_CARD : b == 0x01 ? OWNER_PAD : OWNER_UNKNOWN;
    count_bus_byte();
    if (!s_shift_active) {
        s_shift_byte = b;
        g_sio_bus.stat &= (u16)~0x0005;
        s_shift_ack_irq_en = (g_sio_bus.ctrl >> 12) & 1;
        s_shift_active = 1;
        s_shift_remaining = kShiftCycles;
        g_sio_timing_active = 1;
        record(K_SHIFT_START);
    } else if (!s_tx_buffered) {
        s_tx_buffer = b;
        g_sio_bus.stat &= (u16)~0x0004;
        s_tx_buffer_ack_irq_en = (g_sio_bus.ctrl >> 12) & 1;
        s_tx_buffered = 1;
        s_buffered_writes++;
        record(K_BUFFER_LOAD);
    } else {
        // With the shifter and the buffer both full the byte is lost, although it has already been
        // counted in the bus index.
        s_dropped++;
        record(K_TX_DROPPED);
    }
}

void sio_write(u32 address, u32 value)
{
    poll_debug_server();
    debug_server_log_sio_write(address, value, 4);
    // Compared after the write, so the scheduler is told only when the port goes from idle to
    // busy.
    const int was_active = g_sio_timing_active;
    switch (address) {
    case 0x1F801040:
        write_tx((u8)value);
        break;
    case 0x1F801048:
        s_mode = (u16)value;
        record(K_MODE_WRITE);
        break;
    case 0x1F80104A:
        write_ctrl((u16)value);
        break;
    case 0x1F80104E:
        s_baud = (u16)value;
        record(K_BAUD_WRITE);
        break;
    default:
        break;
    }
    // Passes no time, but still takes one countdown step and polls the card unstick.
    sio_tick(0);
    // A newly armed shift or pulse moves the scheduler's next service point.
    if (g_sio_timing_active && !was_active)
        psx_devices_mmio_sync();
}

// The values are matched to the fields of SioPortState by position, so a field added or moved
// there must be changed here as well. The g_sio_bus latches other than the timing flag are not
// part of this snapshot.
void sio_port_get(SioPortState* o)
{
    *o = SioPortState{s_tx_data, s_mode, s_baud, g_sio_timing_active, s_shift_active, s_shift_byte, s_shift_remaining,
                      s_tx_buffered, s_tx_buffer, s_shift_ack_irq_en, s_tx_buffer_ack_irq_en, s_pending_ack,
                      s_ack_remaining, s_pending_ack_irq_en, s_bus_owner, s_bus_byte_index, s_irq_pending,
                      s_irq_countdown, s_ack_visible_reads, s_irq_pending_source, s_irq_pending_slot,
                      s_irq_pending_delay, s_irq_pending_mc_state, s_irq_pending_byte_seq};
}

void sio_port_set(const SioPortState* s)
{
    s_tx_data = s->tx_data;
    s_mode = s->mode;
    s_baud = s->baud;
    g_sio_timing_active = s->timing_active;
    s_shift_active = s->shift_active;
    s_shift_byte = s->shift_byte;
    s_shift_remaining = s->shift_remaining;
    s_tx_buffered = s->tx_buffered;
    s_tx_buffer = s->tx_buffer;
    s_shift_ack_irq_en = s->shift_ack_irq_en;
    s_tx_buffer_ack_irq_en = s->tx_buffer_ack_irq_en;
    s_pending_ack = s->pending_ack;
    s_ack_remaining = s->ack_remaining;
    s_pending_ack_irq_en = s->pending_ack_irq_en;
    s_bus_owner = s->bus_owner;
    s_bus_byte_index = s->bus_byte_index;
    s_irq_pending = s->irq_pending;
    s_irq_countdown = s->irq_countdown;
    s_ack_visible_reads = s->ack_visible_reads;
    s_irq_pending_source = s->irq_source;
    s_irq_pending_slot = s->irq_slot;
    s_irq_pending_delay = s->irq_delay;
    s_irq_pending_mc_state = s->irq_mc_state;
    s_irq_pending_byte_seq = s->irq_byte_seq;
    // bookkeep_irq runs after the sequence number has advanced, so after a shifted byte the saved
    // value is the number the next byte will get.
    s_trace_seq = s->irq_byte_seq;
}

int sio_get_seq(void) { return (int)s_trace_seq; }
u64 sio_get_dropped_count(void) { return s_dropped; }
u64 sio_get_gated_count(void) { return s_gated_writes; }


u32 sio_get_tx_writes(void) { return (u32)s_tx_writes; }
u32 sio_get_tx_gated(void) { return (u32)s_gated_writes; }
u32 sio_get_last_ctrl_on_tx(void) { return s_last_tx_ctrl; }
u64 sio_get_advance_called(void) { return s_advance_calls; }
u64 sio_get_advance_with_work(void) { return s_advance_work; }
// The peeks have no side effects, unlike sio_read, where reading STAT uses up the acknowledge
// level and reading data clears the ready bit.
u32 sio_peek_stat(void) { return g_sio_bus.stat; }
u32 sio_peek_ctrl(void) { return g_sio_bus.ctrl; }
u32 sio_peek_rx_data(void) { return g_sio_bus.rx_data; }

// Each pointer may be null, so a caller can ask for just the values it wants.
void sio_get_freeze_diag(int* irq_pending, u32* countdown, u16* stat, u16* ctrl, int* card_active)
{
    if (irq_pending)
        *irq_pending = s_irq_pending;
    if (countdown)
        *countdown = (u32)s_irq_countdown;
    if (stat)
        *stat = g_sio_bus.stat;
    if (ctrl)
        *ctrl = g_sio_bus.ctrl;
    if (card_active)
        *card_active = sio_card_protocol_active();
}

// Signed counts pass through u32 first so that a negative one is not sign-extended: -1 is reported
// as 0xFFFFFFFF, not as 64 set bits.
void sio_get_pace_state(SioPaceState* out)
{
    if (!out)
        return;
    *out = SioPaceState{1, 64, (u64)s_shift_active, (u64)(u32)s_shift_remaining, (u64)s_tx_buffered,
                        (u64)s_pending_ack, (u64)(u32)s_ack_remaining, (u64)(u32)s_bus_owner,
                        (u64)(u32)s_bus_byte_index, s_buffered_writes, s_dropped, 0, s_promotions,
                        s_card_promotions, s_pad_in_card_data, 0};
}
