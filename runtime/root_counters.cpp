// The root counters. Each counts system cycles or a divided clock, compares
// with its target and wraps at 0xFFFF; both events can interrupt, once or on
// every occurrence, pulsing the interrupt output or toggling it. The sync
// settings (mode bits 0-2) are kept for the guest to read back but do not
// gate counting.

#include "runtime/root_counters.h"

#include "debug/event_ring.h"
#include "runtime/interrupts.h"

namespace {

// Mode register bits. The guest sets the low ten (MODE_WRITABLE); bits 10 to 12 belong to the
// counter, which reports its output and the events reached there. MODE_NO_IRQ is active low: clear
// means the interrupt output is asserted.
enum : u32 {
    MODE_RESET_AT_TARGET = 0x0008,
    MODE_IRQ_TARGET = 0x0010,
    MODE_IRQ_WRAP = 0x0020,
    MODE_REPEAT = 0x0040,
    MODE_TOGGLE = 0x0080,
    MODE_CLOCK_SOURCE = 0x0300,
    MODE_NO_IRQ = 0x0400,
    MODE_REACHED_TARGET = 0x0800,
    MODE_REACHED_WRAP = 0x1000,
    MODE_WRITABLE = 0x03FF,
};

struct RootCounter {
    u16 count;
    u32 mode;
    u16 target;
    // 0 or 1, flipped per interrupt event in toggle mode; only the change to 1 raises an
    // interrupt.
    u32 toggle_state;
};

} // namespace

static RootCounter timers[3];
// System cycles left over from the divided clock, kept below the counter's divider so that short
// advances add up without loss.
static u32 timer_frac[3];
// Counts interrupt events, including the toggle-mode ones that raise nothing.
static u64 g_timer_irq_fired[3];
static const int timer_irq[3] = {4, 5, 6};

// Guest cycles per tick of counter i's divided clock: dot clock, hblank, system / 8.
static const u32 k_divider[3] = {5, 2146, 8};

static bool on_divided_clock(int i)
{
    // Counter 2 divides when bit 9 is set (sources 2 and 3), counters 0 and 1 when bit 8 is set
    // (sources 1 and 3).
    u32 source = timers[i].mode & MODE_CLOCK_SOURCE;
    return i == 2 ? source >= 0x200u : (source & 0x100u) != 0;
}

static void fire(int i)
{
    RootCounter& t = timers[i];
    g_timer_irq_fired[i]++;
    // In toggle mode the output holds its level until the next event, so with MODE_REPEAT the
    // first event raises an interrupt, the second only releases the output, and the third raises
    // again.
    if (t.mode & MODE_TOGGLE) {
        t.toggle_state ^= 1u;
        if (t.toggle_state) {
            t.mode &= ~MODE_NO_IRQ;
            psx_irq_raise(timer_irq[i], i);
        } else {
            t.mode |= MODE_NO_IRQ;
        }
    } else {
        t.mode &= ~MODE_NO_IRQ;
        psx_irq_raise(timer_irq[i], i);
        // Pulse mode puts the bit back at once, so a later read of the mode finds the output idle.
        t.mode |= MODE_NO_IRQ;
    }
    // A one-shot counter loses both enables on its first event, whichever that was. It keeps
    // counting and setting the reached flags, but stays silent until a mode write enables
    // interrupts again.
    if (!(t.mode & MODE_REPEAT))
        t.mode &= ~(MODE_IRQ_TARGET | MODE_IRQ_WRAP);
    // step calls this before it resets the count, so a target event records the target value
    // rather than 0.
    event_ring_record_aux(EVENT_DEQ, 24 + i, t.count);
}

static u32 ticks_to_target(const RootCounter& t)
{
    // The distance is taken modulo 0x10000: count 0xFFF0 with target 0x0010 gives 0x20. A count
    // already on the target gives a full lap of 0x10000 ticks, which also keeps step from looping
    // on zero-length moves.
    u32 d = (static_cast<u32>(t.target) - t.count) & 0xFFFFu;
    return d ? d : 0x10000u;
}

// Steps counter i by ticks, stopping at every target and wrap on the way.
static void step(int i, u32 ticks)
{
    RootCounter& t = timers[i];
    while (ticks > 0) {
        u32 to_target = ticks_to_target(t);
        u32 to_wrap = 0x10000u - t.count;
        // Moves to the nearest of the end of the ticks, the target and the wrap, so no event is
        // skipped. From 0xFFF0 with target 0x0010, 0x30 ticks go as 0x10 to the wrap, 0x10 to the
        // target and 0x10 beyond.
        u32 s = ticks < to_target ? ticks : to_target;
        if (to_wrap < s)
            s = to_wrap;
        u32 old = t.count;
        t.count = static_cast<u16>(old + s);
        ticks -= s;
        if (s == to_target) {
            t.mode |= MODE_REACHED_TARGET;
            if (t.mode & MODE_IRQ_TARGET)
                fire(i);
            if (t.mode & MODE_RESET_AT_TARGET)
                t.count = 0;
        }
        // Tests the sum from before the reset, as t.count may be 0 by now for either reason. With
        // target 0 both events fall on the same tick, and the target is handled first.
        if (old + s > 0xFFFFu) {
            t.mode |= MODE_REACHED_WRAP;
            if (t.mode & MODE_IRQ_WRAP)
                fire(i);
        }
    }
}

