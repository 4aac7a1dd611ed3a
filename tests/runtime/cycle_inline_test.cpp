// The inline cycle and load helpers of the runtime header.

#include <cstdlib>
#include <cstring>

#include "runtime/cycles.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/precise_slice.h"
#include "tests/runtime/runtime_fixture.h"

// Checks the inline helpers that charge guest cycles, step instructions and move data to and from
// guest RAM, by running short sequences and comparing counters, memory and CPU bytes. A charge
// waits in g_psx_cyc_batch, or in a local accumulator when one is armed, until a limit, the
// service point, an overflow or a flush moves it into psx_cycle_count; psx_get_cycle_count
// includes what still waits. Several tests play one sequence through plain helpers and through
// held or joined forms on equal CPU copies and demand the same end state, down to the device
// advances. The switches are globals, so after setting one by hand psx_modes_refresh must run
// before anything reads the mode word.
extern "C" u32 c_unit_load_sequence(CPUState* cpu, u32 address);

namespace {

class CycleInline : public RuntimeTest {};

// Charges as generated code's callers outside a generated function see them.
TEST_F(CycleInline, ChargeOpensAndClosesBatchesAroundTheServicePoint)
{
    // In these rows a batch's limit is the smaller of 64 and the distance to the service point: 64
    // for distances of 100 and 1000, 10 for a distance of 10. That is why 200 can wait in the
    // batch with the service point at 100, while 12 against a distance of 10 advances at once.
    struct Case {
        const char* name;
        u64 service_in;   // cycles from now to the service point
        u32 first, second;
        u32 batch_after_first, limit_after_first;
        u64 counter_after_second;
        u32 batch_after_second;
    };
    const Case cases[] = {
        // An opening charge enters whole even above the limit; the next one advances both.
        {"opening charge above limit", 100, 200, 1, 200, 64, 201, 0},
        {"small charges stay batched", 1000, 3, 4, 3, 64, 0, 7},
        {"near service point limit is the distance", 10, 4, 5, 4, 10, 0, 9},
        {"reaching the near limit advances", 10, 4, 6, 4, 10, 10, 0},
        {"charge crossing the near point advances at once", 10, 12, 1, 0, 10, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest_time_reset();
        // guest_time_reset puts the counter back to 0, so the distance from now is also the
        // absolute cycle of the service point.
        psx_next_service_cycle = c.service_in;
        psx_cyc_charge(c.first);
        EXPECT_EQ(g_psx_cyc_batch, c.batch_after_first);
        EXPECT_EQ(g_psx_cyc_batch_limit, c.limit_after_first);
        psx_cyc_charge(c.second);
        EXPECT_EQ(psx_cycle_count, c.counter_after_second);
        EXPECT_EQ(g_psx_cyc_batch, c.batch_after_second);
        // The total must hold wherever the cycles sit: the second row has 0 in the counter and 7
        // in the batch, the last has 12 in the counter and 1 in the batch.
        EXPECT_EQ(psx_get_cycle_count(), (u64)c.first + c.second);
    }
}

TEST_F(CycleInline, ChargeAtTheServicePointAdvancesAtOnce)
{
    // With the counter at 0 the service point is already due, so there is no distance left to
    // batch within and even 3 cycles go straight through.
    psx_next_service_cycle = 0;
    // The service call count checked below is taken with this diagnostic switch on.
    g_plp_cycle_diag = 1;
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_plp_svc_calls, 1u);
}

TEST_F(CycleInline, ChargeThatOverflowsTheBatchAdvancesTheOldBatchFirst)
{
    g_psx_cyc_bb_defer = 1; // inside a generated function the batch has no limit
    // The service point lies beyond what a 32-bit batch can hold, so the first charge stays
    // batched whole.
    psx_next_service_cycle = 0x100000000ull;
    psx_cyc_charge(0xFFFFFFF0u);
    EXPECT_EQ(g_psx_cyc_batch, 0xFFFFFFF0u);
    psx_next_service_cycle = 0xFFFFFFF0u; // the old batch alone reaches it
    g_plp_cycle_diag = 1;
    // 0xFFFFFFF0 + 0x20 would wrap a 32-bit batch to 0x10 and lose 0x100000000 cycles. The old
    // batch therefore goes to the counter before the new charge is added, giving 0x100000010 in
    // all.
    psx_cyc_charge(0x20);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // The old batch alone reached the service point and was serviced before n went in.
    EXPECT_EQ(g_plp_svc_calls, 1u);
    // The device sees the old batch as its one advance; the 0x20 that came after shows in the
    // counter but not as an advance of its own.
    ASSERT_EQ(g_fake[0].advances.size(), 1u);
    EXPECT_EQ(g_fake[0].advances[0], 0xFFFFFFF0u);
}

TEST_F(CycleInline, InsideGeneratedCodeTheBatchGrowsUntilTheLastDeferEnd)
{
    psx_next_service_cycle = 10;
    g_psx_cyc_bb_defer = 2;
    // A hundred single cycles pass both the usual limit of 64 and the service point at 10, yet
    // nothing moves: neither is acted on while the defer depth is above 0.
    for (int i = 0; i < 100; i++)
        psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_bb_defer_end(); // depth 2 -> 1: only decrements
    EXPECT_EQ(g_psx_cyc_bb_defer, 1);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    psx_cyc_bb_defer_end(); // the outermost exit flushes
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 100u);
    g_psx_cyc_bb_defer = 0;
    // The batch is filled by hand at depth 0, so the 5 cycles can only reach the counter through
    // the call below: 100 + 5 = 105.
    g_psx_cyc_batch = 5;
    psx_cyc_bb_defer_end(); // at depth 0 it flushes too
    EXPECT_EQ(psx_cycle_count, 105u);
}

