// The interrupt controller: the Cause mirror, the vblank with its card hold,
// and the SPU sample event, against fake serial port, SPU and GPU services.

#include "tests/runtime/runtime_fixture.h"

#include <cstdlib>

#include "runtime/interrupts.h"
#include "runtime/root_counters.h"

namespace {

struct FakeNeighbours {
    int seq = 0;
    int card_active = 0;
    u16 spucnt = 0;
    int in_exception = 0;
    int vblank_ticks = 0;
    int pumps = 0;
};

FakeNeighbours g_nb;

int fake_seq() { return g_nb.seq; }
int fake_card_active() { return g_nb.card_active; }
u16 fake_spucnt() { return g_nb.spucnt; }
void fake_vblank_tick() { g_nb.vblank_ticks++; }
int fake_in_exception() { return g_nb.in_exception; }
void fake_pump() { g_nb.pumps++; }

const PsxIrqServices k_fake_services = {fake_seq, fake_card_active, fake_spucnt, fake_vblank_tick,
                                        fake_in_exception};

const u32 V = PSX_VBLANK_CYCLES_NTSC;

class Interrupts : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        g_nb = FakeNeighbours{};
        interrupts_set_services(&k_fake_services);
        psx_set_midframe_audio_pump(nullptr);
        g_spu_sample_events = -1;
        vblank_cycles = V;
        timers_init();
        interrupts_init();
        psx_irq_set_cause_ptr(&cpu.cop0[13]);
    }
    void TearDown() override
    {
        psx_irq_set_cause_ptr(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        interrupts_set_services(nullptr);
        g_spu_sample_events = -1;
        vblank_cycles = V;
        interrupts_init();
        RuntimeTest::TearDown();
    }
    // Guest time moves on by n cycles, as the scheduler would report it.
    static void run(u32 n)
    {
        psx_cycle_count += n;
        interrupts_advance_cycles(n);
    }
    bool ip2() const { return (cpu.cop0[13] & PSX_CAUSE_IP2) != 0; }
};

TEST_F(Interrupts, CauseBit10FollowsStatusAndMaskAfterEveryChange)
{
    cpu.cop0[13] = 0x8000037Cu; // other Cause bits must survive the mirror
    enum Op { RAISE, ACK, MASK };
    struct Step {
        Op op;
        u32 arg;
        bool want;
    };
    const Step steps[] = {
        {RAISE, 2, false},      // masked line: I_STAT only
        {MASK, 1u << 2, true},  // unmasking it sets IP2
        {RAISE, 11, true},      // lines above 10 never matter
        {ACK, 1u << 2, false},  // acknowledge the only enabled line
        {RAISE, 11, false},
        {MASK, 0xFFFFFFFFu, false}, // line 11 pending and "enabled": still clear
        {RAISE, 0, true},
        {RAISE, 4, true},
        {ACK, 1u << 0, true},   // line 4 is still pending
        {MASK, 1u << 0, false}, // and now masked
        {ACK, 0xFFFFFFFFu, false},
        {MASK, 1u << 10, false},
        {RAISE, 10 + 32, true}, // the line number wraps at 32: line 10
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << s.arg);
        switch (s.op) {
        case RAISE: psx_irq_raise(static_cast<int>(s.arg), 0); break;
        case ACK: i_stat &= ~s.arg; psx_irq_refresh_cause_ip2(); break;
        case MASK: i_mask = s.arg; psx_irq_refresh_cause_ip2(); break;
        }
        EXPECT_EQ(ip2(), s.want);
        EXPECT_EQ(cpu.cop0[13] & ~PSX_CAUSE_IP2, 0x8000037Cu & ~PSX_CAUSE_IP2);
    }
}

TEST_F(Interrupts, BindingTheCauseWordRefreshesItAtOnce)
{
    psx_irq_set_cause_ptr(nullptr);
    i_mask = 1u << 3;
    psx_irq_raise(3, 0); // no Cause word bound: nothing to mirror into
    EXPECT_FALSE(ip2());
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    EXPECT_TRUE(ip2());
}

TEST_F(Interrupts, VblankFallsOncePerFrameWithTickAndPump)
{
    psx_set_midframe_audio_pump(fake_pump);
    run(V - 1);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    dispatch_count = 5;
    run(1);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(g_nb.vblank_ticks, 1);
    EXPECT_EQ(g_nb.pumps, 1);
    EXPECT_EQ(dispatch_count, 0);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), V);
    // Three frames at once: one vblank each, the remainder carried.
    run(3 * V + 7);
    EXPECT_EQ(g_vblank_raise_count, 4u);
    EXPECT_EQ(g_nb.vblank_ticks, 4);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 7u);
}

TEST_F(Interrupts, PalFrameLength)
{
    vblank_cycles = PSX_VBLANK_CYCLES_PAL;
    run(V);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    run(PSX_VBLANK_CYCLES_PAL - V);
    EXPECT_EQ(g_vblank_raise_count, 1u);
}

