// Interrupt delivery through the fake BIOS: handler addresses, EPC rules,
// nesting, cooldowns and the restore of the interrupted context.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/bios_backend.h"
#include "runtime/bios_hle.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/icache.h"
#include "runtime/interp.h"
#include "runtime/interrupts.h"
#include "runtime/lockstep.h"
#include "runtime/memory.h"
#include "runtime/scheduler.h"
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/mips_encode.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

// What the fake handler saw and does.
struct HandlerView {
    u32 epc, cause, sr, k0;
    int runs;
    bool acknowledge;   // write 0 over the pending lines of I_STAT
    bool nest;          // enable interrupts and check again from inside
    u32 raise_inside;   // lines to raise before the nested check
    u32 clobber_v0;
    bool clear_software; // acknowledge a software interrupt (Cause bits 8-9)
};
HandlerView g_view;
CPUState* g_cpu;

std::vector<u32> ran() { return std::vector<u32>(fakegen_log, fakegen_log + fakegen_log_count); }

// The kernel's handler: acknowledge, RFE (pop the mode stack), jump to EPC.
void fake_handler(CPUState* c)
{
    g_view.runs++;
    g_view.epc = c->cop0[14];
    g_view.cause = c->cop0[13];
    g_view.sr = c->cop0[12];
    g_view.k0 = c->gpr[26];
    c->gpr[2] = g_view.clobber_v0;
    if (g_view.nest && g_view.runs == 1) {
        c->cop0[12] |= 0x401u; // the handler enables interrupts again
        i_stat |= g_view.raise_inside;
        psx_check_interrupts_at(c, 0x80012000u);
    }
    if (g_view.acknowledge)
        psx_write_word(0x1F801070u, ~(i_stat & i_mask));
    if (g_view.clear_software)
        c->cop0[13] &= ~0x300u;
    c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
    psx_rfe_mark_escape();
    c->pc = c->cop0[14];
}

class Exceptions : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        fakegen_reset();
        interrupts_init();
        psx_bios_activate(&OpenBIOS_psx_bios_backend);
        psx_next_service_cycle = 1u << 30;
        g_view = HandlerView{};
        g_view.acknowledge = true;
        g_cpu = &cpu;
        fakegen_set_hook(0x1FC00180u, fake_handler);
        fakegen_set_hook(0x1FC10200u, fake_handler);
        // Exception vector: LUI k0,0xBFC1 / ADDIU k0,k0,0x0200.
        psx_write_word(0x80000080u, 0x3C1ABFC1u);
        psx_write_word(0x80000084u, 0x275A0200u);
        cpu.cop0[12] = 0x401u; // IEc and IM2, BEV clear
        i_mask = 1u;
        for (int r = 1; r < 32; r++)
            cpu.gpr[r] = 0x1000u + (u32)r;
    }
    void raise(u32 lines)
    {
        i_stat |= lines;
        psx_irq_refresh_cause_ip2();
    }
    u64 delivered()
    {
        u64 d;
        psx_interrupt_check_path_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &d);
        return d;
    }
    s32 cooldown_left()
    {
        s32 c;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &c, nullptr, nullptr);
        return c;
    }
};

TEST_F(Exceptions, NothingPendingTakesTheFastExit)
{
    const u64 before = delivered();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(delivered(), before);
    EXPECT_EQ(g_view.runs, 0);
    raise(1);
    cpu.cop0[12] = 0x400u; // IEc clear: not delivered
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_view.runs, 0);
    cpu.cop0[12] = 0x401u; // once enabled, the next check delivers
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_view.runs, 1);
}

