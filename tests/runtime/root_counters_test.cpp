// The root counters: registers, clock sources, target and wrap rules, the
// interrupt output, the scheduler's next-event answer and the savestate block.

#include "tests/runtime/runtime_fixture.h"

#include <array>

#include "runtime/interrupts.h"
#include "runtime/root_counters.h"

namespace {

constexpr u32 RESET = 0x0008, IRQ_TARGET = 0x0010, IRQ_WRAP = 0x0020, REPEAT = 0x0040, TOGGLE = 0x0080;
constexpr u32 NO_IRQ = 0x0400, REACHED = 0x0800, WRAPPED = 0x1000;

u32 reg(int i, u32 offset) { return PSX_TIMERS_BASE + 16u * static_cast<u32>(i) + offset; }

class RootCounters : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        timers_init();
        i_stat = 0;
    }
    void TearDown() override
    {
        timers_init();
        i_stat = 0;
        RuntimeTest::TearDown();
    }
    static void setup(int i, u32 mode, u32 target, u32 count = 0)
    {
        timers_write(reg(i, 8), target);
        timers_write(reg(i, 4), mode);
        timers_write(reg(i, 0), count);
    }
    static u16 count(int i) { return static_cast<u16>(timers_read(reg(i, 0))); }
    // The mode without clearing the reached flags.
    static u32 mode(int i)
    {
        u32 m = 0;
        timers_get_debug(static_cast<u32>(i), nullptr, nullptr, &m, nullptr);
        return m;
    }
    // Firings since the start of the run (the count survives timers_init).
    static u64 fired(int i)
    {
        u64 f = 0;
        timers_get_debug(static_cast<u32>(i), nullptr, nullptr, nullptr, &f);
        return f;
    }
};

TEST_F(RootCounters, Registers)
{
    setup(1, 0xFFFFu, 0x12345u, 0x1F00u);
    EXPECT_EQ(count(1), 0x1F00u);
    EXPECT_EQ(timers_read(reg(1, 8)), 0x2345u);
    // Only the low ten bits are writable; the output reads "no request".
    EXPECT_EQ(timers_read(reg(1, 4)), 0x03FFu | NO_IRQ);
    timers_write(reg(1, 4), 0);
    EXPECT_EQ(count(1), 0u); // a mode write restarts the counter
    // Holes in the block and addresses outside it read 0 and ignore writes.
    for (u32 a : {reg(1, 2), reg(1, 0xC), PSX_TIMERS_BASE + 0x30u, PSX_TIMERS_BASE - 4u, 0u}) {
        SCOPED_TRACE(a);
        timers_write(a, 0xFFFFu);
        EXPECT_EQ(timers_read(a), 0u);
    }
    EXPECT_EQ(count(1), 0u);
    EXPECT_EQ(timers_read(reg(1, 8)), 0x2345u);
}

TEST_F(RootCounters, ReadingTheModeClearsTheReachedFlagsOnce)
{
    setup(0, 0, 3, 0xFFFEu);
    timers_advance(2); // wraps past 0xFFFF, then ...
    timers_advance(3); // ... reaches the target
    EXPECT_EQ(timers_read(reg(0, 4)) & (REACHED | WRAPPED), REACHED | WRAPPED);
    EXPECT_EQ(timers_read(reg(0, 4)) & (REACHED | WRAPPED), 0u);
}