TEST_F(CycleInline, LocalAccumulatorTakesChargesAndFlushesWithTheBatch)
{
    u32 acc = 0;
    psx_next_service_cycle = 1000;
    // Cycles already in the shared batch must not be lost when an accumulator is armed: 3 here and
    // the 4 charged below read back as 7, and one flush moves both.
    g_psx_cyc_batch = 3;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(4);
    EXPECT_EQ(acc, 4u);
    EXPECT_EQ(psx_get_cycle_count(), 7u);
    psx_cyc_batch_flush();
    EXPECT_EQ(psx_cycle_count, 7u);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc); // re-armed
    // The accumulator holds 0x0FFFFFFF, so one more cycle does not fit. The held value goes to the
    // counter on top of the earlier 7, and the new cycle starts the accumulator again at 1.
    acc = 0x0FFFFFFFu;
    psx_cyc_charge(1); // past the accumulator's cap: old value advanced, n kept
    EXPECT_EQ(psx_cycle_count, 7u + 0x0FFFFFFFu);
    EXPECT_EQ(acc, 1u);
    // The global points at a variable on this test's stack, so it must be disarmed before the test
    // returns; a later charge would otherwise write through a dangling pointer.
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(CycleInline, ChargesDuringDeviceServiceGoStraightToTheCounter)
{
    psx_in_device_service = 1;
    // The service point is already due, which outside device service makes a charge advance the
    // devices. Here the 9 cycles must reach the counter with no advance at all, so that servicing
    // does not start itself again.
    psx_next_service_cycle = 0;
    psx_cyc_charge(9);
    EXPECT_EQ(psx_cycle_count, 9u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_TRUE(g_fake[0].advances.empty());
    psx_in_device_service = 0;
}

TEST_F(CycleInline, StepWithOnlyBitZeroClearsNoCountdown)
{
    psx_next_service_cycle = 1000;
    cpu.reg_delay[0] = 3;
    cpu.reg_delay[5] = 2;
    // Register 5's countdown is the one the step consults: it goes from 2 to 1 in place of a
    // charged cycle. Mask bit 0 names register 0, whose slot must keep its 3, whereas naming
    // another register clears that register's slot.
    cpu.delay_check_reg = 5;
    psx_cyc_step(&cpu, 1);
    EXPECT_EQ(cpu.reg_delay[0], 3);
    EXPECT_EQ(cpu.reg_delay[5], 1); // issued in the shadow: no cycle
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    EXPECT_EQ(cpu.last_load_reg, PSX_NO_REG);
}

// Generated code's steps with the issue charges held in a local and handed
// over at once (alone or with the block's flush) leave everything as the
// plain steps and flush do, in every charge mode.
TEST_F(CycleInline, HeldIssueChargesMatchThePlainSteps)
{
    // Each mode sets the charge path up differently, and the three passes over it must agree with
    // one another; no absolute cycle numbers are expected here.
    struct Mode {
        const char* name;
        int defer, conservative, service, local_acc;
        u32 batch;
        u64 service_in;
    };
    const Mode modes[] = {
        {"inside a generated function", 1, 0, 0, 0, 5, 1000},
        {"outside one, near the service point", 0, 0, 0, 0, 0, 3},
        {"batch about to wrap", 1, 0, 0, 0, 0xFFFFFFFEu, 0x200000000ull},
        {"conservative stepping", 1, 1, 0, 0, 0, 2},
        {"device service", 1, 0, 1, 0, 0, 0},
        {"local accumulator", 1, 0, 0, 1, 2, 1000},
    };
    // The third mask names register 2, the target of the pending load set below, so the countdown
    // is cleared in mid-sequence and the later steps pay again. The run thus mixes free and paid
    // steps.
    const u32 masks[] = {1u << 5, 1u << 6, 1u << 2, 1u << 7, (1u << 8) | (1u << 9), 1u << 10};
    struct Seen {
        CPUState cpu;
        u64 counter;
        u32 batch, limit, acc;
        std::vector<u32> advances;
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        Seen seen[3];
        // Pass 0 takes the plain steps and flush, pass 1 hands the held cycles over with
        // psx_cyc_charge_ones before a plain flush, and pass 2 lets psx_cyc_batch_flush_l take
        // them along.
        for (int held = 0; held < 3; held++) {
            guest_time_reset();
            g_fake[0].advances.clear();
            u32 acc = 0;
            psx_next_service_cycle = m.service_in;
            g_psx_cyc_bb_defer = m.defer;
            g_event_step_conservative = m.conservative;
            // The conservative switch was written directly, so the mode word has to be brought up
            // to date before the steps run.
            psx_modes_refresh();
            psx_in_device_service = m.service;
            g_psx_cyc_batch = m.batch;
            g_psx_cyc_local_acc = m.local_acc ? &acc : nullptr;
            CPUState c = cpu;
            c.pending_load_reg = 2; // a load whose countdown the next steps issue in
            c.pending_latency = 2;
            u32 cyc = 0;
            // The first step commits the pending load. The _lk form takes over from the third step
            // on, when no load is waiting to be committed any more.
            for (size_t i = 0; i < sizeof masks / sizeof masks[0]; i++) {
                if (!held)
                    psx_cyc_step(&c, masks[i]);
                else if (i < 2)
                    psx_cyc_step_l(&c, masks[i], &cyc);
                else
                    psx_cyc_step_lk(&c, masks[i], &cyc);
            }
            // The held cycles must land as single ones would. From a batch of 0xFFFFFFFE, single
            // cycles fill it to 0xFFFFFFFF before it is advanced, while one lump of 3 would push
            // 0xFFFFFFFE out first; the comparison of the advances would show the difference.
            if (held == 1)
                psx_cyc_charge_ones(cyc);
            if (held < 2)
                psx_cyc_batch_flush();
            else
                psx_cyc_batch_flush_l(&cyc);
            // The snapshot is taken before the switches are put back, since it must show the state
            // the mode left behind, including what is still in the accumulator.
            seen[held] = Seen{c, psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit, acc, g_fake[0].advances};
            g_event_step_conservative = 0;
            psx_modes_refresh();
            psx_in_device_service = 0;
            // acc goes out of scope at the end of this pass, so the pointer to it must not outlive
            // the pass.
            g_psx_cyc_local_acc = nullptr;
            g_psx_cyc_bb_defer = 0;
        }
        for (int held = 1; held < 3; held++) {
            SCOPED_TRACE(held == 1 ? "charges handed over" : "charges handed over with the flush");
            const Seen &a = seen[0], &b = seen[held];
            EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0); // countdowns and load state
            EXPECT_EQ(a.counter, b.counter);
            EXPECT_EQ(a.batch, b.batch);
            EXPECT_EQ(a.limit, b.limit);
            EXPECT_EQ(a.acc, b.acc);
            EXPECT_EQ(a.advances, b.advances);
        }
    }
}