// Generated code's in-line check: the same counters, suppression and delivery as the call.
TEST_F(Exceptions, InlineCheckCountsAndDeliversAsTheCallDoes)
{
    psx_check_interrupts_at(&cpu, 0x80010000u); // settles the idle-skip switch
    for (int inline_check = 0; inline_check < 3; inline_check++) {
        u64 entries0, none0, entries1, none1;
        psx_interrupt_check_path_diag(&entries0, nullptr, &none0, nullptr, nullptr, nullptr);
        const u32 maintenance0 = psx_interrupt_fast_maintenance();
        g_ls_suppress_record = 1;
        psx_modes_refresh();
        if (inline_check == 2)
            psx_check_interrupts_flushed(&cpu, 0x80010000u); // after a flush, as generated code does
        else if (inline_check == 1)
            psx_check_interrupts_fast(&cpu, 0x80010000u);
        else
            psx_check_interrupts_at(&cpu, 0x80010000u);
        psx_interrupt_check_path_diag(&entries1, nullptr, &none1, nullptr, nullptr, nullptr);
        EXPECT_EQ(entries1 - entries0, 1u) << inline_check;
        EXPECT_EQ(none1 - none0, 1u) << inline_check;
        EXPECT_EQ(psx_interrupt_fast_maintenance() - maintenance0, 1u) << inline_check;
        EXPECT_EQ(g_ls_suppress_record, 0) << inline_check;
    }
    cpu.cop0[13] = 0x100u; // a software interrupt, masked off by IM
    psx_check_interrupts_fast(&cpu, 0x80010000u);
    EXPECT_EQ(g_view.runs, 0);
    cpu.cop0[13] = 0;
    raise(1);
    psx_check_interrupts_fast(&cpu, 0x80010000u);
    EXPECT_EQ(g_view.runs, 1);
    EXPECT_EQ(g_view.epc, 0x80010000u);
}

// Which exit a check takes, for the call and for both in-line forms: lines
// pending while SR holds interrupts off leave by the SR exit without a call.
TEST_F(Exceptions, InlineCheckTakesTheSameExitAsTheCall)
{
    struct Case {
        const char* name;
        u32 istat, sr, cause;
        u64 fast_sr, fast_none, evaluations;
        int runs;
    };
    const Case cases[] = {
        {"nothing pending", 0, 0x401u, 0, 0, 1, 0, 0},
        {"line pending, IEc clear", 1, 0x400u, 0, 1, 0, 0, 0},
        {"line pending, IM2 clear", 1, 0x001u, 0, 1, 0, 0, 0},
        {"line pending, SR closed, software pending too", 1, 0x100u, 0x100u, 1, 0, 0, 0},
        {"software interrupt pending and enabled", 0, 0x101u, 0x100u, 0, 0, 1, 1},
        {"software interrupt 1 pending and enabled", 0, 0x201u, 0x200u, 0, 0, 1, 1},
        {"software interrupt pending, IEc clear", 0, 0x100u, 0x100u, 0, 0, 1, 0},
        {"line pending and enabled", 1, 0x401u, 0, 0, 0, 1, 1},
    };
    psx_check_interrupts_at(&cpu, 0x80010000u); // settles the idle-skip switch
    for (const Case& c : cases) {
        for (int form = 0; form < 3; form++) {
            SCOPED_TRACE(testing::Message() << c.name << ", form " << form);
            g_view.runs = 0;
            i_stat = c.istat;
            psx_irq_refresh_cause_ip2();
            cpu.cop0[12] = c.sr;
            cpu.cop0[13] = (cpu.cop0[13] & ~0x300u) | c.cause;
            psx_next_service_cycle = psx_get_cycle_count() + (1u << 30);
            psx_cyc_charge(9000); // past any cooldown of the case before
            u64 entries0, sr0, none0, eval0, entries1, sr1, none1, eval1;
            psx_interrupt_check_path_diag(&entries0, &sr0, &none0, nullptr, &eval0, nullptr);
            if (form == 0) {
                psx_check_interrupts_at(&cpu, 0x80010000u);
            } else if (form == 1) {
                psx_check_interrupts_fast(&cpu, 0x80010000u);
            } else {
                psx_cyc_batch_flush();
                u32 m = psx_modes();
                psx_check_interrupts_m(&cpu, 0x80010000u, &m);
            }
            psx_interrupt_check_path_diag(&entries1, &sr1, &none1, nullptr, &eval1, nullptr);
            EXPECT_EQ(entries1 - entries0, 1u);
            EXPECT_EQ(sr1 - sr0, c.fast_sr);
            EXPECT_EQ(none1 - none0, c.fast_none);
            EXPECT_EQ(eval1 - eval0, c.evaluations);
            EXPECT_EQ(g_view.runs, c.runs);
        }
    }
}