static void advance_one(int i, u32 cycles)
{
    if (!on_divided_clock(i)) {
        step(i, cycles);
        return;
    }
    // Summed in 64 bits because a large cycle count plus the remainder could overflow 32. For
    // counter 2, a remainder of 5 plus 20 cycles makes 25: 3 ticks, with 1 cycle kept.
    u64 f = static_cast<u64>(timer_frac[i]) + cycles;
    timer_frac[i] = static_cast<u32>(f % k_divider[i]);
    if (f >= k_divider[i])
        step(i, static_cast<u32>(f / k_divider[i]));
}

void timers_advance(u32 cycles)
{
    if (cycles == 0)
        return;
    for (int i = 0; i < 3; i++)
        advance_one(i, cycles);
}

u32 timers_cycles_to_irq(u32 mask)
{
    // Stays at this maximum when no selected counter has an interrupt enabled.
    u32 next = 0xFFFFFFFFu;
    for (int i = 0; i < 3; i++) {
        const RootCounter& t = timers[i];
        if (!(mask & (1u << timer_irq[i])) || !(t.mode & (MODE_IRQ_TARGET | MODE_IRQ_WRAP)))
            continue;
        u32 to_wrap = 0x10000u - t.count;
        u32 ticks = to_wrap;
        if (t.mode & MODE_IRQ_TARGET) {
            ticks = ticks_to_target(t);
            if ((t.mode & MODE_IRQ_WRAP) && to_wrap < ticks)
                ticks = to_wrap;
        }
        // Cycles already banked in timer_frac shorten the wait: counter 2 at 0 with target 100 and
        // remainder 3 needs 800 - 3 = 797 cycles.
        u64 cycles = on_divided_clock(i) ? static_cast<u64>(ticks) * k_divider[i] : ticks;
        if (timer_frac[i] >= cycles)
            return 0;
        u64 left = cycles - timer_frac[i];
        if (left < next)
            next = static_cast<u32>(left);
    }
    return next;
}

// ---- registers ----

// Counter index and register offset of an address in the block, or -1.
static int decode(u32 address, u32* offset)
{
    // Unsigned subtraction turns addresses below the base into huge values, so one comparison
    // rejects both sides of the block.
    u32 rel = address - PSX_TIMERS_BASE;
    if (rel >= 0x30u)
        return -1;
    *offset = rel & 0xFu;
    return static_cast<int>(rel >> 4);
}

u32 timers_read(u32 address)
{
    u32 offset = 0;
    int i = decode(address, &offset);
    if (i < 0)
        return 0;
    RootCounter& t = timers[i];
    switch (offset) {
    case 0: return t.count;
    case 4: {
        // Copied before the flags are cleared, so the guest sees each reached flag in the first
        // read after it was set.
        u32 mode = t.mode;
        t.mode &= ~(MODE_REACHED_TARGET | MODE_REACHED_WRAP);
        return mode;
    }
    case 8: return t.target;
    default: return 0;
    }
}

void timers_write(u32 address, u32 value)
{
    u32 offset = 0;
    int i = decode(address, &offset);
    if (i < 0)
        return;
    RootCounter& t = timers[i];
    switch (offset) {
    case 0: t.count = static_cast<u16>(value); break;
    case 4:
        // Drops the reached flags, releases the output and re-arms a one-shot counter. The target
        // survives, while count, toggle state and remainder restart together so that the first
        // divided tick takes a full period.
        t.mode = (value & MODE_WRITABLE) | MODE_NO_IRQ;
        t.count = 0;
        t.toggle_state = 0;
        timer_frac[i] = 0;
        event_ring_record_aux(EVENT_ENQ, 24 + i, t.target);
        break;
    case 8: t.target = static_cast<u16>(value); break;
    default: break;
    }
}

// ---- lifecycle, diagnostics and state ----

void timers_init(void)
{
    // The fired totals are left alone and run on across a new init.
    for (int i = 0; i < 3; i++) {
        timers[i] = RootCounter{};
        timer_frac[i] = 0;
    }
}

void timers_get_debug(u32 i, u16* count, u16* target, u32* mode, u64* fired)
{
    // An index out of range leaves the outputs untouched, so callers should preset them; null
    // outputs are skipped.
    if (i > 2)
        return;
    if (count)
        *count = timers[i].count;
    if (target)
        *target = timers[i].target;
    if (mode)
        *mode = timers[i].mode;
    if (fired)
        *fired = g_timer_irq_fired[i];
}

