// The serial port's byte-trace and interrupt rings and its acknowledge
// audits. The rings are large (a whole session of card traffic) and live in
// zero-initialised storage, so only the pages a session reaches are used.

#include "devices/sio_diag.h"

#include "debug/diagnostics.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

// Keeps the serial port's diagnostic records in static storage. The two note functions each fill
// the slot at their ring's index and then advance it modulo the ring size, so a full ring
// overwrites its oldest entry. They mix values the caller captured earlier with port, card and
// guest state read live, so a note belongs after the event it describes. The getters hand out the
// rings themselves, not copies, and the index they give is the next slot to be written.
static SioTraceRecord s_trace_buf[SIO_TRACE_RING];
static u32 s_trace_idx;
static SioIrqRecord s_irq_buf[SIO_IRQ_RING];
static u32 s_irq_idx, s_irq_seq;
static SioArmAudit s_audit[3]; // card, pad, none

// The guest counter the card driver keeps at 0x7514, read without a bus access.
static u8 guest_counter(void)
{
    // Reads 0 while there is no RAM pointer, which looks the same as a real count of 0.
    const u8* ram = memory_get_ram_ptr();
    return ram ? ram[0x7514] : 0;
}

void sio_trace_note(u32 seq, u8 tx, u8 mc_pre, u8 dev_pre, u32 aborts_before, int countdown)
{
    McSlotState slot0, slot1;
    mc_get_slot_state(0, &slot0);
    mc_get_slot_state(1, &slot1);
    SioTraceRecord& r = s_trace_buf[s_trace_idx];
    r.seq = seq;
    r.tx = tx;
    r.rx = g_sio_bus.rx_data;
    r.mc_pre = mc_pre;
    r.mc_post = (u8)mc_get_state();
    r.dev_pre = dev_pre;
    r.dev_post = (u8)g_sio_bus.active_device;
    r.ctrl = g_sio_bus.ctrl;
    r.func = g_debug_current_func_addr;
    // Testing for a difference rather than an increase still works when the abort count wraps.
    r.abort = sio_get_mc_abort_count() != aborts_before;
    // Clamped to fit a byte: -5 is stored as 0 and 300 as 255.
    r.irq_cd = countdown <= 0 ? 0 : countdown > 255 ? 255 : (u8)countdown;
    r.in_exc = psx_get_in_exception() != 0;
    r.ctr = guest_counter();
    r.sr = memory_get_sr();
    r.slot0 = (u8)slot0.state;
    r.slot1 = (u8)slot1.state;
    s_trace_idx = (s_trace_idx + 1) % SIO_TRACE_RING;
}

void sio_irq_note(u32 i_stat_before, u32 byte_seq, u8 mc_state, u8 src, u8 slot, u8 delay)
{
    SioIrqRecord& r = s_irq_buf[s_irq_idx];
    r.seq = s_irq_seq++;
    r.byte_seq = byte_seq;
    r.i_stat_before = i_stat_before;
    // Read live, so the interrupt must already be raised for the before and after values to
    // differ.
    r.i_stat_after = i_stat;
    r.mc_state = mc_state;
    r.active_device = (u32)g_sio_bus.active_device;
    r.ctrl = g_sio_bus.ctrl;
    r.func = g_debug_current_func_addr;
    r.counter_7514 = guest_counter();
    r.src = src;
    r.slot = slot;
    r.delay = delay;
    s_irq_idx = (s_irq_idx + 1) % SIO_IRQ_RING;
}

u32 sio_get_trace(const SioTraceRecord** ring, int* index)
{
    if (ring)
        *ring = s_trace_buf;
    if (index)
        *index = (int)s_trace_idx;
    return (u32)sio_get_seq();
}

u32 sio_get_irq_ring(const SioIrqRecord** ring, int* index)
{
    if (ring)
        *ring = s_irq_buf;
    if (index)
        *index = (int)s_irq_idx;
    return s_irq_seq;
}

void sio_card_arm_audit_record(int owner, u16 ctrl, u16 stat_before, u16 stat_after, int armed, u32 countdown)
{
    SioArmAudit& a = s_audit[owner == 2 ? 0 : owner == 1 ? 1 : 2];
    a.tx_total++;
    // Only the first matching reason is counted. With STAT bit 7 and CTRL 0x1000 both clear, just
    // no_ack grows; with both set but nothing armed, only tx_total does.
    if (armed)
        a.armed++;
    else if (!(stat_after & 0x0080))
        a.no_ack++;
    else if (!(ctrl & 0x1000))
        a.no_ackirqen++;
    a.ctrl_last = ctrl;
    a.stat_pre_last = stat_before;
    a.stat_post_last = stat_after;
    a.countdown = countdown;
}

void sio_get_card_arm_audit(u32 out[21])
{
    if (!out)
        return;
    for (int i = 0; i < 3; i++) {
        const SioArmAudit& a = s_audit[i];
        // Seven words per audit: card at 0, pad at 7, none at 14.
        u32* o = out + 7 * i;
        o[0] = a.tx_total;
        o[1] = a.armed;
        o[2] = a.no_ack;
        o[3] = a.no_ackirqen;
        o[4] = a.ctrl_last;
        o[5] = a.stat_pre_last;
        o[6] = a.stat_post_last;
    }
}

u32 sio_get_card_arm_countdown_after(void) { return s_audit[0].countdown; }

void sio_get_burst_stats(SioBurstStats* out)
{
    if (out)
        *out = SioBurstStats{};
}