TEST_F(RootCounters, TargetAndWrapRules)
{
    struct Case {
        const char* name;
        int counter;
        u32 mode, target, start, cycles;
        u32 want_count, want_flags;
        u64 want_fired;
    };
    const Case cases[] = {
        // Target 0 with reset: 0 .. 0xFFFF, then target and wrap in the same step.
        {"target0_reset_before", 0, RESET | IRQ_TARGET | IRQ_WRAP | REPEAT, 0, 0, 0xFFFF, 0xFFFF, 0, 0},
        {"target0_reset", 0, RESET | IRQ_TARGET | IRQ_WRAP | REPEAT, 0, 0, 0x10000, 0, REACHED | WRAPPED, 2},
        {"reset_at_target", 1, RESET | IRQ_TARGET | REPEAT, 100, 0, 250, 50, REACHED, 2},
        {"no_reset_runs_on", 1, IRQ_TARGET | REPEAT, 100, 0, 250, 250, REACHED, 1},
        // Target equal to the count: reached again only after a full wrap.
        {"target_eq_count_short", 2, IRQ_TARGET | REPEAT, 5, 5, 0xFFFF, 4, WRAPPED, 0},
        {"target_eq_count_full", 2, IRQ_TARGET | REPEAT, 5, 5, 0x10000, 5, REACHED | WRAPPED, 1},
        {"wrap_irq_only", 0, IRQ_WRAP | REPEAT, 0x8000, 0xFFF0, 0x20, 0x10, WRAPPED, 1},
        // Without repeat the first firing disarms both interrupts.
        {"one_shot", 1, RESET | IRQ_TARGET | IRQ_WRAP, 10, 0, 0x30000, 0x30000 % 10, REACHED, 1},
        {"one_shot_wrap_after_target", 0, IRQ_TARGET | IRQ_WRAP, 10, 0, 0x10000, 0, REACHED | WRAPPED, 1},
        // Clock sources: counter 2 at system / 8, counter 0 dot clock / 5, counter 1 hblank / 2146.
        {"c2_div8_7", 2, 0x0200, 0, 0, 7, 0, 0, 0},
        {"c2_div8_8", 2, 0x0200, 0, 0, 8, 1, 0, 0},
        {"c2_div8_src3", 2, 0x0300, 0, 0, 80, 10, 0, 0},
        {"c2_src1_system", 2, 0x0100, 0, 0, 80, 80, 0, 0},
        {"c0_dot", 0, 0x0100, 0, 0, 24, 4, 0, 0},
        {"c0_src2_system", 0, 0x0200, 0, 0, 24, 24, 0, 0},
        {"c1_hblank", 1, 0x0100, 0, 0, 2146 * 3 + 2145, 3, 0, 0},
        {"c0_src3_dot", 0, 0x0300, 0, 0, 24, 4, 0, 0},
        {"c1_src3_hblank", 1, 0x0300, 0, 0, 2146 * 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        timers_init();
        setup(c.counter, c.mode, c.target, c.start);
        u64 before = fired(c.counter);
        for (u32 left = c.cycles; left > 0;) { // in chunks, as the scheduler would
            u32 k = left > 0x7000u ? 0x7000u : left;
            timers_advance(k);
            left -= k;
        }
        EXPECT_EQ(count(c.counter), c.want_count);
        EXPECT_EQ(mode(c.counter) & (REACHED | WRAPPED), c.want_flags);
        EXPECT_EQ(fired(c.counter) - before, c.want_fired);
    }
}

TEST_F(RootCounters, FractionsCarryAcrossAdvances)
{
    setup(2, 0x0200, 0);
    for (int k = 0; k < 7; k++)
        timers_advance(1);
    EXPECT_EQ(count(2), 0u);
    timers_advance(1);
    EXPECT_EQ(count(2), 1u);
    setup(0, 0x0100, 0);
    timers_advance(3);
    timers_advance(3);
    EXPECT_EQ(count(0), 1u);
}

TEST_F(RootCounters, PulseRaisesEveryEventToggleEverySecond)
{
    struct Case {
        u32 extra;
        std::array<bool, 4> raised;
        std::array<bool, 4> no_irq_bit;
    };
    const Case cases[] = {
        {0, {true, true, true, true}, {true, true, true, true}},
        {TOGGLE, {true, false, true, false}, {false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        timers_init();
        setup(0, RESET | IRQ_TARGET | REPEAT | c.extra, 1); // an event every cycle
        u64 before = fired(0);
        for (int e = 0; e < 4; e++) {
            i_stat = 0;
            timers_advance(1);
            EXPECT_EQ((i_stat & (1u << 4)) != 0, c.raised[e]) << e;
            EXPECT_EQ((mode(0) & NO_IRQ) != 0, c.no_irq_bit[e]) << e;
        }
        EXPECT_EQ(fired(0) - before, 4u);
    }
}

// A mode write puts the toggle output and the divided clock's remainder back
// to 0; a count write leaves the remainder.
TEST_F(RootCounters, ModeWriteRestartsToggleAndRemainderCountWriteDoesNot)
{
    setup(0, RESET | IRQ_TARGET | REPEAT | TOGGLE, 1);
    timers_advance(1);
    ASSERT_NE(i_stat & (1u << 4), 0u);
    timers_write(reg(0, 4), RESET | IRQ_TARGET | REPEAT | TOGGLE);
    i_stat = 0;
    timers_advance(1);
    EXPECT_NE(i_stat & (1u << 4), 0u);
    EXPECT_EQ(mode(0) & NO_IRQ, 0u);

    setup(2, 0x0200, 0);
    timers_advance(7);
    timers_write(reg(2, 4), 0x0200);
    timers_advance(1);
    EXPECT_EQ(count(2), 0u);
    timers_advance(6);
    timers_write(reg(2, 0), 0x100);
    timers_advance(1);
    EXPECT_EQ(count(2), 0x101u);
}

TEST_F(RootCounters, EachCounterRaisesItsOwnLine)
{
    for (int i = 0; i < 3; i++) {
        setup(i, IRQ_TARGET | REPEAT, 1);
    }
    timers_advance(1);
    EXPECT_EQ(i_stat, 0x70u);
}

TEST_F(RootCounters, CyclesToIrq)
{
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    setup(1, RESET, 10); // no interrupt bit: never limits the scheduler
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    setup(1, IRQ_TARGET | IRQ_WRAP | REPEAT, 0x9000, 0x8000);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x1000u);
    setup(1, IRQ_TARGET | IRQ_WRAP | REPEAT, 0x100, 0xFF00);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x100u); // the wrap comes first
    setup(1, IRQ_WRAP | REPEAT, 0x10, 0xFF00);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0x100u);
    EXPECT_EQ(timers_cycles_to_irq(~(1u << 5)), 0xFFFFFFFFu); // its line is not in the mask
    // Dot clock with 3 leftover cycles: 5 per tick, less what is already counted.
    setup(0, 0x0100 | IRQ_TARGET | REPEAT, 4);
    timers_advance(3);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 5u * 4u - 3u);
    // Target equal to the count: a full wrap away, on the hblank clock.
    setup(1, 0x0100 | IRQ_TARGET | REPEAT, 0);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0x10000u * 2146u);
    // A one-shot counter that fired reports nothing more.
    setup(2, IRQ_TARGET, 2);
    timers_advance(2);
    EXPECT_EQ(timers_cycles_to_irq(1u << 6), 0xFFFFFFFFu);
}