void timers_get_snapshot(u16 count[3], u32 mode[3], u16 target[3], u32 toggle[3], u32 frac[3])
{
    for (int i = 0; i < 3; i++) {
        count[i] = timers[i].count;
        mode[i] = timers[i].mode;
        target[i] = timers[i].target;
        toggle[i] = timers[i].toggle_state;
        frac[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const u16 count[3], const u32 mode[3], const u16 target[3], const u32 toggle[3],
                         const u32 frac[3])
{
    // Stores the values unchecked. timers_snapshot_read validates a block before passing it here;
    // a direct caller must keep the same limits, above all remainders below the divider.
    for (int i = 0; i < 3; i++) {
        timers[i].count = count[i];
        timers[i].mode = mode[i];
        timers[i].target = target[i];
        timers[i].toggle_state = toggle[i];
        timer_frac[i] = frac[i];
    }
}

u32 timers_snapshot_bytes(void) { return PSX_TIMERS_SNAPSHOT_BYTES; }

static u8* put_le(u8* p, u32 value, int bytes)
{
    for (int b = 0; b < bytes; b++)
        *p++ = static_cast<u8>(value >> (8 * b));
    return p;
}

static u32 get_le(const u8*& p, int bytes)
{
    u32 value = 0;
    for (int b = 0; b < bytes; b++)
        value |= static_cast<u32>(*p++) << (8 * b);
    return value;
}

void timers_snapshot_write(void* buf)
{
    if (!buf)
        return;
    // Written field by field, so host byte order and struct padding stay out of the savestate. The
    // sizes are 6 + 12 + 6 + 12 + 12 = 48 bytes; buf must have room for them. decode_block reads
    // in this same order, so change both together.
    u16 count[3], target[3];
    u32 mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    u8* p = static_cast<u8*>(buf);
    for (u16 v : count)
        p = put_le(p, v, 2);
    for (u32 v : mode)
        p = put_le(p, v, 4);
    for (u16 v : target)
        p = put_le(p, v, 2);
    for (u32 v : toggle)
        p = put_le(p, v, 4);
    for (u32 v : frac)
        p = put_le(p, v, 4);
}

namespace {
struct TimersBlock {
    u16 count[3], target[3];
    u32 mode[3], toggle[3], frac[3];
};
} // namespace

// Only what the counters reach themselves: mode bits the guest or the
// counter can set, a toggle output of 0 or 1, and a divided clock's
// remainder below its divider (one at or above it would make the counter
// jump by up to 2^30 ticks at its next step).
static bool decode_block(const void* buf, u32 size, TimersBlock* out)
{
    // Must come before the reads, since get_le has no bounds check of its own.
    if (!buf || size != PSX_TIMERS_SNAPSHOT_BYTES)
        return false;
    TimersBlock b;
    const u8* p = static_cast<const u8*>(buf);
    for (u16& v : b.count)
        v = static_cast<u16>(get_le(p, 2));
    for (u32& v : b.mode)
        v = get_le(p, 4);
    for (u16& v : b.target)
        v = static_cast<u16>(get_le(p, 2));
    for (u32& v : b.toggle)
        v = get_le(p, 4);
    for (u32& v : b.frac)
        v = get_le(p, 4);
    const u32 k_mode_bits = MODE_WRITABLE | MODE_NO_IRQ | MODE_REACHED_TARGET | MODE_REACHED_WRAP;
    for (int i = 0; i < 3; i++) {
        if ((b.mode[i] & ~k_mode_bits) != 0 || b.toggle[i] > 1u || b.frac[i] >= k_divider[i])
            return false;
    }
    *out = b;
    // The output is filled only once all three counters have passed, so a rejected block changes
    // nothing.
    return true;
}

int timers_snapshot_read(const void* buf, u32 size)
{
    TimersBlock b;
    if (!decode_block(buf, size, &b))
        return 0;
    timers_set_snapshot(b.count, b.mode, b.target, b.toggle, b.frac);
    return 1;
}

int timers_snapshot_check(const void* buf, u32 size)
{
    TimersBlock b;
    return decode_block(buf, size, &b) ? 1 : 0;
}

// Steps the counters without using or updating timer_frac, so leftover cycles are not carried
// between calls: n = 20 gives counter 2 on its divided clock two ticks.
void timers_tick(int n)
{
    for (int i = 0; i < 3; i++) {
        if (!on_divided_clock(i)) {
            // A negative n cast to u32 would become billions of ticks.
            if (n > 0)
                step(i, static_cast<u32>(n));
        } else if (i == 1) {
            // On the hblank clock one call stands for a frame of 263 lines, whatever n is.
            for (int line = 0; line < 263; line++)
                step(1, 1);
        } else if (i == 2 && n >= 8) {
            step(2, static_cast<u32>(n) / 8u);
        }
    }
}