// The forms that test the switches held in a local (steps that learn when the
// issue countdown is 0, RAM loads that take the held charges along, the
// flush) leave everything as the plain helpers do, in every mode, the slow
// ones included.
TEST_F(CycleInline, ModeLocalFormsMatchThePlainHelpers)
{
    struct Mode {
        const char* name;
        int defer, conservative, service, local_acc, replay, load_delay;
        u32 batch;
        u64 service_in;
    };
    // With a defer depth of 1 in all rows, a service point at 12 is not acted on while the steps
    // run, only once the cycles are flushed. The batch of 0xFFFFFFF8 has room for 7 more cycles
    // and wraps on the eighth.
    const Mode modes[] = {
        {"inside a generated function", 1, 0, 0, 0, 0, 1, 5, 1000},
        {"batch about to wrap", 1, 0, 0, 0, 0, 1, 0xFFFFFFF8u, 0x200000000ull},
        {"service point reached at the flush", 1, 0, 0, 0, 0, 1, 0, 12},
        {"conservative stepping", 1, 1, 0, 0, 0, 1, 0, 2},
        {"lockstep replay", 1, 0, 0, 0, 1, 1, 0, 1000},
        {"device service", 1, 0, 1, 0, 0, 1, 0, 0},
        {"local accumulator", 1, 0, 0, 1, 0, 1, 2, 1000},
        {"load delays off", 1, 0, 0, 0, 0, 0, 0, 1000},
    };
    struct Seen {
        CPUState cpu;
        u64 counter;
        u32 batch, acc, loaded;
        std::vector<u32> advances;
    };
    // The bytes sit in different halves of the word, so the word load picks up both and the
    // halfword load at 0x302 only the second.
    g_psx_ram[0x300] = 0x11;
    g_psx_ram[0x302] = 0x22;
    for (const Mode& md : modes) {
        SCOPED_TRACE(md.name);
        Seen seen[2];
        for (int local = 0; local < 2; local++) {
            guest_time_reset();
            g_fake[0].advances.clear();
            u32 acc = 0;
            psx_next_service_cycle = md.service_in;
            g_psx_cyc_bb_defer = md.defer;
            g_event_step_conservative = md.conservative;
            psx_in_device_service = md.service;
            g_ls_replay_active = md.replay;
            g_psx_load_delay = md.load_delay;
            // The refresh comes after the switches are set and before psx_modes() is read into the
            // local m; in the other order the local forms would run on the previous row's modes.
            psx_modes_refresh();
            g_psx_cyc_batch = md.batch;
            g_psx_cyc_local_acc = md.local_acc ? &acc : nullptr;
            CPUState c = cpu;
            c.pending_load_reg = 2;
            c.pending_latency = 2;
            u32 loaded = 0;
            if (!local) {
                psx_cyc_step(&c, 1u << 5);
                psx_cyc_step(&c, 1u << 6);
                loaded += psx_cyc_load_word(&c, 0x80000300u, 7, 1u << 5);
                psx_cyc_step(&c, 1u << 7);
                psx_cyc_step(&c, 1u << 8);
                psx_cyc_step(&c, 1u << 9);
                psx_cyc_step(&c, 1u << 3);
                psx_cyc_step(&c, 1u << 7);
                psx_cyc_step(&c, 1u << 4);
                loaded += psx_cyc_load_half(&c, 0x80000302u, 7, 1u << 7);
                psx_cyc_step(&c, 1u << 10);
                psx_cyc_batch_flush();
            } else {
                // m holds the switches, cyc the cycles not yet charged and z what the steps have
                // learnt about the countdown. They are passed by address, so each helper carries
                // on from what the one before it left.
                u32 m = psx_modes(), cyc = 0, z = 0;
                psx_cyc_step_lz(&c, 1u << 5, &cyc, &z);
                psx_cyc_step_l2z(&c, 1u << 6, &cyc, &z);
                // The load takes &cyc because cycles held from the two steps before it have to be
                // counted ahead of its own, as they are in the plain sequence.
                loaded += psx_cyc_load_word_stepped_m(&c, 0x80000300u, 7, 1u << 5, &cyc, &m); // the steps committed
                psx_cyc_step_lz(&c, 1u << 7, &cyc, &z); // commits the load: the countdown starts
                psx_cyc_step_l2z(&c, 1u << 8, &cyc, &z);
                psx_cyc_step_lkz(&c, 1u << 9, &cyc, &z);
                psx_cyc_step_lkz(&c, 1u << 3, &cyc, &z);
                psx_cyc_step_lkz(&c, 1u << 7, &cyc, &z); // clears it
                psx_cyc_step_lkz(&c, 1u << 4, &cyc, &z);
                // This load follows a cleared countdown, and the steps before it used the _lkz
                // form, so it meets a different state from the word load above.
                loaded += psx_cyc_load_half_m(&c, 0x80000302u, 7, 1u << 7, &cyc, &m);
                psx_cyc_step_lz(&c, 1u << 10, &cyc, &z);
                psx_cyc_batch_flush_lm(&cyc, &m);
                // Nothing may stay in the local after the flush, or those cycles would be lost or
                // charged a second time.
                EXPECT_EQ(cyc, 0u);
            }
            seen[local] = Seen{c, psx_cycle_count, g_psx_cyc_batch, acc, loaded, g_fake[0].advances};
            g_event_step_conservative = 0;
            psx_in_device_service = 0;
            g_ls_replay_active = 0;
            g_psx_load_delay = 1;
            psx_modes_refresh();
            g_psx_cyc_local_acc = nullptr;
            g_psx_cyc_bb_defer = 0;
        }
        const Seen &a = seen[0], &b = seen[1];
        EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0);
        EXPECT_EQ(a.counter, b.counter);
        EXPECT_EQ(a.batch, b.batch);
        EXPECT_EQ(a.acc, b.acc);
        EXPECT_EQ(a.loaded, b.loaded);
        EXPECT_EQ(a.advances, b.advances);
    }
}