// A spin wait (BEQ zero,zero to itself with a NOP) as the translator writes
// it, run until the stop'th device service; with batched its passes go
// through psx_spin_m. raise_at > 0 raises line 0 once after that service.
struct SpinRun {
    u64 passes; // passes the loop below ran itself
    CPUState cpu;
    u64 cycles, entries, fast_sr, fast_none, checks, evaluations, delivered;
    u32 maintenance, quiet_left; // the quiet exits left tell when the next host polls run
    int services, handler_runs;
    std::vector<u32> advances[PSX_SCHED_DEVICE_COUNT];
    std::vector<u64> fired[PSX_SCHED_DEVICE_COUNT];
};
constexpr u32 kSpinPc = 0x80010010u;

u64 spin_wait(CPUState* c, bool batched, u32 extra_nops, int stop, int raise_at)
{
    u32 cyc = 0, z = 0, m;
    u64 passes = 0;
    g_psx_cyc_bb_defer++;
    m = psx_modes();
    for (;;) {
        passes++;
        if (psx_block_leader_m(c, kSpinPc, 2u + extra_nops, 1, &m))
            break;
        psx_icache_fetch_m(c, kSpinPc, &m);
        psx_cyc_step_lz(c, 1u, &cyc, &z);
        for (u32 i = 0; i < extra_nops; i++)
            psx_cyc_step_l2z(c, 1u, &cyc, &z);
        psx_cyc_step_l2z(c, 1u, &cyc, &z);
        psx_cyc_batch_flush_lm(&cyc, &m);
        if (g_fake_service_calls >= stop)
            break;
        if (raise_at && g_fake_service_calls >= raise_at) {
            raise_at = 0;
            i_stat |= 1u;
            psx_irq_refresh_cause_ip2();
        }
        if (batched)
            psx_spin_m(c, 2u + extra_nops, kSpinPc, kSpinPc, 1, &m);
        psx_check_interrupts_m(c, kSpinPc, &m);
    }
    psx_cyc_bb_defer_end_m(&m);
    return passes;
}