TEST_F(RootCounters, SchedulerFiresTheTargetOnTheExactCycle)
{
    psx_sched_set_devices(nullptr);
    interrupts_init();
    setup(0, RESET | IRQ_TARGET | REPEAT, 100);
    u64 before = fired(0);
    psx_advance_cycles(99);
    EXPECT_EQ(i_stat & (1u << 4), 0u);
    psx_advance_cycles(151);
    EXPECT_EQ(i_stat & (1u << 4), 1u << 4);
    EXPECT_EQ(fired(0) - before, 2u);
    EXPECT_EQ(count(0), 50u);
    EXPECT_EQ(psx_next_service_cycle, 300u);
}

// The sync settings are stored for the guest but never pause, reset or gate
// the count: there is no hblank or vblank input to the counters.
TEST_F(RootCounters, SyncModesAreKeptButDoNotGateCounting)
{
    for (int i = 0; i < 2; i++) {
        for (u32 sync = 0; sync < 8; sync++) {
            SCOPED_TRACE(testing::Message() << "counter " << i << " sync " << sync);
            setup(i, sync, 0);
            timers_advance(50);
            psx_irq_raise(0, 0); // a vblank meanwhile changes nothing
            timers_advance(50);
            EXPECT_EQ(count(i), 100u);
            EXPECT_EQ(timers_read(reg(i, 4)) & 7u, sync);
        }
    }
}

