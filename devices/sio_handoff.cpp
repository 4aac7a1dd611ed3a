// The card hand-off recorder and the title unstick. One title's card driver
// stalls when a card read is torn off after its first bytes: it then waits
// for a serial interrupt that never comes. While three fixed words of guest
// RAM show that driver waiting, interrupt 7 is pulsed (at most once per
// 17,640 cycles, 128 times per stall) and a few of its attempts to mask the
// serial interrupt are refused. The words are this title's; any program that
// touches a card is watched, and zero words look like a waiting driver, so
// our own card programs poll rather than mask interrupt 7.
// "PSX_OLV_CARD_UNSTICK" starting with '0' turns the workaround off; the
// recorder keeps recording either way. Nothing here is reset by sio_init or
// saved in a snapshot.

#include <cstring>

#include "common/env.h"
#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

static const u32 kWordA6C10 = 0x800A6C10u, kWordB4E30 = 0x800B4E30u, kWordB4E38 = 0x800B4E38u;
static const u64 kPulseCooldownCycles = 17640, kTornDeferCycles = 1128960;
static const int kMaxPulses = 128, kMaxHolds = 32;

static int s_olv_unstick_env = -1;
static int s_olv_unstick_pending;
static u64 s_olv_unstick_cool_cyc;
static int s_olv_torn_pulses;
static int s_hold_left = -1;
static int s_card_handoff_armed;
static CardHandoffEvent s_card_handoff[CARD_HANDOFF_RING];
static int s_card_handoff_idx;
static u32 s_card_handoff_count;

static int unstick_enabled(void) { return env_switch(&s_olv_unstick_env, "PSX_OLV_CARD_UNSTICK", ENV_OFF_WHEN_0); }

struct DriverWords {
    u32 a6c10, b4e30, b4e38;
};

static DriverWords read_driver_words(void)
{
    return {psx_read_word(kWordA6C10), psx_read_word(kWordB4E30), psx_read_word(kWordB4E38)};
}

static bool driver_waiting(const DriverWords& w) { return (s32)w.a6c10 >= 0 && w.b4e38 == 0; }

void card_handoff_push(int kind, u8 byte)
{
    const DriverWords w = read_driver_words();
    CardHandoffEvent& e = s_card_handoff[s_card_handoff_idx];
    e.kind = (u8)kind;
    e.byte = byte;
    e.i_mask = (u16)(i_mask & 0x7FFu);
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.a6c10 = w.a6c10;
    e.b4e30 = w.b4e30;
    e.b4e38 = w.b4e38;
    e.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % CARD_HANDOFF_RING;
    s_card_handoff_count++;
}

static void push_if_armed(int kind, u8 byte)
{
    if (s_card_handoff_armed)
        card_handoff_push(kind, byte);
}

// Unmasks and re-raises interrupt 7 so the waiting driver's handler runs.
static void pulse_irq7(void)
{
    i_mask |= 0x80u;
    i_stat &= ~0x80u;
    psx_irq_raise(7, 0);
}

void olv_card_unstick_maybe(void)
{
    if (psx_get_cycle_count() < s_olv_unstick_cool_cyc)
        return;
    const DriverWords w = read_driver_words();
    if (w.b4e38 != 0 || (s32)w.a6c10 < 0) {
        s_olv_unstick_pending = 0;
        s_olv_torn_pulses = 0;
        return;
    }
    if (w.b4e30 == 0) {
        s_olv_unstick_pending = 0;
        return;
    }
    pulse_irq7();
    s_olv_unstick_cool_cyc = psx_get_cycle_count() + kPulseCooldownCycles;
    push_if_armed(HANDOFF_UNSTICK, (u8)w.a6c10);
    if (++s_olv_torn_pulses >= kMaxPulses)
        s_olv_unstick_pending = 0;
}

void sio_card_unstick_poll(void)
{
    if (s_olv_unstick_pending && unstick_enabled() && !sio_txn_is_open())
        olv_card_unstick_maybe();
}

void sio_olv_card_unstick_pump(void) { sio_card_unstick_poll(); }

void sio_card_unstick_after_close(void)
{
    if (!unstick_enabled())
        return;
    s_olv_unstick_pending = 1;
    olv_card_unstick_maybe();
}

void sio_card_torn_read_check(const CardTxnRecord* r)
{
    if (r->bytes != 3 || r->tx[0] != 0x81 || r->tx[1] != 0x52)
        return;
    s_card_handoff_armed = 1;
    s_olv_torn_pulses = 0;
    card_handoff_push(HANDOFF_PROBE_ABORT, 0x52);
    const u64 until = psx_get_cycle_count() + kTornDeferCycles;
    if (until > sio_card_defer_thread_switch_cycle())
        sio_card_defer_thread_switch_until(until);
    const DriverWords w = read_driver_words();
    if (unstick_enabled() && driver_waiting(w)) {
        // No cool-down: the check after the close may pulse again at once.
        i_mask |= 0x80u;
        i_stat &= ~0x80u;
        card_handoff_push(HANDOFF_NEST_IRQ_PULSE, (u8)w.a6c10);
        psx_irq_raise(7, 0);
    }
}

void sio_card_handoff_arm(void) { s_card_handoff_armed = 1; }

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask)
{
    if (!s_card_handoff_armed)
        return;
    if ((new_mask & 0x80u) && !(old_mask & 0x80u)) {
        card_handoff_push(HANDOFF_B7_SET, 0);
    } else if ((old_mask & 0x80u) && !(new_mask & 0x80u)) {
        card_handoff_push(HANDOFF_B7_CLEAR, 0);
        sio_card_unstick_poll();
    }
}

int sio_card_should_hold_imask_bit7(void)
{
    if (!unstick_enabled() || !(s_card_handoff_armed || s_olv_unstick_pending)) {
        s_hold_left = -1;
        return 0;
    }
    const DriverWords w = read_driver_words();
    if (!driver_waiting(w)) {
        s_hold_left = -1;
        return 0;
    }
    if (s_hold_left == -1)
        s_hold_left = kMaxHolds - 1;
    else if (s_hold_left > 0)
        s_hold_left--;
    else
        return 0;
    push_if_armed(HANDOFF_B7_HOLD, (u8)w.a6c10);
    return 1;
}

const char* card_handoff_kind_name(int kind)
{
    static const char* const names[] = {"?",        "probe_abort", "b7_set",           "b7_clear",
                                        "tx",       "card_ack",    "unstick",          "select_flush_ack",
                                        "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    return kind >= 1 && kind <= 10 ? names[kind] : "?";
}

const CardHandoffEvent* sio_get_card_handoff(int* index, int* count)
{
    if (index)
        *index = s_card_handoff_idx;
    if (count)
        *count = (int)s_card_handoff_count;
    return s_card_handoff;
}

int sio_card_handoff_cap(void) { return CARD_HANDOFF_RING; }
int sio_card_handoff_armed(void) { return s_card_handoff_armed; }
int sio_olv_torn_pulses(void) { return s_olv_torn_pulses; }
int sio_olv_unstick_pending(void) { return s_olv_unstick_pending; }
int sio_card_hold_left(void) { return s_hold_left; }

void sio_card_handoff_reset(void)
{
    s_olv_unstick_env = -1;
    s_olv_unstick_pending = 0;
    s_olv_unstick_cool_cyc = 0;
    s_olv_torn_pulses = 0;
    s_hold_left = -1;
    s_card_handoff_armed = 0;
    std::memset(s_card_handoff, 0, sizeof s_card_handoff);
    s_card_handoff_idx = 0;
    s_card_handoff_count = 0;
}