TEST_F(Exceptions, SpinPassesTakenInOneGoLeaveWhatEachPassLeaves)
{
    struct Case {
        const char* name;
        u32 istat, sr;
        u32 period; // of the fake timer's event (0: none, the scheduler's 16384-cycle horizon)
        u32 extra_nops;
        int stop, raise_at;
        bool cache;
    };
    const Case cases[] = {
        {"nothing pending, no events", 0, 0x401u, 0, 0, 40, 0, true},
        {"line pending with interrupts off", 1, 0x400u, 0, 0, 40, 0, true},
        {"odd event period, three-cycle pass", 0, 0x401u, 999, 1, 60, 0, true},
        {"event every cycle or two", 0, 0x401u, 3, 0, 200, 0, true},
        {"quiet exits run out between services", 0, 0x401u, 10000, 0, 40, 0, true},
        {"a line raised mid-way is delivered", 0, 0x401u, 1000, 0, 30, 12, true},
        {"cache off: every pass runs", 0, 0x401u, 0, 0, 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpinRun runs[2];
        for (int batched = 0; batched < 2; batched++) {
            fake_devices_install();
            guest_time_reset();
            interrupts_init();
            psx_icache_reset();
            g_psx_icache_active = c.cache ? 1 : 0;
            psx_modes_refresh();
            psx_write_word(0x80000080u, 0x3C1ABFC1u); // the vector pair again, after the RAM reset
            psx_write_word(0x80000084u, 0x275A0200u);
            g_fake[3].countdown = c.period ? c.period : 0xFFFFFFFFu;
            g_fake[3].period = c.period;
            g_view = HandlerView{};
            g_view.acknowledge = true;
            i_mask = 1u;
            i_stat = c.istat;
            CPUState s = make_cpu();
            s.cop0[12] = c.sr;
            psx_irq_set_cause_ptr(&s.cop0[13]);
            psx_irq_refresh_cause_ip2();
            psx_check_interrupts_at(&s, kSpinPc); // grants the quiet exits
            SpinRun before{}, &r = runs[batched];
            psx_interrupt_check_path_diag(&before.entries, &before.fast_sr, &before.fast_none, &before.checks,
                                          &before.evaluations, &before.delivered);
            before.maintenance = psx_interrupt_fast_maintenance();
            r.passes = spin_wait(&s, batched != 0, c.extra_nops, c.stop, c.raise_at);
            r.quiet_left = g_irq_quiet_left;
            psx_irq_set_cause_ptr(nullptr);
            r.cpu = s;
            r.cycles = psx_get_cycle_count();
            psx_interrupt_check_path_diag(&r.entries, &r.fast_sr, &r.fast_none, &r.checks, &r.evaluations,
                                          &r.delivered);
            r.entries -= before.entries;
            r.fast_sr -= before.fast_sr;
            r.fast_none -= before.fast_none;
            r.checks -= before.checks;
            r.evaluations -= before.evaluations;
            r.delivered -= before.delivered;
            r.maintenance = psx_interrupt_fast_maintenance() - before.maintenance;
            r.services = g_fake_service_calls;
            r.handler_runs = g_view.runs;
            for (int d = 0; d < PSX_SCHED_DEVICE_COUNT; d++) {
                r.advances[d] = g_fake[d].advances;
                r.fired[d] = g_fake[d].fired_at;
            }
        }
        const SpinRun &plain = runs[0], &fast = runs[1];
        EXPECT_EQ(std::memcmp(&plain.cpu, &fast.cpu, sizeof plain.cpu), 0);
        EXPECT_EQ(plain.cycles, fast.cycles);
        EXPECT_EQ(plain.entries, fast.entries);
        EXPECT_EQ(plain.fast_sr, fast.fast_sr);
        EXPECT_EQ(plain.fast_none, fast.fast_none);
        EXPECT_EQ(plain.checks, fast.checks);
        EXPECT_EQ(plain.evaluations, fast.evaluations);
        EXPECT_EQ(plain.delivered, fast.delivered);
        EXPECT_EQ(plain.maintenance, fast.maintenance);
        EXPECT_EQ(plain.quiet_left, fast.quiet_left);
        EXPECT_EQ(plain.services, fast.services);
        EXPECT_EQ(plain.handler_runs, fast.handler_runs);
        for (int d = 0; d < PSX_SCHED_DEVICE_COUNT; d++) {
            EXPECT_EQ(plain.advances[d], fast.advances[d]) << "device " << d;
            EXPECT_EQ(plain.fired[d], fast.fired[d]) << "device " << d;
        }
        EXPECT_EQ(plain.entries + 1, plain.passes); // a check per pass but the last
        if (!c.cache) {
            EXPECT_EQ(fast.passes, plain.passes);
        } else if (c.period != 3) {
            EXPECT_LT(fast.passes * 10, plain.passes) << "the passes were not batched";
        }
        if (c.raise_at) {
            EXPECT_EQ(plain.handler_runs, 1);
        }
    }
}

TEST_F(Exceptions, DeliveryEntryAndReturnToTheInterruptedContext)
{
    raise(1);
    g_view.clobber_v0 = 0xDEAD;
    cpu.cop0[13] |= 0x80000000u; // BD as an earlier fault in a delay slot left it
    psx_check_interrupts_at(&cpu, 0x80010000u);
    ASSERT_EQ(g_view.runs, 1);
    EXPECT_EQ(g_view.epc, 0x80010000u);
    EXPECT_EQ(g_view.cause >> 31, 0u) << "taken between instructions, not in a delay slot";
    EXPECT_EQ(g_view.cause & 0x7Cu, 0u); // exception code 0: interrupt
    EXPECT_EQ(g_view.cause & 0x400u, 0x400u);
    EXPECT_EQ(g_view.sr & 0x3Fu, 0x04u); // mode stack pushed: IEp = 1, IEc = 0
    EXPECT_EQ(g_view.k0, 0xBFC10200u);   // the vector pair's register holds the handler
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(cpu.cop0[12] & 1u, 1u); // RFE restored IEc
    EXPECT_EQ(cpu.gpr[2], 0x1002u);   // same thread returned to EPC: registers written back
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u}));
}