// The one-call way out of a generated function against the flush, the check,
// the continuation and the level's end one after another.
TEST_F(CycleInline, FlushAndLeaveInOneMatchesTheStepsItJoins)
{
    struct Case {
        const char* name;
        int defer, local_acc, conservative;
        u32 held, batch;
        u64 service_in;
        // SR 0x401 has the interrupt enable bit 0 and the mask bit 10 both set, so the pending
        // interrupt is taken. SR 0x400 lacks bit 0, so the same request has to wait.
        u32 sr, pending; // SR, and the I_STAT bits raised before the check (I_MASK all on)
    };
    // The held cycles and the batch are flushed together: 3 + 5 reaches a service point 8 cycles
    // away, and 9 + 0xFFFFFFFA passes 32 bits. Depth 1 makes this exit the outermost one, depth 2
    // leaves a level open.
    const Case cases[] = {
        {"quiet, one level left", 2, 0, 0, 3, 5, 1000, 0, 0},
        {"quiet, the outermost level", 1, 0, 0, 3, 5, 1000, 0, 0},
        {"nothing held or batched", 2, 0, 0, 0, 0, 1000, 0, 0},
        {"service point reached at the flush", 2, 0, 0, 3, 5, 8, 0, 0},
        {"batch about to wrap", 2, 0, 0, 9, 0xFFFFFFFAu, 0x200000000ull, 0, 0},
        {"local accumulator", 2, 1, 0, 3, 5, 1000, 0, 0},
        {"conservative stepping", 2, 0, 1, 3, 0, 1000, 0, 0},
        {"pending while interrupts are off", 2, 0, 0, 3, 5, 1000, 0x400u, 1},
        {"pending and taken", 2, 0, 0, 3, 5, 1000, 0x401u, 1},
    };
    struct Seen {
        CPUState cpu;
        u64 counter, check_cycle;
        u32 batch, acc, cyc, check_pc, quiet_left, quiet_sr, istat;
        int defer;
        std::vector<u32> advances;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen[2];
        for (int joined = 0; joined < 2; joined++) {
            guest_time_reset();
            g_fake[0].advances.clear();
            i_stat = 0;
            i_mask = 0x7FFu;
            interrupts_init();
            CPUState k = cpu;
            psx_check_interrupts_at(&k, 0x80010000u); // grants the quiet exits
            // The distance counts from the counter as it stands after the granting check, so each
            // row starts equally far from its service point.
            psx_next_service_cycle = psx_cycle_count + c.service_in;
            g_event_step_conservative = c.conservative;
            g_psx_cyc_bb_defer = c.defer;
            psx_modes_refresh();
            u32 acc = 0;
            g_psx_cyc_local_acc = c.local_acc ? &acc : nullptr;
            g_psx_cyc_batch = c.batch;
            // The granting check above may have left its own traces in these two; clearing them
            // makes the recorded values those of the exit under test.
            g_irq_last_check_pc = 0;
            g_irq_last_check_cycle = 0;
            k.cop0[12] = c.sr;
            // The request is raised only after the quiet exits were granted, so both ways out have
            // to notice an interrupt that was not there at the grant.
            i_stat = c.pending;
            u32 m = psx_modes(), cyc = c.held;
            if (joined) {
                psx_flush_leave_lm(&k, 0x80020000u, &cyc, &m);
            } else {
                // The order matters: the flush brings the counter up to date before the check
                // looks at it, and the level ends last.
                psx_cyc_batch_flush_lm(&cyc, &m);
                psx_check_interrupts_leave_m(&k, 0x80020000u, &m);
                // The continuation is stored after the check, replacing whatever pc the check
                // left, so the joined call must end on this pc even when the interrupt is taken.
                k.pc = 0x80020000u;
                psx_cyc_bb_defer_end_m(&m);
            }
            seen[joined] = Seen{k, psx_cycle_count, g_irq_last_check_cycle, g_psx_cyc_batch, acc, cyc,
                                g_irq_last_check_pc, g_irq_quiet_left, g_irq_quiet_sr, i_stat, g_psx_cyc_bb_defer, g_fake[0].advances};
            g_psx_cyc_local_acc = nullptr;
            g_event_step_conservative = 0;
            g_psx_cyc_bb_defer = 0;
            i_stat = 0;
            psx_modes_refresh();
        }
        const Seen &a = seen[0], &b = seen[1];
        EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0);
        EXPECT_EQ(a.counter, b.counter);
        EXPECT_EQ(a.batch, b.batch);
        EXPECT_EQ(a.acc, b.acc);
        EXPECT_EQ(a.cyc, b.cyc);
        EXPECT_EQ(a.check_pc, b.check_pc);
        EXPECT_EQ(a.check_cycle, b.check_cycle);
        EXPECT_EQ(a.quiet_left, b.quiet_left);
        EXPECT_EQ(a.quiet_sr, b.quiet_sr);
        EXPECT_EQ(a.istat, b.istat);
        EXPECT_EQ(a.defer, b.defer);
        EXPECT_EQ(a.advances, b.advances);
    }
}