TEST_F(Interrupts, ZeroFrameLengthMeansNoVblank)
{
    vblank_cycles = 0; // would otherwise raise for ever
    run(1000);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0xFFFFFFFFu);
}

TEST_F(Interrupts, CardExchangeHoldsTheVblankUntilTenFramesWithoutProgress)
{
    g_nb.card_active = 1;
    for (int frame = 0; frame < 3; frame++) {
        g_nb.seq++; // a byte moved during this frame
        run(V);
    }
    EXPECT_EQ(g_nb.vblank_ticks, 0);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u); // due, held
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 3 * V);
    // The last byte moved at 3V; the hold lasts ten frames from there.
    run(10 * V - 1);
    EXPECT_EQ(g_nb.vblank_ticks, 0);
    run(1);
    EXPECT_EQ(g_nb.vblank_ticks, 13); // every accumulated frame, one tick each
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Interrupts, VblankDueInsideAHandlerWaitsForItsEnd)
{
    g_nb.in_exception = 1;
    run(V + 10);
    EXPECT_EQ(g_nb.vblank_ticks, 0);
    g_nb.in_exception = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_nb.vblank_ticks, 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 10u);
}

TEST_F(Interrupts, NextEventCountsOnlyEnabledSources)
{
    run(100);
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1u;
    EXPECT_EQ(cycles_to_next_event(), V - 100);
    // A root counter target 50 cycles away, interrupt enabled.
    timers_write(0x1F801108u, 50);
    timers_write(0x1F801104u, 0x0010u | 0x0040u);
    EXPECT_EQ(cycles_to_next_event(), V - 100);
    i_mask = 1u | (1u << 4);
    EXPECT_EQ(cycles_to_next_event(), 50u);
}

TEST_F(Interrupts, RestoreKeepsRegistersAndFrameTime)
{
    run(1000);
    psx_irq_raise(5, 0);
    i_mask = 0x21u;
    dispatch_count = 9;
    interrupts_resync_after_restore();
    EXPECT_EQ(i_stat, 0x20u);
    EXPECT_EQ(i_mask, 0x21u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1000u);
    EXPECT_EQ(dispatch_count, 0);
    interrupts_init();
    EXPECT_EQ(i_stat | i_mask | interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_FALSE(ip2());
}

// ---- SPU sample event ----

class SpuSampleEvent : public Interrupts {
protected:
    void SetUp() override
    {
        Interrupts::SetUp();
        psx_sched_set_devices(nullptr); // the real scheduler stops on each boundary
        psx_set_midframe_audio_pump(fake_pump);
        g_nb.spucnt = 0x40;
    }
};

TEST_F(SpuSampleEvent, PumpRunsOnEverySampleBoundary)
{
    u64 mismatches = g_spu_sample_deferred_mismatches;
    psx_advance_cycles(3 * PSX_SPU_SAMPLE_CYCLES + 100);
    EXPECT_EQ(g_nb.pumps, 3);
    EXPECT_EQ(g_spu_sample_deferred_mismatches, mismatches);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), PSX_SPU_SAMPLE_CYCLES - 100);
}

TEST_F(SpuSampleEvent, SpuInterruptDisabledStopsThePump)
{
    g_nb.spucnt = 0;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_advance_cycles(3 * PSX_SPU_SAMPLE_CYCLES);
    EXPECT_EQ(g_nb.pumps, 0);
}

TEST_F(SpuSampleEvent, NoPumpNoEvent)
{
    psx_set_midframe_audio_pump(nullptr);
    u64 before = g_spu_sample_pump_null_rejects;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    EXPECT_EQ(g_spu_sample_pump_null_rejects - before, 1u);
}

TEST_F(SpuSampleEvent, OnlyTheExactValueZeroTurnsItOff)
{
    struct Case {
        const char* value; // null: unset
        bool on;
    };
    const Case cases[] = {{nullptr, true}, {"", true}, {"0", false}, {"00", true}, {"1", true}, {"0 ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        g_spu_sample_events = -1;
        if (c.value)
            setenv("PSX_SPU_SAMPLE_EVENTS", c.value, 1);
        else
            unsetenv("PSX_SPU_SAMPLE_EVENTS");
        EXPECT_EQ(psx_spu_sample_event_cycles_to_next() != 0xFFFFFFFFu, c.on);
        // Read once: a later change is not seen.
        setenv("PSX_SPU_SAMPLE_EVENTS", c.on ? "0" : "1", 1);
        EXPECT_EQ(psx_spu_sample_event_cycles_to_next() != 0xFFFFFFFFu, c.on);
    }
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
}

TEST_F(SpuSampleEvent, SwitchedOffTheSampleBoundariesNeverPump)
{
    g_spu_sample_events = -1;
    setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
    psx_advance_cycles(3 * PSX_SPU_SAMPLE_CYCLES);
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    EXPECT_EQ(g_nb.pumps, 0);
}

} // namespace