// A kernel call the handler makes is recorded as made inside an exception;
// the same call after the return is not, so it takes a record of its own.
TEST_F(Exceptions, KernelCallsFromTheHandlerAreRecordedAsInsideIt)
{
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        bios_hle_dispatch(c, 0xC0u);
        fake_handler(c);
    });
    raise(1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    ASSERT_EQ(g_view.runs, 1);
    const u64 seq = psx_hle_ring_seq();
    const HleRingEntry inside = *psx_hle_ring_entry(seq - 1);
    EXPECT_EQ(inside.a0, 0x1004u);
    EXPECT_EQ(inside.exc, 1);
    bios_hle_dispatch(&cpu, 0xC0u);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const HleRingEntry& outside = *psx_hle_ring_entry(seq);
    EXPECT_EQ(outside.a0, 0x1004u);
    EXPECT_EQ(outside.ra, inside.ra);
    EXPECT_EQ(outside.exc, 0);
}

// An outermost dispatch with no return address to come back to checks
// interrupts as it ends: a line the code raised is taken there.
TEST_F(Exceptions, OutermostPlainDispatchTakesALineRaisedOnTheWay)
{
    fakegen_set_hook(0x1FC10000u, [](CPUState* c) {
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        c->pc = 0;
    });
    psx_dispatch(&cpu, 0xBFC10000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10000u, 0x1FC10200u}));
    EXPECT_EQ(g_view.runs, 1);
    EXPECT_EQ(i_stat & 1u, 0u);
}

TEST_F(Exceptions, BevSelectsTheRomVectorWithoutReadingRam)
{
    cpu.cop0[12] |= 1u << 22;
    psx_write_word(0x80000080u, 0);
    raise(1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC00180u}));
}

TEST_F(Exceptions, VectorPairWithRegisterZeroWritesNoRegister)
{
    psx_write_word(0x80000080u, 0x3C00BFC1u); // LUI zero / ADDIU zero: the address still decodes
    psx_write_word(0x80000084u, 0x24000200u);
    raise(1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u}));
    EXPECT_EQ(g_view.k0, 0x101Au);
}

// What the handler sees at entry, by the R3000A's rules: an earlier
// exception's code and BD give way to code 0, the KU/IE pairs move up one
// place (the oldest pair is lost) and IP2 mirrors I_STAT AND I_MASK, also
// when the interrupt taken is a software one.
TEST_F(Exceptions, EntryCauseAndModeStack)
{
    struct Case {
        const char* what;
        u32 sr, cause, istat, imask;
        u32 want_sr, want_cause;
    };
    const Case cases[] = {
        {"line 0 after a BREAK in a delay slot", 0x431u, 0x80000024u, 1, 1, 0x404u, 0x400u},
        {"software interrupt 0, a masked line pending", 0x10Du, 0x500u, 1, 0, 0x134u, 0x100u},
        {"software interrupt 1 alone", 0x201u, 0x200u, 0, 0, 0x204u, 0x200u},
    };
    g_view.clear_software = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_view.runs = 0;
        psx_cyc_charge(9000); // past any cooldown of the case before
        i_stat = c.istat;
        i_mask = c.imask;
        cpu.cop0[12] = c.sr;
        cpu.cop0[13] = c.cause;
        psx_check_interrupts_at(&cpu, 0x80010000u);
        ASSERT_EQ(g_view.runs, 1);
        EXPECT_EQ(g_view.epc, 0x80010000u);
        EXPECT_EQ(g_view.sr, c.want_sr);
        EXPECT_EQ(g_view.cause, c.want_cause);
    }
}

// A handler that leaves without RFE: the exit pops the mode stack for it.
TEST_F(Exceptions, HandlerWithoutRfeHasTheModeStackPopped)
{
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        g_view.runs++;
        g_view.sr = c->cop0[12];
        psx_write_word(0x1F801070u, ~1u);
        c->pc = 0; // a plain return
    });
    cpu.cop0[12] = 0x40Du; // IEc, IEp and KUp set, the oldest pair clear
    raise(1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    ASSERT_EQ(g_view.runs, 1);
    EXPECT_EQ(g_view.sr, 0x434u);
    EXPECT_EQ(cpu.cop0[12], 0x40Du);
}