TEST_F(RootCounters, SnapshotBlockRoundTripsAndRefusesWrongSizes)
{
    ASSERT_EQ(timers_snapshot_bytes(), 48u);
    setup(0, 0x0100 | TOGGLE | IRQ_TARGET | REPEAT, 3);
    setup(1, RESET | IRQ_WRAP, 0x1234, 0xFFF0);
    setup(2, 0x0200 | IRQ_TARGET | REPEAT, 0xBEEF);
    timers_advance(15 + 3 * 5 + 7);
    std::array<u8, 48> saved{};
    timers_snapshot_write(saved.data());

    timers_init();
    std::array<u8, 48> zero{};
    timers_snapshot_write(zero.data());
    ASSERT_NE(saved, zero);
    for (u32 size : {0u, 47u, 49u}) {
        EXPECT_EQ(timers_snapshot_read(saved.data(), size), 0) << size;
    }
    EXPECT_EQ(timers_snapshot_read(nullptr, 48), 0);
    std::array<u8, 48> after_refusals{};
    timers_snapshot_write(after_refusals.data());
    EXPECT_EQ(after_refusals, zero);

    ASSERT_EQ(timers_snapshot_read(saved.data(), 48), 1);
    std::array<u8, 48> again{};
    timers_snapshot_write(again.data());
    EXPECT_EQ(again, saved);
    // The layout the savestate section expects: counts first, little-endian.
    EXPECT_EQ(saved[0] | saved[1] << 8, count(0));
    u16 c[3], t[3];
    u32 m[3], tg[3], fr[3];
    timers_get_snapshot(c, m, t, tg, fr);
    EXPECT_EQ(fr[0], 2u); // 37 cycles on the dot clock leave 2
    EXPECT_EQ(tg[0], 1u);
    EXPECT_EQ(static_cast<u32>(saved[36] | saved[37] << 8), fr[0]);
}

// A block is taken only with states the counters reach; one it refuses
// changes nothing, and its check says so first. Offsets: modes at 6, toggles
// at 24, remainders at 36, four bytes each.
TEST_F(RootCounters, SnapshotBlockRefusesStatesTheCountersNeverReach)
{
    setup(0, 0x0100 | IRQ_TARGET | REPEAT, 0x40);
    timers_advance(3 * 5 + 4); // three dot-clock ticks, 4 cycles over
    std::array<u8, 48> saved{};
    timers_snapshot_write(saved.data());
    ASSERT_EQ(saved[36], 4u);
    auto with = [&](int at, u32 value) {
        std::array<u8, 48> b = saved;
        for (int k = 0; k < 4; k++)
            b[at + k] = static_cast<u8>(value >> (8 * k));
        return b;
    };
    struct Row {
        const char* what;
        int at;
        u32 value;
        bool taken;
    };
    const Row rows[] = {
        {"dot clock remainder 4 of 5", 36, 4, true},      {"dot clock remainder 5", 36, 5, false},
        {"remainder of all ones", 36, 0xFFFFFFFFu, false}, {"hblank remainder 2145", 40, 2145, true},
        {"hblank remainder 2146", 40, 2146, false},        {"system / 8 remainder 7", 44, 7, true},
        {"system / 8 remainder 8", 44, 8, false},          {"toggle output 1", 28, 1, true},
        {"toggle output 2", 28, 2, false},                 {"every mode bit there is", 10, 0x1FFF, true},
        {"a mode bit above them", 10, 0x2000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::array<u8, 48> b = with(r.at, r.value);
        timers_init();
        std::array<u8, 48> before{};
        timers_snapshot_write(before.data());
        EXPECT_EQ(timers_snapshot_check(b.data(), 48), r.taken ? 1 : 0);
        EXPECT_EQ(timers_snapshot_read(b.data(), 48), r.taken ? 1 : 0);
        std::array<u8, 48> after{};
        timers_snapshot_write(after.data());
        EXPECT_EQ(after, r.taken ? b : before);
    }
    // Taken back, the remainder of 4 needs one cycle more for the next tick.
    ASSERT_EQ(timers_snapshot_read(saved.data(), 48), 1);
    timers_advance(1);
    EXPECT_EQ(count(0), 4u);
    u16 c[3], t[3];
    u32 m[3], tg[3], fr[3];
    timers_get_snapshot(c, m, t, tg, fr);
    EXPECT_EQ(fr[0], 0u);
}

} // namespace
