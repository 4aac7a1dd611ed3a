// The idle-loop skipper: guest polling loops seen at interrupt checks.

#include <cstdlib>
#include <string>

#include "runtime/exceptions.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "savestate/savestate.h"
#include "tests/common/scratch_dir.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

const u32 LOOP_PC = 0x80010040u;

class IdleSkip : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        psx_idle_reset();
        g_idle_skip_enabled = 1;
        psx_modes_refresh();
        g_idle_skip_cycles = g_idle_skip_count = 0;
        i_mask = 1u << 4; // the guest takes root counter 0 interrupts
    }
    void TearDown() override
    {
        g_idle_skip_enabled = -1;
        psx_modes_refresh();
        RuntimeTest::TearDown();
    }
    // One pass of the loop: its cycles, its effect, then the interrupt check.
    void pass(u32 quantum, int countdown_reg, void (*effect)() = nullptr)
    {
        psx_advance_cycles(quantum);
        if (countdown_reg > 0)
            cpu.gpr[countdown_reg]--;
        if (effect)
            effect();
        psx_idle_note_check(&cpu, LOOP_PC);
    }
};

// The event is due at cycle 1000; the fourth identical pass's check is at
// cycle 60: 94 passes of 10 are skipped, to the check at 1000 that sees it
// (the devices are brought up to the check's cycle first), and the counter
// falls by as many (500, 5 passes run, 94 skipped: 401).
TEST_F(IdleSkip, CountdownLoopIsSkippedToJustPastTheNextEvent)
{
    const u64 start = psx_cycle_count;
    g_fake[3].countdown = 1000;
    cpu.gpr[8] = 500;
    for (int i = 0; i < 5; i++)
        pass(10, i == 0 ? 0 : 8); // the first check only notes the pc
    EXPECT_EQ(g_idle_skip_count, 0u);
    pass(10, 8); // the fourth identical pass
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 940u);
    EXPECT_EQ(psx_cycle_count - start, 1000u);
    EXPECT_EQ(cpu.gpr[8], 401u);
    EXPECT_EQ(g_idle_skip_last_pc, LOOP_PC);
    EXPECT_EQ(g_idle_skip_last_quantum, 10u);
}

// The skip is whole passes to the first check at or past the event: the
// fourth identical pass's check is at cycle 60.
TEST_F(IdleSkip, SkipEndsAtTheFirstPassBoundaryAtOrPastTheEvent)
{
    struct Case {
        u32 event;
        u64 end;
    };
    for (Case c : {Case{1001, 1010}, Case{1005, 1010}, Case{1009, 1010}, Case{1010, 1010}}) {
        SCOPED_TRACE(c.event);
        SetUp();
        const u64 start = psx_cycle_count;
        g_fake[3].countdown = c.event;
        for (int i = 0; i < 6; i++)
            pass(10, 0);
        ASSERT_EQ(g_idle_skip_count, 1u);
        EXPECT_EQ(psx_cycle_count - start, c.end);
        EXPECT_EQ(g_idle_skip_cycles, c.end - 60);
    }
}

TEST_F(IdleSkip, CountdownNeverSkipsItsLastPass)
{
    g_fake[3].countdown = 100000;
    cpu.gpr[8] = 21;
    for (int i = 0; i < 6; i++)
        pass(10, i == 0 ? 0 : 8);
    ASSERT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(cpu.gpr[8], 1u); // 15 passes skipped from 16
    EXPECT_EQ(g_idle_skip_cycles, 150u);
}

TEST_F(IdleSkip, SkipBeyondTheLimitIsRefused)
{
    struct Case {
        u32 horizon;
        bool taken;
    };
    // The check that skips is at cycle 600: an event at 1,200,600 is exactly
    // 1,200,000 cycles of passes away, one cycle later needs 1,200,100.
    for (Case c : {Case{2000000, false}, Case{1000000, true}, Case{1200600, true}, Case{1200601, false}}) {
        SCOPED_TRACE(c.horizon);
        SetUp();
        g_fake[3].countdown = c.horizon;
        for (int i = 0; i < 6; i++)
            pass(100, 0);
        EXPECT_EQ(g_idle_skip_count, c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_LE(g_idle_skip_cycles, 1200000u);
        }
    }
}

void store_something() { g_guest_store_count++; }
void touch_io() { g_mmio_access_count++; }