// Generated code reads its switches at function entry from one word that the
// switches' own modules keep current: a switch turned on through its module
// leaves the long test to find it, and turned off again the word says so.
TEST_F(CycleInline, EachSwitchsModuleKeepsTheEntryWordCurrent)
{
    // The value the word has when no switch asks for a slow path; a row's switch must take at
    // least one of these bits away.
    const u32 all = PSX_M_CHARGE | PSX_M_ICACHE | PSX_M_QUIET | PSX_M_RAM | PSX_M_IRQ_QUIET | PSX_M_STORE;
    struct Case {
        const char* name;
        // The rows are plain function pointers, so their lambdas capture nothing. An ASSERT inside
        // one returns from that lambda only; the test body goes on and reports its own checks.
        void (*on)();
        void (*off)();
    };
    const Case cases[] = {
        {"lockstep shadow record", [] { ASSERT_EQ(ls_shadow_record_begin(), 1); },
         [] { ls_shadow_record_end(nullptr, nullptr); }},
        {"lockstep shadow replay", [] { ASSERT_EQ(ls_shadow_replay_begin(), 1); }, [] { ls_shadow_abort(); }},
        {"suppressed recording", [] { ls_suppress_begin(); }, [] { ls_suppress_end(); }},
        {"store hook armed", [] { psx_store_hook_arm(PSX_STORE_HOOK_WRITE_WATCH, 1); },
         [] { psx_store_hook_arm(PSX_STORE_HOOK_WRITE_WATCH, 0); }},
        {"block leaders observed", [] { psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 1); },
         [] { psx_cyc_observe_arm(PSX_OBSERVE_HOOK, 0); }},
        {"precise slicing from the environment",
         [] {
             setenv("PSX_PRECISE_SLICE", "1", 1);
             psx_precise_slice_init_from_env();
         },
         [] {
             // The environment belongs to the whole process, so the variable is removed again
             // before the switch is read afresh.
             unsetenv("PSX_PRECISE_SLICE");
             psx_precise_slice_init_from_env();
         }},
        {"conservative stepping from the environment",
         [] {
             setenv("PSX_EVENT_STEP_CONSERVATIVE", "1", 1);
             psx_event_step_conservative_env_init();
         },
         [] {
             unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
             // The variable and the switch are both cleared before the init runs, which then has
             // to bring the word back to its full value.
             g_event_step_conservative = 0;
             psx_event_step_conservative_env_init();
         }},
        {"load delays read as off",
         [] {
             setenv("PSX_LOAD_DELAY", "0", 1);
             // -1 marks the setting as not yet read, so the call below consults the variable just
             // set instead of an earlier answer.
             g_psx_load_delay = -1;
             psx_load_delay_enabled();
         },
         [] {
             unsetenv("PSX_LOAD_DELAY");
             g_psx_load_delay = -1;
             psx_load_delay_enabled();
         }},
    };
    // These two are changed in every row and belong to the shared runtime state, so their first
    // values are kept and put back after the loop.
    const int icache0 = g_psx_icache_active, idle0 = g_idle_skip_enabled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest_time_reset();
        // Depth 1, instruction cache on and idle skip off is the base state in which both readings
        // give the full word; the two ASSERTs confirm it before a switch is touched.
        g_psx_cyc_bb_defer = 1;
        g_psx_icache_active = 1;
        g_idle_skip_enabled = 0;
        psx_modes_refresh();
        ASSERT_EQ(psx__modes_each(), all);
        ASSERT_EQ(psx_modes_entered(), all);
        c.on();
        EXPECT_NE(psx__modes_each(), all);
        // psx__modes_each works the answer out from the switches and psx_modes_entered reads the
        // kept word. A module that changed its switch without updating the word would make them
        // differ here.
        EXPECT_EQ(psx_modes_entered(), psx__modes_each());
        c.off();
        EXPECT_EQ(psx__modes_each(), all);
        EXPECT_EQ(psx_modes_entered(), all) << "the word stays at its long test";
        g_psx_cyc_bb_defer = 0;
    }
    g_psx_icache_active = icache0;
    g_idle_skip_enabled = idle0;
    psx_modes_refresh();
}