// ADDIU's immediate is signed: LUI 0xBFC1 / ADDIU 0xA500 is 0xBFC10000 - 0x5B00.
TEST_F(Exceptions, VectorPairAddsASignedOffset)
{
    fakegen_set_hook(0x1FC0A500u, fake_handler);
    psx_write_word(0x80000084u, 0x275AA500u);
    raise(1);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC0A500u}));
    EXPECT_EQ(g_view.k0, 0xBFC0A500u);
}

// Inside a handler that set IEc again but left IM2 clear, a pending line waits.
TEST_F(Exceptions, NestedCheckHonoursTheLineMask)
{
    i_mask = 0x3u;
    raise(1);
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        g_view.runs++;
        if (g_view.runs == 1) {
            c->cop0[12] = (c->cop0[12] | 1u) & ~0x400u;
            i_stat |= 2u;
            psx_check_interrupts_at(c, 0x80012000u);
            c->cop0[12] |= 0x400u;
        }
        psx_write_word(0x1F801070u, ~(i_stat & i_mask));
        c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
        psx_rfe_mark_escape();
        c->pc = c->cop0[14];
    });
    const u64 before = delivered();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(delivered() - before, 1u);
    EXPECT_EQ(g_view.runs, 1);
}

// A resume pc the handler could not return to: not word-aligned, or past the
// 2 MiB RAM image and outside the ROM.
TEST_F(Exceptions, UnusableResumePcUsesTheSentinel)
{
    for (u32 r : {0x80010002u, 0x80200000u, 0x1F800000u}) {
        SCOPED_TRACE(testing::Message() << std::hex << r);
        psx_cyc_charge(9000); // past the cooldown of the pass before
        g_view.runs = 0;
        raise(1);
        psx_check_interrupts_at(&cpu, r);
        ASSERT_EQ(g_view.runs, 1);
        EXPECT_EQ(g_view.epc, PSX_EXCEPTION_SENTINEL);
    }
}

TEST_F(Exceptions, NoResumePcUsesTheSentinelAndRestoresRegisters)
{
    psx_write_word(PSX_EXCEPTION_SENTINEL, 0x12345678u);
    raise(1);
    g_view.clobber_v0 = 0xDEAD;
    psx_check_interrupts(&cpu); // no resume pc
    EXPECT_EQ(g_view.epc, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(psx_read_word(PSX_EXCEPTION_SENTINEL), 0u);
    EXPECT_EQ(cpu.gpr[2], 0x1002u);
    const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1) & 0xFFF];
    EXPECT_EQ(e.reason, 3u);
    EXPECT_EQ(e.restored, 1u);
}