TEST_F(IdleSkip, LoopsThatStoreTouchIoOrChangeStateAreNotSkipped)
{
    struct Case {
        const char* what;
        void (*effect)();
        u32 hi_change;
    };
    const Case cases[] = {
        {"a store each pass", store_something, 0},
        {"an I/O poll each pass", touch_io, 0},
        {"HI changes each pass", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g_fake[3].countdown = 5000;
        for (int i = 0; i < 12; i++) {
            cpu.hi += c.hi_change;
            pass(10, 0, c.effect);
        }
        EXPECT_EQ(g_idle_skip_count, 0u);
    }
}

// While a lockstep log is kept, a slice is executed precisely or a guest
// call unwinds, guest time must move only as the code runs.
TEST_F(IdleSkip, NoSkipWhileLockstepPreciseOrUnwinding)
{
    struct Case {
        const char* what;
        int* flag;
    };
    const Case cases[] = {
        {"lockstep recording", &g_ls_mode},
        {"precise slice", &g_precise_mode},
        {"guest call unwinding", &g_psx_call_bail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        g_fake[3].countdown = 1000;
        *c.flag = 1;
        for (int i = 0; i < 6; i++)
            pass(10, 0);
        *c.flag = 0;
        EXPECT_EQ(g_idle_skip_count, 0u);
    }
}

TEST_F(IdleSkip, MaskedEventsAreNotAHorizon)
{
    i_mask = 0; // nothing can interrupt the loop: every source answers none
    g_fake[3].countdown = 1000;
    for (int i = 0; i < 6; i++)
        pass(10, 0);
    EXPECT_EQ(g_idle_skip_count, 0u); // the horizon is 0xFFFFFFFF: far beyond the limit
}

// Through the interrupt check: a wait loop inside a critical section (a line
// pending, SR holding interrupts off) is as idle as one with nothing pending.
// A guest store moved a device's event before the service point (the timer
// now fires at cycle 50, the service point lies 16,384 cycles on): the
// skipper's own device sync raises the line, and it must not then skip on to
// the vblank with that interrupt waiting.
TEST_F(IdleSkip, ALineTheSkippersSyncRaisesEndsTheSkip)
{
    i_mask = (1u << 4) | 1u;
    g_fake[3].on_fire = [] { psx_irq_raise((int)g_fake[3].irq_bit, 0); };
    g_fake[4].countdown = 400000; // the next vblank
    psx_devices_mmio_sync();
    ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + 16384u);
    g_fake[3].countdown = 50;
    for (int i = 0; i < 6; i++)
        pass(10, 0);
    EXPECT_EQ(g_idle_skip_count, 0u);
    EXPECT_LT(psx_cycle_count, 100u);
    EXPECT_NE(i_stat & (1u << 4), 0u);
}

TEST_F(IdleSkip, CheckFeedsTheDetectorWithLinesPendingAndInterruptsOff)
{
    struct Case {
        const char* name;
        u32 istat, sr, cause;
    };
    const Case cases[] = {
        {"nothing pending", 0, 0x401u, 0},
        {"line pending, interrupts off", 1u << 4, 0x400u, 0},
        {"software interrupt pending, IEc clear", 0, 0x100u, 0x100u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        interrupts_init();
        i_mask = 1u << 4;
        i_stat = c.istat;
        cpu.cop0[12] = c.sr;
        cpu.cop0[13] = c.cause;
        g_fake[3].countdown = 1000;
        psx_next_service_cycle = 1u << 30;
        for (int i = 0; i < 6; i++) {
            psx_cyc_charge(10);
            psx_check_interrupts_at(&cpu, LOOP_PC);
        }
        EXPECT_EQ(g_idle_skip_count, 1u);
        i_stat = 0;
    }
}

// A skip stands for many checks: the host polls run after it (a savestate
// request here), not only at every 0x4000th check.
TEST_F(IdleSkip, ASkipLetsTheHostPollsRun)
{
    ScratchDir dir;
    savestate_reset();
    savestate_configure(dir.path().c_str(), 0x1234u, 0x80010000u, "openbios", 0);
    ASSERT_EQ(savestate_request_save(1), 1);
    interrupts_init();
    i_mask = 1u << 4;
    cpu.cop0[12] = 0x401u;
    g_fake[3].countdown = 1000;
    psx_next_service_cycle = 1u << 30;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 6; i++) {
        psx_cyc_charge(10);
        psx_check_interrupts_at(&cpu, LOOP_PC);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(savestate_pending(), 0) << err;
    EXPECT_NE(err.find("savestate: SAVED slot 1 @ pc=0x80010040"), std::string::npos) << err;
    savestate_reset();
}

TEST_F(IdleSkip, OffUnlessTheSwitchIsOn)
{
    g_idle_skip_enabled = -1;
    psx_modes_refresh();
    unsetenv("PSX_IDLE_SKIP");
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    g_idle_skip_enabled = -1;
    psx_modes_refresh();
    setenv("PSX_IDLE_SKIP", "1", 1);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
    unsetenv("PSX_IDLE_SKIP");
}

} // namespace