// Loads into registers 2 and 3 from RAM; each row is (instruction, mask, cycles it costs).
TEST_F(CycleInline, RamLoadTimingAndOverlapOverAnInstructionSequence)
{
    psx_next_service_cycle = 100000;
    // The rows form one running sequence, not separate cases: each starts from the load and
    // countdown state the row before it left, so moving or inserting a row changes the costs after
    // it.
    struct Step {
        const char* what;
        int load_rt;    // -1: a plain instruction step
        u32 mask;
        u32 cost;
    };
    const Step steps[] = {
        {"LW r2 after a non-load: 1 + 7", 2, 1u << 29, 8},
        {"next instruction commits the load and pays", -1, 1u << 4, 1},
        {"second after the load issues free", -1, 1u << 4, 0},
        {"third still free", -1, 1u << 4, 0},
        {"naming r2 issues free but clears the countdown", -1, 1u << 2, 0},
        {"after the clear instructions pay again", -1, 1u << 4, 1},
        {"LW r3 after a non-load again", 3, 1u << 29, 8},
        {"LW r2 directly after a load: 1 + 5", 2, 1u << 29, 6},
        {"LW r2 directly after a load into r2: 1 + 5", 2, 1u << 29, 6},
    };
    // Each cost is the difference between two readings that include the open batch, so it does not
    // matter whether the cycles have reached the counter yet.
    u64 before = psx_get_cycle_count();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.load_rt >= 0)
            psx_cyc_load_word(&cpu, 0x80001000u, (u32)s.load_rt, s.mask);
        else
            psx_cyc_step(&cpu, s.mask);
        EXPECT_EQ(psx_get_cycle_count() - before, s.cost);
        before = psx_get_cycle_count();
    }
    // The same-register load committed into slot 0 and cleared it in the same step.
    EXPECT_EQ(cpu.last_load_reg, 0);
    EXPECT_EQ(cpu.reg_delay[0], 0);
}