TEST_F(Exceptions, NestingIsAllowedOnceAndRefusedDeeper)
{
    i_mask = 0x3u;
    raise(1);
    g_view.nest = true;
    g_view.raise_inside = 2;
    // The nested handler, at depth 2, checks again with a line pending: refused.
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        if (g_view.runs == 1) {
            g_view.runs++;
            c->cop0[12] |= 0x401u;
            i_stat |= 4u;
            i_mask |= 4u;
            psx_check_interrupts_at(c, 0x80013000u);
            psx_write_word(0x1F801070u, ~2u);
            c->cop0[12] = (c->cop0[12] & ~0xFu) | ((c->cop0[12] >> 2) & 0xFu);
            psx_rfe_mark_escape();
            c->pc = c->cop0[14];
            return;
        }
        fake_handler(c);
    });
    u64 blocks_before;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks_before);
    const u64 before = delivered();
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(delivered() - before, 2u); // outer and one nested
    u64 blocks;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks);
    EXPECT_EQ(blocks - blocks_before, 1u); // the third level was refused
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Exceptions, CooldownAfterDelivery)
{
    struct Case {
        const char* what;
        u32 mask, raised;
        bool acknowledge;
        s32 cooldown;
    };
    const Case cases[] = {
        {"nothing acknowledged and still pending", 1, 1, false, 8192},
        {"acknowledged", 1, 1, true, 128},
        {"serial line acknowledged", 0x80, 0x80, true, 0},
        {"serial line pending but masked, left", 1, 0x81, true, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        i_mask = c.mask;
        raise(c.raised);
        g_view.acknowledge = c.acknowledge;
        psx_check_interrupts_at(&cpu, 0x80010000u);
        ASSERT_EQ(g_view.runs, 1);
        EXPECT_EQ(cooldown_left(), c.cooldown);
    }
}

TEST_F(Exceptions, PendingDuringCooldownWaits)
{
    raise(1);
    g_view.acknowledge = false;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    psx_check_interrupts_at(&cpu, 0x80010000u); // still cooling down
    EXPECT_EQ(g_view.runs, 1);
    psx_advance_cycles(8192);
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(g_view.runs, 2);
}

int g_depth_at_restored_pc;

TEST_F(Exceptions, StateRestoredInsideTheHandlerReentersItsFrame)
{
    EXPECT_EQ(psx_restore_state_escape(), 0); // outside a handler: nothing to re-enter
    // The handler's code is replaced by a restored state that continues at 0xBFC10100.
    fakegen_set_hook(0x1FC10200u, [](CPUState* c) {
        g_view.runs++;
        g_psx_dispatch_depth = 5; // frames the restore abandons
        c->pc = 0xBFC10100u;
        psx_restore_state_escape();
        ADD_FAILURE() << "the escape came back";
    });
    fakegen_set_hook(0x1FC10100u, [](CPUState* c) {
        g_depth_at_restored_pc = g_psx_dispatch_depth; // the re-entered frame dispatches afresh
        fake_handler(c);
    });
    raise(1);
    g_psx_dispatch_depth = 2;
    psx_check_interrupts_at(&cpu, 0x80010000u);
    EXPECT_EQ(ran(), (std::vector<u32>{0x1FC10200u, 0x1FC10100u}));
    EXPECT_EQ(g_depth_at_restored_pc, 1);
    const IrqCtxEntry& e = g_irqctx_ring[(g_irqctx_seq - 1) & 0xFFF];
    EXPECT_EQ(e.restore_count, 1u);
    EXPECT_EQ(e.exit_pc, 0x80010000u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 2); // the interrupted caller's depth is back
    EXPECT_EQ(i_stat & 1u, 0u);
}

TEST(ExceptionReturn, RestoreModes)
{
    enum { K = PSX_RETURN_KEEP, S = PSX_RETURN_RESTORE_SAME, R = PSX_RETURN_RESTORE_SENTINEL,
           Z = PSX_RETURN_SENTINEL_RESUME };
    const u32 E = 0x80010000u, SENT = PSX_EXCEPTION_SENTINEL, OTHER = 0x80020000u;
    struct Case {
        u32 epc, pc, reason;
        int same;
        int mode0, mode1, mode2, mode3;
    };
    const Case cases[] = {
        {E, E, 1, 1, K, S, S, S},            // the thread returned to EPC
        {E, 0xA0010000u, 1, 1, K, S, S, S},  // any segment alias matches
        {E, E, 1, 0, K, S, K, K},            // another thread at the same pc
        {E, OTHER, 1, 1, K, K, K, S},        // returned elsewhere
        {E, OTHER, 0, 1, K, K, K, K},
        {SENT, 0, 3, 1, R, R, R, R},          // the sentinel return
        {SENT, 0, 1, 1, Z, Z, Z, Z},          // escaped back through the sentinel
        {SENT, 0, 2, 0, K, K, K, K},
        {0, 0, 0, 1, K, K, K, K},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.epc << " " << c.pc << " r" << c.reason << " s" << c.same);
        EXPECT_EQ(psx_exception_return_outcome(0, c.epc, c.pc, c.reason, c.same), c.mode0);
        EXPECT_EQ(psx_exception_return_outcome(1, c.epc, c.pc, c.reason, c.same), c.mode1);
        EXPECT_EQ(psx_exception_return_outcome(2, c.epc, c.pc, c.reason, c.same), c.mode2);
        EXPECT_EQ(psx_exception_return_outcome(3, c.epc, c.pc, c.reason, c.same), c.mode3);
    }
}