TEST_F(CycleInline, LoadDelayOffMakesFastLoadsFree)
{
    g_psx_load_delay = 0;
    // g_psx_load_delay was set directly, so the mode word still describes the old setting until
    // this call.
    psx_modes_refresh();
    g_psx_ram[0x100] = 0x78;
    g_psx_ram[0x101] = 0x56;
    g_psx_ram[0x102] = 0x34;
    g_psx_ram[0x103] = 0x12;
    const CPUState before = cpu;
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80000100u, 4, 1u << 29), 0x12345678u);
    // 0xA0000102 is the uncached view of the same RAM, so the halfword is made of bytes 0x34 and
    // 0x12 set above, low byte first: 0x1234.
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0xA0000102u, 4, 1u << 29), 0x1234u);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
    // Not a single CPU byte may change, so with load delays off the loads record no pending
    // register or countdown either.
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
}

// The fast RAM path and the slow entry point agree on cycles and CPU bytes.
TEST_F(CycleInline, FastAndSlowRamLoadsLeaveTheSameState)
{
    struct Op {
        bool half;
        u32 rt, mask;
        // With this set, a plain step commits the load left by the previous op, so the next load
        // follows a non-load. Without it the load comes directly after another load, which has a
        // different cost.
        bool step_before;
    };
    const Op ops[] = {
        {false, 2, 1u << 29, false}, {false, 3, 1u << 29, false}, {false, 3, 1u << 3, true},
        {true, 4, 1u << 2, false},   {true, 4, 1u << 4, true},    {false, 31, 1u << 31, false},
        {false, 5, 1u << 5, true},   {true, 6, 1u << 6, false},
    };
    // The two CPUs live through all the ops, so a difference in the load state left by one op also
    // upsets the ones after it.
    CPUState slow = make_cpu();
    CPUState fast = make_cpu();
    u64 fast_cycles = 0, slow_cycles = 0;
    for (const Op& op : ops) {
        for (int path = 0; path < 2; path++) {
            CPUState* c = path ? &slow : &fast;
            // Both paths start from cycle 0 with the service point equally far off; without the
            // reset the second path would begin with the first one's cycles.
            guest_time_reset();
            psx_next_service_cycle = 1u << 20;
            if (op.step_before)
                psx_cyc_step(c, 1u << 7);
            if (op.half)
                path ? psx_cyc_load_half_slow(c, 0x80000200u, op.rt, op.mask)
                     : psx_cyc_load_half(c, 0x80000200u, op.rt, op.mask);
            else
                path ? psx_cyc_load_word_slow(c, 0x80000200u, op.rt, op.mask)
                     : psx_cyc_load_word(c, 0x80000200u, op.rt, op.mask);
            (path ? slow_cycles : fast_cycles) += psx_get_cycle_count();
        }
        EXPECT_EQ(fast_cycles, slow_cycles);
        EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0);
    }
}

TEST_F(CycleInline, UnalignedLoadsMergeByOffset)
{
    g_psx_load_delay = 0;
    psx_modes_refresh();
    const u32 word = 0xAABBCCDDu;
    std::memcpy(g_psx_ram + 0x40, &word, 4);
    const u32 cur = 0x11223344u;
    struct Case {
        // At offset k, lwl takes the k + 1 low bytes of memory into the top of the register and
        // lwr takes the 4 - k high bytes into the bottom; the rest of cur stays. Offset 1 gives
        // 0xCCDD | 0x3344 for lwl and 0x11 | 0xAABBCC for lwr.
        u32 offset, lwl, lwr;
    };
    const Case cases[] = {
        {0, 0xDD223344u, 0xAABBCCDDu},
        {1, 0xCCDD3344u, 0x11AABBCCu},
        {2, 0xBBCCDD44u, 0x1122AABBu},
        {3, 0xAABBCCDDu, 0x112233AAu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(psx_lwl(&cpu, 0x80000040u + c.offset, cur, 8, 0), c.lwl);
        EXPECT_EQ(psx_lwr(&cpu, 0x80000040u + c.offset, cur, 8, 0), c.lwr);
    }
}

TEST_F(CycleInline, UnalignedStoresMergeThroughTheBusHooks)
{
    const u32 mem = 0x11223344u, value = 0xAABBCCDDu;
    struct Case {
        // The stores mirror the loads: at offset 1, swl puts the top two bytes of value into the
        // low half of the word, giving 0x1122AABB, and swr puts the low three above the kept byte
        // 0x44, giving 0xBBCCDD44.
        u32 offset, swl, swr;
    };
    const Case cases[] = {
        {0, 0x112233AAu, 0xAABBCCDDu},
        {1, 0x1122AABBu, 0xBBCCDD44u},
        {2, 0x11AABBCCu, 0xCCDD3344u},
        {3, 0xAABBCCDDu, 0xDD223344u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::memcpy(g_psx_ram + 0x80, &mem, 4);
        psx_swl(&cpu, 0x80000080u + c.offset, value);
        EXPECT_EQ(psx_read_word(0x80000080u), c.swl);
        // swl has just changed the word, so it is written afresh; swr would otherwise merge into
        // that result.
        std::memcpy(g_psx_ram + 0x80, &mem, 4);
        psx_swr(&cpu, 0x80000080u + c.offset, value);
        EXPECT_EQ(psx_read_word(0x80000080u), c.swr);
    }
    EXPECT_EQ(psx_get_cycle_count(), 0u); // stores through the hooks cost no cycles here
}

// The header built as C gives the same results as built as C++.
TEST_F(CycleInline, CTranslationUnitAgreesWithCpp)
{
    psx_next_service_cycle = 100000;
    std::memcpy(g_psx_ram + 0x300, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    CPUState c_cpu = make_cpu();
    u32 c_value = c_unit_load_sequence(&c_cpu, 0x80000300u);
    // Read before the reset below, which would wipe the cycles of the C run.
    u64 c_cycles = psx_get_cycle_count();

    guest_time_reset();
    psx_next_service_cycle = 100000;
    std::memcpy(g_psx_ram + 0x300, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    CPUState cpp_cpu = make_cpu();
    // These calls have to stay in step with c_unit_load_sequence, registers and masks included,
    // because the CPU bytes and cycles are compared as well as the value.
    u32 v = psx_cyc_load_word(&cpp_cpu, 0x80000300u, 2, 1u << 29);
    psx_cyc_step(&cpp_cpu, 1u << 4);
    // The word 0x04030201 xor the halfword 0x0605 gives 0x04030404. The lwl at offset 1 then keeps
    // the low half and puts 0x0201 on top, so v ends as 0x02010404.
    v ^= psx_cyc_load_half(&cpp_cpu, 0x80000304u, 3, 1u << 2);
    v = psx_lwl(&cpp_cpu, 0x80000301u, v, 4, 0);
    psx_cyc_batch_flush();
    EXPECT_EQ(c_value, v);
    EXPECT_EQ(c_cycles, psx_get_cycle_count());
    EXPECT_EQ(std::memcmp(&c_cpu, &cpp_cpu, sizeof c_cpu), 0);
}

} // namespace