// An MTC0 that makes a software interrupt deliverable: taken before the next
// instruction, which after a taken branch's delay slot is the branch's target.
TEST_F(Exceptions, ASoftwareInterruptRaisedByMtc0ResumesAtTheNextInstruction)
{
    using namespace mips;
    const u32 pc = 0x80100000u, target = 0x80100100u;
    const u32 mtc0_cause = COP0(4, T1, 13);
    const struct {
        const char* name;
        u32 first;  // at pc, the MTC0 at pc + 4
        u32 resume; // EPC
    } cases[] = {
        {"after a plain instruction", nop(), pc + 8},
        {"in a taken jump's delay slot", jr(T0), target},
        {"in a taken branch's delay slot", beq(ZERO, ZERO, 0x3F), target},
    };
    g_view.acknowledge = false;
    g_view.clear_software = true;
    i_mask = 0;
    for (const auto& c : cases) {
        psx_write_word(pc, c.first);
        psx_write_word(pc + 4, mtc0_cause);
        cpu.gpr[T0] = target;
        cpu.gpr[T1] = 0x100u;
        cpu.cop0[12] = 0x101u; // IEc and IM0
        cpu.cop0[13] = 0;
        g_view.runs = 0;
        psx_cyc_charge(9000); // past any cooldown of the case before
        u32 next = 0;
        if (c.first == nop()) {
            exec_one_fetched(&cpu, pc, c.first, &next);
            exec_one_fetched(&cpu, pc + 4, mtc0_cause, &next);
        } else {
            exec_one_fetched(&cpu, pc, c.first, &next);
            psx_check_interrupts_at(&cpu, cpu.pc); // the dispatcher's check at the target
        }
        EXPECT_EQ(g_view.runs, 1) << c.name;
        EXPECT_EQ(g_view.epc, c.resume) << c.name;
        EXPECT_EQ(g_view.cause >> 31, 0u) << c.name;
    }
}

// A handler left by the exception long jump from inside a compiled function
// (a callback that makes ChangeThread, which inside a handler reloads the
// current thread and leaves by the exception frame's jump): the generated
// frames it abandoned leave nothing raised.
const u32 PCB = 0x80000200u;
const u32 TCB0 = 0x80000300u;
const u32 EPC = 0x80012000u;

// The kernel's handler: acknowledge and call the game's callback (a JAL leaves the function).
void handler_calling_back(CPUState* c)
{
    psx_write_word(0x1F801070u, ~1u);
    c->gpr[31] = 0xBFC10204u;
    c->pc = 0xBFC10100u;
}

void callback_change_thread(CPUState* c)
{
    c->gpr[4] = 3;
    c->gpr[5] = TCB0;
    psx_syscall(c, 0);
    ADD_FAILURE() << "ChangeThread inside the handler came back";
}

class ExceptionJump : public Exceptions {
protected:
    void SetUp() override
    {
        Exceptions::SetUp();
        psx_write_word(0x108, PCB);
        psx_write_word(PCB, TCB0);
        write_tcb(TCB0, EPC, 0x1000u, 0x404u); // the registers the fixture gave the CPU
        fakegen_set_hook(0x1FC10200u, handler_calling_back);
        fakegen_set_hook(0x1FC10100u, callback_change_thread);
    }
    void TearDown() override
    {
        g_psx_cyc_bb_defer = 0;
        g_psx_cyc_batch = 0;
        RuntimeTest::TearDown();
    }
};

TEST_F(ExceptionJump, CompiledCallbackLeftByTheJumpKeepsNoGeneratedLevel)
{
    ASSERT_EQ(g_psx_cyc_bb_defer, 0); // the check is made from outside generated code
    i_stat = 1;
    psx_check_interrupts_at(&cpu, EPC);
    ASSERT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(i_stat & 1u, 0u) << "the handler ran";
    EXPECT_EQ(g_psx_cyc_bb_defer, 0) << "the abandoned generated frame's level stays";

    // Outside generated code a charge past the service point brings the devices up to date.
    const u64 before = psx_cycle_count;
    psx_next_service_cycle = before + 10;
    psx_cyc_charge(100);
    EXPECT_EQ(psx_cycle_count, before + 100) << "the charge was held in the batch (" << g_psx_cyc_batch << ")";
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    // Every further such handler adds one.
    for (int i = 0; i < 3; i++) {
        i_stat = 1;
        psx_advance_cycles(10000); // past the cooldown
        psx_check_interrupts_at(&cpu, EPC);
    }
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

} // namespace
